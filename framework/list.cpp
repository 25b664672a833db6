/*
 * Builds only the rows in or near the viewport for two scrolling lists, one with a single row
 * height and one that measures each item. In both, request_layout reports the full content height,
 * prepaint settles the scroll position and then renders and places rows, and paint draws them and
 * installs the wheel handler. Scroll state sits behind a shared pointer, so the layout and wheel
 * closures hold copies of a handle yet change the same state. One list scrolls by a pixel offset
 * of zero or less, the other by a top item and its hidden pixels.
 */
#include "framework/list.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <utility>

#include "framework/window.h"

namespace fw {

namespace {

// scroll_by returns whether the position moved. At either end it returns false, so the event keeps
// propagating and an enclosing handler can take it.
void register_wheel(Window& window, Hitbox hb, std::function<bool(Point)> scroll_by) {
  float lh = window.line_height();
  window.on_mouse_event<ScrollWheelEvent>([hb, scroll_by, lh](const ScrollWheelEvent& e, DispatchPhase ph, Window& w, App&) {
    if (ph != DispatchPhase::Bubble || !hb.is_hovered(w)) return;
    if (scroll_by(e.delta.pixels(lh))) {
      w.refresh();
      w.stop_propagation();
    }
  });
}

// Paints the items clipped to the list's bounds.
void paint_clipped(Window& window, App& app, Bounds b, std::vector<AnyElement>& items) {
  window.painter().save();
  // Intersecting keeps a clip already set on the painter; replacing it would let rows draw outside
  // an enclosing clip.
  window.painter().setClipRect(QRectF(b.left(), b.top(), b.size.width, b.size.height), Qt::IntersectClip);
  for (auto& it : items) it.paint(window, app);
  window.painter().restore();
}

}  // namespace

// --- uniform list ---------------------------------------------------------------------

struct UniformListElement final : Element {
  UniformList l;
  GlobalElementId gid = 0;
  // Either the caller's tracked handle or one the window keeps under gid, which is how the offset
  // outlives this element.
  std::optional<UniformListScrollHandle> handle;
  std::vector<AnyElement> items;
  Hitbox hitbox;
  Bounds bounds_;
  explicit UniformListElement(UniformList&& v) : l(std::move(v)) {}

  LayoutId request_layout(Window& window, App&) override {
    gid = combine_element_id(window.current_element_id(), l.id_);
    handle = l.handle_ ? *l.handle_ : *window.element_state_ptr<UniformListScrollHandle>(gid);
    auto h = handle;
    std::size_t count = l.count_;
    return window.request_measured_layout(l.style().layout, [h, count](auto, auto, auto, auto) {
      // Uses the row height stored by the last prepaint, because rows are measured only after
      // layout; it is 0 until then.
      return Size{0, h->state().item_height * float(count)};
    });
  }

  void prepaint(Bounds bounds, Window& window, App& app) override {
    bounds_ = bounds;
    if (!l.handle_) window.element_state_ptr<UniformListScrollHandle>(gid);  // keep the state alive
    auto& s = handle->state();
    s.bounds = bounds;
    window.push_global_id(gid);
    hitbox = window.insert_hitbox(bounds);
    if (l.count_ == 0) {
      s.max_offset = 0;
      s.offset = 0;
      // The early exit must pop the id too, or it would stay pushed for whatever comes next.
      window.pop_element_id();
      return;
    }
    {
      auto first = l.render_(0, 1, window, app);
      window.auto_child_index = 0;
      // Item 0 is laid out with free height and its result stands for every row. If the renderer
      // returns nothing, the previous height stays.
      if (!first.empty()) s.item_height = first[0].layout_as_root(window, app, bounds.size.width, std::nullopt).height;
    }
    // Kept at 1 or more because ih is a divisor below.
    float ih = std::max(1.0f, s.item_height);
    float content = ih * float(l.count_);
    s.max_offset = std::max(0.0f, content - bounds.size.height);
    // An index past the end is ignored, yet still cleared below. With ih 20, a height of 100 and
    // offset 0, item 10 spans 200 to 220 and lies below the view: the offset becomes -120, or -160
    // when centered. An item already fully visible moves nothing.
    if (s.pending && *s.pending < l.count_) {
      float top = ih * float(*s.pending);
      const bool above = top + s.offset < 0, below = top + ih + s.offset > bounds.size.height;
      if ((above || below) && s.pending_centered) s.offset = -(top + ih / 2 - bounds.size.height / 2);
      else if (above) s.offset = -top;
      else if (below) s.offset = -(top + ih - bounds.size.height);
    }
    s.pending.reset();
    s.pending_centered = false;
    // Also pulls the offset back after the list has shrunk, the view has grown or set_offset went
    // out of range.
    s.offset = std::clamp(s.offset, -s.max_offset, 0.0f);
    // With ih 20, a height of 100 and offset -120, begin is 6 and end is ceil(220 / 20) + 1 = 12:
    // rows 6 to 10 fill the view and row 11 is spare.
    std::size_t begin = std::size_t(std::floor(-s.offset / ih));
    std::size_t end = std::min(l.count_, std::size_t(std::ceil((-s.offset + bounds.size.height) / ih)) + 1);
    begin = std::min(begin, end);
    items = l.render_(begin, end, window, app);
    window.push_content_mask(bounds);
    window.push_hitbox_parent(hitbox.id);
    for (std::size_t k = 0; k < items.size(); ++k) {
      // Counts from the start of the list, not of the slice, so a row keeps its index while
      // scrolling.
      window.auto_child_index = begin + k;
      items[k].layout_as_root(window, app, bounds.size.width, ih);
      items[k].prepaint_at(window, app, {bounds.left(), bounds.top() + s.offset + float(begin + k) * ih});
    }
    window.pop_hitbox_parent();
    window.pop_content_mask();
    window.pop_element_id();
  }

