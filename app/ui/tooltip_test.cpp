// The hover tooltip keeps its own copies of its texts: what the caller passed
// may be gone by the time the pointer rests on the element.

#include "ui/tooltip.h"

#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/screenshot.h"
#include "theme/theme.h"
#include "ui/color.h"
#include "ui/testing/view_harness.h"
#include <filesystem>

namespace {

using namespace std::chrono_literals;
using ui::testing::Probe;
using ui::testing::ViewHarness;

constexpr fw::Point kOwnerCentre{60, 20};

fw::AnyElement owner_in_a_box(fw::Div&& owner) {
  return fw::div().size_full().child(std::move(owner).size_px(40).mt(0).ml(40)).into_element();
}

// What a tooltip drew: its pixels and the texts its named parts tell.
struct Drawn {
  QImage pixels;
  std::string text, hint;
};

// The texts the tooltip drew, as the bounds of its named parts tell.
std::string part_text(ViewHarness& h, std::string_view part) {
  const std::string prefix = std::string(part) + "=";
  for (const auto& [name, b] : h.window->recorded_element_bounds())
    if (name.starts_with(prefix)) return ui::tooltip_name_text(name.substr(prefix.size()));
  return "<no " + std::string(part) + ">";
}

// A window whose one element has a tooltip built by `build` in each frame;
// rests the pointer on that element until the tooltip is drawn.
Drawn hovered(std::function<fw::Div()> build) {
  ViewHarness h([build](fw::Window&, fw::Context<Probe>&) { return owner_in_a_box(build()); }, fw::Size{420, 160});
  h.window->record_element_bounds(true);
  h.frame();
  h.move(kOwnerCentre);
  h.frame();
  const bool shown = h.run_until(
      [&] {
        h.frame();
        return h.window->element_bounds("tooltip").has_value();
      },
      5s);
  EXPECT_TRUE(shown) << "the tooltip did not appear";
  // More frames, so that a stale text has had every chance to be read.
  h.frame();
  QImage image = h.frame();
  Drawn d;
  if (auto b = h.window->element_bounds("tooltip"))
    d.pixels = image.copy(int(b->origin.x), int(b->origin.y), int(b->size.width), int(b->size.height));
  d.text = part_text(h, "tooltip-text");
  d.hint = part_text(h, "tooltip-hint");
  return d;
}

// Each frame builds the tooltip from strings that are overwritten and
// destroyed before the tooltip shows: what is drawn is what was passed, as a
// tooltip from strings that live for ever draws it.
TEST(Tooltip, OwnsItsTextAndHintAfterTheCallersStringsAreGone) {
  struct Case {
    const char* what;
    const char* text;
    const char* hint;
  };
  const Case cases[] = {
      {"short hint, kept inside the string", "Up to date with origin/main\nFetched just now", "Ctrl+Shift+T"},
      {"long hint, kept on the heap", "Push 2 commits to origin/main", "Ctrl+Alt+Shift+Backspace then P"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Drawn want = hovered([&c] { return ui::tooltip(fw::div().id("owner"), c.text, std::string_view(c.hint)); });
    const Drawn got = hovered([&c] {
      std::string text(c.text), hint(c.hint);
      fw::Div d = ui::tooltip(fw::div().id("owner"), text, hint);
      text.assign(text.size(), '#');
      hint.assign(hint.size(), '#');
      return d;
    });
    EXPECT_EQ(got.text, c.text);
    EXPECT_EQ(got.hint, c.hint);
    ASSERT_FALSE(want.pixels.isNull());
    EXPECT_EQ(want.text, c.text);
    EXPECT_EQ(got.pixels.size(), want.pixels.size());
    EXPECT_TRUE(got.pixels == want.pixels) << "the tooltip drew other text than it was given";
  }
}

// The names the tooltip gives its parts for tests read back as the texts,
// whatever characters they hold.
TEST(Tooltip, PartNamesReadBackAsTheirTexts) {
  for (const std::string text : {"plain", "two words", "line one\nline two", "100% sure", "tab\there", "", "a=b c",
                                 "\xE2\x8C\x98W", "ends with space "}) {
    SCOPED_TRACE(text);
    const std::string name = ui::tooltip_name(text);
    EXPECT_EQ(name.find_first_of(" \t\n\r"), std::string::npos) << name;
    EXPECT_EQ(ui::tooltip_name_text(name), text);
  }
}

// Backticks mark code: the marks go, the spans are what they enclosed.
TEST(Tooltip, CodeSpansDropTheirMarks) {
  struct Case {
    std::string text, shown;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
  };
  const Case cases[] = {
      {"no code", "no code", {}},
      {"run `vantrel inbox`.", "run vantrel inbox.", {{4, 17}}},
      {"`a` and `b`", "a and b", {{0, 1}, {6, 7}}},
      {"empty `` span", "empty  span", {}},
      {"one `unpaired mark", "one `unpaired mark", {}},
      {"`x` then `y", "x then `y", {{0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ui::CodeSpans got = ui::code_spans(c.text);
    EXPECT_EQ(got.text, c.shown);
    EXPECT_EQ(got.spans, c.spans);
  }
}

// A long tooltip over an element near the window's right edge wraps its text
// and moves left so that the whole box lies inside the window; a short one
// stays at the pointer on one line.
// In each palette at scale 1 and 2, with a picture of the long one (PNG
// files in the test's temporary folder); its code spans lose their marks.
class TooltipPlace : public ::testing::TestWithParam<std::tuple<std::uint8_t, float>> {};

TEST_P(TooltipPlace, ALongTextWrapsAndTheBoxStaysInTheWindow) {
  const auto [palette, scale] = GetParam();
  theme::set_current(palette);
  struct Case {
    const char* what;
    std::string text;
    std::string shown;
    bool wraps;
  };
  const Case cases[] = {
      {"long", "Sent, but no agent has picked it up yet. Tell yours to run `vantrel inbox`, or to wait with `vantrel wait`.",
       "Sent, but no agent has picked it up yet. Tell yours to run vantrel inbox, or to wait with vantrel wait.", true},
      {"short", "Close", "Close", false},
  };
  constexpr float W = 520;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ViewHarness h(
        [&c](fw::Window&, fw::Context<Probe>&) {
          return fw::div()
              .size_full()
              .bg(ui::hsla(theme::current().background))
              .child(ui::tooltip_with_code(fw::div().id("owner").size_px(40).ml(W - 60), c.text))
              .into_element();
        },
        fw::Size{W, 220}, scale);
    h.window->record_element_bounds(true);
    h.frame();
    const fw::Point at{W - 40, 20};
    h.move(at);
    h.frame();
    ASSERT_TRUE(h.run_until(
        [&] {
          h.frame();
          return h.window->element_bounds("tooltip").has_value();
        },
        5s));
    h.frame();
    auto box = h.window->element_bounds("tooltip");
    ASSERT_TRUE(box);
    EXPECT_GE(box->origin.x, 0);
    EXPECT_LE(box->origin.x + box->size.width, W - ui::TOOLTIP_EDGE + 0.5f);
    std::optional<fw::Bounds> text;
    for (const auto& [name, b] : h.window->recorded_element_bounds())
      if (name.starts_with("tooltip-text=")) text = b;
    ASSERT_TRUE(text);
    EXPECT_EQ(part_text(h, "tooltip-text"), c.shown);
    if (c.wraps) {
      const std::string name = "tooltip-long-" + std::to_string(palette) + "@" + std::to_string(int(scale)) + "x.png";
      EXPECT_TRUE(fw::save_png(h.frame(), (std::filesystem::path(::testing::TempDir()) / name).string()));
    }
    if (c.wraps) {
      EXPECT_GT(text->size.height, 2 * 12.0f) << "the text did not wrap";
      EXPECT_LE(text->size.width, ui::TOOLTIP_MAX_TEXT_WIDTH + 0.5f);
    } else {
      EXPECT_LT(text->size.height, 2 * 12.0f);
      EXPECT_LE(box->origin.x, at.x) << "a box that fits moved";
    }
  }
  theme::set_current(theme::Dark);
}

INSTANTIATE_TEST_SUITE_P(Palettes, TooltipPlace,
                         ::testing::Combine(::testing::Values<std::uint8_t>(theme::Dark, theme::Light),
                                            ::testing::Values(1.0f, 2.0f)));

}  // namespace
