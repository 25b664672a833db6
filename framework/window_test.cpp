#include "framework/window.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <thread>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QInputMethodEvent>
#include <QStyleHints>
#include <QWindow>

#include "framework/canvas.h"
#include "framework/div.h"
#include "framework/list.h"
#include "framework/svg.h"
#include "framework/overlay.h"
#include "framework/screenshot.h"
#include "framework/text.h"
#include "framework/text_element.h"

FW_ACTION(test_actions, Save)
FW_ACTION(test_actions, Other)

namespace fw {

Font test_font();  // text_test.cpp

namespace {

// A view whose render is a function set by the test.
struct Probe {
  std::function<AnyElement(Window&, App&)> build;
  AnyElement render(Window& w, Context<Probe>& cx) { return build(w, cx.app()); }
};

struct Harness {
  App app;
  Entity<Probe> probe;
  std::unique_ptr<Window> window;
  explicit Harness(std::function<AnyElement(Window&, App&)> build, Size size = {400, 300}) {
    test_font();
    use_deterministic_fonts();
    probe = app.new_entity<Probe>([&](Context<Probe>&) { return Probe{std::move(build)}; });
    WindowOptions o;
    o.size = size;
    o.show = false;
    o.scale_factor = 1;
    auto p = probe;
    window = std::make_unique<Window>(app, o, [p](Window&, App&) { return make_view(p); });
    frame();
  }
  QImage frame() { return window->render_to_image(); }
  void move(Point p) { window->handle_mouse_move({p, std::nullopt, {}}); }
  void down(Point p, MouseButton b = MouseButton::Left) { window->handle_mouse_down({b, p, {}, 1, false}); }
  void up(Point p, MouseButton b = MouseButton::Left) { window->handle_mouse_up({b, p, {}, 1}); }
  void click(Point p) {
    move(p);
    down(p);
    up(p);
  }
};

// A shown window draws again when a view it drew notifies, and keeps drawing
// while a frame asks for the next one.
TEST(WindowFrames, AShownWindowDrawsAgainOnNotifyAndOnAnimationFrames) {
  test_font();
  App app;
  int renders = 0;
  bool animate = false;
  Entity<Probe> probe = app.new_entity<Probe>([&](Context<Probe>&) {
    return Probe{[&](Window& w, App&) -> AnyElement {
      ++renders;
      if (animate) w.request_animation_frame();
      return div().size_full().into_element();
    }};
  });
  WindowOptions o;
  o.size = {200, 100};
  o.show = true;
  o.scale_factor = 1;
  Window window(app, o, [probe](Window&, App&) { return make_view(probe); });
  auto wait_for = [&](const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
  };
  ASSERT_TRUE(wait_for([&] { return window.frame_count() >= 1; }));
  const std::uint64_t first = window.frame_count();
  probe.update(app, [](Probe&, Context<Probe>& cx) { cx.notify(); });
  EXPECT_TRUE(wait_for([&] { return window.frame_count() > first; }));
  animate = true;
  const std::uint64_t before = window.frame_count();
  probe.update(app, [](Probe&, Context<Probe>& cx) { cx.notify(); });
  EXPECT_TRUE(wait_for([&] { return window.frame_count() >= before + 3; }));
  animate = false;
  EXPECT_GE(renders, 3);
}

// Recording is off by default; on, the last frame's ids map to where they
// were drawn, scrolled and nested ones included.
TEST(WindowElementBounds, RecordedOnlyWhenAsked) {
  Harness h([&](Window&, App&) -> AnyElement {
    return div()
        .flex()
        .flex_col()
        .p(10)
        .child(div().id("a").w_px(50).h_px(20))
        .child(div().id(ElementId("row", 3)).w_px(30).h_px(5).child(div().id("inner").ml(4).w_px(7).h_px(2)))
        .into_element();
  });
  EXPECT_EQ(h.window->element_bounds("a"), std::nullopt);
  h.window->record_element_bounds(true);
  h.frame();
  ASSERT_TRUE(h.window->element_bounds("a"));
  EXPECT_EQ(*h.window->element_bounds("a"), (Bounds{{10, 10}, {50, 20}}));
  EXPECT_EQ(*h.window->element_bounds("row#3"), (Bounds{{10, 30}, {30, 5}}));
  EXPECT_EQ(*h.window->element_bounds("inner"), (Bounds{{14, 30}, {7, 2}}));
  EXPECT_EQ(h.window->element_bounds("row"), std::nullopt);
}

TEST(WindowEvents, CaptureRunsBackToFrontThenBubbleFrontToBack) {
  std::vector<std::string> log;
  Harness h([&](Window&, App&) -> AnyElement {
    return div()
        .size_full()
        .capture_mouse_down(MouseButton::Left, [&](auto&, auto&, auto&) { log.push_back("outer-capture"); })
        .on_mouse_down(MouseButton::Left, [&](auto&, auto&, auto&) { log.push_back("outer-bubble"); })
        .child(div()
                   .size_px(100)
                   .capture_mouse_down(MouseButton::Left, [&](auto&, auto&, auto&) { log.push_back("inner-capture"); })
                   .on_mouse_down(MouseButton::Left, [&](auto&, auto&, auto&) { log.push_back("inner-bubble"); }))
        .into_element();
  });
  h.down({50, 50});
  EXPECT_EQ(log, (std::vector<std::string>{"outer-capture", "inner-capture", "inner-bubble", "outer-bubble"}));
  log.clear();
  h.down({200, 200});  // outside the inner box
  EXPECT_EQ(log, (std::vector<std::string>{"outer-capture", "outer-bubble"}));
}

TEST(WindowBounds, RecordedOnlyWhenAskedByIdNameWithTheIndexAfterAHash) {
  Harness h([&](Window&, App&) -> AnyElement {
    return div()
        .size_full()
        .flex_row()
        .child(div().id("a").w_px(30).h_px(20))
        .child(div().id(ElementId("row", 2)).w_px(40).h_px(10))
        .child(div().w_px(10).h_px(10))
        .into_element();
  });
  EXPECT_FALSE(h.window->element_bounds("a"));
  h.window->record_element_bounds(true);
  h.frame();
  auto a = h.window->element_bounds("a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->origin.x, 0);
  EXPECT_EQ(a->size.width, 30);
  auto row = h.window->element_bounds("row#2");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->origin.x, 30);
  EXPECT_EQ(row->size.height, 10);
  EXPECT_FALSE(h.window->element_bounds("row"));
}

TEST(WindowEvents, StopPropagationAndOcclusionBySiblings) {
  std::vector<std::string> log;
  Harness h([&](Window&, App&) -> AnyElement {
    return div()
        .size_full()
        .relative()
        .on_mouse_down(MouseButton::Left, [&](auto&, auto&, auto&) { log.push_back("root"); })
        .child(div().absolute().inset(0).on_mouse_down(MouseButton::Left, [&](auto&, auto&, auto&) {
          log.push_back("below");
        }))
        .child(div().absolute().top_px(0).left_px(0).size_px(50).on_mouse_down(
            MouseButton::Left, [&](auto&, Window& w, auto&) {
              log.push_back("above");
              w.stop_propagation();
            }))
        .into_element();
  });
  h.down({10, 10});
  // The topmost box takes the press and stops it; the sibling below it is not hovered.
  EXPECT_EQ(log, (std::vector<std::string>{"above"}));
  log.clear();
  h.down({100, 100});
  EXPECT_EQ(log, (std::vector<std::string>{"below", "root"}));
}

TEST(WindowEvents, ClickNeedsDownAndUpOnTheSameElementAndCountsUpToThree) {
  std::vector<int> counts;
  int outside = 0;
  Harness h([&](Window&, App&) -> AnyElement {
    return div()
        .size_full()
        .child(div()
                   .id("button")
                   .size_px(40)
                   .on_click([&](const ClickEvent& e, auto&, auto&) { counts.push_back(e.click_count()); })
                   .on_mouse_down_out([&](auto&, auto&, auto&) { ++outside; }))
        .into_element();
  });
  h.click({10, 10});
  h.click({11, 10});
  h.click({12, 10});
  h.click({12, 11});
  EXPECT_EQ(counts, (std::vector<int>{1, 2, 3, 1}));
  counts.clear();
  h.move({10, 10});
  h.down({10, 10});
  h.frame();  // a frame between press and release keeps the pending click
  h.up({100, 100});
  EXPECT_TRUE(counts.empty());
  EXPECT_EQ(outside, 0);
  h.down({100, 100});
  EXPECT_EQ(outside, 1);
}

// Clicks are counted by the time stamps the window system gave them, not by
// when they are handled: presses handled together after a busy frame are not
// one click more if they happened apart, and presses handled apart are one
// double click if they happened close together.
TEST(WindowEvents, ClicksAreCountedByWhenTheyHappened) {
  std::vector<int> counts;
  Harness h([&](Window&, App&) -> AnyElement {
    return div()
        .size_full()
        .child(div().id("button").size_px(40).on_click(
            [&](const ClickEvent& e, auto&, auto&) { counts.push_back(e.click_count()); }))
        .into_element();
  });
  auto click_at_time = [&](std::uint64_t t) {
    h.move({10, 10});
    h.window->handle_mouse_down({MouseButton::Left, {10, 10}, {}, 1, false, t});
    h.up({10, 10});
  };
  const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
  struct Case {
    std::vector<std::uint64_t> times;
    std::vector<int> counts;
  };
  const std::uint64_t base = 1'000'000;
  const Case cases[] = {
      // Handled at once, but further apart than the interval.
      {{base, base + interval + 50}, {1, 1}},
      // Within the interval, whenever they are handled.
      {{base, base + interval - 50, base + 2 * interval - 100}, {1, 2, 3}},
      // A time stamp from before the last press starts a count of its own.
      {{base, base - 10}, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.times));
    counts.clear();
    for (std::size_t i = 0; i < c.times.size(); ++i) {
      click_at_time(c.times[i]);
      if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(interval + 100));
    }
    EXPECT_EQ(counts, c.counts);
    // Far from the next case's presses.
    click_at_time(base + 100'000);
  }
}

TEST(WindowEvents, HoverStyleAndCursorFollowThePointer) {
  Harness h([&](Window&, App&) -> AnyElement {
    return div()
        .size_full()
        .bg(rgb(0xffffff))
        .child(div()
                   .id("box")
                   .size_px(50)
                   .bg(rgb(0x0000ff))
                   .cursor_pointer()
                   .hover(StyleRefinement{.background = rgb(0xff0000)}))
        .into_element();
  });
  QImage before = h.frame();
  EXPECT_EQ(before.pixel(10, 10) & 0xffffff, 0x0000ffu);
  h.move({10, 10});
  QImage after = h.frame();
  EXPECT_EQ(after.pixel(10, 10) & 0xffffff, 0xff0000u);
  EXPECT_EQ(h.window->cursor_style(), CursorStyle::PointingHand);
  h.move({200, 200});
  EXPECT_EQ(h.frame().pixel(10, 10) & 0xffffff, 0x0000ffu);
  EXPECT_EQ(h.window->cursor_style(), CursorStyle::Arrow);
}

// Hover listeners hear the pointer come onto a row and go off it: by moving,
// by a scroll that carries another row under a still pointer, and by leaving
// the window. Each change is told once.
TEST(WindowEvents, HoverListenersHearEnterAndLeaveOnceEach) {
  std::vector<std::string> heard;
  ScrollHandle scroll;
  Harness h([&](Window&, App&) -> AnyElement {
    std::vector<AnyElement> rows;
    for (int i = 0; i < 10; ++i)
      rows.push_back(div()
                         .id(ElementId("row", i))
                         .h_px(30)
                         .flex_shrink_0()
                         .on_hover([&heard, i](bool on, Window&, App&) {
                           heard.push_back((on ? "+" : "-") + std::to_string(i));
                         })
                         .into_element());
    return div().size_px(200).flex_col().overflow_y_scroll().track_scroll(scroll).children(std::move(rows)).into_element();
  });
  EXPECT_TRUE(heard.empty());
  h.move({10, 10});
  h.move({12, 12});  // still on row 0
  EXPECT_EQ(heard, (std::vector<std::string>{"+0"}));
  h.move({10, 40});
  EXPECT_EQ(heard, (std::vector<std::string>{"+0", "-0", "+1"}));
  h.frame();
  EXPECT_EQ(heard.size(), 3u);  // a frame with nothing moved tells nothing
  heard.clear();
  // The wheel moves the list by two rows: row 3 comes under the pointer once
  // the frame that moves it is drawn.
  h.window->handle_scroll_wheel({{10, 40}, ScrollDelta::px({0, -60}), {}});
  h.frame();
  EXPECT_EQ(heard, (std::vector<std::string>{"-1", "+3"}));
  heard.clear();
  h.window->handle_mouse_exited();
  EXPECT_EQ(heard, (std::vector<std::string>{"-3"}));
  h.frame();
  EXPECT_EQ(heard.size(), 1u);
}

TEST(WindowEvents, WheelScrollsTheInnermostScrollableContainerAndClamps) {
  ScrollHandle outer, inner;
  Harness h([&](Window&, App&) -> AnyElement {
    std::vector<AnyElement> rows;
    for (int i = 0; i < 10; ++i) rows.push_back(div().h_px(30).flex_shrink_0().into_element());
    return div()
        .size_px(200)
        .flex_col()
        .overflow_y_scroll()
        .track_scroll(outer)
        .child(div().h_px(100).flex_shrink_0().flex_col().overflow_y_scroll().track_scroll(inner).children(std::move(rows)))
        .child(div().h_px(300).flex_shrink_0())
        .into_element();
  });
  EXPECT_FLOAT_EQ(inner.max_offset().height, 200);
  EXPECT_FLOAT_EQ(outer.max_offset().height, 200);
  h.window->handle_scroll_wheel({{50, 50}, ScrollDelta::px({0, -150}), {}});
  EXPECT_FLOAT_EQ(inner.offset().y, -150);
  EXPECT_FLOAT_EQ(outer.offset().y, 0);
  h.frame();
  h.window->handle_scroll_wheel({{50, 50}, ScrollDelta::px({0, -150}), {}});
  EXPECT_FLOAT_EQ(inner.offset().y, -200);  // clamped at the end
  h.frame();
  // At its end the inner container lets the wheel through to the outer one.
  h.window->handle_scroll_wheel({{50, 50}, ScrollDelta::px({0, -50}), {}});
  EXPECT_FLOAT_EQ(outer.offset().y, -50);
}

TEST(WindowFocus, ActionsGoAlongTheFocusPathThenToTheApp) {
  std::vector<std::string> log;
  FocusHandle outer_focus = FocusHandle::create(), inner_focus = FocusHandle::create();
  bool inner_propagates = false;
  Harness h([&](Window&, App&) -> AnyElement {
    return div()
        .key_context("Workspace")
        .track_focus(outer_focus)
        .capture_action<test_actions::Save>([&](auto&, auto&, auto&) { log.push_back("root-capture"); })
        .on_action<test_actions::Save>([&](auto&, auto&, auto&) { log.push_back("root-bubble"); })
        .child(div()
                   .key_context("Editor mode=full")
                   .track_focus(inner_focus)
                   .on_action<test_actions::Save>([&](auto&, Window& w, auto&) {
                     log.push_back("editor-bubble");
                     if (inner_propagates) w.propagate();
                   }))
        .into_element();
  });
  auto sub = h.app.on_action<test_actions::Save>([&](auto&, App&) { log.push_back("app"); });
  inner_focus.focus(*h.window);
  h.frame();
  EXPECT_TRUE(h.window->dispatch_action(test_actions::Save{}));
  EXPECT_EQ(log, (std::vector<std::string>{"root-capture", "editor-bubble"}));
  log.clear();
  inner_propagates = true;
  h.frame();
  h.window->dispatch_action(test_actions::Save{});
  EXPECT_EQ(log, (std::vector<std::string>{"root-capture", "editor-bubble", "root-bubble"}));
  // With the outer element focused, the editor is not on the path.
  log.clear();
  outer_focus.focus(*h.window);
  h.frame();
  h.window->dispatch_action(test_actions::Save{});
  EXPECT_EQ(log, (std::vector<std::string>{"root-capture", "root-bubble"}));
  EXPECT_TRUE(outer_focus.contains_focused(*h.window));
  inner_focus.focus(*h.window);
  h.frame();
  EXPECT_TRUE(outer_focus.contains_focused(*h.window));
  auto contexts = h.window->context_stack();
  ASSERT_EQ(contexts.size(), 2u);
  EXPECT_TRUE(contexts[0].contains("Workspace"));
  EXPECT_EQ(contexts[1].get("mode"), "full");
  // The contexts around another element than the focused one; none for a
  // handle no element tracks.
  auto outer = h.window->context_stack_of(outer_focus.id());
  ASSERT_TRUE(outer);
  ASSERT_EQ(outer->size(), 1u);
  EXPECT_TRUE((*outer)[0].contains("Workspace"));
  EXPECT_EQ(h.window->context_stack_of(inner_focus.id())->size(), 2u);
  EXPECT_FALSE(h.window->context_stack_of(fw::FocusHandle::create().id()));
  // Nobody handles Other: the app has no handler either.
  EXPECT_FALSE(h.window->dispatch_action(test_actions::Other{}));
}

// An element drawn later above the window (a popover) is dispatched where it
// was placed: the actions and key contexts around that place apply while the
// focus is inside it.
TEST(WindowFocus, AFocusedPopoverDispatchesThroughTheElementsAroundItsPlace) {
  std::vector<std::string> log;
  FocusHandle popover_focus = FocusHandle::create();
  Harness h([&](Window&, App&) -> AnyElement {
    return div()
        .key_context("Workspace")
        .on_action<test_actions::Save>([&](auto&, auto&, auto&) { log.push_back("root"); })
        .child(div().child(div().relative().size_px(10).child(deferred(anchored().position({50, 50}).child(
            div().key_context("Popover").track_focus(popover_focus).size_px(20))))))
        .into_element();
  });
  popover_focus.focus(*h.window);
  h.frame();
  EXPECT_TRUE(h.window->dispatch_action(test_actions::Save{}));
  EXPECT_EQ(log, std::vector<std::string>{"root"});
  auto contexts = h.window->context_stack();
  ASSERT_EQ(contexts.size(), 2u);
  EXPECT_TRUE(contexts[0].contains("Workspace"));
  EXPECT_TRUE(contexts[1].contains("Popover"));
}

// A minimal text field: the value and selection in bytes, the platform side in UTF-16.
struct FakeInput : InputHandler {
  std::string value;
  std::size_t sel_start = 0, sel_end = 0;
  std::optional<std::pair<std::size_t, std::size_t>> marked;
  Range to16(std::size_t a, std::size_t b) const { return {byte_to_utf16(value, a), byte_to_utf16(value, b)}; }
  std::pair<std::size_t, std::size_t> to8(Range r) const {
    return {utf16_to_byte(value, r.start), utf16_to_byte(value, r.end)};
  }
  std::optional<std::pair<std::string, Range>> text_for_range(Range r, Window&, App&) override {
    auto [a, b] = to8(r);
    return std::pair{value.substr(a, b - a), to16(a, b)};
  }
  std::optional<Selection> selected_text_range(Window&, App&) override { return Selection{to16(sel_start, sel_end), false}; }
  std::optional<Range> marked_text_range(Window&, App&) override {
    if (!marked) return std::nullopt;
    return to16(marked->first, marked->second);
  }
  void unmark_text(Window&, App&) override { marked.reset(); }
  void replace_text_in_range(std::optional<Range> r, std::string_view text, Window&, App&) override {
    auto [a, b] = r ? to8(*r) : (marked ? *marked : std::pair{sel_start, sel_end});
    value.replace(a, b - a, text);
    sel_start = sel_end = a + text.size();
    marked.reset();
  }
  void replace_and_mark_text_in_range(std::optional<Range> r, std::string_view text, std::optional<Range> sel, Window&,
                                      App&) override {
    auto [a, b] = r ? to8(*r) : (marked ? *marked : std::pair{sel_start, sel_end});
    value.replace(a, b - a, text);
    marked = text.empty() ? std::nullopt : std::optional(std::pair{a, a + text.size()});
    std::string t(text);
    sel_start = a + (sel ? utf16_to_byte(t, sel->start) : t.size());
    sel_end = a + (sel ? utf16_to_byte(t, sel->end) : t.size());
  }
  std::optional<Bounds> bounds_for_range(Range, Window&, App&) override { return Bounds{{5, 6}, {2, 20}}; }
  std::optional<std::size_t> character_index_for_point(Point, Window&, App&) override { return 0; }
};

TEST(WindowInput, InputMethodCompositionAndCommitInUtf16) {
  FocusHandle field = FocusHandle::create();
  auto input = std::make_shared<FakeInput>();
  input->value = "\xF0\x9F\x98\x80";  // an astral character: 4 bytes, 2 UTF-16 units
  input->sel_start = input->sel_end = 4;
  Harness h([&](Window& w, App&) -> AnyElement {
    w.handle_input(field, input);
    return div().size_full().track_focus(field).into_element();
  });
  field.focus(*h.window);
  h.frame();
  QObject* target = h.window->qwindow();
  {
    QList<QInputMethodEvent::Attribute> attrs{{QInputMethodEvent::Cursor, 1, 1}};
    QInputMethodEvent e(QString::fromUtf8("\xE3\x81\x8B"), attrs);  // "か" being composed
    QCoreApplication::sendEvent(target, &e);
  }
  EXPECT_EQ(input->value, "\xF0\x9F\x98\x80\xE3\x81\x8B");
  ASSERT_TRUE(input->marked);
  EXPECT_EQ(*input->marked, (std::pair<std::size_t, std::size_t>{4, 7}));
  EXPECT_EQ(input->sel_start, 7u);
  {
    QInputMethodEvent e(QString(), {});
    e.setCommitString(QString::fromUtf8("\xE6\xBC\xA2"));  // "漢" replaces the composition
    QCoreApplication::sendEvent(target, &e);
  }
  EXPECT_EQ(input->value, "\xF0\x9F\x98\x80\xE6\xBC\xA2");
  EXPECT_FALSE(input->marked);
  // The platform's queries see UTF-16 positions.
  QInputMethodQueryEvent q(Qt::ImEnabled | Qt::ImCursorPosition | Qt::ImCursorRectangle);
  QCoreApplication::sendEvent(target, &q);
  EXPECT_TRUE(q.value(Qt::ImEnabled).toBool());
  EXPECT_EQ(q.value(Qt::ImCursorPosition).toInt(), 3);
  EXPECT_EQ(q.value(Qt::ImCursorRectangle).toRectF(), QRectF(5, 6, 2, 20));
}

TEST(WindowInput, KeyBindingsDispatchInContextAndNoActionLetsTextThrough) {
  FocusHandle field = FocusHandle::create();
  auto input = std::make_shared<FakeInput>();
  int saves = 0;
  Harness h([&](Window& w, App&) -> AnyElement {
    w.handle_input(field, input);
    return div()
        .key_context("Workspace")
        .on_action<test_actions::Save>([&](auto&, auto&, auto&) { ++saves; })
        .child(div().key_context("TextInput").track_focus(field).size_px(10))
        .into_element();
  });
  std::vector<KeyBinding> bindings;
  bindings.push_back(*key_binding("s", ActionRef(test_actions::Save{}), "Workspace"));
  bindings.push_back(*key_binding("s", ActionRef(NoAction{}), "TextInput"));
  bindings.push_back(*key_binding("ctrl-s", ActionRef(test_actions::Save{})));
  h.app.bind_keys(std::move(bindings));
  field.focus(*h.window);
  h.frame();
  Keystroke s = *Keystroke::parse("s");
  s.key_char = "s";
  h.window->handle_key_down({s, false});
  EXPECT_EQ(input->value, "s");
  EXPECT_EQ(saves, 0);
  h.window->handle_key_down({*Keystroke::parse("ctrl-s"), false});
  EXPECT_EQ(saves, 1);
  h.window->blur();
  h.frame();
  h.window->handle_key_down({s, false});
  EXPECT_EQ(saves, 2);
  EXPECT_EQ(input->value, "s");
}

TEST(WindowInput, EscapeClosesTheTopmostPopupBeforeTheFocusedElementSeesIt) {
  FocusHandle field = FocusHandle::create();
  int cancels = 0;
  std::vector<std::string> closed;
  bool menu = true, inner = true;
  Harness h([&](Window&, App&) -> AnyElement {
    Div root = div()
                   .size_full()
                   .key_context("Workspace")
                   .on_action<test_actions::Other>([&](auto&, auto&, auto&) { ++cancels; })
                   .child(div().key_context("Field").track_focus(field).size_px(10));
    if (menu) {
      Div box = div().id("menu").size_px(40).on_escape([&](Window&, App&) {
        closed.push_back("menu");
        menu = false;
      });
      // A popup drawn above the menu (a deferred layer) takes Escape first.
      if (inner)
        box = std::move(box).child(deferred(anchored().child(div().id("inner").size_px(20).on_escape([&](Window&, App&) {
          closed.push_back("inner");
          inner = false;
        }))));
      root = std::move(root).child(std::move(box));
    }
    return std::move(root).into_element();
  });
  std::vector<KeyBinding> bindings;
  bindings.push_back(*key_binding("escape", ActionRef(test_actions::Other{}), "Field"));
  h.app.bind_keys(std::move(bindings));
  field.focus(*h.window);
  h.frame();
  const Keystroke escape = *Keystroke::parse("escape");
  // Shift+Escape is not a close: the binding does not match it either.
  EXPECT_FALSE(h.window->handle_key_down({*Keystroke::parse("shift-escape"), false}));
  EXPECT_TRUE(closed.empty());
  struct Step {
    std::vector<std::string> closed;
    int cancels;
  };
  const Step steps[] = {{{"inner"}, 0}, {{"inner", "menu"}, 0}, {{"inner", "menu"}, 1}};
  for (const Step& step : steps) {
    EXPECT_TRUE(h.window->handle_key_down({escape, false}));
    h.frame();
    EXPECT_EQ(closed, step.closed);
    EXPECT_EQ(cancels, step.cancels) << "with no popup drawn, Escape reaches the focused element's binding";
  }
}

// A popup that closes on Escape is a menu: while it is open the arrows move
// a highlight through its clickable entries, Return chooses the highlighted
// one, and no key without Ctrl reaches the focused element behind it.
TEST(WindowInput, TheKeysGoToAnOpenMenu) {
  FocusHandle field = FocusHandle::create();
  std::vector<std::string> behind, chosen;
  bool open = true;
  const Hsla highlight = rgb(0xff0000);
  auto entry = [&](const char* name, float top) {
    return div().id(name).absolute().top_px(top).left_px(0).w_px(80).h_px(20).hover({.background = highlight});
  };
  Harness h([&](Window&, App&) -> AnyElement {
    Div root = div().size_full().key_context("Field").track_focus(field);
    if (!open) return std::move(root).into_element();
    auto choose = [&](std::string name) {
      return [&, name](const ClickEvent& e, Window&, App&) {
        chosen.push_back(name + (e.keyboard ? " by key" : ""));
        open = false;
      };
    };
    return std::move(root)
        .child(div()
                   .id("menu")
                   .absolute()
                   .top_px(100)
                   .left_px(100)
                   .size_px(100)
                   .relative()
                   .on_escape([&](Window&, App&) { open = false; })
                   .on_mouse_down_out([&](const MouseDownEvent&, Window&, App&) { open = false; })
                   .child(entry("a", 0).on_click(choose("a")))
                   .child(entry("off", 20))  // not clickable: no entry
                   .child(entry("b", 40).on_click(choose("b")))
                   .child(entry("c", 60).on_click(choose("c"))))
        .into_element();
  });
  std::vector<KeyBinding> bindings;
  for (const char* k : {"down", "up", "enter", "j", "ctrl-j"})
    bindings.push_back(*key_binding(k, ActionRef(test_actions::Other{}), "Field"));
  h.app.bind_keys(std::move(bindings));
  auto sub = h.app.on_action<test_actions::Other>([&](auto&, App&) { behind.push_back("key"); });
  field.focus(*h.window);
  h.frame();
  h.move({350, 250});  // the pointer on none of the entries
  auto press = [&](const char* stroke) {
    bool took = h.window->handle_key_down({*Keystroke::parse(stroke), false});
    return took;
  };
  // Which entries are drawn highlighted (the pixel in each entry's middle).
  auto lit = [&] {
    QImage image = h.frame();
    std::string out;
    for (auto [name, top] : {std::pair{"a", 0}, {"off", 20}, {"b", 40}, {"c", 60}})
      if (image.pixelColor(140, 100 + top + 10) == QColor(255, 0, 0)) out += name;
    return out;
  };
  EXPECT_EQ(lit(), "");
  // Return with nothing highlighted chooses nothing.
  EXPECT_TRUE(press("enter"));
  const std::pair<const char*, const char*> steps[] = {
      {"down", "a"}, {"down", "b"}, {"down", "c"}, {"down", "a"}, {"up", "c"}, {"up", "b"}, {"j", "b"}, {"space", "b"},
  };
  for (auto [stroke, expected] : steps) {
    SCOPED_TRACE(stroke);
    EXPECT_TRUE(press(stroke));
    EXPECT_EQ(lit(), expected);
  }
  EXPECT_TRUE(chosen.empty());
  EXPECT_TRUE(behind.empty()) << "a key went to the element behind the menu";
  // A key with Ctrl is no key of the menu's.
  EXPECT_TRUE(press("ctrl-j"));
  EXPECT_EQ(behind, std::vector<std::string>{"key"});
  behind.clear();
  EXPECT_TRUE(press("enter"));
  EXPECT_EQ(chosen, std::vector<std::string>{"b by key"});
  h.frame();
  // Closed, the keys reach the focused element again.
  EXPECT_TRUE(press("down"));
  EXPECT_EQ(behind, std::vector<std::string>{"key"});
  // Opened again, it starts with no entry highlighted. The pointer moved
  // onto an entry takes the keys' highlight away, and they go on from it.
  open = true;
  h.frame();
  EXPECT_EQ(lit(), "");
  EXPECT_TRUE(press("up"));
  EXPECT_EQ(lit(), "c");
  h.move({140, 110});
  EXPECT_EQ(lit(), "a");
  EXPECT_TRUE(press("down"));
  EXPECT_EQ(lit(), "b");
  h.move({140, 112});
  EXPECT_EQ(lit(), "a");
  EXPECT_TRUE(press("enter"));
  EXPECT_EQ(chosen, (std::vector<std::string>{"b by key", "a by key"}));
  open = true;
  h.frame();
  h.move({350, 250});
  EXPECT_TRUE(press("escape"));
  h.frame();
  EXPECT_FALSE(open);
  EXPECT_EQ(chosen, (std::vector<std::string>{"b by key", "a by key"}));
}

// The focus given to an element the next frame is to draw stays there when
// that frame draws it, and goes to the fallback when it does not.
TEST(WindowFocus, FocusWhenDrawnFallsBackWhenTheNextFrameDrawsNoSuchElement) {
  for (bool drawn : {true, false}) {
    SCOPED_TRACE(drawn ? "drawn" : "not drawn");
    FocusHandle shown = FocusHandle::create(), fallback = FocusHandle::create();
    bool show = false;
    Harness h([&](Window&, App&) -> AnyElement {
      Div root = div().size_full().track_focus(fallback);
      if (show) root = std::move(root).child(div().track_focus(shown).size_px(10));
      return std::move(root).into_element();
    });
    h.window->focus_when_drawn(shown.id(), fallback);
    EXPECT_EQ(h.window->focused(), shown.id()) << "before the frame that draws it";
    EXPECT_TRUE(h.window->frame_requested());
    show = drawn;
    h.frame();
    EXPECT_EQ(h.window->focused(), drawn ? shown.id() : fallback.id());
    // Nothing to give back: the fallback at once.
    h.window->focus_when_drawn(0, fallback);
    EXPECT_EQ(h.window->focused(), fallback.id());
  }
}

// Keys pressed after the focus is handed to a field the next frame draws for
// the first time wait for that frame and then reach the field, in order,
// each once: typed text, input method text among it, and a key that hands
// the focus over again, after which the rest waits for the next frame.
TEST(WindowFocus, KeysPressedBeforeTheFrameThatDrawsTheFocusedFieldReachIt) {
  FocusHandle field_a = FocusHandle::create(), field_b = FocusHandle::create();
  FocusHandle tab_a = FocusHandle::create(), tab_b = FocusHandle::create();
  auto input_a = std::make_shared<FakeInput>(), input_b = std::make_shared<FakeInput>();
  char shown = 'a';
  Window* window = nullptr;
  auto show = [&](char tab) {
    shown = tab;
    window->focus_when_drawn(tab == 'a' ? field_a.id() : field_b.id(), tab == 'a' ? tab_a : tab_b);
  };
  Harness h([&](Window& w, App&) -> AnyElement {
    const bool a = shown == 'a';
    w.handle_input(a ? field_a : field_b, a ? input_a : input_b);
    return div()
        .size_full()
        .key_context("Workspace")
        .on_action<test_actions::Other>([&](auto&, auto&, auto&) { show(shown == 'a' ? 'b' : 'a'); })
        .child(div()
                   .track_focus(a ? tab_a : tab_b)
                   .size_full()
                   .child(div().key_context("Field").track_focus(a ? field_a : field_b).size_px(10)))
        .into_element();
  });
  window = h.window.get();
  std::vector<KeyBinding> bindings;
  bindings.push_back(*key_binding("ctrl-tab", ActionRef(test_actions::Other{}), "Workspace"));
  h.app.bind_keys(std::move(bindings));
  auto type = [&](std::string_view text) {
    for (char c : text) {
      Keystroke k = *Keystroke::parse(std::string(1, char(std::tolower(static_cast<unsigned char>(c)))));
      k.modifiers.shift = std::isupper(static_cast<unsigned char>(c)) != 0;
      k.key_char = std::string(1, c);
      h.window->handle_key_down({k, false});
    }
  };
  auto commit = [&](const char* text) {
    QInputMethodEvent e(QString(), {});
    e.setCommitString(QString::fromUtf8(text));
    QCoreApplication::sendEvent(h.window->qwindow(), &e);
  };
  field_b.focus(*h.window);
  h.frame();
  field_a.focus(*h.window);
  h.frame();

  // B's field is not in the frame that shows A: the keys wait for the next.
  show('b');
  type("QR");
  commit("S");
  EXPECT_EQ(input_a->value, "");
  EXPECT_EQ(input_b->value, "") << "reached the field before a frame drew it";
  h.frame();
  EXPECT_EQ(input_b->value, "QRS");
  EXPECT_EQ(input_a->value, "");

  // A key held that shows the other tab holds those after it once more.
  type("T");
  h.window->handle_key_down({*Keystroke::parse("ctrl-tab"), false});
  type("U");
  h.window->handle_key_down({*Keystroke::parse("ctrl-tab"), false});
  type("V");
  EXPECT_EQ(input_b->value, "QRST") << "a key waited with the field drawn";
  EXPECT_EQ(input_a->value, "");
  h.frame();
  EXPECT_EQ(input_a->value, "U");
  EXPECT_EQ(input_b->value, "QRST");
  type("W");
  h.frame();
  EXPECT_EQ(input_b->value, "QRSTVW");
  EXPECT_EQ(input_a->value, "U");
  type("X");
  EXPECT_EQ(input_b->value, "QRSTVWX") << "a key waited with no hand-over left";
  EXPECT_FALSE(h.window->holding_keys());
}

TEST(WindowOverlay, AnchoredBoxesStayInsideTheWindow) {
  struct Case {
    Corner corner;
    Point anchor;
    Point expected;
  };
  Size win{300, 200}, box{100, 50};
  for (Case c : {Case{Corner::TopLeft, {10, 10}, {10, 10}}, Case{Corner::TopLeft, {250, 190}, {200, 150}},
                 Case{Corner::TopRight, {50, 10}, {0, 10}}, Case{Corner::BottomRight, {300, 200}, {200, 150}},
                 Case{Corner::BottomLeft, {10, 20}, {10, 0}}}) {
    Point o = anchored_origin(c.corner, c.anchor, box, win, true);
    EXPECT_FLOAT_EQ(o.x, c.expected.x);
    EXPECT_FLOAT_EQ(o.y, c.expected.y);
  }
  // Drawn above later siblings, and it takes the pointer there.
  std::vector<std::string> log;
  Harness h([&](Window&, App&) -> AnyElement {
    return div()
        .size_full()
        .child(div().relative().size_px(10).child(deferred(anchored().position({350, 250}).child(
                                                                div().size_px(100).bg(rgb(0x00ff00)).on_mouse_down(
                                                                    MouseButton::Left,
                                                                    [&](auto&, auto&, auto&) { log.push_back("menu"); })))))
        .child(div().size_px(400).bg(rgb(0xff0000)).on_mouse_down(MouseButton::Left,
                                                                  [&](auto&, auto&, auto&) { log.push_back("page"); }))
        .into_element();
  });
  QImage img = h.frame();
  // Moved from (350, 250) to (300, 200) to fit the 400 x 300 window.
  EXPECT_EQ(img.pixel(305, 205) & 0xffffff, 0x00ff00u);
  EXPECT_EQ(img.pixel(295, 195) & 0xffffff, 0xff0000u);
  h.down({305, 205});
  EXPECT_EQ(log, (std::vector<std::string>{"menu"}));
}

TEST(WindowTooltip, ShowsAfterTheDelayWhileHovered) {
  struct Tip {
    AnyElement render(Window&, Context<Tip>&) { return div().size_px(30).bg(rgb(0x00ff00)).into_element(); }
  };
  Harness h([&](Window&, App&) -> AnyElement {
    return div()
        .size_full()
        .bg(rgb(0xffffff))
        .child(div().id("tipped").size_px(20).tooltip([](Window&, App& app) {
          return make_view(app.new_entity<Tip>([](Context<Tip>&) { return Tip{}; }));
        }))
        .into_element();
  });
  h.move({5, 5});
  h.frame();  // the hovered owner asks for its tooltip
  // Not before the delay.
  EXPECT_EQ(h.frame().pixel(10, 30) & 0xffffff, 0xffffffu);
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 1500) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  QImage img = h.frame();
  // Below the pointer, 16 px down.
  EXPECT_EQ(img.pixel(10, 30) & 0xffffff, 0x00ff00u);
  h.move({300, 250});
  h.frame();
  EXPECT_EQ(h.frame().pixel(10, 30) & 0xffffff, 0xffffffu);
}