  void paint(Bounds bounds, Window& window, App& app) override {
    window.push_global_id(gid);
    paint_clipped(window, app, bounds, items);
    auto h = handle;
    register_wheel(window, hitbox, [h](Point d) {
      auto& s = h->state();
      float old = s.offset;
      s.offset = std::clamp(s.offset + d.y, -s.max_offset, 0.0f);
      return s.offset != old;
    });
    window.pop_element_id();
  }
};

AnyElement UniformList::into_element() && { return AnyElement(UniformListElement(std::move(*this))); }

// --- list state ---------------------------------------------------------------------

ListState::ListState(std::size_t count, RenderFn render, float overdraw) : s_(std::make_shared<State>()) {
  s_->heights.assign(count, std::nullopt);
  s_->render = std::move(render);
  s_->overdraw = overdraw;
}

// Mean of the measured heights, or 24 when none is known. It shifts as items are measured, and
// total_height and top_of shift with it.
float ListState::State::estimate() const {
  float sum = 0;
  int n = 0;
  for (const auto& h : heights)
    if (h) sum += *h, ++n;
  return n ? sum / float(n) : 24.0f;
}

void ListState::reset(std::size_t count) const {
  s_->heights.assign(count, std::nullopt);
  // A top item that still exists keeps its offset; otherwise the last item becomes the top, or
  // item 0 of an empty list.
  if (s_->top.item >= count) s_->top = {count ? count - 1 : 0, 0};
}

void ListState::splice(std::size_t begin, std::size_t end, std::size_t count) const {
  auto& h = s_->heights;
  begin = std::min(begin, h.size());
  end = std::clamp(end, begin, h.size());
  h.erase(h.begin() + std::ptrdiff_t(begin), h.begin() + std::ptrdiff_t(end));
  h.insert(h.begin() + std::ptrdiff_t(begin), count, std::nullopt);
  // A top item after the range keeps its place on screen: splice(2, 5, 1) turns top 7 into 7 - 3 +
  // 1 = 5. Inserting right at the top item counts as after, so the new items land above the view.
  // A replaced top item gives way to the start of the range.
  if (s_->top.item >= end) s_->top.item = s_->top.item - (end - begin) + count;
  else if (s_->top.item >= begin) s_->top = {begin, 0};
}

void ListState::scroll_to(ScrollTop top) const { s_->top = top; }

float ListState::total_height() const {
  float est = s_->estimate(), sum = 0;
  for (const auto& h : s_->heights) sum += h ? *h : est;
  return sum;
}

float ListState::State::top_of(std::size_t item) const {
  float est = estimate(), sum = 0;
  for (std::size_t i = 0; i < item && i < heights.size(); ++i) sum += heights[i] ? *heights[i] : est;
  return sum;
}

float ListState::scroll_px() const { return -(s_->top_of(s_->top.item) + s_->top.offset_in_item); }

// Walks down the items, using up pixels: with heights 30, 50 and 40, y = -60 leaves 30 after the
// first item, so the top becomes item 1 with 30 hidden.
void ListState::set_scroll_px(float y) const {
  float px = std::max(0.0f, -y);
  float est = s_->estimate();
  std::size_t i = 0;
  for (; i < s_->heights.size(); ++i) {
    float h = s_->heights[i] ? *s_->heights[i] : est;
    if (px < h) break;
    px -= h;
  }
  if (i >= s_->heights.size()) {
    s_->top = {s_->heights.empty() ? 0 : s_->heights.size() - 1, 0};
    // Past the end, the last item is hidden by its whole height, so scroll_px equals the negated
    // total height.
    if (!s_->heights.empty()) s_->top.offset_in_item = s_->heights.back().value_or(est);
    return;
  }
  s_->top = {i, px};
}

// --- variable-height list -------------------------------------------------------------

struct ListElement final : Element {
  List l;
  GlobalElementId gid = 0;
  std::vector<AnyElement> items;
  Hitbox hitbox;
  explicit ListElement(List&& v) : l(std::move(v)) {}

