#pragma once
// A real offscreen window showing one TextInput, for tests and benchmarks:
// the input sits in a box of a fixed width with a 14 px JetBrains Mono text
// style, key bindings installed, TextInputChanged counted.

#include <QEvent>
#include <QImage>
#include <memory>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/window.h"
#include "text_input/text_input.h"

namespace text_input::testing {

struct HarnessOptions {
  fw::Size window{400, 300};
  float input_width = 300;
  float line_height = 18;  // px
  float scale = 1;
  // The input in a frame made part of it (text_input::pressed_through, drawn
  // as "frame": 8 px padding on the sides, 5 px above and below, a 1 px
  // border), with a small button ("frame-button") of its own beside the
  // input, inside the frame.
  bool framed = false;
};

class InputHarness {
 public:
  explicit InputHarness(TextInput input, HarnessOptions options = {});
  ~InputHarness();

  fw::App app;
  fw::Entity<TextInput> input;
  std::unique_ptr<fw::Window> window;
  int changes = 0;  // TextInputChanged events seen
  int outer_wheel = 0;  // wheel events that reached the view around the input
  int button_clicks = 0;  // clicks of the framed input's button

  const TextInput& state() { return app.read(input); }
  // The text style the input is laid out with.
  fw::TextStyle text_style() const;
  // Draws a frame (lays the input out) and returns it.
  QImage frame();
  void focus();
  // Replaces the text and selection directly (no event), then draws a frame.
  void set(std::string_view text, ByteRange selection, bool cursor_at_start = false);
  // Dispatches an action along the focus path.
  bool dispatch(const fw::Action& action);
  // A key press as the window gets it ("shift-left"); `typed` is the text it types.
  bool key(std::string_view keystroke, std::string_view typed = {});
  // Mouse input at window points.
  void mouse_down(fw::Point p, bool shift = false);
  void mouse_up(fw::Point p);
  void mouse_move(fw::Point p, bool left_held = true);
  void click(fw::Point p, bool shift = false);
  // The window point of the caret position before `offset` on the input's
  // first row (single-line) or its row (multi-line), from the last paint.
  fw::Point point_at(std::size_t offset);
  // The bounds of a named element of the last frame ("frame", "frame-button").
  fw::Bounds bounds_of(const std::string& name);
  // Sends a Qt event to the window (input-method events in tests).
  bool send(QEvent& event);

 private:
  struct Host;
  fw::Entity<Host> host_;
  HarnessOptions options_;
  fw::Subscription changed_;
};

}  // namespace text_input::testing
