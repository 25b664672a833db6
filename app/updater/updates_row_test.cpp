// The Updates row: what it says and offers in each state, and how it looks.
#include "updater/updates_row.h"

#include <gtest/gtest.h>

#include <QImage>

#include "framework/screenshot.h"
#include "theme/theme.h"
#include "ui/color.h"

namespace {

using workspace::UpdateState;
using Kind = UpdateState::Kind;
using Action = updater::UpdatesRowModel::Action;

// Takes the Updater's place: the link needs a live entity to point at, of whatever type, and this
// one draws nothing.
struct Holder {
  fw::AnyElement render(fw::Window&, fw::Context<Holder>&) { return {}; }
};

// Puts the row on a plain background that the ink count can compare with. open_url is null because
// nothing is clicked.
struct RowView {
  fw::AnyElement render(fw::Window&, fw::Context<RowView>& cx) {
    return fw::div().size_full().bg(ui::color(1)).child(updater::updates_row(cx.app(), nullptr)).into_element();
  }
};

class UpdatesRow : public ::testing::Test {
 protected:
  fw::App app;
  // Held for the whole test: the link has a weak handle, and once the entity is gone the model
  // would fall back to the row without an updater.
  fw::Entity<Holder> updater_entity = app.new_entity<Holder>([](auto&) { return Holder{}; });
  // Shared with the link's state callback, so assigning to *state changes what the next model
  // shows without setting the link again.
  std::shared_ptr<UpdateState> state = std::make_shared<UpdateState>();

  // Installs a link whose check and restart callbacks do nothing. A second call replaces the first
  // link, which is how a test switches checks off.
  void link(bool checks = true) {
    workspace::UpdaterLink l{fw::AnyWeakEntity(updater_entity), [s = state](const fw::App&) { return *s; },
                             [](fw::App&, bool) {}, [](fw::App&) {}};
    l.checks = checks;
    app.set_global(std::move(l));
  }
};

TEST_F(UpdatesRow, TextAndActionByState) {
  // Without an updater: the version alone.
  auto none = updater::updates_row_model(nullptr, app);
  EXPECT_EQ(none.label, "Updates");
  EXPECT_EQ(none.hint, "Vantrel 1.1.17");
  EXPECT_EQ(none.action, Action::None);

  link();
  struct Case {
    UpdateState state;
    std::string hint;
    Action action;
    std::string button;
  } cases[] = {
      {{Kind::Idle, "", "", ""}, "You have Vantrel 1.1.17", Action::Check, "Check now"},
      {{Kind::Checking, "", "", ""}, "Checking…", Action::CheckDisabled, "Check now"},
      {{Kind::Downloading, "1.2.0", "", ""}, "Downloading Vantrel 1.2.0…", Action::CheckDisabled, "Check now"},
      {{Kind::Ready, "1.2.0", "", ""}, "Vantrel 1.2.0 is ready. Restart to finish updating.", Action::Restart, "Restart"},
      {{Kind::Available, "1.2.0", "https://x/notes", ""}, "Vantrel 1.2.0 is available", Action::Download, "Download"},
      {{Kind::Latest, "", "", ""}, "Vantrel 1.1.17 is the latest version", Action::Check, "Check now"},
      {{Kind::Failed, "", "", "Couldn't install the update: couldn't move x aside: denied"},
       "Couldn't install the update: couldn't move x aside: denied", Action::Check, "Check now"},
  };
  for (const Case& c : cases) {
    *state = c.state;
    auto m = updater::updates_row_model(app.try_global<workspace::UpdaterLink>(), app);
    EXPECT_EQ(m.label, "Version");
    EXPECT_EQ(m.hint, c.hint);
    EXPECT_EQ(m.action, c.action) << c.hint;
    EXPECT_EQ(m.button, c.button);
    if (c.action == Action::Download) {
      EXPECT_EQ(m.page, "https://x/notes");
    }
  }

  // A build that names no release server says so and offers nothing.
  link(false);
  // The state is still Failed from the last case, so this also shows that a link with checks off
  // wins over the state's own hint.
  auto off = updater::updates_row_model(app.try_global<workspace::UpdaterLink>(), app);
  EXPECT_EQ(off.hint, "This build doesn't check for updates");
  EXPECT_EQ(off.action, Action::None);
}

// The row in each palette at scale 1 and 2; VANTREL_SCREENSHOT_DIR keeps the
// pictures. A narrow row puts the button on a line of its own.
TEST_F(UpdatesRow, Pictures) {
  ASSERT_TRUE(fw::use_deterministic_fonts());
  link();
  auto view = app.new_entity<RowView>([](auto&) { return RowView{}; });
  // set_current returns the palette it replaces, which is put back at the end because the current
  // palette outlives the test.
  std::uint8_t before = theme::set_current(0);
  for (std::uint8_t palette : {0, 1, 2}) {
    theme::set_current(palette);
    for (float scale : {1.0f, 2.0f}) {
      // At 240 the side padding of 20 leaves 200, and 180 for the text plus a gap of 16 leaves 4,
      // so the button has to wrap; the picture is made taller for it.
      for (auto [kind, width] : {std::pair{Kind::Ready, 560.0f}, {Kind::Checking, 560.0f}, {Kind::Ready, 240.0f}}) {
        *state = {kind, "1.2.0", "", ""};
        QImage img = fw::render_view(app, {{width, width < 300 ? 130.0f : 90.0f}, scale, 2}, [view](fw::Window&, fw::App&) { return fw::make_view(view); });
        ASSERT_EQ(img.width(), static_cast<int>(width * scale));
        if (const char* dir = std::getenv("VANTREL_SCREENSHOT_DIR")) {
          ASSERT_TRUE(fw::save_png(img, std::string(dir) + "/updates-row-" + std::to_string(palette) + "-" +
                                            (kind == Kind::Ready ? "ready" : "checking") + "-" +
                                            std::to_string(int(width)) + "@" + std::to_string(int(scale)) + "x.png"));
        }
        // The button's label is drawn: the right part of the row holds ink
        // unlike the background.
        QRgb bg = img.pixel(1, 1);
        // The pixel at (1, 1) lies in the row's padding and so gives the bare background to
        // compare with.
        int ink = 0;
        for (int y = 0; y < img.height(); ++y)
          for (int x = img.width() / 2; x < img.width(); ++x) ink += img.pixel(x, y) != bg;
        // Ink grows with the area, so the limit does too: 50 pixels at scale 1, 200 at scale 2.
        EXPECT_GT(ink, 50 * scale * scale);
      }
    }
  }
  theme::set_current(before);
}

}  // namespace
