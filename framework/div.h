#pragma once
// `div`: the box element. Style (element_style.h), children, and interactivity:
// ids with per-element state, hover and group-hover styles, mouse listeners in
// either phase, clicks, focus, key contexts, actions, scrolling, tooltips, drag
// and drop and caption areas.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "framework/element.h"
#include "framework/element_style.h"
#include "framework/window.h"

namespace fw {

// The scroll position of a scroll container, shared between the view that
// owns it and the element that renders it. Offsets are negative or zero when
// the content is scrolled right/down.
class ScrollHandle {
 public:
  ScrollHandle() : s_(std::make_shared<State>()) {}
  Point offset() const { return s_->offset; }
  void set_offset(Point p) const { s_->offset = p; }
  // The largest distance the content can move (non-negative components).
  Size max_offset() const { return s_->max_offset; }
  // The container's bounds in the last frame.
  Bounds bounds() const { return s_->bounds; }
  // Bounds of the container's children in the last frame (unscrolled, absolute).
  const std::vector<Bounds>& child_bounds() const { return s_->children; }
  // Scrolls so that child `index` is fully visible.
  void scroll_to_item(std::size_t index) const;
  bool operator==(const ScrollHandle& o) const { return s_ == o.s_; }

  struct State {
    Point offset;
    Size max_offset;
    Bounds bounds;
    std::vector<Bounds> children;
    std::optional<std::size_t> pending_item;
  };
  State& state() const { return *s_; }

 private:
  std::shared_ptr<State> s_;
};

template <class P>
struct DragMoveEvent {
  MouseMoveEvent event;
  Bounds bounds;  // of the element that registered the listener
  const P& payload;
};

class Div : public Styled<Div> {
 public:
  using MouseDownFn = std::function<void(const MouseDownEvent&, Window&, App&)>;
  using MouseUpFn = std::function<void(const MouseUpEvent&, Window&, App&)>;
  using MouseMoveFn = std::function<void(const MouseMoveEvent&, Window&, App&)>;
  using WheelFn = std::function<void(const ScrollWheelEvent&, Window&, App&)>;
  using ClickFn = std::function<void(const ClickEvent&, Window&, App&)>;
  using KeyFn = std::function<void(const KeyDownEvent&, Window&, App&)>;
  using HoverFn = std::function<void(bool hovered, Window&, App&)>;

  Div() = default;
  Div(Div&&) noexcept = default;
  // Safe when a builder's result goes back into the element it came from:
  // `d = std::move(d).child(x)`.
  Div& operator=(Div&& o) noexcept {
    if (this != &o) {
      static_cast<Styled<Div>&>(*this) = std::move(static_cast<Styled<Div>&>(o));
      children_ = std::move(o.children_);
      id_ = std::move(o.id_);
      ix_ = std::move(o.ix_);
    }
    return *this;
  }

  // --- children ---
  template <class T>
  Div&& child(T&& c) && {
    children_.push_back(into_any(std::forward<T>(c)));
    return std::move(*this);
  }
  template <class T>
  Div&& children(std::vector<T> cs) && {
    for (auto& c : cs) children_.push_back(into_any(std::move(c)));
    return std::move(*this);
  }
  // Applies f(Div&&) -> Div&& when the condition holds.
  template <class F>
  Div&& when(bool condition, F&& f) && {
    if (condition) return std::forward<F>(f)(std::move(*this));
    return std::move(*this);
  }

  // --- identity and state ---
  Div&& id(ElementId id) &&;
  Div&& key_context(std::string_view context) &&;
  Div&& key_context(KeyContext context) &&;
  Div&& track_focus(const FocusHandle& handle) &&;
  Div&& track_scroll(const ScrollHandle& handle) &&;
  Div&& group(std::string name) &&;
  Div&& hover(StyleRefinement r) &&;
  Div&& group_hover(std::string group, StyleRefinement r) &&;
  // The style while the left button is held on this element.
  Div&& active(StyleRefinement r) &&;
  // The style while this element's focus handle is focused.
  Div&& focus_style(StyleRefinement r) &&;
  // Takes the pointer: elements below do not count as hovered here.
  Div&& occlude() &&;
  Div&& window_control_area(WindowControlArea area) &&;

  // --- mouse ---
  Div&& on_mouse_down(MouseButton button, MouseDownFn f) &&;
  Div&& capture_mouse_down(MouseButton button, MouseDownFn f) &&;
  Div&& on_mouse_up(MouseButton button, MouseUpFn f) &&;
  Div&& capture_mouse_up(MouseButton button, MouseUpFn f) &&;
  Div&& on_mouse_move(MouseMoveFn f) &&;
  Div&& on_scroll_wheel(WheelFn f) &&;
  Div&& on_click(ClickFn f) &&;
  // A press of any button outside this element's bounds.
  Div&& on_mouse_down_out(MouseDownFn f) &&;
  // Escape while this element is drawn (a popup's close): the topmost element
  // drawn with one gets the key, whatever holds the focus, and Escape goes no
  // further.
  Div&& on_escape(std::function<void(Window&, App&)> f) &&;
  Div&& tooltip(std::function<AnyView(Window&, App&)> builder) &&;
  // f(true) when the pointer comes onto this element and f(false) when it
  // goes off it (or out of the window); also when a new frame moves the
  // element under a still pointer or away from it.
  Div&& on_hover(HoverFn f) &&;

