#pragma once
// Canvas: a styled box with a prepaint step (computes what to draw, may
// register hit-test areas) and a paint step (draws it).

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "framework/element.h"
#include "framework/element_style.h"
#include "framework/window.h"

namespace fw {

template <class T>
class Canvas : public Styled<Canvas<T>> {
 public:
  using PrepaintFn = std::function<T(Bounds, Window&, App&)>;
  using PaintFn = std::function<void(Bounds, T&, Window&, App&)>;
  Canvas(PrepaintFn prepaint, PaintFn paint) : prepaint_(std::move(prepaint)), paint_(std::move(paint)) {}

  struct CanvasElement final : Element {
    Canvas c;
    std::optional<T> value;
    explicit CanvasElement(Canvas&& v) : c(std::move(v)) {}
    LayoutId request_layout(Window& window, App&) override { return window.request_layout(c.style().layout, {}); }
    void prepaint(Bounds b, Window& window, App& app) override { value.emplace(c.prepaint_(b, window, app)); }
    void paint(Bounds b, Window& window, App& app) override {
      if (value && c.style().visibility == Visibility::Visible) c.paint_(b, *value, window, app);
    }
    // A canvas styled opaque() promises that its paint fills all its bounds.
    bool paints_opaque(Bounds, const Window&) const override {
      return value && c.style().opaque && c.style().visibility == Visibility::Visible;
    }
  };
  AnyElement into_element() && { return AnyElement(CanvasElement(std::move(*this))); }

 private:
  PrepaintFn prepaint_;
  PaintFn paint_;
};

// canvas([](Bounds, Window&, App&) { return state; }, [](Bounds, State&, Window&, App&) { ... })
template <class P, class Q>
auto canvas(P&& prepaint, Q&& paint) {
  using T = std::decay_t<std::invoke_result_t<P, Bounds, Window&, App&>>;
  return Canvas<T>(std::forward<P>(prepaint), std::forward<Q>(paint));
}

}  // namespace fw
