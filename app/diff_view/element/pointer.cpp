// The diff element's mouse listeners of one frame, and the pointer shape
// over line text. What a press, a drag and a release do is the selection's
// (input/pointer.h); the element hands them the scrollbar as it painted it.

#include "diff_view/element/element.h"
#include "diff_view/input/pointer.h"

namespace diff_view::element {

bool pointer_over_text(const DiffView& v, const fw::Window& window) {
  if (v.pointer_press && !v.pointer_press->pending_copy && v.pointer_press->unit != SelectionUnit::Line) return true;
  const fw::Point p = window.mouse_position();
  const auto hit = input::hit_test(v, p.x, p.y);
  return hit && !hit->in_gutter;
}

void register_pointer(fw::Window& window, const fw::WeakEntity<DiffView>& view, const DiffPrepaint& frame) {
  std::optional<input::ScrollbarGeometry> bar;
  if (frame.scrollbar && frame.scrollbar_hitbox)
    bar = input::ScrollbarGeometry{frame.scrollbar_hitbox->bounds, frame.scrollbar->track, frame.scrollbar->thumb,
                                   frame.scrollbar->content_per_thumb_px, frame.scrollbar_hitbox->is_hovered(window)};
  const fw::HitboxId element = frame.element_hitbox.id;
  window.on_mouse_event<fw::MouseDownEvent>(
      [view, bar, element](const fw::MouseDownEvent& e, fw::DispatchPhase phase, fw::Window& w, fw::App& app) {
        if (phase != fw::DispatchPhase::Bubble || !w.is_hovered(element)) return;
        view.update(app, [&](DiffView& v, Cx& cx) { input::mouse_down(v, cx, e, bar); });
      });
  window.on_mouse_event<fw::MouseMoveEvent>(
      [view, bar](const fw::MouseMoveEvent& e, fw::DispatchPhase phase, fw::Window&, fw::App& app) {
        if (phase != fw::DispatchPhase::Bubble) return;
        view.update(app, [&](DiffView& v, Cx& cx) { input::mouse_move(v, cx, e, bar); });
      });
  window.on_mouse_event<fw::MouseUpEvent>(
      [view](const fw::MouseUpEvent& e, fw::DispatchPhase phase, fw::Window&, fw::App& app) {
        if (phase != fw::DispatchPhase::Bubble) return;
        view.update(app, [&](DiffView& v, Cx& cx) { input::mouse_up(v, cx, e); });
      });
}

}  // namespace diff_view::element
