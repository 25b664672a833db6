#pragma once
// Overlays: `deferred` draws its child after the rest of the window (above it),
// in the order of priorities; `anchored` lays its children out at their own
// size with a chosen corner at a point, and moves them to stay inside the
// window. Menus and popovers are `deferred(anchored()...)`.

#include <optional>
#include <utility>
#include <vector>

#include "framework/div.h"
#include "framework/element.h"

namespace fw {

enum class Corner : std::uint8_t { TopLeft, TopRight, BottomLeft, BottomRight };

class Anchored {
 public:
  Anchored&& anchor(Corner c) && {
    corner_ = c;
    return std::move(*this);
  }
  // The anchor point in window pixels; by default the place this element has
  // in the layout.
  Anchored&& position(Point p) && {
    position_ = p;
    return std::move(*this);
  }
  Anchored&& offset(Point p) && {
    offset_ = p;
    return std::move(*this);
  }
  // Keep inside the window (on by default).
  Anchored&& snap_to_window(bool on = true) && {
    snap_ = on;
    return std::move(*this);
  }
  template <class T>
  Anchored&& child(T&& c) && {
    children_.push_back(into_any(std::forward<T>(c)));
    return std::move(*this);
  }
  AnyElement into_element() &&;

 private:
  friend struct AnchoredElement;
  Corner corner_ = Corner::TopLeft;
  std::optional<Point> position_;
  Point offset_;
  bool snap_ = true;
  std::vector<AnyElement> children_;
};

inline Anchored anchored() { return Anchored(); }

// Where an anchored box of `size` goes: the corner at `anchor`, then moved
// inside `window` when `snap` (a box larger than the window sticks to the
// top-left).
Point anchored_origin(Corner corner, Point anchor, Size size, Size window, bool snap);

class Deferred {
 public:
  template <class T>
  explicit Deferred(T&& child) : child_(into_any(std::forward<T>(child))) {}
  Deferred&& priority(int p) && {
    priority_ = p;
    return std::move(*this);
  }
  AnyElement into_element() &&;

 private:
  friend struct DeferredElement;
  AnyElement child_;
  int priority_ = 0;
};

template <class T>
Deferred deferred(T&& child) {
  return Deferred(std::forward<T>(child));
}

}  // namespace fw
