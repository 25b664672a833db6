/*
 * Builds a scrollbar element that works for both scroll containers and lists, by reading and
 * writing the scroll position through four callbacks. In each frame the first canvas callback
 * computes the thumb from viewport, maximum and current offset, and the second paints it and
 * registers mouse handlers. Those handlers capture that frame's geometry, while drag and fade live
 * in the shared state and so carry over between frames. A drag writes a new offset and notifies
 * the owner, and the next paint sees the changed offset and restarts the fade clock.
 */
#include "ui/scrollbar.h"

#include <algorithm>
#include <cmath>

#include "framework/canvas.h"
#include "ui/color.h"

namespace ui {

using fw::Clock;

ScrollbarFade::Step ScrollbarFade::advance(Clock::time_point now, float offset, bool force) {
  // The first call has no previous offset, so a newly painted area doesn't flash its thumb. A
  // change of half a pixel or less between two calls doesn't count as scrolling.
  if (force || (last_offset && std::abs(*last_offset - offset) > 0.5f)) shown_at = now;
  last_offset = offset;
  if (!shown_at) return {};
  const Clock::duration elapsed = *shown_at > now ? Clock::duration::zero() : now - *shown_at;
  if (elapsed < SHOWN) {
    // One timer at a time: shown at 0 ms, the redraw is due at 900. A scroll at 500 adds none; the
    // paint at 900 finds 400 ms elapsed and asks for another 500.
    if (repaint_at && *repaint_at > now) return {1, std::nullopt, false};
    const Clock::duration left = SHOWN - elapsed;
    repaint_at = now + left;
    return {1, left, false};
  }
  if (elapsed < SHOWN + FADE) {
    const double past = std::chrono::duration<double>(elapsed - SHOWN).count();
    // The factor 4 is one over FADE in seconds, so the two must change together: 125 ms into the
    // fade gives 0.5.
    return {float(1.0 - 4.0 * past), std::nullopt, true};
  }
  shown_at.reset();
  return {};
}

float ScrollbarFade::opacity(float offset, bool force, fw::Window& window, fw::App& app) {
  Step step = advance(Clock::now(), offset, force);
  if (step.redraw_after) {
    // The task outlives this call, so it captures a handle, not the window reference.
    fw::WindowHandle target = window.handle();
    Clock::duration delay = *step.redraw_after;
    app.spawn([target, delay](fw::App&) -> fw::Task<void> {
         co_await fw::timer(delay);
         target.update([](fw::Window& w) { w.refresh(); });
       })
        .detach();
  }
  if (step.animation_frame) window.request_animation_frame();
  return step.opacity;
}

std::optional<ThumbGeometry> thumb_geometry(float v, float c, float y) {
  if (v <= 0 || c <= 0.5f) return std::nullopt;
  // The length is the viewport's share of the content, at least 24 px but never longer than the
  // viewport. With v = 100, c = 300, y = -150: length 25, fraction 0.5, top 37.5.
  const float length = std::min(v, std::max(v * v / (v + c), 24.0f));
  const float fraction = std::min(1.0f, std::max(0.0f, -y / c));
  return ThumbGeometry{fraction * (v - length), length};
}

ScrollSource scroll_source(const fw::ScrollHandle& handle) {
  return {
      [handle] { return handle.bounds().size.height; },
      [handle] { return handle.max_offset().height; },
      [handle] { return handle.offset().y; },
      [handle](float y) { handle.set_offset({handle.offset().x, y}); },
  };
}

ScrollSource scroll_source(const fw::ListState& list) {
  return {
      [list] { return list.viewport_bounds().size.height; },
      [list] {
        float total = 0;
        // Items without a height yet add nothing, so the maximum grows as more of them are
        // measured.
        for (const auto& h : list.item_heights())
          if (h) total += *h;
        return std::max(0.0f, total - list.viewport_bounds().size.height);
      },
      [list] { return list.scroll_px(); },
      [list](float y) { list.set_scroll_px(y); },
  };
}

namespace {

struct Thumb {
  fw::Hitbox hitbox;
  float top = 0, length = 0, max_offset = 0;
};

}  // namespace

fw::AnyElement scrollbar_for(ScrollSource source, std::shared_ptr<ScrollbarState> state, fw::EntityId owner) {
  auto src = std::make_shared<ScrollSource>(std::move(source));
  return fw::canvas(
             [src](fw::Bounds bounds, fw::Window& window, fw::App&) -> std::optional<Thumb> {
               const float v = src->viewport(), c = src->max_offset();
               auto g = thumb_geometry(v, c, src->offset());
               if (!g) return std::nullopt;
               // The hitbox is the whole strip, not just the thumb, so hovering over it also
               // brings back a faded thumb.
               return Thumb{window.insert_hitbox(bounds), g->top, g->length, c};
             },
             [src, state, owner](fw::Bounds strip, std::optional<Thumb>& thumb, fw::Window& window, fw::App& app) {
               if (!thumb) return;
               const bool hot = state->dragging || thumb->hitbox.is_hovered(window);
               const float o = state->fade.opacity(src->offset(), hot, window, app);
               if (o > 0) {
                 fw::Hsla c = hsla(theme::current().text_color);
                 c.a *= (hot ? 0.35f : 0.2f) * o;
                 window.paint_quad(fw::Quad{{{strip.right() - 7, strip.top() + thumb->top}, {4, thumb->length}},
                                            fw::Corners::all(2), c, {}, {}});
               }
               window.set_cursor_style(fw::CursorStyle::Arrow, thumb->hitbox);

               // At least 1, because a thumb as long as the strip would make move_to divide by
               // zero.
               const float travel = std::max(1.0f, strip.size.height - thumb->length);
               const Thumb t = *thumb;
               // Inverse of thumb_geometry. It reads grab_offset when called, so a press must
               // store that first.
               auto move_to = [src, state, strip, travel, t](float pointer_y) {
                 float f = std::clamp((pointer_y - strip.top() - state->grab_offset) / travel, 0.0f, 1.0f);
                 src->set_offset(-f * t.max_offset);
               };
               window.on_mouse_event<fw::MouseDownEvent>(
                   [state, owner, t, strip, move_to](const fw::MouseDownEvent& e, fw::DispatchPhase phase,
                                                     fw::Window& w, fw::App& a) {
                     if (phase != fw::DispatchPhase::Bubble || e.button != fw::MouseButton::Left) return;
                     if (!t.hitbox.is_hovered(w)) return;
                     state->dragging = true;
                     float g = e.position.y - strip.top() - t.top;
                     // A press on the thumb keeps the grabbed point under the pointer; elsewhere
                     // on the strip the thumb centres on it, as far as the ends allow.
                     if (!(g >= 0 && g < t.length)) g = t.length / 2;
                     state->grab_offset = g;
                     move_to(e.position.y);
                     a.notify(owner);
                     w.stop_propagation();
                   });
               window.on_mouse_event<fw::MouseMoveEvent>(
                   [state, owner, t, hot, move_to](const fw::MouseMoveEvent& e, fw::DispatchPhase phase,
                                                   fw::Window& w, fw::App& a) {
                     // Every move counts once, whatever else handles it.
                     if (phase != fw::DispatchPhase::Capture) return;
                     if (state->dragging) {
                       // A move without the left button held means the release never arrived here,
                       // so the drag ends.
                       if (e.pressed_button == fw::MouseButton::Left) move_to(e.position.y);
                       else state->dragging = false;
                       a.notify(owner);
                     } else if (t.hitbox.is_hovered(w) != hot) {
                       a.notify(owner);
                     }
                   });
               window.on_mouse_event<fw::MouseUpEvent>(
                   [state, owner](const fw::MouseUpEvent&, fw::DispatchPhase phase, fw::Window&, fw::App& a) {
                     // No hover test, since a drag may end with the pointer off the strip.
                     if (phase != fw::DispatchPhase::Capture || !state->dragging) return;
                     state->dragging = false;
                     a.notify(owner);
                   });
             })
      .absolute()
      .top_px(0)
      .right_px(0)
      .w_px(8)
      .h(fw::Length::full())
      .into_element();
}

fw::AnyElement scrollbar(const fw::ScrollHandle& handle, std::shared_ptr<ScrollbarState> state, fw::EntityId owner) {
  return scrollbar_for(scroll_source(handle), std::move(state), owner);
}

fw::AnyElement list_scrollbar(const fw::ListState& list, std::shared_ptr<ScrollbarState> state, fw::EntityId owner) {
  return scrollbar_for(scroll_source(list), std::move(state), owner);
}

}  // namespace ui
