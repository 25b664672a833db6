#pragma once
// Virtual lists: only the items in (or near) the viewport are rendered.
// `uniform_list` has items of one height (measured from the first item);
// `list` has items of any height, measured as they are laid out and kept in
// its ListState.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "framework/div.h"
#include "framework/element.h"
#include "framework/element_style.h"

namespace fw {

// --- uniform list ---

class UniformListScrollHandle {
 public:
  UniformListScrollHandle() : s_(std::make_shared<State>()) {}
  // Scrolls just far enough to show the item at the next layout.
  void scroll_to_item(std::size_t index) const {
    s_->pending = index;
    s_->pending_centered = false;
  }
  // Shows the item at the next layout, in the middle of the list when the
  // list has to scroll to reach it.
  void scroll_to_item_centered(std::size_t index) const {
    s_->pending = index;
    s_->pending_centered = true;
  }
  float offset() const { return s_->offset; }  // <= 0
  void set_offset(float y) const { s_->offset = y; }
  float max_offset() const { return s_->max_offset; }
  Bounds bounds() const { return s_->bounds; }
  float item_height() const { return s_->item_height; }
  struct State {
    float offset = 0, max_offset = 0, item_height = 0;
    Bounds bounds;
    std::optional<std::size_t> pending;
    bool pending_centered = false;
  };
  State& state() const { return *s_; }

 private:
  std::shared_ptr<State> s_;
};

class UniformList : public Styled<UniformList> {
 public:
  using RenderFn = std::function<std::vector<AnyElement>(std::size_t begin, std::size_t end, Window&, App&)>;
  UniformList(ElementId id, std::size_t count, RenderFn render) : id_(id), count_(count), render_(std::move(render)) {}
  UniformList&& track_scroll(UniformListScrollHandle h) && {
    handle_ = std::move(h);
    return std::move(*this);
  }
  AnyElement into_element() &&;

 private:
  friend struct UniformListElement;
  ElementId id_;
  std::size_t count_;
  RenderFn render_;
  std::optional<UniformListScrollHandle> handle_;
};

inline UniformList uniform_list(ElementId id, std::size_t count, UniformList::RenderFn render) {
  return UniformList(id, count, std::move(render));
}

// --- variable-height list ---

class ListState {
 public:
  using RenderFn = std::function<AnyElement(std::size_t index, Window&, App&)>;
  // `overdraw`: pixels beyond the viewport that are laid out too.
  ListState(std::size_t count, RenderFn render, float overdraw = 100);

  std::size_t item_count() const { return s_->heights.size(); }
  // New items: forgets every measured height and keeps the scroll top item.
  void reset(std::size_t count) const;
  // Replaces items [begin, end) with `count` new unmeasured ones.
  void splice(std::size_t begin, std::size_t end, std::size_t count) const;
  void set_render(RenderFn render) const { s_->render = std::move(render); }

  struct ScrollTop {
    std::size_t item = 0;
    float offset_in_item = 0;
  };
  ScrollTop logical_scroll_top() const { return s_->top; }
  void scroll_to(ScrollTop top) const;
  // Makes the item fully visible at the next layout.
  void scroll_to_reveal_item(std::size_t index) const { s_->reveal = index; }

  // For scrollbars: the viewport of the last layout (zero before it), the
  // measured heights, the scroll position in pixels (<= 0) and setting it.
  Bounds viewport_bounds() const { return s_->bounds; }
  float total_height() const;
  float max_offset() const { return std::max(0.0f, total_height() - s_->bounds.size.height); }
  float scroll_px() const;  // <= 0
  void set_scroll_px(float y) const;
  const std::vector<std::optional<float>>& item_heights() const { return s_->heights; }

  struct State {
    std::vector<std::optional<float>> heights;
    RenderFn render;
    float overdraw = 100;
    ScrollTop top;
    std::optional<std::size_t> reveal;
    Bounds bounds;
    float estimate() const;
    // The height of the items before `item` (unmeasured ones estimated).
    float top_of(std::size_t item) const;
  };
  State& state() const { return *s_; }

 private:
  std::shared_ptr<State> s_;
};

class List : public Styled<List> {
 public:
  explicit List(ListState state) : state_(std::move(state)) {}
  AnyElement into_element() &&;

 private:
  friend struct ListElement;
  ListState state_;
};

inline List list(ListState state) { return List(std::move(state)); }

}  // namespace fw
