#pragma once
// Elements: the tree a view renders every frame. An element goes through three
// phases, each once per frame and in this order over the whole tree:
//  1. request_layout: adds its layout node (and its children's) to the
//     window's layout engine;
//  2. prepaint: with its final bounds, registers hit-test areas, scroll and
//     focus information; custom elements may build, lay out and prepaint
//     child trees here;
//  3. paint: draws, and registers the frame's event listeners.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "framework/layout.h"
#include "framework/style.h"

namespace fw {

class Window;
class App;

// An element id: a name, or a name and an index (rows, tabs ...). Ids are
// scoped by the ids of the enclosing elements, so the same name in two rows is
// two ids.
struct ElementId {
  std::string name;  // owned: ids may be built from temporary strings
  std::optional<std::uint64_t> index;
  ElementId() = default;
  ElementId(const char* n) : name(n) {}
  ElementId(std::string_view n) : name(n) {}
  ElementId(std::string n) : name(std::move(n)) {}
  ElementId(std::string_view n, std::uint64_t i) : name(n), index(i) {}
  ElementId(const char* n, std::uint64_t i) : name(n), index(i) {}
  ElementId(std::uint64_t i) : index(i) {}
};

// The id of an element within its window: the hash of the id path.
using GlobalElementId = std::uint64_t;
GlobalElementId combine_element_id(GlobalElementId parent, const ElementId& id);

class Element {
 public:
  virtual ~Element() = default;
  virtual LayoutId request_layout(Window& window, App& app) = 0;
  // `bounds` are the element's absolute border box in window pixels.
  virtual void prepaint(Bounds bounds, Window& window, App& app) {
    (void)bounds, (void)window, (void)app;
  }
  virtual void paint(Bounds bounds, Window& window, App& app) {
    (void)bounds, (void)window, (void)app;
  }
  // Whether this frame's paint fills every pixel of `bounds` (its own) with
  // opaque colour, so that what its parent would paint beneath can be left
  // out. Asked after prepaint, before paint; false unless the element knows.
  virtual bool paints_opaque(Bounds bounds, const Window& window) const {
    (void)bounds, (void)window;
    return false;
  }
};

// An owned element of any kind. Phases go through the window (which records
// the layout id and the bounds).
class AnyElement {
 public:
  AnyElement() = default;
  template <class E>
    requires std::derived_from<E, Element>
  AnyElement(E e) : ptr_(std::make_unique<E>(std::move(e))) {}
  explicit AnyElement(std::unique_ptr<Element> e) : ptr_(std::move(e)) {}
  // Builders (div(), text styles ...) convert implicitly.
  template <class T>
    requires(!std::derived_from<std::decay_t<T>, Element> && !std::is_same_v<std::decay_t<T>, AnyElement> &&
             !std::is_lvalue_reference_v<T> && requires(T&& t) { std::move(t).into_element(); })
  AnyElement(T&& t) : AnyElement(std::move(t).into_element()) {}
  AnyElement(AnyElement&&) noexcept = default;
  AnyElement& operator=(AnyElement&&) noexcept = default;

  explicit operator bool() const { return ptr_ != nullptr; }
  Element* get() const { return ptr_.get(); }

  // Phase entry points.
  LayoutId request_layout(Window& window, App& app);
  void prepaint(Window& window, App& app, Point parent_origin);
  void paint(Window& window, App& app);
  // Lays this element out as a root in the given space (nothing: content size)
  // and returns its size; for custom elements and lists during prepaint.
  Size layout_as_root(Window& window, App& app, std::optional<float> width, std::optional<float> height);
  // Prepaint at an absolute origin after layout_as_root.
  void prepaint_at(Window& window, App& app, Point origin);
  // Prepaint with bounds already known (wrappers that share their child's layout node).
  void prepaint_bounds(Window& window, App& app, Bounds bounds);
  // Whether this frame's paint fills all of `area` (window pixels) with
  // opaque colour (after prepaint).
  bool covers_opaque(Bounds area, const Window& window) const;
  LayoutId layout_id() const { return layout_id_; }
  Bounds bounds() const { return bounds_; }

 private:
  std::unique_ptr<Element> ptr_;
  LayoutId layout_id_ = 0;
  Bounds bounds_;
};

// The empty element: no size, draws nothing.
struct Empty final : Element {
  LayoutId request_layout(Window& window, App& app) override;
};
inline AnyElement empty() { return AnyElement(Empty{}); }

// Defined in element_text.cpp (declared here for into_any of strings).
AnyElement make_text_element(std::string text);

// Anything with `into_element() &&` converts into an element.
template <class T>
concept IntoElement = requires(T t) {
  { std::move(t).into_element() } -> std::convertible_to<AnyElement>;
};

template <class T>
AnyElement into_any(T&& t) {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, AnyElement>) {
    return std::forward<T>(t);
  } else if constexpr (std::is_convertible_v<D, std::string_view>) {
    return make_text_element(std::string(std::string_view(t)));
  } else if constexpr (IntoElement<D>) {
    return std::move(t).into_element();
  } else {
    return AnyElement(std::forward<T>(t));
  }
}

}  // namespace fw
