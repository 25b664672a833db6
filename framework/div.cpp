/*
 * Implements the box element in two halves. Builder calls collect style, children and listeners in
 * a Div, and into_element moves that into a DivElement, which the window takes through
 * request_layout, prepaint and paint in that order. Layout fixes the global id, prepaint uses it
 * to fetch the kept state, place the hitbox and settle the scroll offset, and paint draws and
 * registers listeners that use all three. Those listeners run later, so they hold copies and share
 * the kept state by pointer. Pushes onto the window's stacks are undone in reverse order within
 * the same pass.
 */
#include "framework/div.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace fw {

// Records the request and moves nothing yet: the next prepaint of the container turns the index
// into an offset, once it knows the sizes, and then clears it. A second call before that replaces
// the first.
void ScrollHandle::scroll_to_item(std::size_t index) const { s_->pending_item = index; }

Div&& Div::id(ElementId id) && {
  id_ = id;
  return std::move(*this);
}
// A string that does not parse leaves a context set earlier in place.
Div&& Div::key_context(std::string_view context) && {
  auto parsed = KeyContext::parse(context);
  if (parsed) ix().key_context_ = std::move(*parsed);
  return std::move(*this);
}
Div&& Div::key_context(KeyContext context) && {
  ix().key_context_ = std::move(context);
  return std::move(*this);
}
Div&& Div::track_focus(const FocusHandle& handle) && {
  ix().focus_ = handle;
  return std::move(*this);
}
// With a tracked handle the position lives in the caller's shared state instead of the element's
// own. The axes still need Overflow::Scroll: on other axes prepaint clamps the offset to zero.
Div&& Div::track_scroll(const ScrollHandle& handle) && {
  ix().scroll_ = handle;
  return std::move(*this);
}
// An empty name counts as no group.
Div&& Div::group(std::string name) && {
  ix().group_ = std::move(name);
  return std::move(*this);
}
Div&& Div::hover(StyleRefinement r) && {
  ix().hover_ = std::move(r);
  return std::move(*this);
}
// Entries add up, unlike hover, where a later call replaces the earlier one. They are applied in
// the order they were added.
Div&& Div::group_hover(std::string group, StyleRefinement r) && {
  ix().group_hover_.push_back({std::move(group), std::move(r)});
  return std::move(*this);
}
Div&& Div::active(StyleRefinement r) && {
  ix().active_ = std::move(r);
  return std::move(*this);
}
Div&& Div::focus_style(StyleRefinement r) && {
  ix().focus_style_ = std::move(r);
  return std::move(*this);
}
Div&& Div::occlude() && {
  ix().occlude_ = true;
  return std::move(*this);
}
Div&& Div::window_control_area(WindowControlArea area) && {
  ix().control_area_ = area;
  return std::move(*this);
}
// Listeners accumulate, so one button can have several, in either phase. The phase is stored with
// the function and compared when the event arrives.
Div&& Div::on_mouse_down(MouseButton b, MouseDownFn f) && {
  ix().mouse_down_.push_back({b, DispatchPhase::Bubble, std::move(f)});
  return std::move(*this);
}
Div&& Div::capture_mouse_down(MouseButton b, MouseDownFn f) && {
  ix().mouse_down_.push_back({b, DispatchPhase::Capture, std::move(f)});
  return std::move(*this);
}
Div&& Div::on_mouse_up(MouseButton b, MouseUpFn f) && {
  ix().mouse_up_.push_back({b, DispatchPhase::Bubble, std::move(f)});
  return std::move(*this);
}
Div&& Div::capture_mouse_up(MouseButton b, MouseUpFn f) && {
  ix().mouse_up_.push_back({b, DispatchPhase::Capture, std::move(f)});
  return std::move(*this);
}
Div&& Div::on_mouse_move(MouseMoveFn f) && {
  ix().mouse_move_.push_back(std::move(f));
  return std::move(*this);
}
Div&& Div::on_scroll_wheel(WheelFn f) && {
  ix().wheel_.push_back(std::move(f));
  return std::move(*this);
}
// A click is a press and a release of the primary button on the element (or
// Enter or Space while it is focused). The other buttons never click: what a
// right or a middle button does is registered for that button with
// on_mouse_down / on_mouse_up, so no click handler has to tell them apart.
Div&& Div::on_click(ClickFn f) && {
  ix().click_.push_back(std::move(f));
  return std::move(*this);
}
Div&& Div::on_mouse_down_out(MouseDownFn f) && {
  ix().down_out_.push_back(std::move(f));
  return std::move(*this);
}
// Holds one handler, so a later call replaces it. Together with on_mouse_down_out it also makes
// paint treat this element as a menu.
Div&& Div::on_escape(std::function<void(Window&, App&)> f) && {
  ix().escape_ = std::move(f);
  return std::move(*this);
}
Div&& Div::on_hover(HoverFn f) && {
  ix().hover_fns_.push_back(std::move(f));
  return std::move(*this);
}
Div&& Div::tooltip(std::function<AnyView(Window&, App&)> builder) && {
  ix().tooltip_ = std::make_shared<Window::TooltipBuilder>(std::move(builder));
  return std::move(*this);
}
Div&& Div::on_key_down(KeyFn f) && {
  ix().keys_.push_back({DispatchPhase::Bubble, std::move(f)});
  return std::move(*this);
}
Div&& Div::capture_key_down(KeyFn f) && {
  ix().keys_.push_back({DispatchPhase::Capture, std::move(f)});
  return std::move(*this);
}

