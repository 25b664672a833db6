/*
 * Turns wheel events into the view's scroll offsets. The listener set by register_wheel passes
 * each event to on_scroll_wheel, which drops those of other phases or outside the hitbox and calls
 * apply_wheel inside an update of the view, followed by a notify.
 */
#include "diff_view/wheel.h"

#include <algorithm>

namespace diff_view {

void apply_wheel(DiffView& v, const fw::ScrollDelta& delta, fw::Modifiers modifiers, double row_height) {
  double dx = delta.amount.x, dy = delta.amount.y;
  if (delta.lines) {
    dx *= row_height;
    dy *= row_height;
  }
  double horizontal = dx, vertical = dy;
  if (modifiers.shift && dx == 0) {
    horizontal = dy;
    vertical = 0;
  }
  v.scroll_target.reset();
  // Deltas are subtracted, so a positive one moves towards the top. With scroll_y at 10, 3 lines
  // at a row height of 20 give 10 - 60 = -50, which is raised to 0.
  v.scroll_y = std::min(std::max(v.scroll_y - vertical, 0.0), scroll_limit(v));
  // Only the left end is bounded here.
  v.scroll_x = static_cast<float>(std::max(double(v.scroll_x) - horizontal, 0.0));
}

namespace element {

void on_scroll_wheel(const fw::WeakEntity<DiffView>& view, fw::HitboxId hitbox, double row_height,
                     const fw::ScrollWheelEvent& event, fw::DispatchPhase phase, fw::Window& window, fw::App& app) {
  if (phase != fw::DispatchPhase::Bubble || !window.is_hovered(hitbox)) return;
  view.update(app, [&](DiffView& v, Cx& cx) {
    apply_wheel(v, event.delta, event.modifiers, row_height);
    cx.notify();
  });
}

void register_wheel(fw::Window& window, fw::WeakEntity<DiffView> view, fw::HitboxId hitbox, double row_height) {
  window.on_mouse_event<fw::ScrollWheelEvent>(
      [view = std::move(view), hitbox, row_height](const fw::ScrollWheelEvent& e, fw::DispatchPhase phase,
                                                    fw::Window& w, fw::App& app) {
        on_scroll_wheel(view, hitbox, row_height, e, phase, w, app);
      });
}

}  // namespace element
}  // namespace diff_view
