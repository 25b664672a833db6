/*
 * Hosts one TextInput in a hidden window and feeds it actions, keys, mouse events and Qt events.
 * The constructor wraps the input in a Host view and the view in a window, then draws once so that
 * layout results exist before the first step. Each event sent to the window is followed by a flush
 * of the app's pending effects, so the counters and the input's state can be read straight
 * afterwards. Geometry such as text_bounds comes from drawn frames: focus and set draw one
 * themselves, while after dispatch, key or mouse calls the test calls frame when it needs fresh
 * positions.
 */
#include "text_input/testing/input_harness.h"

#include <QCoreApplication>
#include <QWindow>
#include <algorithm>

#include "framework/div.h"
#include "framework/screenshot.h"
#include "keymap/keymap.h"
#include "text_input/frame.h"
#include "theme/theme.h"

namespace text_input::testing {

namespace {
const char* const kFont = "JetBrains Mono";
constexpr float kFontSize = 14;
const fw::Hsla kTextColor = fw::rgb(0xD4D7DD);
}  // namespace

// The view around the input. Its two counters point into the harness, which therefore has to stay
// at one address while the window can deliver events.
struct InputHarness::Host {
  fw::Entity<TextInput> input;
  float width;
  float line_height;
  int* outer_wheel;
  bool framed;
  int* button_clicks;
  fw::AnyElement render(fw::Window&, fw::Context<Host>&) {
    fw::Div sized = fw::div().w_px(width).child(fw::make_view(input));
    fw::AnyElement field;
    if (framed) {
      fw::Div button = fw::div().id("frame-button").flex_none().size_px(14).bg(fw::rgb(0x3A3F4B)).on_click(
          [n = button_clicks](const fw::ClickEvent&, fw::Window&, fw::App&) { ++*n; });
      field = pressed_through(
          fw::div().id("frame").self_start().p_x(8).p_y(5).border(1).border_color(fw::rgb(0x3A3F4B)),
          fw::div().flex_row().items_center().child(std::move(sized)).child(std::move(button)), input);
    } else {
      field = std::move(sized);
    }
    // The wheel listener sits on the root, so it counts just the events the input lets bubble up:
    // a multi-line input stops them, a single-line one does not.
    return fw::div()
        .size_full()
        .flex_col()
        .p(10)
        .font_family(kFont)
        .text_size(kFontSize)
        .line_height(fw::LineHeight::px(line_height))
        .text_color(kTextColor)
        .bg(fw::rgb(0x16181D))
        .on_scroll_wheel([n = outer_wheel](const fw::ScrollWheelEvent&, fw::Window&, fw::App&) { ++*n; })
        .child(std::move(field))
        .into_element();
  }
};

InputHarness::InputHarness(TextInput value, HarnessOptions o) : options_(o) {
  fw::use_deterministic_fonts();
  theme::set_current(theme::Dark);
  input = app.new_entity<TextInput>([&](fw::Context<TextInput>&) { return std::move(value); });
  // Counting lasts as long as changed_ holds the subscription.
  changed_ = app.subscribe<TextInputChanged>(input, [this](const fw::Entity<TextInput>&, const TextInputChanged&,
                                                           fw::App&) { ++changes; });
  host_ = app.new_entity<Host>([&](fw::Context<Host>&) {
    return Host{input, o.input_width, o.line_height, &outer_wheel, o.framed, &button_clicks};
  });
  app.bind_keys(keymap::text_input_bindings());
  fw::WindowOptions wo;
  wo.size = o.window;
  wo.show = false;
  wo.scale_factor = o.scale;
  auto h = host_;
  window = std::make_unique<fw::Window>(app, wo, [h](fw::Window&, fw::App&) { return fw::make_view(h); });
  // Needed by bounds_of, and switched on before the first frame so that this frame is recorded
  // too.
  window->record_element_bounds(true);
  frame();
}

fw::TextStyle InputHarness::text_style() const {
  fw::TextStyle s;
  s.font.family = kFont;
  s.font_size = kFontSize;
  s.line_height = fw::LineHeight::px(options_.line_height);
  s.color = kTextColor;
  return s;
}

// Members die in reverse order of declaration, which would release host_ before the window that
// draws it. Resetting the window here ends it while the view, the input and the app still exist.
InputHarness::~InputHarness() {
  changed_.reset();
  window.reset();
}

QImage InputHarness::frame() {
  app.flush_effects();
  return window->render_to_image();
}

void InputHarness::focus() {
  state().focus_handle.focus(*window);
  frame();
}

// Notifies without emitting TextInputChanged, so `changes` stays as it was. The selection is
// stored unclamped, and goal_x is cleared so that the next vertical move starts from the new
// caret's column.
void InputHarness::set(std::string_view text, ByteRange selection, bool cursor_at_start) {
  input.update(app, [&](TextInput& t, fw::Context<TextInput>& cx) {
    t.buffer = std::string(text);
    t.selection = selection;
    t.cursor_at_start = cursor_at_start;
    t.composing_range.reset();
    t.goal_x.reset();
    cx.notify();
  });
  frame();
}

bool InputHarness::dispatch(const fw::Action& action) {
  bool handled = window->dispatch_action(action);
  app.flush_effects();
  return handled;
}

// A keystroke that does not parse returns false, just like one nobody handled.
bool InputHarness::key(std::string_view keystroke, std::string_view typed) {
  auto ks = fw::Keystroke::parse(keystroke);
  if (!ks) return false;
  if (!typed.empty()) ks->key_char = std::string(typed);
  bool handled = window->handle_key_down({*ks, false});
  app.flush_effects();
  return handled;
}

void InputHarness::mouse_down(fw::Point p, bool shift) {
  fw::Modifiers m;
  m.shift = shift;
  // The pointer first moves to the point with no button held, then presses there with a click
  // count of 1.
  window->handle_mouse_move({p, std::nullopt, m});
  window->handle_mouse_down({fw::MouseButton::Left, p, m, 1, false});
  app.flush_effects();
}

void InputHarness::mouse_up(fw::Point p) {
  window->handle_mouse_up({fw::MouseButton::Left, p, {}, 1});
  app.flush_effects();
}

void InputHarness::mouse_move(fw::Point p, bool left_held) {
  std::optional<fw::MouseButton> held;
  if (left_held) held = fw::MouseButton::Left;
  window->handle_mouse_move({p, held, {}});
  app.flush_effects();
}

void InputHarness::click(fw::Point p, bool shift) {
  mouse_down(p, shift);
  mouse_up(p);
}

fw::Point InputHarness::point_at(std::size_t offset) {
  const TextInput& t = state();
  fw::Bounds b = t.text_bounds.value_or(fw::Bounds{});
  if (t.multiline) {
    fw::Point p = t.multiline_position(offset).value_or(fw::Point{});
    // multiline_position ignores scrolling, so scroll_y comes off; half a row aims at the row's
    // middle. On the second 18 px row, unscrolled, that is 18 + 9 = 27 px below the top.
    return {b.left() + p.x, b.top() + p.y - t.scroll_y + t.line_height / 2};
  }
  float x = 0;
  // The layout may cover just a part of the text beginning at line_offset, and its indices count
  // from there. With a part of 2048..8192, offset 100 is clamped to 2048 and becomes index 0.
  if (t.line_layout)
    x = t.line_layout->x_for_index(std::clamp(offset, t.line_offset, t.line_offset + t.line_layout->len()) - t.line_offset);
  return {b.left() + x - t.scroll_x, b.top() + b.size.height / 2};
}

fw::Bounds InputHarness::bounds_of(const std::string& name) {
  return window->element_bounds(name).value_or(fw::Bounds{});
}

bool InputHarness::send(QEvent& event) {
  // sendEvent delivers before it returns and leaves the event with the caller, so a test may pass
  // one from its stack.
  bool r = QCoreApplication::sendEvent(window->qwindow(), &event);
  app.flush_effects();
  return r;
}

}  // namespace text_input::testing
