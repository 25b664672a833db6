/*
 * Carries an element through layout, prepaint and paint, keeping the layout id and absolute bounds
 * that the later phases read. Bounds are taken from the layout engine by that id, so
 * request_layout has to come before prepaint, and prepaint before paint. A view takes part as an
 * element that renders its view, or picks up a cached tree, while layout is requested; it then
 * returns its child's layout id as its own and hands its bounds straight down.
 */
#include "framework/element.h"

#include "framework/window.h"

namespace fw {

LayoutId AnyElement::request_layout(Window& window, App& app) {
  layout_id_ = ptr_->request_layout(window, app);
  return layout_id_;
}

void AnyElement::prepaint(Window& window, App& app, Point parent_origin) {
  Bounds b = window.layout_engine().layout(layout_id_);
  // The engine's origin is relative to the parent: a node at {10, 5} under a parent at {100, 50}
  // gets bounds_ starting at {110, 55}.
  bounds_ = {parent_origin + b.origin, b.size};
  ptr_->prepaint(bounds_, window, app);
}

void AnyElement::prepaint_bounds(Window& window, App& app, Bounds bounds) {
  bounds_ = bounds;
  ptr_->prepaint(bounds_, window, app);
}

void AnyElement::paint(Window& window, App& app) { ptr_->paint(bounds_, window, app); }

bool AnyElement::covers_opaque(Bounds area, const Window& window) const {
  return ptr_ && bounds_.left() <= area.left() && bounds_.top() <= area.top() && bounds_.right() >= area.right() &&
         bounds_.bottom() >= area.bottom() && ptr_->paints_opaque(bounds_, window);
}

Size AnyElement::layout_as_root(Window& window, App& app, std::optional<float> width, std::optional<float> height) {
  // The caller sets window.auto_child_index (the root's place among its kind).
  layout_id_ = ptr_->request_layout(window, app);
  window.layout_engine().compute(layout_id_, width, height);
  Bounds b = window.layout_engine().layout(layout_id_);
  bounds_ = b;
  return b.size;
}

void AnyElement::prepaint_at(Window& window, App& app, Point origin) { prepaint(window, app, origin); }

LayoutId Empty::request_layout(Window& window, App&) { return window.request_layout(LayoutStyle{}, {}); }

namespace {
struct ViewElement final : Element {
  AnyView view;
  std::shared_ptr<AnyElement> child;
  explicit ViewElement(AnyView v) : view(std::move(v)) {}
  LayoutId request_layout(Window& window, App& app) override {
    window.mark_view_rendered(view.entity_id());
    window.push_element_id(ElementId("view", view.entity_id()));
    // A cached tree skips render. The window's cache and this element then share one AnyElement,
    // whose layout id and bounds are written anew by the phases below.
    if (view.is_cached()) child = window.cached_tree(view.entity_id());
    if (!child) {
      child = std::make_shared<AnyElement>(view.render(window, app));
      if (!*child) *child = empty();
      if (view.is_cached()) window.store_cached_tree(view.entity_id(), child);
    }
    // Reset on both paths, so that a cached child and a freshly rendered one start from the same
    // index.
    window.auto_child_index = 0;
    LayoutId id = child->request_layout(window, app);
    window.pop_element_id();
    return id;
  }
  void prepaint(Bounds bounds, Window& window, App& app) override {
    window.push_element_id(ElementId("view", view.entity_id()));
    child->prepaint_bounds(window, app, bounds);
    window.pop_element_id();
  }
  void paint(Bounds, Window& window, App& app) override {
    window.push_element_id(ElementId("view", view.entity_id()));
    child->paint(window, app);
    window.pop_element_id();
  }
  bool paints_opaque(Bounds bounds, const Window& window) const override {
    return child && child->covers_opaque(bounds, window);
  }
};
}  // namespace

AnyElement AnyView::into_element() && { return AnyElement(ViewElement(std::move(*this))); }

}  // namespace fw