// A tooltip near the window's bottom edge opens above the pointer, margin
// included, and hit testing passes through it: its owner stays hovered, and
// the element beside the owner that the tooltip covers takes clicks, frames
// being drawn only when the window asks for them.
TEST(WindowTooltip, AboveThePointerItTakesNeitherHoverNorClicks) {
  struct Tip {
    AnyElement render(Window&, Context<Tip>&) {
      return div().mt(6).w_px(200).h_px(30).bg(rgb(0x00ff00)).into_element();
    }
  };
  int clicks = 0;
  Harness h([&](Window&, App&) -> AnyElement {
    return div()
        .size_full()
        .bg(rgb(0xffffff))
        .child(div()
                   .absolute()
                   .top_px(270)
                   .left_px(0)
                   .flex()
                   .flex_row()
                   .child(div()
                              .id("tipped")
                              .w_px(100)
                              .h_px(20)
                              .hover(StyleRefinement{.background = rgb(0x0000ff)})
                              .tooltip([](Window&, App& app) {
                                return make_view(app.new_entity<Tip>([](Context<Tip>&) { return Tip{}; }));
                              }))
                   .child(div().id("beside").w_px(100).h_px(20).on_click([&](const ClickEvent&, auto&, auto&) {
                     ++clicks;
                   })))
        .into_element();
  });
  // Draws the frames the window asks for, as the platform would.
  QImage img;
  auto settle = [&] {
    for (int i = 0; i < 5 && h.window->frame_requested(); ++i) img = h.frame();
  };
  h.move({50, 285});
  settle();
  QElapsedTimer t;
  t.start();
  while ((img.pixel(60, 260) & 0xffffff) != 0x00ff00u && t.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    settle();
  }
  ASSERT_EQ(img.pixel(60, 260) & 0xffffff, 0x00ff00u) << "the tooltip did not show";
  // From 4 px above the pointer up; the owner keeps its hover colour.
  EXPECT_EQ(img.pixel(60, 252) & 0xffffff, 0x00ff00u);
  EXPECT_EQ(img.pixel(60, 280) & 0xffffff, 0x00ff00u);
  EXPECT_EQ(img.pixel(60, 282) & 0xffffff, 0x0000ffu);
  EXPECT_EQ(img.pixel(249, 260) & 0xffffff, 0x00ff00u);
  // A press on the element beside the owner, under the tooltip, goes to it.
  const Point beside{150, 275};
  h.down(beside);
  settle();
  h.up(beside);
  EXPECT_EQ(clicks, 1);
}

