#pragma once
// Input events and the two phases of their dispatch. Mouse events go to the
// frame's listeners: the capture phase runs from the back of the paint order
// to the front, the bubble phase from the front to the back; a listener may
// stop propagation. Actions go along the focus path: capture from the root to
// the focused element, bubble back, then to the application's handlers.

#include <cstdint>
#include <optional>
#include <string>

#include "framework/keymap.h"
#include "framework/layout.h"

namespace fw {

enum class DispatchPhase : std::uint8_t { Capture, Bubble };
enum class MouseButton : std::uint8_t { Left, Right, Middle, Navigate };

struct MouseDownEvent {
  MouseButton button = MouseButton::Left;
  Point position;
  Modifiers modifiers;
  int click_count = 1;
  bool first_mouse = false;
  // When the press happened, in milliseconds of the event source's own clock
  // (the window system's time stamp); 0 when unknown, and the press is then
  // timed when it is handled.
  std::uint64_t time_ms = 0;
};

struct MouseUpEvent {
  MouseButton button = MouseButton::Left;
  Point position;
  Modifiers modifiers;
  int click_count = 1;
};

struct MouseMoveEvent {
  Point position;
  std::optional<MouseButton> pressed_button;
  Modifiers modifiers;
  bool dragging() const { return pressed_button == MouseButton::Left; }
};

// A wheel or touchpad delta: in pixels (touchpads) or in lines (wheels).
// Positive values move the content right/down.
struct ScrollDelta {
  Point amount;
  bool lines = false;
  Point pixels(float line_height) const { return lines ? Point{amount.x * line_height, amount.y * line_height} : amount; }
  static ScrollDelta px(Point p) { return {p, false}; }
  static ScrollDelta in_lines(Point p) { return {p, true}; }
};

struct ScrollWheelEvent {
  Point position;
  ScrollDelta delta;
  Modifiers modifiers;
};

struct ClickEvent {
  MouseDownEvent down;
  MouseUpEvent up;
  bool keyboard = false;  // Enter or Space on a focused element
  int click_count() const { return up.click_count; }
  bool standard_click() const { return up.button == MouseButton::Left; }
};

struct KeyDownEvent {
  Keystroke keystroke;
  bool is_held = false;
};

struct KeyUpEvent {
  Keystroke keystroke;
};

}  // namespace fw
