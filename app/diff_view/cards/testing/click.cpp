/*
 * Sends move, press and release to one point, computed from the element's bounds before the hover
 * frame, so a layout shift in that frame isn't followed.
 */
#include "diff_view/cards/testing/click.h"

namespace cards_testing {

bool click_element(fw::Window& window, std::string_view id, const std::function<void()>& frame,
                   fw::MouseButton button) {
  std::optional<fw::Bounds> b = window.element_bounds(id);
  if (!b) return false;
  fw::Point p{b->left() + b->size.width / 2, b->top() + b->size.height / 2};
  window.handle_mouse_move({p, std::nullopt, {}});
  frame();
  window.handle_mouse_down({button, p, {}, 1, false});
  window.handle_mouse_up({button, p, {}, 1});
  frame();
  return true;
}

}  // namespace cards_testing