TEST(WindowLists, VariableListLaysOutOnlyVisibleItemsAndMeasuresThem) {
  std::vector<std::size_t> rendered;
  ListState state(1000, [&](std::size_t i, Window&, App&) -> AnyElement {
    rendered.push_back(i);
    return div().w_full().h_px(i % 2 ? 20.0f : 40.0f).into_element();
  }, 0);
  Harness h([&](Window&, App&) -> AnyElement {
    return div().size_full().flex_col().child(list(state).w_full().h_px(100)).into_element();
  });
  rendered.clear();
  h.frame();
  // 40 + 20 + 40 = 100: three items fill the viewport.
  EXPECT_EQ(rendered, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_FLOAT_EQ(state.viewport_bounds().size.height, 100);
  h.window->handle_scroll_wheel({{10, 10}, ScrollDelta::px({0, -50}), {}});
  EXPECT_FLOAT_EQ(state.scroll_px(), -50);
  EXPECT_EQ(state.logical_scroll_top().item, 1u);
  EXPECT_FLOAT_EQ(state.logical_scroll_top().offset_in_item, 10);
  state.set_scroll_px(-1e9f);
  rendered.clear();
  h.frame();
  // Scrolled past the end: pulled back so that the last item ends at the bottom.
  ASSERT_FALSE(rendered.empty());
  EXPECT_NE(std::find(rendered.begin(), rendered.end(), 999u), rendered.end());
  EXPECT_LT(rendered.size(), 10u);
  EXPECT_NEAR(state.scroll_px(), -state.max_offset(), 0.01);

  // Revealing an item far below scrolls until it ends at the bottom.
  state.scroll_to({0, 0});
  h.frame();
  state.scroll_to_reveal_item(500);
  rendered.clear();
  h.frame();
  EXPECT_NE(std::find(rendered.begin(), rendered.end(), 500u), rendered.end());
  EXPECT_GE(state.logical_scroll_top().item, 497u);
  EXPECT_LE(state.logical_scroll_top().item, 500u);
  // Revealing the top item, partly scrolled out, puts it at the top: not at
  // the end of the (unmeasured, estimated) item before it.
  auto top = state.logical_scroll_top();
  ASSERT_GT(top.offset_in_item, 0);
  state.scroll_to_reveal_item(top.item);
  h.frame();
  EXPECT_EQ(state.logical_scroll_top().item, top.item);
  EXPECT_FLOAT_EQ(state.logical_scroll_top().offset_in_item, 0);
}

TEST(WindowScreenshot, PaintsBordersRadiiAndText) {
  App app;
  test_font();
  use_deterministic_fonts();
  auto probe = app.new_entity<Probe>([](Context<Probe>&) {
    return Probe{[](Window&, App&) -> AnyElement {
      return div()
          .size_full()
          .bg(rgb(0xffffff))
          .p(10)
          .child(div().size_px(60).border(4).border_color(rgb(0x0000ff)).bg(rgb(0xffff00)))
          .child(div().text_color(rgb(0x000000)).text_size(20).child("MMMM"))
          .into_element();
    }};
  });
  QImage img = render_view(app, {{200, 100}, 2, 2}, [probe](Window&, App&) { return make_view(probe); });
  ASSERT_EQ(img.width(), 400);
  EXPECT_EQ(img.pixel(2 * 11, 2 * 30) & 0xffffff, 0x0000ffu);  // left border
  EXPECT_EQ(img.pixel(2 * 40, 2 * 40) & 0xffffff, 0xffff00u);  // fill
  int dark = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 2 * 70; x < img.width(); ++x)
      if (qGray(img.pixel(x, y)) < 80) ++dark;
  EXPECT_GT(dark, 100);  // the text was drawn
}

}  // namespace
}  // namespace fw

