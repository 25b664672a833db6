#pragma once
// Our flexbox subset. Nodes are added for one frame (the element tree is
// rebuilt every frame), laid out once from the root, then read back.
//
// Supported: row/column direction, wrap, row and column gaps, grow, shrink,
// basis, align-items/self/content, justify-content, sizes in px or relative to
// the parent's inner size or auto, min and max, padding and border per side,
// margins per side (negative allowed), relative offsets and absolute
// positioning with insets, and measured leaves (a callback answers the content
// size for known dimensions and the available space).
//
// Differences from the web's flexbox, on purpose: the automatic minimum size of
// a flex item is 0 (give an explicit min size to keep an item from shrinking),
// there are no auto margins, no order, no baseline alignment.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace fw {

struct Point {
  float x = 0, y = 0;
  bool operator==(const Point&) const = default;
  Point operator+(Point o) const { return {x + o.x, y + o.y}; }
  Point operator-(Point o) const { return {x - o.x, y - o.y}; }
};

struct Size {
  float width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

struct Bounds {
  Point origin;
  Size size;
  bool operator==(const Bounds&) const = default;
  float left() const { return origin.x; }
  float top() const { return origin.y; }
  float right() const { return origin.x + size.width; }
  float bottom() const { return origin.y + size.height; }
  bool contains(Point p) const { return p.x >= left() && p.x < right() && p.y >= top() && p.y < bottom(); }
  Bounds intersect(const Bounds& o) const;
  Bounds offset(Point d) const { return {origin + d, size}; }
  bool empty() const { return size.width <= 0 || size.height <= 0; }
};

// A length: auto, pixels, or a fraction of the parent's inner size.
struct Length {
  enum Kind : std::uint8_t { Auto, Px, Relative } kind = Auto;
  float value = 0;
  static Length automatic() { return {}; }
  static Length px(float v) { return {Px, v}; }
  static Length relative(float fraction) { return {Relative, fraction}; }
  static Length full() { return {Relative, 1.0f}; }
  bool is_auto() const { return kind == Auto; }
  // nullopt for auto, or relative against an unknown base.
  std::optional<float> resolve(std::optional<float> base) const {
    if (kind == Px) return value;
    if (kind == Relative && base) return value * *base;
    return std::nullopt;
  }
  bool operator==(const Length&) const = default;
};

template <class T>
struct Edges {
  T top{}, right{}, bottom{}, left{};
  static Edges all(T v) { return {v, v, v, v}; }
  bool operator==(const Edges&) const = default;
};

enum class FlexDirection : std::uint8_t { Row, Column };
enum class FlexWrap : std::uint8_t { NoWrap, Wrap };
// Cross-axis alignment of items (and align-self; Auto takes the parent's).
enum class Align : std::uint8_t { Auto, Start, End, Center, Stretch };
// Main-axis distribution, also used for align-content.
enum class Justify : std::uint8_t { Start, End, Center, SpaceBetween, SpaceAround, SpaceEvenly, Stretch };
enum class Position : std::uint8_t { Relative, Absolute };
enum class Display : std::uint8_t { Flex, None };

struct LayoutStyle {
  Display display = Display::Flex;
  FlexDirection direction = FlexDirection::Row;
  FlexWrap wrap = FlexWrap::NoWrap;
  Align align_items = Align::Stretch;
  Align align_self = Align::Auto;
  Justify align_content = Justify::Stretch;
  Justify justify_content = Justify::Start;
  Size gap;  // width: gap between columns (row direction), height: between rows
  float flex_grow = 0;
  float flex_shrink = 1;
  Length flex_basis;
  Length width, height;
  Length min_width, min_height;
  Length max_width, max_height;
  Edges<float> padding;
  Edges<float> margin;
  Edges<float> border;
  Position position = Position::Relative;
  Edges<Length> inset;  // auto by default
};

using LayoutId = std::uint32_t;

// Answers the content size (without padding and border) of a measured leaf:
// known dimensions (already fixed by the style or the parent) and the
// available space (nullopt: unbounded).
using MeasureFn = std::function<Size(std::optional<float> known_width, std::optional<float> known_height,
                                     std::optional<float> available_width, std::optional<float> available_height)>;

class LayoutEngine {
 public:
  LayoutId add(const LayoutStyle& style, std::vector<LayoutId> children = {});
  LayoutId add_measured(const LayoutStyle& style, MeasureFn measure);
  void set_children(LayoutId id, std::vector<LayoutId> children);
  void clear();
  std::size_t size() const { return nodes_.size(); }

  // Lays out the tree under `root` in the given space (nullopt: size to content).
  void compute(LayoutId root, std::optional<float> available_width, std::optional<float> available_height);
  // The node's border box relative to its parent's border box (for the root,
  // relative to the space's origin, with the root's margin applied).
  Bounds layout(LayoutId id) const { return nodes_[id].result; }
  const LayoutStyle& style(LayoutId id) const { return nodes_[id].style; }
  // Size of the content of a node (its children's margin boxes and its padding),
  // used for scroll extents.
  Size content_size(LayoutId id) const { return nodes_[id].content; }

 private:
  struct CacheEntry {
    std::optional<float> kw, kh, aw, ah;
    Size size;
  };
  struct Node {
    LayoutStyle style;
    std::vector<LayoutId> children;
    MeasureFn measure;
    Bounds result;
    Size content;
    CacheEntry cache[4];
    std::uint8_t cache_len = 0, cache_next = 0;
  };
  struct Item;

  Size compute_node(LayoutId id, std::optional<float> kw, std::optional<float> kh, std::optional<float> aw,
                    std::optional<float> ah, bool perform);
  Size compute_flex(LayoutId id, std::optional<float> kw, std::optional<float> kh, std::optional<float> aw,
                    std::optional<float> ah, bool perform);
  void layout_absolute(LayoutId parent, LayoutId child, Size parent_size);

  std::vector<Node> nodes_;
};

}  // namespace fw