  LayoutId request_layout(Window& window, App&) override {
    gid = combine_element_id(window.current_element_id(), ElementId("list"));
    ListState st = l.state_;
    return window.request_measured_layout(l.style().layout, [st](auto, auto, auto, auto) {
      return Size{0, st.total_height()};
    });
  }

  void prepaint(Bounds bounds, Window& window, App& app) override {
    ListState st = l.state_;
    auto& s = st.state();
    // Must come before the reveal and the clamp, since max_offset reads the viewport height from
    // the state.
    s.bounds = bounds;
    window.push_global_id(gid);
    hitbox = window.insert_hitbox(bounds);
    std::size_t count = s.heights.size();
    float vh = bounds.size.height;
    // Renders item i at the list's width and keeps its height.
    auto measure = [&](std::size_t i) {
      window.auto_child_index = i;
      AnyElement e = s.render(i, window, app);
      float h = e.layout_as_root(window, app, bounds.size.width, std::nullopt).height;
      s.heights[i] = h;
      return std::pair{std::move(e), h};
    };
    if (s.reveal && *s.reveal < count) {
      // Measure the item to reveal, then bring it into view.
      std::size_t r = *s.reveal;
      // Only the height is wanted here; the element is dropped and rendered again if it gets
      // placed.
      if (!s.heights[r]) measure(r);
      float top = s.top_of(r);
      float cur = -st.scroll_px();
      // Above the view: it becomes the top item itself (through pixels, the
      // sum of estimates can land a rounding error short, at the end of the
      // item before).
      if (top < cur) s.top = {r, 0};
      else if (top + *s.heights[r] > cur + vh) st.set_scroll_px(-(top + *s.heights[r] - vh));
    }
    s.reveal.reset();
    // Runs after the reveal, whose measurement may have changed the estimate and so the total
    // height.
    float max = st.max_offset();
    if (-st.scroll_px() > max) st.set_scroll_px(-max);

    struct Placed {
      std::size_t index;
      AnyElement element;
      float height;
    };
    std::vector<Placed> placed;
    // Position of the next item's top edge relative to the viewport; it starts at or above 0 when
    // part of the top item is hidden.
    float y = -s.top.offset_in_item;
    for (std::size_t i = s.top.item; i < count && y < vh + s.overdraw; ++i) {
      auto [e, h] = measure(i);
      placed.push_back({i, std::move(e), h});
      y += h;
    }
    // Empty space at the end while scrolled: pull earlier items in.
    float deficit = vh - y;
    float first_y = -s.top.offset_in_item;
    if (deficit > 0 && (s.top.item > 0 || s.top.offset_in_item > 0)) {
      // First uncovers the hidden part of the top item, which needs no further rendering.
      float shift = std::min(deficit, s.top.offset_in_item);
      first_y += shift;
      deficit -= shift;
      s.top.offset_in_item -= shift;
      std::size_t i = s.top.item;
      // With 70 px left to fill and earlier items of 50 and 40, the first gives 50 and the second
      // 20, so the top becomes the second with 20 hidden. Running out of items leaves the content
      // at the top of the view.
      while (deficit > 0 && i > 0) {
        --i;
        auto [e, h] = measure(i);
        placed.insert(placed.begin(), Placed{i, std::move(e), h});
        float take = std::min(h, deficit);
        first_y += take;
        deficit -= take;
        s.top = {i, h - take};
      }
      first_y = -s.top.offset_in_item;
    }
    window.push_content_mask(bounds);
    window.push_hitbox_parent(hitbox.id);
    float at = bounds.top() + first_y;
    items.clear();
    for (auto& p : placed) {
      // Placed only now, because filling the gap can still move the items measured before it.
      p.element.prepaint_at(window, app, {bounds.left(), at});
      at += p.height;
      items.push_back(std::move(p.element));
    }
    window.pop_hitbox_parent();
    window.pop_content_mask();
    window.pop_element_id();
  }

  void paint(Bounds bounds, Window& window, App& app) override {
    window.push_global_id(gid);
    paint_clipped(window, app, bounds, items);
    ListState st = l.state_;
    register_wheel(window, hitbox, [st](Point d) {
      float old = st.scroll_px();
      // Goes through pixels because one wheel step can cross several items; set_scroll_px turns
      // the result back into an item and offset.
      float next = std::clamp(old + d.y, -st.max_offset(), 0.0f);
      if (next == old) return false;
      st.set_scroll_px(next);
      return true;
    });
    window.pop_element_id();
  }
};

AnyElement List::into_element() && { return AnyElement(ListElement(std::move(*this))); }

}  // namespace fw