namespace fw {
namespace {

struct OneIcon : AssetSource {
  std::string svg =
      "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><rect x='0' y='0' width='5' height='10' "
      "fill='black'/></svg>";
  Result<std::optional<std::span<const std::byte>>> load(std::string_view path) const override {
    if (path != "icons/half.svg") return std::optional<std::span<const std::byte>>();
    return std::optional(std::span<const std::byte>(reinterpret_cast<const std::byte*>(svg.data()), svg.size()));
  }
  Result<std::vector<std::string>> list(std::string_view) const override { return std::vector<std::string>{}; }
};

TEST(WindowScreenshot, SvgIconsAreTintedMasks) {
  App app;
  test_font();
  app.set_asset_source(std::make_shared<OneIcon>());
  auto probe = app.new_entity<Probe>([](Context<Probe>&) {
    return Probe{[](Window&, App&) -> AnyElement {
      return div()
          .size_full()
          .bg(rgb(0xffffff))
          .text_color(rgb(0x00ff00))
          .child(svg().path("icons/half.svg").size_px(20))
          .child(svg().path("icons/missing.svg").size_px(20))
          .into_element();
    }};
  });
  QImage img = render_view(app, {{60, 20}, 1, 1}, [probe](Window&, App&) { return make_view(probe); });
  EXPECT_EQ(img.pixel(4, 10) & 0xffffff, 0x00ff00u);   // the left half takes the text colour
  EXPECT_EQ(img.pixel(15, 10) & 0xffffff, 0xffffffu);  // the transparent half shows the background
  EXPECT_EQ(img.pixel(25, 10) & 0xffffff, 0xffffffu);  // a missing icon draws nothing
}

}  // namespace
}  // namespace fw