namespace {

// What a div keeps across frames.
struct DivState {
  // The primary press waiting for its release. It is kept here because a new frame may be drawn
  // between the two, and the release is then handled by that frame's listeners.
  std::optional<MouseDownEvent> pending_click;
  // Set by a press only when the element has an active style; paint_style reads it.
  bool pressed = false;
  // Where the left press happened while a drag may still start from it; empty once the drag has
  // started or the press is over.
  std::optional<Point> drag_origin;
  // The press position relative to the element's origin, handed to the drag so that the preview
  // can keep its place under the pointer.
  Point drag_offset;
  // The position used by a scrolling div that tracks no handle of its own.
  ScrollHandle scroll;
  // Whether the hover listeners were last told the pointer is on the element.
  std::shared_ptr<bool> hover_reported = std::make_shared<bool>(false);
};

}  // namespace

// The element made from a Div. The members after d are filled in by the passes: gid by
// request_layout, then hitbox, scroll and state by prepaint. They keep their defaults when the
// display is None, because prepaint returns early.
struct DivElement final : Element {
  Div d;
  GlobalElementId gid = 0;
  Hitbox hitbox;
  bool has_hitbox = false;
  std::optional<ScrollHandle> scroll;
  std::shared_ptr<DivState> state;

  // Points at the heap block owned by d.ix_, or at a shared empty one, so readers need no null
  // test. Moving the element moves the unique_ptr but not the block, which keeps this pointer
  // valid; replacing d.ix_ after construction would not.
  const Div::Interactivity* x;
  // Members are initialized in declaration order, so d already owns the block when x reads it.
  // Declaring x before d would break this.
  explicit DivElement(Div&& div) : d(std::move(div)), x(d.ix_ ? d.ix_.get() : &none()) {}
  static const Div::Interactivity& none() {
    static const Div::Interactivity n;
    return n;
  }

  // Decides whether prepaint inserts a hitbox, without which paint registers no mouse listeners. A
  // background alone is enough. Key listeners, actions and focus styles do not count, since they
  // do not depend on the pointer.
  bool interactive() const {
    return x->hover_ || x->active_ || !x->group_hover_.empty() || !x->group_.empty() || x->occlude_ || x->control_area_ ||
           !x->mouse_down_.empty() || !x->mouse_up_.empty() || !x->mouse_move_.empty() || !x->wheel_.empty() ||
           !x->click_.empty() || !x->down_out_.empty() || x->escape_ || x->tooltip_ || !x->hover_fns_.empty() || x->drag_start_ || !x->drops_.empty() ||
           !x->drag_over_.empty() || d.style().cursor || x->scroll_ || d.style().overflow_x == Overflow::Scroll ||
           d.style().overflow_y == Overflow::Scroll || d.style().background;
  }

