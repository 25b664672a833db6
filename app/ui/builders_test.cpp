// The builders and the tooltip as painted: their colours by role in each
// palette and their measures, read back from rendered frames.

#include "ui/builders.h"

#include <gtest/gtest.h>

#include <QImage>

#include "framework/text.h"
#include "ui/shared.h"
#include "ui/testing/view_harness.h"
#include "ui/tooltip.h"

namespace {

using ui::testing::near_rgb;
using ui::testing::over;
using ui::testing::ViewHarness;

// Takes logical coordinates and reads the device pixel under them: with scale 2, (20, 6) reads
// pixel (40, 12). The mask drops the alpha byte, so the results compare as plain 0xRRGGBB values.
std::uint32_t at(const QImage& img, float x, float y, float scale = 1) {
  return std::uint32_t(img.pixel(int(x * scale), int(y * scale))) & 0xffffff;
}

// Renders `element` at the top-left of a window filled with the palette's
// background.
std::unique_ptr<ViewHarness> show(std::function<fw::AnyElement(fw::Context<ui::testing::Probe>&)> element, float scale = 1, fw::Size size = {300, 120}) {
  // The closure keeps its own copy of `element` and calls it when the window renders, so the
  // palette must be set before the frame is taken.
  return std::make_unique<ViewHarness>(
      [element](fw::Window&, fw::Context<ui::testing::Probe>& cx) {
        // `items_start` leaves the element at its own width; stretched across the column, the
        // tooltip test would measure the window instead of the box.
        return fw::div()
            .size_full()
            .flex()
            .flex_col()
            .items_start()
            .bg(ui::hsla(theme::current().background))
            .text_color(ui::hsla(theme::current().text_color))
            .child(element(cx))
            .into_element();
      },
      size, scale);
}

// The current palette is global state: each case selects its own before building a window, and
// Dark is put back afterwards so that later tests do not inherit the last parameter.
class BuilderColours : public ::testing::TestWithParam<std::uint8_t> {
 protected:
  void SetUp() override { theme::set_current(GetParam()); }
  void TearDown() override { theme::set_current(theme::Dark); }
  const theme::Theme& t() { return theme::current(); }
};

TEST_P(BuilderColours, CheckBoxFillsWithTheAccentOnlyWhenChecked) {
  auto checked = show([](fw::Context<ui::testing::Probe>&) { return ui::checkbox(theme::current(), "amend", "Amend", true, true, "tip").into_element(); });
  QImage img = checked->frame();
  // The 13 px box, vertically centred in the row: its corner pixel inside the
  // radius is the accent, as is the border.
  EXPECT_PRED3(near_rgb, at(img, 2, 6), over(t().accent_color, t().background), 1);
  checked.reset();
  auto unchecked =
      show([](fw::Context<ui::testing::Probe>&) { return ui::checkbox(theme::current(), "amend", "Amend", false, true, "tip").into_element(); });
  img = unchecked->frame();
  // Column 6 is the middle of the 13 px box and column 0 its left border. A background composited
  // over itself is unchanged, so tolerance 0 demands an untouched pixel.
  EXPECT_PRED3(near_rgb, at(img, 6, 6), over(t().background, t().background), 0) << "no fill";
  EXPECT_PRED3(near_rgb, at(img, 0, 6), over(t().control_border, t().background), 1) << "the outline";
}

TEST_P(BuilderColours, PaneTabIsUnderlinedOnlyWhenSelected) {
  // 99 is the index of neither tab, so a click that never arrives cannot pass for one on tab 0.
  // The variable is declared before the harness because the handler holds a reference to it.
  std::size_t clicked = 99;
  auto tabs = std::make_unique<ViewHarness>(
      [&clicked](fw::Window&, fw::Context<ui::testing::Probe>& cx) {
        const theme::Theme& th = theme::current();
        auto pick = [&clicked](ui::testing::Probe&, std::size_t tab, fw::Window&, fw::Context<ui::testing::Probe>&) {
          clicked = tab;
        };
        // Tab 1 is current, and the fixed widths put x 50 in the middle of tab 0 and x 150 in the
        // middle of tab 1. The counts differ too: 1234 asks for a badge, while 0 suppresses it.
        return fw::div()
            .size_full()
            .bg(ui::hsla(th.background))
            .flex()
            .flex_row()
            .items_start()
            .child(ui::pane_tab(th, "pane-files", "Files", true, 1234, 0, 1, cx, pick).w_px(100))
            .child(ui::pane_tab(th, "pane-comments", "Comments", true, 0, 1, 1, cx, pick).w_px(100))
            .into_element();
      },
      fw::Size{300, 60});
  QImage img = tabs->frame();
  // Find the bottom edge of the tabs: the selected one's last row is the accent.
  int bottom = -1;
  // Searching upwards from the last row means that the first accent pixel met is the lowest row of
  // the underline, whatever height the font gives the tabs.
  for (int y = 59; y >= 0 && bottom < 0; --y)
    if (near_rgb(at(img, 150, float(y)), over(t().accent_color, t().background), 1)) bottom = y;
  // Stops the test when no underline was found, since the rows and pointer positions below are all
  // derived from `bottom`.
  ASSERT_GT(bottom, 0) << "the selected tab's underline";
  EXPECT_PRED3(near_rgb, at(img, 150, float(bottom - 1)), over(t().accent_color, t().background), 1) << "2 px thick";
  EXPECT_PRED3(near_rgb, at(img, 50, float(bottom)), over(t().background, t().background), 0)
      << "the other tab's border is transparent";
  // Both tabs are equally high and the click passes the tab's index.
  tabs->move({50, float(bottom - 4)});
  // Press and release land on the same point of the unselected tab, so the index received must
  // come from the tab clicked and not from the current one.
  tabs->down({50, float(bottom - 4)});
  tabs->up({50, float(bottom - 4)});
  EXPECT_EQ(clicked, 0u);
}

TEST_P(BuilderColours, TooltipBoxBackgroundBorderAndWidth) {
  auto h = show(
      [](fw::Context<ui::testing::Probe>& cx) {
        return fw::AnyElement(fw::make_view(cx.new_entity<ui::Tooltip>([](fw::Context<ui::Tooltip>&) {
          return ui::Tooltip{std::make_shared<const std::string>("Open repository"), std::nullopt};
        })));
      },
      1, {300, 60});
  QImage img = h->frame();
  const std::uint32_t border = over(t().control_border, t().background);
  // The 6 px top margin, then the 1 px border; the box starts at x 0.
  EXPECT_PRED3(near_rgb, at(img, 20, 6), border, 1);
  EXPECT_PRED3(near_rgb, at(img, 20, 8), over(t().elevated_background, t().background), 1);
  int right = -1;
  // Row 14 crosses the box below its top border, so coming from the right the first
  // border-coloured pixel is the right edge. Without a match `right` stays -1 and the width check
  // below fails.
  for (int x = 299; x > 0 && right < 0; --x)
    if (near_rgb(at(img, float(x), 14), border, 1)) right = x;
  fw::TextStyle style;
  style.font_size = 12;
  // 15 is the byte length of "Open repository", so one run covers the whole line. `right` is a
  // zero-based column and the box starts at 0, hence `right + 1` is its width; the tolerance
  // leaves room for one pixel of rounding.
  const float text = fw::TextSystem::instance().shape_line("Open repository", 12, {fw::run_for(style, 15)}).width();
  // Text + 16 px of padding + 2 px of border.
  EXPECT_NEAR(float(right + 1), text + 18, 1.01f);
}

TEST_P(BuilderColours, CloseCaptionButtonTurnsRedUnderThePointer) {
  auto h = show([](fw::Context<ui::testing::Probe>&) {
    return fw::div()
        .h_px(30)
        .flex()
        .flex_row()
        .child(ui::window_control_button(theme::current(), "window-maximize", fw::WindowControlArea::Maximize,
                                         "icons/window-maximize.svg", "Maximize"))
        .child(ui::window_control_button(theme::current(), "window-close", fw::WindowControlArea::Close,
                                         "icons/window-close.svg", "Close window"))
        .into_element();
  });
  // Each caption button is 46 px wide, so x 50 lies 4 px inside the second one. Row 3 is near the
  // top edge, clear of the centred icon.
  h->move({50, 3});
  QImage img = h->frame();
  EXPECT_EQ(at(img, 50, 3), 0xC42B1Cu);
  EXPECT_EQ(h->window->control_area_at({50, 3}), fw::WindowControlArea::Close);
  // Moving to the first button checks two things at once: it takes the palette's ordinary hover
  // colour, and the red leaves the close button.
  h->move({2, 3});
  img = h->frame();
  EXPECT_PRED3(near_rgb, at(img, 2, 3), over(t().hover_background, t().background), 1);
  EXPECT_PRED3(near_rgb, at(img, 50, 3), over(t().background, t().background), 0);
  EXPECT_EQ(h->window->control_area_at({2, 3}), fw::WindowControlArea::Maximize);
}

TEST_P(BuilderColours, DisabledMenuItemHasNoHoverAndNoPointer) {
  auto h = show([](fw::Context<ui::testing::Probe>&) {
    return fw::div()
        .w_px(200)
        .flex_col()
        .child(ui::tab_menu_item(theme::current(), "tab-close", "Close", "\xE2\x8C\x98W", true))
        .child(ui::tab_menu_item(theme::current(), "tab-close-right", "Close tabs to the right", std::nullopt, false))
        .into_element();
  });
  h->move({8, 4});
  QImage img = h->frame();
  EXPECT_PRED3(near_rgb, at(img, 8, 4), over(t().hover_background, t().background), 1);
  EXPECT_EQ(h->window->cursor_style(), fw::CursorStyle::PointingHand);
  // Row 30 falls in the second, disabled item. The pointer comes from an enabled row, so the arrow
  // cursor also shows that the hand was given up.
  h->move({8, 30});
  img = h->frame();
  EXPECT_PRED3(near_rgb, at(img, 8, 30), over(t().background, t().background), 0);
  EXPECT_EQ(h->window->cursor_style(), fw::CursorStyle::Arrow);
}

TEST_P(BuilderColours, PickerBadgeAndRefBadgeFills) {
  auto h = show([](fw::Context<ui::testing::Probe>&) {
    const theme::Theme& th = theme::current();
    return fw::div()
        .flex_col()
        .child(ui::picker_badge("current", ui::hsla(th.added_color)))
        .child(ui::ref_badge({"v1.0", std::nullopt, 2}, ui::hsla(th.accent_color), false))
        .into_element();
  });
  QImage img = h->frame();
  EXPECT_PRED3(near_rgb, at(img, 1, 2), over(t().added_color.alpha_times(0.14f), t().background), 1);
  // A tag badge is muted whatever colour the caller gives.
  int y = 20;
  // Looks for the top of the second badge, which needs the first to end above row 20. If nothing
  // is found, y ends at 40 and the check reads plain background and fails.
  for (; y < 40; ++y)
    if (!near_rgb(at(img, 1, float(y)), over(t().background, t().background), 0)) break;
  EXPECT_PRED3(near_rgb, at(img, 1, float(y + 2)), over(t().text_muted.alpha_times(0.14f), t().background), 1);
}

// Runs every TEST_P above once per palette, so expected colours are taken from the current theme
// and not written as constants, except for the fixed red.
INSTANTIATE_TEST_SUITE_P(Palettes, BuilderColours, ::testing::Values(theme::Dark, theme::Light, theme::HighContrast));

TEST(BuilderMeasures, AtScaleTwoTheTooltipBorderIsTwoDevicePixels) {
  theme::set_current(theme::Dark);
  const theme::Theme& t = theme::current();
  auto h = show(
      [](fw::Context<ui::testing::Probe>& cx) {
        return fw::AnyElement(fw::make_view(cx.new_entity<ui::Tooltip>([](fw::Context<ui::Tooltip>&) {
          return ui::Tooltip{std::make_shared<const std::string>("Close"), "\xE2\x8C\x98W"};
        })));
      },
      2, {200, 60});
  QImage img = h->frame();
  // 200 logical pixels at scale 2. The reads below leave out the scale argument, so their
  // coordinates are device pixels: the 6 px margin fills rows 0 to 11, the border rows 12 and 13,
  // and the fill starts at 14.
  ASSERT_EQ(img.width(), 400);
  EXPECT_PRED3(near_rgb, at(img, 40, 12), over(t.control_border, t.background), 1);
  EXPECT_PRED3(near_rgb, at(img, 40, 13), over(t.control_border, t.background), 1);
  EXPECT_PRED3(near_rgb, at(img, 40, 14), over(t.elevated_background, t.background), 1);
}

}  // namespace