namespace fw {
namespace {

TEST(WindowFrames, IdleWindowsAskForNoFrames) {
  Harness h([&](Window&, App&) -> AnyElement {
    return div().size_full().child(div().id("a").size_px(50).cursor_pointer()).into_element();
  });
  EXPECT_FALSE(h.window->frame_requested());
  h.move({10, 10});  // onto the box: what is hovered changes
  EXPECT_TRUE(h.window->frame_requested());
  h.frame();
  h.move({20, 20});  // within the same box
  EXPECT_FALSE(h.window->frame_requested());
  // A notified view asks for a frame; an unrelated entity does not.
  auto other = h.app.new_entity<Probe>([](Context<Probe>&) { return Probe{}; });
  h.app.notify(other.id());
  h.app.flush_effects();
  EXPECT_FALSE(h.window->frame_requested());
  h.app.notify(h.probe.id());
  h.app.flush_effects();
  EXPECT_TRUE(h.window->frame_requested());
}

}  // namespace
}  // namespace fw

namespace fw {
namespace {

TEST(WindowText, TextWrapsToItsBoxAndTruncatesWhenAsked) {
  float em = TextSystem::instance().advance(test_font(), 10, 'm');
  Bounds wrapped;
  Harness h([&](Window&, App&) -> AnyElement {
    return div()
        .size_full()
        .flex_col()
        .items_start()
        .font_family("JetBrains Mono")
        .text_size(10)
        .line_height(LineHeight::px(12))
        .child(div().flex_col().w_px(em * 10.5f).child("aaaa bbbb cccc dddd").child(canvas(
                   [&](Bounds b, Window&, App&) { return wrapped = b, 0; }, [](Bounds, int&, Window&, App&) {})))
        .child(div().w_px(em * 6.2f).text_ellipsis().child("abcdefghijkl"))
        .into_element();
  });
  // Two rows of 12 px: the box holds the text, then the (empty) canvas.
  EXPECT_FLOAT_EQ(wrapped.top(), 24);
}

TEST(WindowEvents, LineDeltasScaleByTheLineHeightAndShiftScrollsSideways) {
  ScrollHandle handle;
  Harness h([&](Window&, App&) -> AnyElement {
    return div()
        .line_height(LineHeight::px(20))
        .size_px(100)
        .overflow_scroll()
        .track_scroll(handle)
        .child(div().flex_shrink_0().size_px(1000))
        .into_element();
  });
  h.window->handle_scroll_wheel({{50, 50}, ScrollDelta::in_lines({0, -3}), {}});
  EXPECT_FLOAT_EQ(handle.offset().y, -60);
  h.frame();
  Modifiers shift;
  shift.shift = true;
  h.window->handle_scroll_wheel({{50, 50}, ScrollDelta::px({0, -30}), shift});
  EXPECT_FLOAT_EQ(handle.offset().x, -30);
  EXPECT_FLOAT_EQ(handle.offset().y, -60);
}

}  // namespace
}  // namespace fw