  LayoutId request_layout(Window& window, App& app) override {
    GlobalElementId parent = window.current_element_id();
    // Without an id the element is known by its index among its siblings, so its kept state
    // follows the position: a sibling inserted before it shifts the state to another element. The
    // index must be read here, before the loop below overwrites it.
    gid = d.id_ ? combine_element_id(parent, *d.id_) : combine_element_id(parent, ElementId("#", window.auto_child_index));
    bool text = !d.style().text.empty();
    // Pushed around the children so that their layout sees the inherited text style; prepaint and
    // paint push it again for the same reason.
    if (text) window.push_text_style(d.style().text);
    window.push_global_id(gid);
    std::vector<LayoutId> ids;
    ids.reserve(d.children_.size());
    for (std::size_t i = 0; i < d.children_.size(); ++i) {
      // Set again before each child, because a child with children of its own leaves its last
      // index behind.
      window.auto_child_index = i;
      ids.push_back(d.children_[i].request_layout(window, app));
    }
    window.pop_element_id();
    if (text) window.pop_text_style();
    return window.request_layout(d.style().layout, std::move(ids));
  }

  void prepaint(Bounds bounds, Window& window, App& app) override {
    const Style& st = d.style();
    if (st.layout.display == Display::None) return;
    bool text = !st.text.empty();
    if (text) window.push_text_style(st.text);
    window.push_global_id(gid);
    if (d.id_) window.note_element_bounds(*d.id_, bounds);
    // Needs the gid from request_layout. Listeners copy this pointer, so a press and its release
    // reach the same state even when they are handled by different elements.
    state = window.element_state_ptr<DivState>(gid);
    // A tracked handle wins over the element's own position, which is used only if an axis
    // scrolls.
    if (x->scroll_) scroll = x->scroll_;
    else if (st.overflow_x == Overflow::Scroll || st.overflow_y == Overflow::Scroll) scroll = state->scroll;
    if (interactive()) {
      // Inserted before the children are prepainted, so their hitboxes come after this one.
      hitbox = window.insert_hitbox(bounds);
      has_hitbox = true;
    }
    bool clip = st.overflow_x != Overflow::Visible || st.overflow_y != Overflow::Visible;
    const Edges<float>& bw = st.layout.border;
    // The area inside the border. Borders wider than the box give zero, not a negative size: width
    // 10 with borders of 6 and 6 would otherwise be -2.
    Bounds inner{{bounds.left() + bw.left, bounds.top() + bw.top},
                 {std::max(0.0f, bounds.size.width - bw.left - bw.right),
                  std::max(0.0f, bounds.size.height - bw.top - bw.bottom)}};
    if (clip) {
      // Clip only along the axes that do not overflow visibly.
      Bounds mask = inner;
      // The open axis runs from -1e9 to 1e9, which is as good as unbounded.
      if (st.overflow_x == Overflow::Visible) mask = {{-1e9f, mask.top()}, {2e9f, mask.size.height}};
      if (st.overflow_y == Overflow::Visible) mask = {{mask.left(), -1e9f}, {mask.size.width, 2e9f}};
      window.push_content_mask(mask);
    }
    Point offset;
    if (scroll) {
      auto& s = scroll->state();
      Size content = content_size(window);
      // How far the content exceeds the box. The content is measured inside the border, so the
      // border widths are added back: content height 500 with borders of 1 and 1 in a box 200 high
      // gives 302. An axis that does not scroll gets 0, which pins its offset to 0 in the clamp
      // below.
      Size max{st.overflow_x == Overflow::Scroll ? std::max(0.0f, content.width + bw.left + bw.right - bounds.size.width) : 0,
               st.overflow_y == Overflow::Scroll ? std::max(0.0f, content.height + bw.top + bw.bottom - bounds.size.height)
                                                 : 0};
      // The index is checked against the children of the last frame, so a request made before the
      // first frame, or beyond the last child, is dropped.
      if (s.pending_item && *s.pending_item < s.children.size()) {
        // Bring the child into view using the last frame's child bounds.
        Bounds cb = s.children[*s.pending_item];
        // Both bounds come from the last frame, so their difference is the child's place in the
        // unscrolled content. s.bounds must therefore not be updated before this is done.
        float top = cb.top() - s.bounds.top(), bottom = cb.bottom() - s.bounds.top();
        // Moves by the least that shows the child. In a box 200 high, a child from 250 to 300 at
        // offset 0 gives -100 and ends at the lower edge; at offset -280 it gives -250 and starts
        // at the upper edge.
        if (top + s.offset.y < 0) s.offset.y = -top;
        else if (bottom + s.offset.y > bounds.size.height) s.offset.y = -(bottom - bounds.size.height);
        float left = cb.left() - s.bounds.left(), right = cb.right() - s.bounds.left();
        if (left + s.offset.x < 0) s.offset.x = -left;
        else if (right + s.offset.x > bounds.size.width) s.offset.x = -(right - bounds.size.width);
      }
      s.pending_item.reset();
      s.max_offset = max;
      // Clamped after the request above and in each prepaint, so an offset set from outside, or
      // left over from longer content, comes back into range.
      s.offset.x = std::clamp(s.offset.x, -max.width, 0.0f);
      s.offset.y = std::clamp(s.offset.y, -max.height, 0.0f);
      s.bounds = bounds;
      offset = s.offset;
    }
    // Lets descendants find this hitbox by the group's name. Paint pushes it again, after this
    // element's own style is worked out, so a group_hover on the same div does not see its own
    // group.
    if (!x->group_.empty() && has_hitbox) window.push_group_hitbox(x->group_, hitbox.id);
    if (has_hitbox) window.push_hitbox_parent(hitbox.id);
    Point origin = bounds.origin + offset;
    // Rebuilt in child order, because scroll_to_item uses the child's index to look up this list.
    if (scroll) scroll->state().children.clear();
    for (auto& c : d.children_) {
      c.prepaint(window, app, origin);
      // Takes the scroll offset out again: at an offset of -100, a child placed at 50 is stored as
      // 150. The stored bounds thus stay the same while scrolling.
      if (scroll) scroll->state().children.push_back(c.bounds().offset(Point{} - offset));
    }
    if (has_hitbox) window.pop_hitbox_parent();
    if (!x->group_.empty() && has_hitbox) window.pop_group_hitbox(x->group_);
    if (clip) window.pop_content_mask();
    window.pop_element_id();
    if (text) window.pop_text_style();
  }

