#include "text_input/frame.h"

#include <utility>

namespace text_input {

fw::Div pressed_through(fw::Div frame, fw::AnyElement content, const fw::Entity<TextInput>& input) {
  // The press area lies under the content and spans the frame out to the
  // border's outer edge: whatever in the content takes the pointer is drawn
  // over it and keeps its presses, so a press on the text reaches the input
  // once, through the input's own listener.
  const fw::Edges<float> border = frame.style().layout.border;
  auto press = [weak = input.downgrade()](const fw::MouseDownEvent& e, fw::Window& window, fw::App& app) {
    weak.update(app, [&](TextInput& t, fw::Context<TextInput>& cx) { t.mouse_down(e, window, cx); });
  };
  fw::Div area = fw::div()
                     .absolute()
                     .top_px(-border.top)
                     .right_px(-border.right)
                     .bottom_px(-border.bottom)
                     .left_px(-border.left)
                     .cursor(fw::CursorStyle::IBeam)
                     .on_mouse_down(fw::MouseButton::Left, std::move(press));
  return std::move(frame).relative().child(std::move(area)).child(std::move(content));
}

}  // namespace text_input
