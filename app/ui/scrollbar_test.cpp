#include "ui/scrollbar.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <algorithm>
#include <QImage>

#include "framework/div.h"
#include "theme/theme.h"
#include "ui/color.h"
#include "ui/testing/view_harness.h"

namespace {

using namespace std::chrono_literals;
using fw::Clock;
using ui::ScrollbarFade;
using ui::testing::near_rgb;
using ui::testing::over;

TEST(ScrollbarThumb, Geometry) {
  struct Case {
    float v, c, y;
    std::optional<std::pair<float, float>> top_length;
  };
  const Case cases[] = {
      {100, 900, 0, {{0, 24}}},       // the viewport's share (10 px) is raised to 24
      {100, 900, -450, {{38, 24}}},   // half way: 0.5 x 76
      {100, 900, -900, {{76, 24}}},   // the end
      {100, 900, 50, {{0, 24}}},      // overscroll above: the top
      {100, 900, -2000, {{76, 24}}},  // overscroll below: the bottom
      {100, 100, -50, {{25, 50}}},    // 100 x 100 / 200
      {20, 1, 0, {{0, 20}}},          // never longer than the viewport
      {100, 0.5f, 0, std::nullopt},   // fits: nothing to scroll
      {0, 500, 0, std::nullopt},      // never laid out
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.v << " " << c.c << " " << c.y);
    auto g = ui::thumb_geometry(c.v, c.c, c.y);
    ASSERT_EQ(g.has_value(), c.top_length.has_value());
    if (!g) continue;
    EXPECT_FLOAT_EQ(g->top, c.top_length->first);
    EXPECT_FLOAT_EQ(g->length, c.top_length->second);
  }
}

TEST(ScrollbarFade, ShowsOnScrollStaysThenFadesOut) {
  ScrollbarFade f;
  const Clock::time_point t0 = Clock::now();
  // A fresh clock only records the offset.
  EXPECT_EQ(f.advance(t0, 0, false).opacity, 0);
  EXPECT_FALSE(f.shown_at);
  // Half a pixel is not a scroll.
  EXPECT_EQ(f.advance(t0 + 10ms, -0.5f, false).opacity, 0);
  const Clock::time_point shown = t0 + 20ms;
  auto s = f.advance(shown, -1.1f, false);
  EXPECT_EQ(s.opacity, 1);
  ASSERT_TRUE(s.redraw_after);
  EXPECT_EQ(*s.redraw_after, 900ms);
  EXPECT_FALSE(s.animation_frame);
  // Within the 0.9 s the pending redraw is not started again.
  s = f.advance(shown + 500ms, -1.1f, false);
  EXPECT_EQ(s.opacity, 1);
  EXPECT_FALSE(s.redraw_after);
  // At exactly 0.9 s: still 1, and the fade-out asks for frames.
  s = f.advance(shown + 900ms, -1.1f, false);
  EXPECT_EQ(s.opacity, 1);
  EXPECT_TRUE(s.animation_frame);
  s = f.advance(shown + 1000ms, -1.1f, false);
  EXPECT_NEAR(s.opacity, 0.6f, 1e-5);
  EXPECT_TRUE(s.animation_frame);
  s = f.advance(shown + 1149ms, -1.1f, false);
  EXPECT_NEAR(s.opacity, 0.004f, 1e-5);
  // At 1.15 s it is hidden and the clock cleared.
  s = f.advance(shown + 1150ms, -1.1f, false);
  EXPECT_EQ(s.opacity, 0);
  EXPECT_FALSE(s.animation_frame);
  EXPECT_FALSE(f.shown_at);
  EXPECT_EQ(f.advance(shown + 5s, -1.1f, false).opacity, 0);
}

TEST(ScrollbarFade, ForceKeepsItShownAndRestartsTheClock) {
  ScrollbarFade f;
  const Clock::time_point t0 = Clock::now();
  auto s = f.advance(t0, 0, true);  // a hover on a fresh clock shows it at once
  EXPECT_EQ(s.opacity, 1);
  ASSERT_TRUE(s.redraw_after);
  // Hovered past the first redraw: shown again, with a new redraw.
  s = f.advance(t0 + 950ms, 0, true);
  EXPECT_EQ(s.opacity, 1);
  ASSERT_TRUE(s.redraw_after);
  EXPECT_EQ(*s.redraw_after, 900ms);
  // A clock shown "in the future" counts as just shown.
  f.shown_at = t0 + 10s;
  f.repaint_at.reset();
  s = f.advance(t0 + 1s, 0, false);
  EXPECT_EQ(s.opacity, 1);
  EXPECT_EQ(*s.redraw_after, 900ms);
}

// A 400 x 100 window: a scroll container of 1000 px of content with the
// scrollbar over its right 8 px.
struct ScrollFixture {
  fw::ScrollHandle handle;
  std::shared_ptr<ui::ScrollbarState> state = std::make_shared<ui::ScrollbarState>();
  float content = 1000;
  int content_presses = 0;
  std::unique_ptr<ui::testing::ViewHarness> h;

  ScrollFixture() {
    h = std::make_unique<ui::testing::ViewHarness>(
        [this](fw::Window&, fw::Context<ui::testing::Probe>& cx) {
          return fw::div()
              .size_full()
              .relative()
              .bg(ui::hsla(theme::current().background))
              .child(fw::div()
                         .id("content")
                         .size_full()
                         .flex_col()
                         .overflow_y_scroll()
                         .track_scroll(handle)
                         .on_mouse_down(fw::MouseButton::Left,
                                        [this](const fw::MouseDownEvent&, fw::Window&, fw::App&) { ++content_presses; })
                         .child(fw::div().w_full().h_px(content).flex_none()))
              .child(ui::scrollbar(handle, state, cx.entity_id()))
              .into_element();
        },
        fw::Size{400, 100});
    h->frame();  // lays the container out: its viewport and maximum offset
  }
  std::uint32_t thumb_pixel(float y) {
    QImage img = h->frame();
    return std::uint32_t(img.pixel(395, int(y))) & 0xffffff;
  }
};