  // Child layouts count from the outer edge of this box, so the left and top border are
  // subtracted, and the leading padding is already in the child's position. With border 1, padding
  // 8 and a child 100 wide at 9, the width is 109 - 1 + 8 = 116. Without children just the
  // trailing padding remains.
  Size content_size(Window& window) const {
    // The extent of the children's margin boxes plus padding, from the layout.
    Size s;
    const LayoutStyle& ls = d.style().layout;
    for (const auto& c : d.children_) {
      Bounds b = window.layout_engine().layout(c.layout_id());
      const LayoutStyle& cs = window.layout_engine().style(c.layout_id());
      s.width = std::max(s.width, b.right() + cs.margin.right - ls.border.left);
      s.height = std::max(s.height, b.bottom() + cs.margin.bottom - ls.border.top);
    }
    s.width += ls.padding.right;
    s.height += ls.padding.bottom;
    return s;
  }

  // The style this frame paints with: the base style refined by hover,
  // focus, press and drag-over.
  Style paint_style(const Window& window) const {
    // Later refinements override earlier ones, so the order below is the priority: press goes over
    // hover, and drag-over comes last. Layout has already been computed from the base style, so a
    // size changed here does not move anything in this frame.
    Style st = d.style();
    bool hovered = has_hitbox && hitbox.is_hovered(window);
    // In a menu, the entry the keys highlight shows as hovered, and only it.
    if (x->hover_ && ((hovered && !window.menu_highlight_elsewhere(gid)) || window.is_menu_highlight(gid)))
      x->hover_->apply_to(st);
    for (auto& [group, r] : x->group_hover_) {
      auto g = window.group_hitbox(group);
      if (g && window.is_hovered(*g)) r.apply_to(st);
    }
    if (x->focus_style_ && x->focus_ && x->focus_.is_focused(window)) x->focus_style_->apply_to(st);
    if (x->active_ && state && state->pressed) x->active_->apply_to(st);
    // Applies only while the dragged payload has a type registered with drag_over and the pointer
    // is on this element.
    if (auto* drag = window.active_drag(); drag && hovered) {
      for (auto& [type, r] : x->drag_over_)
        if (type == drag->type) r.apply_to(st);
    }
    return st;
  }

