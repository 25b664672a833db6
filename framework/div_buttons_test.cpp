// Which mouse buttons reach which listeners of a div: a click is the primary
// button's, and the other buttons reach only the listeners registered for them.

#include <gtest/gtest.h>

#include <QImage>

#include <string>
#include <vector>

#include "framework/div.h"
#include "framework/screenshot.h"
#include "framework/window.h"

namespace fw {

Font test_font();  // text_test.cpp

namespace {

struct Probe {
  std::function<AnyElement(Window&, App&)> build;
  AnyElement render(Window& w, Context<Probe>& cx) { return build(w, cx.app()); }
};

struct Harness {
  App app;
  Entity<Probe> probe;
  std::unique_ptr<Window> window;
  explicit Harness(std::function<AnyElement(Window&, App&)> build) {
    test_font();
    use_deterministic_fonts();
    probe = app.new_entity<Probe>([&](Context<Probe>&) { return Probe{std::move(build)}; });
    WindowOptions o;
    o.size = {400, 300};
    o.show = false;
    o.scale_factor = 1;
    auto p = probe;
    window = std::make_unique<Window>(app, o, [p](Window&, App&) { return make_view(p); });
    (void)window->render_to_image();
  }
  // A press and a release of `b` at p, with a frame before them as a person's
  // pointer would have.
  void press_release(Point p, MouseButton b) {
    (void)window->render_to_image();
    window->handle_mouse_move({p, std::nullopt, {}});
    window->handle_mouse_down({b, p, {}, 1, false});
    window->handle_mouse_up({b, p, {}, 1});
  }
};

const char* name_of(MouseButton b) {
  switch (b) {
    case MouseButton::Left: return "left";
    case MouseButton::Right: return "right";
    case MouseButton::Middle: return "middle";
    case MouseButton::Navigate: return "navigate";
  }
  return "?";
}

// A button inside a row, both with click listeners, and the row with a
// listener for each of the other buttons: the log says who heard what.
struct Row {
  std::vector<std::string> log;
  Harness h{[this](Window&, App&) -> AnyElement {
    return div()
        .size_full()
        .child(div()
                   .id("row")
                   .w_px(200)
                   .h_px(40)
                   .flex_row()
                   .on_click([this](const ClickEvent&, Window&, App&) { log.push_back("row click"); })
                   .on_mouse_down(MouseButton::Right,
                                  [this](const MouseDownEvent&, Window&, App&) { log.push_back("row right down"); })
                   .on_mouse_up(MouseButton::Middle,
                                [this](const MouseUpEvent&, Window&, App&) { log.push_back("row middle up"); })
                   .child(div().id("button").size_px(40).on_click([this](const ClickEvent&, Window& w, App&) {
                     w.stop_propagation();
                     log.push_back("button click");
                   })))
        .into_element();
  }};
};

TEST(DivButtons, OnlyThePrimaryButtonClicksAndTheOthersReachTheirOwnListeners) {
  struct Case {
    MouseButton button;
    Point at;
    std::vector<std::string> heard;
  };
  const Point on_button{20, 20}, on_row{150, 20};
  const Case cases[] = {
      {MouseButton::Left, on_button, {"button click"}},
      {MouseButton::Left, on_row, {"row click"}},
      {MouseButton::Right, on_button, {"row right down"}},
      {MouseButton::Right, on_row, {"row right down"}},
      {MouseButton::Middle, on_button, {"row middle up"}},
      {MouseButton::Middle, on_row, {"row middle up"}},
      {MouseButton::Navigate, on_row, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(name_of(c.button)) + (c.at.x == on_button.x ? " on the button" : " on the row"));
    Row row;
    row.h.press_release(c.at, c.button);
    EXPECT_EQ(row.log, c.heard);
  }
}

// A double press of another button counts as no click either, and a primary
// click that follows it is a single click of its own.
TEST(DivButtons, RepeatedOtherButtonsMakeNoClickAndLeaveThePrimaryClickAlone) {
  std::vector<int> counts;
  Harness h([&](Window&, App&) -> AnyElement {
    return div()
        .size_full()
        .child(div().id("button").size_px(40).on_click(
            [&](const ClickEvent& e, Window&, App&) { counts.push_back(e.click_count()); }))
        .into_element();
  });
  for (MouseButton b : {MouseButton::Right, MouseButton::Middle}) {
    SCOPED_TRACE(name_of(b));
    counts.clear();
    h.press_release({10, 10}, b);
    h.press_release({10, 10}, b);
    EXPECT_TRUE(counts.empty());
    h.press_release({10, 10}, MouseButton::Left);
    EXPECT_EQ(counts, (std::vector<int>{1}));
  }
}

// A press of another button while the primary one is held neither clicks nor
// takes the held press's click away.
TEST(DivButtons, AnotherButtonDuringAPrimaryPressKeepsThatClick) {
  std::vector<std::string> log;
  Harness h([&](Window&, App&) -> AnyElement {
    return div()
        .size_full()
        .child(div().id("button").size_px(40).on_click([&](const ClickEvent& e, Window&, App&) {
          log.push_back(e.up.button == MouseButton::Left ? "left click" : "other click");
        }))
        .into_element();
  });
  const Point p{10, 10};
  (void)h.window->render_to_image();
  h.window->handle_mouse_move({p, std::nullopt, {}});
  h.window->handle_mouse_down({MouseButton::Left, p, {}, 1, false});
  h.window->handle_mouse_down({MouseButton::Right, p, {}, 1, false});
  h.window->handle_mouse_up({MouseButton::Right, p, {}, 1});
  EXPECT_TRUE(log.empty());
  h.window->handle_mouse_up({MouseButton::Left, p, {}, 1});
  EXPECT_EQ(log, (std::vector<std::string>{"left click"}));
}

}  // namespace
}  // namespace fw