namespace {

// The payload's type identifies the drag: the test starts it with `on_drag<WidthDrag>` and asks
// for it back by the same type.
struct WidthDrag {
  int handle = 0;
};

TEST(DragGhostView, ADragWithTheGhostDrawsNothingAtThePointer) {
  theme::set_current(theme::Light);
  auto h = show([](fw::Context<ui::testing::Probe>&) {
    return fw::div()
        .id("rail-resize")
        .w_px(6)
        .h_px(100)
        .bg(ui::hsla(theme::current().accent_color))
        .on_drag<WidthDrag>(WidthDrag{1}, [](const WidthDrag&, fw::Point, fw::Window&, fw::App& app) {
          return ui::drag_ghost(app);
        })
        .into_element();
  });
  // Taken before the pointer enters the window's content. The bar has no hover style, so a later
  // difference could come only from what the drag draws.
  QImage before = h->frame();
  h->move({3, 50});
  h->down({3, 50});
  h->move({40, 50}, fw::MouseButton::Left);
  h->move({80, 60}, fw::MouseButton::Left);
  // Without this check the image comparison would also pass when no drag had begun.
  ASSERT_NE(h->window->drag_payload<WidthDrag>(), nullptr) << "the drag started";
  QImage during = h->frame();
  EXPECT_TRUE(during == before) << "nothing drawn under the pointer";
  theme::set_current(theme::Dark);
}

}  // namespace