theme::Color thumb_colour(float factor) { return theme::current().text_color.alpha_times(factor); }

TEST(ScrollbarElement, ShowsWhenScrolledThenTheTimerRedrawsAndItFades) {
  ScrollFixture f;
  const theme::Color bg = theme::current().background;
  EXPECT_EQ(f.thumb_pixel(10), over(bg, bg)) << "not shown before a scroll";
  f.handle.set_offset({0, -450});
  QElapsedTimer since_shown;
  since_shown.start();
  // Thumb 24 px at 38 px from the top, at 0.2 of the text colour's alpha.
  EXPECT_PRED3(near_rgb, f.thumb_pixel(50), over(thumb_colour(0.2f), bg), 1);
  EXPECT_EQ(f.thumb_pixel(30), over(bg, bg)) << "above the thumb";
  EXPECT_FALSE(f.h->window->frame_requested());
  // The redraw timer asks for a frame 0.9 s later, never earlier.
  ASSERT_TRUE(f.h->run_until([&] { return f.h->window->frame_requested(); }, 3s));
  EXPECT_GE(since_shown.elapsed(), 900);
  // Then it fades out frame by frame, each frame asking for the next, until
  // the clock clears at 1.15 s.
  std::vector<std::uint32_t> seen;
  ASSERT_TRUE(f.h->run_until(
      [&] {
        if (!f.h->window->frame_requested()) return false;
        seen.push_back(f.thumb_pixel(50));
        return !f.state->fade.shown_at;
      },
      3s));
  EXPECT_GE(since_shown.elapsed(), 1150);
  ASSERT_GE(seen.size(), 3u);
  const std::uint32_t full = over(thumb_colour(0.2f), bg);
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](std::uint32_t p) { return p != full && p != over(bg, bg); }))
      << "part-way values while fading";
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i] & 0xff, (seen[i - 1] & 0xff) + 1) << "never brighter";
  EXPECT_EQ(seen.back(), over(bg, bg));
  // Once hidden it asks for nothing more.
  EXPECT_FALSE(f.h->window->frame_requested());
}

TEST(ScrollbarElement, HoverShowsTheStrongerThumb) {
  ScrollFixture f;
  const theme::Color bg = theme::current().background;
  f.h->move({396, 5});
  EXPECT_PRED3(near_rgb, f.thumb_pixel(10), over(thumb_colour(0.35f), bg), 1);
  EXPECT_EQ(f.h->window->cursor_style(), fw::CursorStyle::Arrow);
  // Leaving the strip redraws it at the resting strength.
  f.h->move({100, 50});
  EXPECT_PRED3(near_rgb, f.thumb_pixel(10), over(thumb_colour(0.2f), bg), 1);
}

TEST(ScrollbarElement, PressCentresTheThumbDragClampsAndReleaseEnds) {
  ScrollFixture f;
  // A press below the thumb centres it on the pointer: (50 - 12) / 76 = 0.5.
  f.h->move({396, 50});
  f.h->down({396, 50});
  EXPECT_TRUE(f.state->dragging);
  EXPECT_FLOAT_EQ(f.handle.offset().y, -450);
  EXPECT_EQ(f.content_presses, 0) << "the strip keeps the press from the content";
  f.h->frame();
  // Dragging past the bottom clamps to the end, past the top to the start.
  f.h->move({396, 400}, fw::MouseButton::Left);
  EXPECT_FLOAT_EQ(f.handle.offset().y, -900);
  f.h->move({396, -300}, fw::MouseButton::Left);
  EXPECT_FLOAT_EQ(f.handle.offset().y, 0);
  f.h->up({10, 10});
  EXPECT_FALSE(f.state->dragging);
  f.h->frame();

  // A press on the thumb keeps the grab point: the content does not jump.
  f.handle.set_offset({0, -450});
  f.h->frame();
  f.h->move({396, 45});
  f.h->down({396, 45});  // 7 px into the thumb at 38
  EXPECT_FLOAT_EQ(f.state->grab_offset, 7);
  EXPECT_FLOAT_EQ(f.handle.offset().y, -450);
  f.h->frame();
  // A release missed outside the window ends the drag at the next move.
  f.h->move({396, 60}, std::nullopt);
  EXPECT_FALSE(f.state->dragging);
  EXPECT_FLOAT_EQ(f.handle.offset().y, -450);
}

TEST(ScrollbarElement, ContentThatFitsHasNoStrip) {
  ScrollFixture f;
  f.content = 80;
  f.h->app.notify(f.h->probe.id());
  f.h->frame();
  f.h->frame();
  f.h->move({396, 50});
  f.h->down({396, 50});
  EXPECT_EQ(f.content_presses, 1) << "the press reaches the content";
  EXPECT_FALSE(f.state->dragging);
}

TEST(ScrollbarElement, ListStateSource) {
  fw::ListState list(10, [](std::size_t, fw::Window&, fw::App&) { return fw::div().h_px(30).into_element(); });
  ui::ScrollSource src = ui::scroll_source(list);
  EXPECT_EQ(src.viewport(), 0) << "before the first layout";
  EXPECT_EQ(src.max_offset(), 0) << "nothing measured yet";
  EXPECT_FALSE(ui::thumb_geometry(src.viewport(), src.max_offset(), src.offset()));
}

}  // namespace
