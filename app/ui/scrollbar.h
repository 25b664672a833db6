#pragma once
// The auto-hiding scrollbar of scrollable areas: a thin thumb at the right
// edge that shows while the content scrolls or the pointer is over the strip,
// stays 0.9 s after the last such event and fades out over 0.25 s. The thumb
// can be dragged, and a press on the strip moves the content there.
//
//   div().relative().child(scroll_container).child(ui::scrollbar(handle, state, cx.entity_id()))

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "framework/app.h"
#include "framework/div.h"
#include "framework/list.h"
#include "framework/timer.h"
#include "framework/window.h"

namespace ui {

// The visibility clock of one scrollbar. Advances only when the area paints.
struct ScrollbarFade {
  // When the thumb was last made fully visible; none: hidden.
  std::optional<fw::Clock::time_point> shown_at;
  // When the pending redraw task fires.
  std::optional<fw::Clock::time_point> repaint_at;
  // The scroll offset seen by the previous call.
  std::optional<float> last_offset;

  static constexpr std::chrono::milliseconds SHOWN{900};
  static constexpr std::chrono::milliseconds FADE{250};

  // One step of the clock at `now`: the opacity, and what the caller must do
  // to be painted again (a redraw after a delay, or the next animation frame).
  struct Step {
    float opacity = 0;
    std::optional<fw::Clock::duration> redraw_after;
    bool animation_frame = false;
  };
  Step advance(fw::Clock::time_point now, float offset, bool force);

  // Advances the clock with the current offset and returns the thumb's
  // opacity factor (0..1). `force` keeps it fully visible (hover or drag). May
  // start a redraw timer for the window or ask it for an animation frame.
  float opacity(float offset, bool force, fw::Window& window, fw::App& app);
};

// One per scrollable area, kept by the owning view and shared with the
// handlers of each frame.
struct ScrollbarState {
  bool dragging = false;
  float grab_offset = 0;  // thumb top to pointer when the drag began
  ScrollbarFade fade;
};

// The thumb's place within the strip for a viewport of length v, a maximum
// offset c and the current offset y (<= 0); none when nothing scrolls.
struct ThumbGeometry {
  float top = 0, length = 0;
};
std::optional<ThumbGeometry> thumb_geometry(float viewport, float max_offset, float offset);

// What the element reads from the thing it scrolls.
struct ScrollSource {
  std::function<float()> viewport;    // viewport length
  std::function<float()> max_offset;  // maximum offset
  std::function<float()> offset;      // current offset, <= 0
  std::function<void(float)> set_offset;
};
ScrollSource scroll_source(const fw::ScrollHandle& handle);
ScrollSource scroll_source(const fw::ListState& list);

// The element for one frame: absolute at top 0, right 0, 8 px wide and as high
// as its parent. `owner` is notified when the scrollbar changes something.
fw::AnyElement scrollbar(const fw::ScrollHandle& handle, std::shared_ptr<ScrollbarState> state, fw::EntityId owner);
fw::AnyElement list_scrollbar(const fw::ListState& list, std::shared_ptr<ScrollbarState> state, fw::EntityId owner);
fw::AnyElement scrollbar_for(ScrollSource source, std::shared_ptr<ScrollbarState> state, fw::EntityId owner);

}  // namespace ui
