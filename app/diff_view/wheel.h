#pragma once
// Mouse wheel and touchpad scrolling of the diff pane: the offsets move
// directly, without the smooth scrolling of the keyboard.

#include "diff_view/diff_view.h"
#include "framework/dispatch.h"
#include "framework/window.h"

namespace diff_view {

// Applies one wheel event to the offsets: line deltas times the row height;
// Shift with no horizontal delta turns the vertical wheel sideways; a running
// smooth scroll stops. `row_height` is the frame's row height.
void apply_wheel(DiffView& v, const fw::ScrollDelta& delta, fw::Modifiers modifiers, double row_height);

namespace element {

// The scroll-wheel listener the diff element registers on every paint: acts
// in the bubble phase while `hitbox` is hovered, notifies the view, and lets
// the event go on.
void on_scroll_wheel(const fw::WeakEntity<DiffView>& view, fw::HitboxId hitbox, double row_height,
                     const fw::ScrollWheelEvent& event, fw::DispatchPhase phase, fw::Window& window, fw::App& app);

// Registers that listener on the window for this frame.
void register_wheel(fw::Window& window, fw::WeakEntity<DiffView> view, fw::HitboxId hitbox, double row_height);

}  // namespace element
}  // namespace diff_view
