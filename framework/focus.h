#pragma once
// Focus handles: an element that tracks a focus handle can take keyboard
// focus; the window keeps which handle is focused. The focus path is the chain
// of dispatch nodes from the root to the focused element.

#include <cstdint>
#include <memory>

namespace fw {

class Window;

using FocusId = std::uint64_t;

class FocusHandle {
 public:
  // A new, distinct handle.
  static FocusHandle create();
  FocusHandle() = default;
  FocusId id() const { return id_ ? *id_ : 0; }
  explicit operator bool() const { return id_ != nullptr; }
  bool operator==(const FocusHandle& o) const { return id() == o.id(); }

  void focus(Window& window) const;
  bool is_focused(const Window& window) const;
  // True when this handle or an element inside it is focused.
  bool contains_focused(const Window& window) const;

 private:
  std::shared_ptr<const FocusId> id_;
};

}  // namespace fw
