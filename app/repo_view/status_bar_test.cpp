// The status bar's texts, and the bar drawn in a real offscreen window in
// each palette at both scales: its pictures are written for a look and a
// few of their pixels are read back.

#include "repo_view/status_bar.h"

#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>

#include "framework/screenshot.h"
#include "testing/fixtures.h"
#include "ui/color.h"
#include "ui/testing/view_harness.h"

namespace {

using repo_view::StatusBarState;
using repo_view::StatusMenu;

// The second argument picks between the chip's long text and the menu's short one. The cases sit
// on the edges: 1 takes the singular, 9998 is still a count, and from 9999 upwards both forms read
// "Whole files".
TEST(StatusBarText, ContextLabels) {
  struct Case {
    std::uint32_t count;
    const char* chip;
    const char* menu;
  };
  const std::vector<Case> cases = {{0, "0 lines of context", "0 lines"},
                                   {1, "1 line of context", "1 line"},
                                   {4, "4 lines of context", "4 lines"},
                                   {9998, "9998 lines of context", "9998 lines"},
                                   {9999, "Whole files", "Whole files"},
                                   {20000, "Whole files", "Whole files"}};
  for (const Case& c : cases) {
    EXPECT_EQ(repo_view::context_label(c.count, true), c.chip) << c.count;
    EXPECT_EQ(repo_view::context_label(c.count, false), c.menu) << c.count;
  }
}

// The home folder must match up to a separator, not just as a string prefix: "/home/anna/src"
// begins with "/home/ann" and is still shown in full. Without a home folder the path is left as it
// is.
TEST(StatusBarText, WorkFolderUnderTheHomeFolder) {
  struct Case {
    const char* full;
    std::optional<std::string> home;
    const char* shown;
  };
  const std::vector<Case> cases = {
      {"/home/ann", "/home/ann", "~"},
      {"/home/ann/src/app", "/home/ann", "~/src/app"},
      {"/home/anna/src", "/home/ann", "/home/anna/src"},
      {"/srv/app", "/home/ann", "/srv/app"},
      {"/home/ann/src", std::nullopt, "/home/ann/src"},
  };
  for (const Case& c : cases) EXPECT_EQ(repo_view::workdir_text(c.full, c.home), c.shown) << c.full;
}

// With the two slashes kept, "/home/ann/src" would not begin with the home folder and the "~"
// would be lost. The second check runs both functions together to show that.
TEST(StatusBarText, TheHomeFolderLosesItsTrailingSeparators) {
  testing_support::ScopedEnv home("HOME", "/home/ann//");
  EXPECT_EQ(repo_view::home_folder(), "/home/ann");
  EXPECT_EQ(repo_view::workdir_text("/home/ann/src", repo_view::home_folder()), "~/src");
}

// Turns on the optional parts that the picture test looks up by id: the watch warning, the undo
// button of a discard, and the open context menu with its "context-9999" row. No link is set, so
// that test can also expect "status-link" to be missing.
StatusBarState busy_state() {
  StatusBarState s;
  s.partly_watched = true;
  s.workdir = "/home/ann/src/vantrel";
  s.home = "/home/ann";
  s.line.text = "Discarded main.cpp";
  s.line.undo_discard = true;
  s.context = 3;
  s.ignore_whitespace = true;
  s.menu = StatusMenu::Context;
  s.menu_open = true;
  return s;
}

// A window drawing `state`'s bar at its bottom, on the window's background.
ui::testing::ViewHarness::Build bar_at_the_bottom(const StatusBarState& state) {
  // The state is captured by reference, so it has to outlive the harness that draws with it. Both
  // callers declare the state before the harness; a temporary passed here would dangle at the
  // first frame.
  return [&state](fw::Window&, fw::Context<ui::testing::Probe>&) {
    return fw::div()
        .size_full()
        .flex()
        .flex_col()
        .justify_end()
        .bg(ui::hsla(theme::current().background))
        .child(repo_view::status_bar_element(state, {}))
        .into_element();
  };
}

// The parameters are the palette's number and the scale, which turns the window's units into image
// pixels.
class StatusBarPicture : public ::testing::TestWithParam<std::tuple<std::uint8_t, float>> {};

TEST_P(StatusBarPicture, DrawsEveryPartInThePalettesColours) {
  const auto [palette, scale] = GetParam();
  // Set before the window is built, because the bar's container reads the current theme while it
  // is being drawn and `t` must hold the same palette's colours for the comparisons.
  theme::set_current(palette);
  const theme::Theme& t = theme::current();
  const StatusBarState state = busy_state();
  ui::testing::ViewHarness h(
      bar_at_the_bottom(state),
      {900, 320}, scale);
  // Recording has to be on before the frames are drawn, as the bounds are asked for by id
  // afterwards. The first frame's picture is thrown away and the second is the one examined.
  h.window->record_element_bounds(true);
  (void)h.frame();
  const QImage img = h.frame();
  const std::string path = (std::filesystem::path(::testing::TempDir()) /
                            ("status-bar-" + std::to_string(palette) + "@" + std::to_string(int(scale)) + "x.png"))
                               .string();
  ASSERT_TRUE(fw::save_png(img, path));

  // A missing element fails the test with its id but yields empty bounds, so the remaining checks
  // still run and report.
  auto bounds = [&](const char* id) {
    auto b = h.window->element_bounds(id);
    EXPECT_TRUE(b) << id;
    return b.value_or(fw::Bounds{});
  };
  const fw::Bounds bar = bounds("status-bar");
  EXPECT_EQ(bar.size.height, 24);
  EXPECT_EQ(bar.bottom(), 320);
  // Bounds are in window units and the image is in pixels, so both coordinates are scaled: the
  // point (3, 308) is read at (6, 616) when the scale is 2. The mask drops the alpha byte before
  // the colours are compared.
  auto pixel = [&](float x, float y) { return std::uint32_t(img.pixel(int(x * scale), int(y * scale))) & 0xffffff; };
  // The bar's background and its top border.
  EXPECT_PRED3(ui::testing::near_rgb, pixel(bar.left() + 3, bar.top() + 12), ui::testing::over(t.panel_background, t.background), 1);
  // Half a unit down stays inside a border one unit thick at both scales: with the bar's top at
  // 296 it reads row 296 at scale 1 and row 593 at scale 2.
  EXPECT_PRED3(ui::testing::near_rgb, pixel(bar.left() + 3, bar.top() + 0.5f), ui::testing::over(t.border_color, t.background), 1);
  // The open chip is lit; the menu opens upwards from the bar.
  const fw::Bounds chip = bounds("status-context");
  EXPECT_EQ(chip.size.height, 18);
  // The point is just inside the left edge and halfway down the chip's 18 units, so it meets the
  // fill and not the label.
  EXPECT_PRED3(ui::testing::near_rgb, pixel(chip.left() + 1.5f, chip.top() + 9),
               ui::testing::over(t.hover_background, t.panel_background), 1);
  const fw::Bounds menu = bounds("status-menu");
  EXPECT_LE(menu.bottom(), bar.top());
  EXPECT_GE(menu.size.width, 180);
  EXPECT_TRUE(h.window->element_bounds("context-9999"));
  EXPECT_TRUE(h.window->element_bounds("status-undo-discard"));
  EXPECT_TRUE(h.window->element_bounds("watch-warning"));
  EXPECT_FALSE(h.window->element_bounds("status-link"));
  // The layout switch's selected half.
  const fw::Bounds unified = bounds("unified");
  EXPECT_EQ(unified.size.width, 24);
  EXPECT_EQ(unified.size.height, 16);
  EXPECT_PRED3(ui::testing::near_rgb, pixel(unified.left() + 1.5f, unified.top() + 8),
               ui::testing::over(t.elevated_background, t.background), 1);
  // The palette is shared by the tests of this process, and the line test below draws with
  // whichever one is current.
  theme::set_current(theme::Dark);
}

// A flash of several lines (git's errors come so) stays on the bar's one
// line: nothing of it is drawn above the bar, at either scale.
TEST(StatusBarLine, AMessageOfSeveralLinesIsDrawnOnTheBarsOneLine) {
  const std::string git_error =
      "Unable to create '/tmp/r/.git/index.lock': File exists.\n\nAnother git process seems to be running in this "
      "repository, e.g.\nan editor opened by 'git commit'. Please make sure all processes\nare terminated then try "
      "again.\n";
  // The three texts cover line feeds with a blank line and a trailing break, a carriage return
  // before the line feed, and a break as the very first character.
  const std::string texts[] = {git_error, "first\r\nsecond", "\nafter a blank line"};
  for (const float scale : {1.0f, 2.0f}) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(text);
      StatusBarState state;
      state.workdir = "/w";
      state.line.text = text;
      ui::testing::ViewHarness h(
          bar_at_the_bottom(state),
          {700, 200}, scale);
      h.window->record_element_bounds(true);
      (void)h.frame();
      const QImage img = h.frame();
      const auto bar = h.window->element_bounds("status-bar");
      const auto line = h.window->element_bounds("status-text");
      // Both values are dereferenced below, so the test has to stop here when either element was
      // not drawn.
      ASSERT_TRUE(bar && line);
      EXPECT_GE(line->top(), bar->top());
      EXPECT_LE(line->bottom(), bar->bottom());
      // Above the bar's border only the window's background is drawn.
      const std::uint32_t background = ui::testing::over(theme::current().background, theme::current().background);
      // Every second pixel in both directions is read, ending one unit above the bar. With the
      // bar's top at 176 that means rows below 175 at scale 1 and below 350 at scale 2. The
      // assertion ends the test at the first wrong pixel instead of reporting thousands.
      for (int y = 0; y < int((bar->top() - 1) * scale); y += 2)
        for (int x = 0; x < img.width(); x += 2)
          ASSERT_PRED3(ui::testing::near_rgb, std::uint32_t(img.pixel(x, y)) & 0xffffff, background, 1)
              << "at " << x << "," << y;
    }
  }
}

// Three palettes at two scales make six runs of the picture test.
INSTANTIATE_TEST_SUITE_P(Palettes, StatusBarPicture,
                         ::testing::Combine(::testing::Values<std::uint8_t>(0, 1, 2), ::testing::Values(1.0f, 2.0f)));

}  // namespace