  // Whether a child paints over all of this box opaquely, hiding the box's
  // own background and border (children clipped to inside a border cannot).
  bool covered_by_child(Bounds bounds, const Style& st, const Window& window) const {
    const bool clip = st.overflow_x != Overflow::Visible || st.overflow_y != Overflow::Visible;
    const Edges<float>& bw = st.layout.border;
    if (clip && (bw.top > 0 || bw.right > 0 || bw.bottom > 0 || bw.left > 0)) return false;
    // Asks for a single child that covers the box. Several that cover it together are not
    // recognized, which costs some hidden painting but loses nothing visible.
    for (const auto& c : d.children_)
      if (c.covers_opaque(bounds, window)) return true;
    return false;
  }

  bool paints_opaque(Bounds bounds, const Window& window) const override {
    const Style st = paint_style(window);
    // Anything that could let the background show through gives false. A wrong true would make a
    // parent skip a box that can be seen, while a wrong false merely paints more.
    if (st.layout.display == Display::None || st.visibility != Visibility::Visible || st.opacity < 1) return false;
    // Rounded corners leave the box's corners unpainted, so an opaque background is not enough
    // with them. The style's own opaque flag is taken without looking at the background.
    if (st.opaque || (st.background && st.background->a >= 1 && !st.corner_radii.any())) return true;
    return covered_by_child(bounds, st, window);
  }

  void paint(Bounds bounds, Window& window, App& app) override {
    if (d.style().layout.display == Display::None) return;
    const Style st = paint_style(window);
    bool text = !st.text.empty();
    if (text) window.push_text_style(st.text);
    window.push_global_id(gid);
    // Opened for hidden elements too, so their key context, focus handle, actions and key
    // listeners stay registered. It must be closed by end_dispatch_node below.
    window.begin_dispatch_node();
    if (x->key_context_) window.set_key_context(*x->key_context_);
    if (x->focus_) window.set_focus_handle(x->focus_);
    for (auto& a : x->actions_) {
      DispatchPhase want = a.phase;
      // Copied, because the listener runs after this pass and must not refer to the element.
      auto f = a.f;
      // The listener is called in both phases. In the bubble phase one meant for capture passes
      // the action on explicitly, so that it does not end there unhandled.
      window.on_action(a.type, [want, f](const Action& action, DispatchPhase phase, Window& w, App& ap) {
        if (phase == want) f(action, w, ap);
        else if (phase == DispatchPhase::Bubble) w.propagate();
      });
    }
    for (auto& [phase, f] : x->keys_) {
      DispatchPhase want = phase;
      auto fn = f;
      window.on_key_down([want, fn](const KeyDownEvent& e, DispatchPhase ph, Window& w, App& ap) {
        if (ph == want) fn(e, w, ap);
      });
    }

    // A box that is not visible paints neither itself nor its children, but with a hitbox it still
    // registers its own listeners.
    if (st.visibility == Visibility::Visible) {
      bool op = st.opacity < 1;
      if (op) window.push_opacity(st.opacity);
      if (!st.box_shadows.empty()) window.paint_shadows(bounds, st.corner_radii, st.box_shadows);
      // Nothing of the box shows under a child that paints all of it opaquely
      // (asked only of a box that has something to paint).
      const bool has_quad = st.background || !st.border_color.transparent();
      // The quad is left out only at full opacity: under a translucent layer the child would let
      // it show through.
      if (has_quad && !(window.opacity() >= 1 && !op && covered_by_child(bounds, st, window)))
        window.paint_quad(Quad{bounds, st.corner_radii, st.background, st.layout.border, st.border_color});
      bool clip = st.overflow_x != Overflow::Visible || st.overflow_y != Overflow::Visible;
      if (clip) {
        const Edges<float>& bw = st.layout.border;
        QRectF r(bounds.left() + bw.left, bounds.top() + bw.top, bounds.size.width - bw.left - bw.right,
                 bounds.size.height - bw.top - bw.bottom);
        if (st.overflow_x == Overflow::Visible) r.setLeft(-1e7), r.setRight(1e7);
        if (st.overflow_y == Overflow::Visible) r.setTop(-1e7), r.setBottom(1e7);
        window.painter().save();
        // Intersecting keeps the clips of the ancestors in force; the restore after the children
        // brings back the clip that was set before.
        window.painter().setClipRect(r, Qt::IntersectClip);
      }
      // This element's listeners go before its children's: it is behind them.
      if (has_hitbox) register_listeners(bounds, st, window);
      if (!x->group_.empty() && has_hitbox) window.push_group_hitbox(x->group_, hitbox.id);
      // An element that closes on both Escape and a press outside is treated as a menu. Clickable
      // elements painted between begin_menu and end_menu add themselves as its entries.
      const bool menu = has_hitbox && x->escape_ && !x->down_out_.empty();
      if (menu) window.begin_menu(gid);
      for (auto& c : d.children_) c.paint(window, app);
      if (menu) window.end_menu();
      if (!x->group_.empty() && has_hitbox) window.pop_group_hitbox(x->group_);
      if (clip) window.painter().restore();
      if (op) window.pop_opacity();
    } else if (has_hitbox) register_listeners(bounds, st, window);
    window.end_dispatch_node();
    window.pop_element_id();
    if (text) window.pop_text_style();
  }

