#include "framework/overlay.h"

#include <algorithm>

#include "framework/window.h"

namespace fw {

Point anchored_origin(Corner corner, Point anchor, Size size, Size window, bool snap) {
  Point o = anchor;
  if (corner == Corner::TopRight || corner == Corner::BottomRight) o.x -= size.width;
  if (corner == Corner::BottomLeft || corner == Corner::BottomRight) o.y -= size.height;
  if (snap) {
    o.x = std::max(0.0f, std::min(o.x, window.width - size.width));
    o.y = std::max(0.0f, std::min(o.y, window.height - size.height));
  }
  return o;
}

namespace {
// A node that marks a place in the layout and takes no room there.
LayoutId placeholder_layout(Window& window) {
  LayoutStyle s;
  s.position = Position::Absolute;
  s.width = Length::px(0);
  s.height = Length::px(0);
  return window.request_layout(s, {});
}
}  // namespace

struct AnchoredElement final : Element {
  Anchored a;
  AnyElement content;
  explicit AnchoredElement(Anchored&& v) : a(std::move(v)) {}
  LayoutId request_layout(Window& window, App&) override {
    // Takes no room where it stands; its content is laid out on its own.
    return placeholder_layout(window);
  }
  void prepaint(Bounds bounds, Window& window, App& app) override {
    if (!content) {  // built once: a cached tree draws this element again
      Div box = div().flex_col();
      for (auto& c : a.children_) (void)std::move(box).child(std::move(c));
      a.children_.clear();
      content = std::move(box).into_element();
    }
    window.auto_child_index = 0;
    Size size = content.layout_as_root(window, app, std::nullopt, std::nullopt);
    Point anchor = (a.position_ ? *a.position_ : bounds.origin) + a.offset_;
    Point o = anchored_origin(a.corner_, anchor, size, window.viewport_size(), a.snap_);
    content.prepaint_at(window, app, o);
  }
  void paint(Bounds, Window& window, App& app) override {
    if (content) content.paint(window, app);
  }
};

AnyElement Anchored::into_element() && { return AnyElement(AnchoredElement(std::move(*this))); }

struct DeferredElement final : Element {
  Deferred d;
  explicit DeferredElement(Deferred&& v) : d(std::move(v)) {}
  LayoutId request_layout(Window& window, App&) override {
    // The child keeps its place in the layout (for its anchor) ...
    return placeholder_layout(window);
  }
  void prepaint(Bounds bounds, Window& window, App&) override {
    // ... and is drawn after everything else.
    window.defer_draw(&d.child_, bounds.origin, d.priority_);
  }
  void paint(Bounds, Window& window, App&) override { window.note_deferred_place(&d.child_); }
};

AnyElement Deferred::into_element() && { return AnyElement(DeferredElement(std::move(*this))); }

}  // namespace fw