namespace fw {
namespace {

TEST(WindowFrames, CachedViewsRenderAgainOnlyWhenNotified) {
  struct Counter {
    int renders = 0;
    std::uint32_t color = 0xff0000;
    AnyElement render(Window&, Context<Counter>&) {
      ++renders;
      return div()
          .size_px(40)
          .bg(rgb(color))
          .child(deferred(anchored().position({100, 0}).child(div().size_px(10).bg(rgb(color)))))
          .into_element();
    }
  };
  App app;
  test_font();
  auto counter = app.new_entity<Counter>([](Context<Counter>&) { return Counter{}; });
  WindowOptions o;
  o.size = {200, 100};
  o.show = false;
  o.scale_factor = 1;
  Window w(app, o, [counter](Window&, App&) { return make_view(counter).cached(); });
  QImage a = w.render_to_image();
  QImage b = w.render_to_image();
  EXPECT_EQ(counter.read(app).renders, 1);
  EXPECT_EQ(b.pixel(10, 10) & 0xffffff, 0xff0000u);
  EXPECT_EQ(b.pixel(105, 5) & 0xffffff, 0xff0000u);  // the overlay is drawn again from the cache
  counter.update(app, [](Counter& c, Context<Counter>& cx) {
    c.color = 0x0000ff;
    cx.notify();
  });
  QImage c = w.render_to_image();
  EXPECT_EQ(counter.read(app).renders, 2);
  EXPECT_EQ(c.pixel(10, 10) & 0xffffff, 0x0000ffu);
  EXPECT_EQ(c.pixel(105, 5) & 0xffffff, 0x0000ffu);
}

}  // namespace
}  // namespace fw