  // --- keys and actions ---
  template <class A, class F>
  Div&& on_action(F&& f) && {
    return std::move(*this).template add_action<A>(DispatchPhase::Bubble, std::forward<F>(f));
  }
  template <class A, class F>
  Div&& capture_action(F&& f) && {
    return std::move(*this).template add_action<A>(DispatchPhase::Capture, std::forward<F>(f));
  }
  Div&& on_key_down(KeyFn f) &&;
  Div&& capture_key_down(KeyFn f) &&;

  // --- drag and drop ---
  // Starts a drag of `payload` when the left button moves the pointer by more
  // than 2 px after a press here; `ghost` builds the preview under the pointer.
  template <class P>
  Div&& on_drag(P payload, std::function<AnyView(const P&, Point cursor_offset, Window&, App&)> ghost) && {
    auto shared = std::make_shared<P>(std::move(payload));
    ix().drag_start_ = [shared, ghost](Point offset, Window& w, App& app) {
      Window::ActiveDrag d;
      d.type = std::type_index(typeid(P));
      d.payload = shared;
      d.ghost = ghost ? ghost(*shared, offset, w, app) : AnyView();
      d.cursor_offset = offset;
      return d;
    };
    return std::move(*this);
  }
  template <class P>
  Div&& on_drop(std::function<void(const P&, Window&, App&)> f) && {
    ix().drops_.push_back({std::type_index(typeid(P)), [f](const void* p, Window& w, App& app) {
                        f(*static_cast<const P*>(p), w, app);
                      }});
    return std::move(*this);
  }
  template <class P>
  Div&& drag_over(StyleRefinement r) && {
    ix().drag_over_.push_back({std::type_index(typeid(P)), std::move(r)});
    return std::move(*this);
  }
  // Called on every pointer move while a drag of P is active in the window.
  template <class P>
  Div&& on_drag_move(std::function<void(const DragMoveEvent<P>&, Window&, App&)> f) && {
    ix().drag_moves_.push_back({std::type_index(typeid(P)), [f](const MouseMoveEvent& e, Bounds b, const void* p, Window& w,
                                                          App& app) {
                             f(DragMoveEvent<P>{e, b, *static_cast<const P*>(p)}, w, app);
                           }});
    return std::move(*this);
  }

  AnyElement into_element() &&;

  friend struct DivElement;

 private:
  std::vector<AnyElement> children_;
  std::optional<ElementId> id_;
  // Everything beyond style and children, allocated only for divs that use it.
  struct Interactivity {
    std::optional<KeyContext> key_context_;
    FocusHandle focus_;
    std::optional<ScrollHandle> scroll_;
    std::string group_;
    std::optional<StyleRefinement> hover_, active_, focus_style_;
    std::vector<std::pair<std::string, StyleRefinement>> group_hover_;
    bool occlude_ = false;
    std::optional<WindowControlArea> control_area_;
    struct MouseDown {
      MouseButton button;
      DispatchPhase phase;
      MouseDownFn f;
    };
    struct MouseUp {
      MouseButton button;
      DispatchPhase phase;
      MouseUpFn f;
    };
    std::vector<MouseDown> mouse_down_;
    std::vector<MouseUp> mouse_up_;
    std::vector<MouseMoveFn> mouse_move_;
    std::vector<WheelFn> wheel_;
    std::vector<ClickFn> click_;
    std::vector<MouseDownFn> down_out_;
    std::function<void(Window&, App&)> escape_;
    std::shared_ptr<Window::TooltipBuilder> tooltip_;
    std::vector<HoverFn> hover_fns_;
    struct ActionEntry {
      std::type_index type;
      DispatchPhase phase;
      std::function<void(const Action&, Window&, App&)> f;
    };
    std::vector<ActionEntry> actions_;
    std::vector<std::pair<DispatchPhase, KeyFn>> keys_;
    std::function<Window::ActiveDrag(Point, Window&, App&)> drag_start_;
    struct DropEntry {
      std::type_index type;
      std::function<void(const void*, Window&, App&)> f;
    };
    std::vector<DropEntry> drops_;
    std::vector<std::pair<std::type_index, StyleRefinement>> drag_over_;
    struct DragMoveEntry {
      std::type_index type;
      std::function<void(const MouseMoveEvent&, Bounds, const void*, Window&, App&)> f;
    };
    std::vector<DragMoveEntry> drag_moves_;
  };
  std::unique_ptr<Interactivity> ix_;
  template <class A, class F>
  Div&& add_action(DispatchPhase phase, F&& f) && {
    ix().actions_.push_back({std::type_index(typeid(A)), phase,
                             [f = std::forward<F>(f)](const Action& a, Window& w, App& app) mutable {
                               f(static_cast<const A&>(a), w, app);
                             }});
    return std::move(*this);
  }
  Interactivity& ix() {
    if (!ix_) ix_ = std::make_unique<Interactivity>();
    return *ix_;
  }
};

inline Div div() { return Div(); }

}  // namespace fw