  // Registers what the pointer can do here, for this frame. Most listeners are called for both
  // phases and filter by themselves, and they ask whether the hitbox is hovered when the event
  // arrives, not now.
  void register_listeners(Bounds bounds, const Style& st, Window& window) {
    Hitbox hb = hitbox;
    auto s = state;
    if (st.cursor) window.set_cursor_style(*st.cursor, hb);
    if (x->control_area_) window.set_window_control_area(hb, *x->control_area_);
    if (x->tooltip_ && hb.is_hovered(window) && !window.active_drag()) window.request_tooltip(gid, hb, x->tooltip_);
    // The shared flag carries the last reported answer over to the next frame, so that a new
    // registration alone does not report the hover again.
    if (!x->hover_fns_.empty()) window.on_hover_change(hb, s->hover_reported, x->hover_fns_);
    for (auto& m : x->mouse_down_) {
      auto md = m;
      window.on_mouse_event<MouseDownEvent>([md, hb](const MouseDownEvent& e, DispatchPhase ph, Window& w, App& a) {
        if (ph == md.phase && e.button == md.button && hb.is_hovered(w)) md.f(e, w, a);
      });
    }
    for (auto& m : x->mouse_up_) {
      auto mu = m;
      window.on_mouse_event<MouseUpEvent>([mu, hb](const MouseUpEvent& e, DispatchPhase ph, Window& w, App& a) {
        if (ph == mu.phase && e.button == mu.button && hb.is_hovered(w)) mu.f(e, w, a);
      });
    }
    for (auto& f : x->mouse_move_) {
      auto fn = f;
      window.on_mouse_event<MouseMoveEvent>([fn, hb](const MouseMoveEvent& e, DispatchPhase ph, Window& w, App& a) {
        if (ph == DispatchPhase::Bubble && hb.is_hovered(w)) fn(e, w, a);
      });
    }
    if (x->escape_) window.on_escape(x->escape_);
    for (auto& f : x->down_out_) {
      auto fn = f;
      window.on_mouse_event<MouseDownEvent>([fn, hb](const MouseDownEvent& e, DispatchPhase ph, Window& w, App& a) {
        // Tests the bounds, not the hover, so a press on something drawn over this element but
        // within its bounds does not count as outside. The capture phase lets it run before a
        // bubble listener can stop the event.
        if (ph == DispatchPhase::Capture && !hb.bounds.contains(e.position)) fn(e, w, a);
      });
    }
    // An active style alone needs the press and release too, even with no click function.
    if (!x->click_.empty() || x->active_) {
      auto clicks = x->click_;
      bool active = x->active_.has_value();
      // A click is the primary button's: the other buttons reach only the
      // listeners registered for them, and leave a held primary press alone.
      window.on_mouse_event<MouseDownEvent>([s, hb, active](const MouseDownEvent& e, DispatchPhase ph, Window& w, App&) {
        if (ph != DispatchPhase::Bubble || e.button != MouseButton::Left || !hb.is_hovered(w)) return;
        s->pending_click = e;
        if (active) {
          s->pressed = true;
          w.refresh();
        }
      });
      window.on_mouse_event<MouseUpEvent>([s, hb, clicks](const MouseUpEvent& e, DispatchPhase ph, Window& w, App& a) {
        if (e.button != MouseButton::Left) return;
        if (ph == DispatchPhase::Capture) {
          // Cleared in the capture phase and without a hover test, so the pressed look ends even
          // when the button is released elsewhere or a bubble listener stops the event.
          if (s->pressed) {
            s->pressed = false;
            w.refresh();
          }
          return;
        }
        // Takes the press before the hover test, so a release elsewhere uses it up. A press on one
        // element and a release on another clicks neither: the first is not hovered and the second
        // has no press pending.
        auto down = std::exchange(s->pending_click, std::nullopt);
        if (down && hb.is_hovered(w)) {
          ClickEvent c{*down, e, false};
          for (auto& f : clicks) f(c, w, a);
        }
      });
      // Gives the menu a way to activate this entry without the mouse. It builds a click at the
      // centre of the bounds, marked as keyboard: left 10 and width 40 give x = 30.
      if (!clicks.empty() && window.painting_menu())
        window.add_menu_entry(gid, hb, [clicks, bounds](Window& w, App& a) {
          Point c{bounds.left() + bounds.size.width / 2, bounds.top() + bounds.size.height / 2};
          ClickEvent ev{MouseDownEvent{MouseButton::Left, c, {}, 1, false}, MouseUpEvent{MouseButton::Left, c, {}, 1}, true};
          for (auto& f : clicks) f(ev, w, a);
        });
      if (x->focus_ && !clicks.empty()) {
        FocusHandle fh = x->focus_;
        window.on_key_down([fh, clicks, bounds](const KeyDownEvent& e, DispatchPhase ph, Window& w, App& a) {
          if (ph != DispatchPhase::Bubble || !fh.is_focused(w)) return;
          // Any modifier rules the click out, which leaves combinations such as Ctrl+Enter to
          // other key listeners.
          if (e.keystroke.modifiers.any() || (e.keystroke.key != "enter" && e.keystroke.key != "space")) return;
          Point c{bounds.left() + bounds.size.width / 2, bounds.top() + bounds.size.height / 2};
          ClickEvent ev{MouseDownEvent{MouseButton::Left, c, {}, 1, false}, MouseUpEvent{MouseButton::Left, c, {}, 1}, true};
          for (auto& f : clicks) f(ev, w, a);
          // Keeps the same key press from also clicking a focusable ancestor.
          w.stop_propagation();
        });
      }
    }
    if (!x->wheel_.empty()) {
      auto fns = x->wheel_;
      window.on_mouse_event<ScrollWheelEvent>([fns, hb](const ScrollWheelEvent& e, DispatchPhase ph, Window& w, App& a) {
        if (ph == DispatchPhase::Bubble && hb.is_hovered(w))
          for (auto& f : fns) f(e, w, a);
      });
    }
    if (scroll) {
      ScrollHandle sh = *scroll;
      bool sx = st.overflow_x == Overflow::Scroll, sy = st.overflow_y == Overflow::Scroll;
      // Read now, while this element's text style is still pushed; when the event arrives the
      // style stack is no longer the same.
      float lh = window.line_height();  // of this element's text style
      window.on_mouse_event<ScrollWheelEvent>([sh, hb, sx, sy, lh](const ScrollWheelEvent& e, DispatchPhase ph, Window& w, App&) {
        if (ph != DispatchPhase::Bubble || !hb.is_hovered(w)) return;
        auto& s = sh.state();
        Point delta = e.delta.pixels(lh);
        // A vertical wheel scrolls a horizontal-only container, and Shift turns it sideways.
        if (delta.x == 0 && ((sx && !sy) || (sx && e.modifiers.shift))) std::swap(delta.x, delta.y);
        Point old = s.offset;
        // Offsets are zero or negative, so a negative delta moves towards the end. Three lines of
        // -1 at a line height of 20 are -60; from -50 with a maximum of 100 the result is -100,
        // not -110.
        if (sx) s.offset.x = std::clamp(s.offset.x + delta.x, -s.max_offset.width, 0.0f);
        if (sy) s.offset.y = std::clamp(s.offset.y + delta.y, -s.max_offset.height, 0.0f);
        // The event is stopped only if something moved. At the end of its range this container
        // lets the wheel through to a scroll container around it.
        if (!(s.offset == old)) {
          w.refresh();
          w.stop_propagation();
        }
      });
    }
    if (x->drag_start_) {
      auto start = x->drag_start_;
      GlobalElementId id = gid;
      window.on_mouse_event<MouseDownEvent>([s, hb, bounds](const MouseDownEvent& e, DispatchPhase ph, Window& w, App&) {
        if (ph == DispatchPhase::Bubble && e.button == MouseButton::Left && hb.is_hovered(w)) {
          // The press only marks a possible drag; the move listener below decides whether one
          // starts.
          s->drag_origin = e.position;
          s->drag_offset = e.position - bounds.origin;
        }
      });
      window.on_mouse_event<MouseMoveEvent>([s, start, id](const MouseMoveEvent& e, DispatchPhase ph, Window& w, App& a) {
        // There is no hover test, so a quick move that has already left the element still starts
        // the drag.
        if (ph != DispatchPhase::Bubble || !s->drag_origin) return;
        // The button is no longer held, so the press is over even if its release did not arrive
        // here.
        if (!e.dragging()) {
          s->drag_origin.reset();
          return;
        }
        Point dd = e.position - *s->drag_origin;
        // The distance is measured in a straight line: a move of (1, 1) is about 1.41 and starts
        // nothing, (2, 1) is about 2.24 and does. A drag already under way is not replaced.
        if (std::hypot(dd.x, dd.y) > 2 && !w.active_drag()) {
          Window::ActiveDrag drag = start(s->drag_offset, w, a);
          // Filled in here because the function made by on_drag does not know the element's id.
          drag.source = id;
          // Cleared so that one press starts at most one drag.
          s->drag_origin.reset();
          w.start_drag(std::move(drag));
        }
      });
      // Acts on any button and in either phase, so the mark is gone from the capture phase on.
      window.on_mouse_event<MouseUpEvent>([s](const MouseUpEvent&, DispatchPhase, Window&, App&) { s->drag_origin.reset(); });
    }
    if (!x->drops_.empty()) {
      auto drops = x->drops_;
      window.on_mouse_event<MouseUpEvent>([drops, hb](const MouseUpEvent&, DispatchPhase ph, Window& w, App& a) {
        const Window::ActiveDrag* drag = w.active_drag();
        if (ph != DispatchPhase::Bubble || !drag || !hb.is_hovered(w)) return;
        // The payload is passed as an untyped pointer, and this comparison is what makes the cast
        // in on_drop valid. The type must match exactly: a payload of a derived type does not
        // reach a listener for its base.
        for (auto& dr : drops)
          if (dr.type == drag->type) dr.f(drag->payload.get(), w, a);
      });
    }
    if (!x->drag_moves_.empty()) {
      auto moves = x->drag_moves_;
      // Has no hover test, so moves are reported wherever the pointer is, with this frame's bounds
      // for the listener to compare against.
      window.on_mouse_event<MouseMoveEvent>([moves, bounds](const MouseMoveEvent& e, DispatchPhase ph, Window& w, App& a) {
        const Window::ActiveDrag* drag = w.active_drag();
        if (ph != DispatchPhase::Bubble || !drag) return;
        for (auto& m : moves)
          if (m.type == drag->type) m.f(e, bounds, drag->payload.get(), w, a);
      });
    }
  }
};

// Uses up the Div: its children, style and listeners move into the element.
AnyElement Div::into_element() && { return AnyElement(DivElement(std::move(*this))); }

}  // namespace fw