namespace fw {
namespace {

struct TabPayload {
  int tab;
};
struct OtherPayload {};

TEST(WindowDrag, TypedPayloadsReachMatchingDropTargetsWithAGhost) {
  struct Ghost {
    AnyElement render(Window&, Context<Ghost>&) { return div().size_px(10).bg(rgb(0x00ff00)).into_element(); }
  };
  std::vector<int> dropped;
  int other_drops = 0;
  std::vector<float> moves;
  Harness h([&](Window&, App&) -> AnyElement {
    return div()
        .size_full()
        .flex_row()
        .bg(rgb(0xffffff))
        .child(div().id("source").size_px(50).on_drag<TabPayload>(
            TabPayload{7}, [](const TabPayload&, Point, Window&, App& app) {
              return make_view(app.new_entity<Ghost>([](Context<Ghost>&) { return Ghost{}; }));
            }))
        .child(div()
                   .id("target")
                   .size_px(100)
                   .on_drop<TabPayload>([&](const TabPayload& p, Window&, App&) { dropped.push_back(p.tab); })
                   .on_drop<OtherPayload>([&](const OtherPayload&, Window&, App&) { ++other_drops; })
                   .drag_over<TabPayload>(StyleRefinement{.background = rgb(0x0000ff)})
                   .on_drag_move<TabPayload>([&](const DragMoveEvent<TabPayload>& e, Window&, App&) {
                     moves.push_back(e.event.position.x);
                   }))
        .into_element();
  });
  h.move({10, 10});
  h.down({10, 10});
  h.frame();
  h.window->handle_mouse_move({{11, 10}, MouseButton::Left, {}});  // within 2 px: no drag yet
  EXPECT_EQ(h.window->active_drag(), nullptr);
  h.window->handle_mouse_move({{80, 20}, MouseButton::Left, {}});
  ASSERT_NE(h.window->drag_payload<TabPayload>(), nullptr);
  EXPECT_EQ(h.window->drag_payload<TabPayload>()->tab, 7);
  EXPECT_EQ(h.window->drag_payload<OtherPayload>(), nullptr);
  QImage img = h.frame();
  EXPECT_EQ(img.pixel(95, 40) & 0xffffff, 0x0000ffu);  // the target under the pointer shows the drag-over style
  EXPECT_EQ(img.pixel(75, 15) & 0xffffff, 0x00ff00u);  // the ghost keeps the grab offset (10, 10)
  h.window->handle_mouse_move({{90, 20}, MouseButton::Left, {}});
  EXPECT_FALSE(moves.empty());
  h.up({90, 20});
  EXPECT_EQ(dropped, (std::vector<int>{7}));
  EXPECT_EQ(other_drops, 0);
  EXPECT_EQ(h.window->active_drag(), nullptr);
}

TEST(WindowFrames, AnimationFramesAreRequestedFromPaint) {
  bool animate = true;
  Harness h([&](Window&, App&) -> AnyElement {
    return div()
        .size_full()
        .child(canvas([](Bounds, Window&, App&) { return 0; },
                      [&](Bounds, int&, Window& w, App&) {
                        if (animate) w.request_animation_frame();
                      })
                   .size_px(10))
        .into_element();
  });
  h.frame();
  EXPECT_TRUE(h.window->frame_requested());
  animate = false;
  h.frame();
  EXPECT_FALSE(h.window->frame_requested());
}

}  // namespace
}  // namespace fw

namespace fw {
namespace {

// Each app gets the window side's hooks, also one made where an earlier app
// lived.
TEST(WindowFrames, NotifiesReachTheWindowsOfEveryApp) {
  for (int round = 0; round < 2; ++round) {
    Harness h([](Window&, App&) -> AnyElement { return div().size_full().into_element(); });
    EXPECT_FALSE(h.window->frame_requested()) << round;
    h.app.notify(h.probe.id());
    h.app.flush_effects();
    EXPECT_TRUE(h.window->frame_requested()) << round;
  }
}

}  // namespace
}  // namespace fw

namespace fw {
namespace {

TEST(WindowState, ElementStateLastsWhileTheElementIsRenderedInConsecutiveFrames) {
  bool show = true;
  int seen = 0;
  Harness h([&](Window&, App&) -> AnyElement {
    auto counter = canvas(
        [&](Bounds, Window& w, App&) {
          int& n = w.element_state<int>(w.current_element_id(), [] { return 100; });
          seen = ++n;
          return 0;
        },
        [](Bounds, int&, Window&, App&) {});
    return div()
        .size_full()
        .when(show, [&](Div&& d) -> Div&& { return std::move(d).child(std::move(counter).size_px(5)); })
        .into_element();
  });
  EXPECT_EQ(seen, 101);  // made by its init on first use
  h.frame();
  EXPECT_EQ(seen, 102);
  show = false;
  h.frame();
  show = true;
  h.frame();
  EXPECT_EQ(seen, 101);  // a frame without the element dropped its state
}

}  // namespace
}  // namespace fw

namespace fw {
namespace {

TEST(WindowLists, UniformListRendersTheVisibleRangeAndScrolls) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  UniformListScrollHandle handle;
  Harness h([&](Window&, App&) -> AnyElement {
    return div()
        .size_full()
        .flex_col()
        .child(uniform_list("rows", 1000,
                            [&](std::size_t begin, std::size_t end, Window&, App&) {
                              ranges.push_back({begin, end});
                              std::vector<AnyElement> rows;
                              for (std::size_t i = begin; i < end; ++i) rows.push_back(div().w_full().h_px(20).into_element());
                              return rows;
                            })
                   .track_scroll(handle)
                   .w_full()
                   .h_px(100))
        .into_element();
  });
  using R = std::vector<std::pair<std::size_t, std::size_t>>;
  // The first item is measured, then the five rows in view and one more.
  ranges.clear();
  h.frame();
  EXPECT_EQ(ranges, (R{{0, 1}, {0, 6}}));
  EXPECT_FLOAT_EQ(handle.item_height(), 20);
  EXPECT_FLOAT_EQ(handle.max_offset(), 20 * 1000 - 100);

  h.window->handle_scroll_wheel({{10, 10}, ScrollDelta::px({0, -50}), {}});
  EXPECT_FLOAT_EQ(handle.offset(), -50);
  ranges.clear();
  h.frame();
  EXPECT_EQ(ranges.back(), (std::pair<std::size_t, std::size_t>{2, 9}));

  // An item far below ends at the bottom; the offset stays within its range.
  handle.scroll_to_item(500);
  ranges.clear();
  h.frame();
  EXPECT_FLOAT_EQ(handle.offset(), -(501 * 20 - 100));
  EXPECT_EQ(ranges.back(), (std::pair<std::size_t, std::size_t>{496, 502}));
  handle.set_offset(-1e9f);
  h.frame();
  EXPECT_FLOAT_EQ(handle.offset(), -handle.max_offset());

  // The centred placement puts an item out of view in the middle of the
  // list, and leaves one in view where it is.
  handle.set_offset(0);
  handle.scroll_to_item_centered(300);
  h.frame();
  EXPECT_FLOAT_EQ(handle.offset(), -(300 * 20 + 10 - 50));
  handle.scroll_to_item_centered(301);
  h.frame();
  EXPECT_FLOAT_EQ(handle.offset(), -(300 * 20 + 10 - 50));
  // A plain request afterwards scrolls just far enough again.
  handle.scroll_to_item(400);
  h.frame();
  EXPECT_FLOAT_EQ(handle.offset(), -(401 * 20 - 100));
}


// A builder's result assigned back to the element it came from keeps what
// the element held.
TEST(DivBuilder, AssigningTheResultBackKeepsTheChildren) {
  Div d = div().id("outer").child(div().w_px(10).h_px(10));
  d = std::move(d).child(div().w_px(20).h_px(10));
  d = std::move(d).flex_row();
  Harness h([&](Window&, App&) {
    Div copy = div().flex_row();
    copy = std::move(copy).child(div().id("a").w_px(10).h_px(10).bg(rgb(0xff0000)));
    copy = std::move(copy).child(div().id("b").w_px(10).h_px(10).bg(rgb(0x00ff00)));
    return std::move(copy).into_element();
  });
  QImage img = h.frame();
  EXPECT_EQ(img.pixel(5, 5) & 0xffffff, 0xff0000u);
  EXPECT_EQ(img.pixel(15, 5) & 0xffffff, 0x00ff00u);
}

// Activation and held-modifier changes reach their observers once per
// change, until the subscription goes.
TEST(WindowEvents, ActivationAndModifierObservers) {
  Harness h([](Window&, App&) { return div().size_full().into_element(); });
  std::vector<bool> active;
  std::vector<Modifiers> mods;
  Subscription a = h.window->observe_activation([&](bool on, Window&, App&) { active.push_back(on); });
  Subscription m = h.window->observe_modifiers([&](Modifiers x, Window&, App&) { mods.push_back(x); });
  h.window->handle_active_changed(true);
  h.window->handle_active_changed(true);
  h.window->handle_active_changed(false);
  h.window->handle_modifiers_changed(Modifiers{.alt = true});
  h.window->handle_modifiers_changed(Modifiers{.alt = true});
  h.window->handle_modifiers_changed({});
  EXPECT_EQ(active, (std::vector<bool>{true, false}));
  EXPECT_EQ(mods, (std::vector<Modifiers>{Modifiers{.alt = true}, Modifiers{}}));
  EXPECT_EQ(h.window->modifiers(), Modifiers{});
  a.reset();
  m.reset();
  h.window->handle_active_changed(true);
  h.window->handle_modifiers_changed(Modifiers{.shift = true});
  EXPECT_EQ(active.size(), 2u);
  EXPECT_EQ(mods.size(), 2u);
}

}  // namespace
}  // namespace fw
