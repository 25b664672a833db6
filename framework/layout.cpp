/*
 * Computes sizes and positions for a tree of boxes with a flexbox style algorithm. Nodes live in
 * one vector and are named by index; compute starts at the root, and compute_node sizes a leaf
 * itself or passes a parent to compute_flex, which calls compute_node again for the children. The
 * same functions run in two modes: measuring only returns a size and caches it, while performing
 * also writes the results. A node's size is written by its own performing pass, but its origin is
 * set by its parent, relative to that parent. The vector must not grow while a layout runs, since
 * references into it are held.
 */
#include "framework/layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace fw {

// Boxes that don't overlap give a size of zero, not a negative one: spans 0 to 10 and 20 to 30
// give left 20 and width max(0, 10 - 20) = 0.
Bounds Bounds::intersect(const Bounds& o) const {
  float l = std::max(left(), o.left()), t = std::max(top(), o.top());
  float r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
  return {{l, t}, {std::max(0.0f, r - l), std::max(0.0f, b - t)}};
}

namespace {

// Stands for a maximum that is not set, so clamping needs no special case.
constexpr float kInf = std::numeric_limits<float>::infinity();

using Opt = std::optional<float>;

// The lower bound is applied last and wins when the two conflict: clampf(5, 10, 3) is 10.
float clampf(float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); }

// An unknown size stays unknown, and a known one stops at zero when padding or margins are larger
// than it.
Opt minus(Opt a, float b) {
  if (!a) return std::nullopt;
  return std::max(0.0f, *a - b);
}

// Compares cache keys: two unknown sizes are equal, but an unknown size does not equal a known 0.
bool same(Opt a, Opt b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || *a == *b;
}

// Axis helpers: main = width for rows, height for columns.
struct Axes {
  bool row;
  float main(Size s) const { return row ? s.width : s.height; }
  float cross(Size s) const { return row ? s.height : s.width; }
  Size make(float main, float cross) const { return row ? Size{main, cross} : Size{cross, main}; }
  float main_start(const Edges<float>& e) const { return row ? e.left : e.top; }
  float main_end(const Edges<float>& e) const { return row ? e.right : e.bottom; }
  float cross_start(const Edges<float>& e) const { return row ? e.top : e.left; }
  float cross_end(const Edges<float>& e) const { return row ? e.bottom : e.right; }
  float main_sum(const Edges<float>& e) const { return main_start(e) + main_end(e); }
  float cross_sum(const Edges<float>& e) const { return cross_start(e) + cross_end(e); }
  const Length& main_len(const LayoutStyle& s) const { return row ? s.width : s.height; }
  const Length& cross_len(const LayoutStyle& s) const { return row ? s.height : s.width; }
  const Length& main_min(const LayoutStyle& s) const { return row ? s.min_width : s.min_height; }
  const Length& main_max(const LayoutStyle& s) const { return row ? s.max_width : s.max_height; }
  const Length& cross_min(const LayoutStyle& s) const { return row ? s.min_height : s.min_width; }
  const Length& cross_max(const LayoutStyle& s) const { return row ? s.max_height : s.max_width; }
  float main_gap(const LayoutStyle& s) const { return row ? s.gap.width : s.gap.height; }
  float cross_gap(const LayoutStyle& s) const { return row ? s.gap.height : s.gap.width; }
};

// A node's own definite sizes, from the parent (kw/kh) or else its style
// resolved against the available space and clamped, and its min and max.
struct OwnSize {
  Opt w, h;
  float minw, maxw, minh, maxh;
};
// A size given by the parent is taken as it is, because the parent has already applied the limits.
// Only a size from the node's own style is clamped here; w or h stays unset when neither source
// gives one, and the caller then sizes by content.
OwnSize own_size(const LayoutStyle& st, Opt kw, Opt kh, Opt aw, Opt ah) {
  OwnSize o{kw ? kw : st.width.resolve(aw),
            kh ? kh : st.height.resolve(ah),
            st.min_width.resolve(aw).value_or(0),
            st.max_width.resolve(aw).value_or(kInf),
            st.min_height.resolve(ah).value_or(0),
            st.max_height.resolve(ah).value_or(kInf)};
  if (o.w && !kw) o.w = clampf(*o.w, o.minw, o.maxw);
  if (o.h && !kh) o.h = clampf(*o.h, o.minh, o.maxh);
  return o;
}

float hsum(const Edges<float>& e) { return e.left + e.right; }
float vsum(const Edges<float>& e) { return e.top + e.bottom; }

// The justify offsets: leading space and extra space between items.
void distribute(Justify j, float free, std::size_t n, float& lead, float& between) {
  // free is negative when the items overflow. End and Center then give a negative lead, and the
  // item spacing modes add no space between items, so items are not made to overlap further.
  lead = 0;
  between = 0;
  if (n == 0) return;
  switch (j) {
    case Justify::Start:
    case Justify::Stretch:
      break;
    case Justify::End:
      lead = free;
      break;
    case Justify::Center:
      lead = free / 2;
      break;
    case Justify::SpaceBetween:
      // With 30 free and 3 items, SpaceBetween puts 15 between them, SpaceAround 10 with 5 at each
      // end, and SpaceEvenly 7.5 everywhere. A single item stays at the start here.
      if (free > 0 && n > 1) between = free / float(n - 1);
      break;
    case Justify::SpaceAround:
      if (free > 0) {
        between = free / float(n);
        lead = between / 2;
      } else {
        lead = free / 2;
      }
      break;
    case Justify::SpaceEvenly:
      if (free > 0) {
        between = free / float(n + 1);
        lead = between;
      } else {
        lead = free / 2;
      }
      break;
  }
}

}  // namespace

// Working state of one child in the flow during compute_flex. basis is the starting main size, hyp
// is basis within its limits, and target is the size after growing or shrinking. Positions are
// measured from the container's content box.
struct LayoutEngine::Item {
  LayoutId id;
  float margin_main_start, margin_main_end, margin_cross_start, margin_cross_end;
  float basis, hyp, min_main, max_main, target;
  float min_cross, max_cross;
  float cross = 0;
  bool frozen = false;
  bool stretch = false;
  bool cross_auto = false;
  float main_pos = 0, cross_pos = 0;
  float outer_hyp() const { return hyp + margin_main_start + margin_main_end; }
  float outer_target() const { return target + margin_main_start + margin_main_end; }
  float outer_cross() const { return cross + margin_cross_start + margin_cross_end; }
};

// The id is the index in nodes_, so children are normally added before their parent, which needs
// their ids.
LayoutId LayoutEngine::add(const LayoutStyle& style, std::vector<LayoutId> children) {
  Node n;
  n.style = style;
  n.children = std::move(children);
  nodes_.push_back(std::move(n));
  return LayoutId(nodes_.size() - 1);
}

LayoutId LayoutEngine::add_measured(const LayoutStyle& style, MeasureFn measure) {
  Node n;
  n.style = style;
  n.measure = std::move(measure);
  nodes_.push_back(std::move(n));
  return LayoutId(nodes_.size() - 1);
}

void LayoutEngine::set_children(LayoutId id, std::vector<LayoutId> children) { nodes_[id].children = std::move(children); }

// Drops the cached sizes along with the nodes. Numbering starts at 0 again, so ids from before
// must not be used.
void LayoutEngine::clear() { nodes_.clear(); }

void LayoutEngine::compute(LayoutId root, Opt aw, Opt ah) {
  const LayoutStyle& st = nodes_[root].style;
  // The margin lies outside the root's box, so it comes off the space before sizing and returns as
  // the root's origin. A root with no size of its own takes its content's size and does not fill
  // the space.
  Opt iw = minus(aw, hsum(st.margin)), ih = minus(ah, vsum(st.margin));
  Size s = compute_node(root, std::nullopt, std::nullopt, iw, ih, true);
  (void)s;
  nodes_[root].result.origin = {st.margin.left, st.margin.top};
}

// kw and kh are sizes the parent has fixed, aw and ah the space on offer; any of them may be
// unknown. perform chooses between measuring and writing results.
Size LayoutEngine::compute_node(LayoutId id, Opt kw, Opt kh, Opt aw, Opt ah, bool perform) {
  Node& node = nodes_[id];
  const LayoutStyle& st = node.style;
  // A performing call can't stop at the cache, because it has to write the results of the whole
  // subtree.
  if (!perform) {
    for (int i = 0; i < node.cache_len; ++i) {
      const CacheEntry& c = node.cache[i];
      if (same(c.kw, kw) && same(c.kh, kh) && same(c.aw, aw) && same(c.ah, ah)) return c.size;
    }
  }
  Size result;
  float pbw = hsum(st.padding) + hsum(st.border), pbh = vsum(st.padding) + vsum(st.border);
  if (node.children.empty()) {
    auto [w, h, minw, maxw, minh, maxh] = own_size(st, kw, kh, aw, ah);
    Size content;
    // Measuring is skipped when both sizes are known, which holds for the performing pass of a
    // child in the flow. The callback works in content sizes, so padding and border come off each
    // argument and are added back below.
    if (node.measure && (!w || !h)) {
      Opt aiw = w ? minus(w, pbw) : minus(aw ? Opt(std::min(*aw, maxw)) : Opt(), pbw);
      Opt aih = h ? minus(h, pbh) : minus(ah ? Opt(std::min(*ah, maxh)) : Opt(), pbh);
      content = node.measure(minus(w, pbw), minus(h, pbh), aiw, aih);
    }
    // Content 50 with 10 of padding and a maximum of 40 gives 40. The outer max keeps an automatic
    // size from falling below padding and border.
    result.width = w ? *w : std::max(pbw, clampf(content.width + pbw, minw, maxw));
    result.height = h ? *h : std::max(pbh, clampf(content.height + pbh, minh, maxh));
    node.content = result;
  } else {
    result = compute_flex(id, kw, kh, aw, ah, perform);
  }
  if (perform) {
    nodes_[id].result.size = result;
  } else {
    Node& n = nodes_[id];
    CacheEntry& c = n.cache[n.cache_next];
    c = {kw, kh, aw, ah, result};
    // The four entries are used as a ring, so a fifth set of inputs overwrites the oldest.
    n.cache_next = std::uint8_t((n.cache_next + 1) % 4);
    n.cache_len = std::uint8_t(std::min<int>(n.cache_len + 1, 4));
  }
  return result;
}

Size LayoutEngine::compute_flex(LayoutId id, Opt kw, Opt kh, Opt aw, Opt ah, bool perform) {
  // nodes_ is not resized during layout (measure callbacks add no nodes).
  const LayoutStyle& st = nodes_[id].style;
  const Axes ax{st.direction == FlexDirection::Row};
  const Edges<float> pb{st.padding.top + st.border.top, st.padding.right + st.border.right,
                        st.padding.bottom + st.border.bottom, st.padding.left + st.border.left};

  // The container's own definite size.
  auto [w, h, minw, maxw, minh, maxh] = own_size(st, kw, kh, aw, ah);

  Opt main_known = ax.row ? w : h, cross_known = ax.row ? h : w;
  Opt main_avail = ax.row ? aw : ah, cross_avail = ax.row ? ah : aw;
  float main_min = ax.row ? minw : minh, main_max = ax.row ? maxw : maxh;
  float cross_min = ax.row ? minh : minw, cross_max = ax.row ? maxh : maxw;
  float pb_main = ax.main_sum(pb), pb_cross = ax.cross_sum(pb);

  Opt inner_main_known = minus(main_known, pb_main);
  Opt inner_cross_known = minus(cross_known, pb_cross);
  // Without a definite size, the space on offer is cut to the container's maximum first, so
  // children are not measured against room it can't take.
  Opt inner_main_avail = inner_main_known ? inner_main_known
                                          : minus(main_avail ? Opt(std::min(*main_avail, main_max)) : Opt(), pb_main);
  Opt inner_cross_avail = inner_cross_known
                              ? inner_cross_known
                              : minus(cross_avail ? Opt(std::min(*cross_avail, cross_max)) : Opt(), pb_cross);
  // Base for relative sizes of children: the inner size when definite.
  Opt base_w = ax.row ? inner_main_known : inner_cross_known;
  Opt base_h = ax.row ? inner_cross_known : inner_main_known;

  const float main_gap = ax.main_gap(st), cross_gap = ax.cross_gap(st);
  const bool wrap = st.wrap == FlexWrap::Wrap;

  std::vector<Item> items;
  std::vector<LayoutId> absolutes;
  const std::vector<LayoutId>& children = nodes_[id].children;
  items.reserve(children.size());
  for (LayoutId c : children) {
    const LayoutStyle& cs = nodes_[c].style;
    if (cs.display == Display::None) {
      // Clears any result from an earlier layout; a hidden child takes no space and no gap.
      if (perform) nodes_[c].result = {};
      continue;
    }
    if (cs.position == Position::Absolute) {
      // Kept for the end, since insets are resolved against the container's final size.
      absolutes.push_back(c);
      continue;
    }
    Item it{};
    it.id = c;
    it.margin_main_start = ax.main_start(cs.margin);
    it.margin_main_end = ax.main_end(cs.margin);
    it.margin_cross_start = ax.cross_start(cs.margin);
    it.margin_cross_end = ax.cross_end(cs.margin);
    float cpb_main = ax.main_sum(cs.padding) + ax.main_sum(cs.border);
    float cpb_cross = ax.cross_sum(cs.padding) + ax.cross_sum(cs.border);
    // A child can't shrink below its own padding and border, and its maximum is raised to its
    // minimum if lower. Relative limits count only when the container's inner size is known.
    it.min_main = std::max(cpb_main, ax.main_min(cs).resolve(inner_main_known).value_or(0));
    it.max_main = std::max(it.min_main, ax.main_max(cs).resolve(inner_main_known).value_or(kInf));
    it.min_cross = std::max(cpb_cross, ax.cross_min(cs).resolve(inner_cross_known).value_or(0));
    it.max_cross = std::max(it.min_cross, ax.cross_max(cs).resolve(inner_cross_known).value_or(kInf));
    Align a = cs.align_self == Align::Auto ? st.align_items : cs.align_self;
    it.cross_auto = ax.cross_len(cs).is_auto();
    // An explicit cross size turns stretching off.
    it.stretch = a == Align::Stretch && it.cross_auto;

    // The order of choice is flex_basis, then the main axis length, then the measured content
    // size.
    Opt basis = cs.flex_basis.resolve(inner_main_known);
    if (!basis) basis = ax.main_len(cs).resolve(inner_main_known);
    if (!basis) {
      // Content size along the main axis.
      Opt kcross = ax.cross_len(cs).resolve(inner_cross_known);
      if (kcross) kcross = clampf(*kcross, it.min_cross, it.max_cross);
      // The height of wrapped text depends on its width, so a child that will be stretched is
      // measured at its stretched size. In a wrapping container the line's cross size is not known
      // yet.
      if (!kcross && it.stretch && inner_cross_known && !wrap)
        kcross = clampf(*inner_cross_known - it.margin_cross_start - it.margin_cross_end, it.min_cross, it.max_cross);
      Opt am = minus(inner_main_avail, it.margin_main_start + it.margin_main_end);
      Opt ac = kcross ? kcross : minus(inner_cross_avail, it.margin_cross_start + it.margin_cross_end);
      Size s = ax.row ? compute_node(c, std::nullopt, kcross, am, ac, false)
                      : compute_node(c, kcross, std::nullopt, ac, am, false);
      basis = ax.main(s);
    }
    it.basis = *basis;
    it.hyp = clampf(it.basis, it.min_main, it.max_main);
    items.push_back(it);
  }

  // Lines.
  struct Line {
    std::size_t begin, end;
    float cross = 0, cross_pos = 0;
  };
  std::vector<Line> lines;
  // Without a limit on the main axis there is nothing to wrap against, so all items share one
  // line.
  if (!wrap || !inner_main_avail) {
    lines.push_back({0, items.size()});
  } else {
    std::size_t begin = 0;
    float used = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      float add = items[i].outer_hyp() + (i > begin ? main_gap : 0);
      // With 100 available, a gap of 10 and items of 40, two items use 90 and the third would
      // reach 140, so it starts a line. Testing i > begin lets an item wider than the line stand
      // alone, and the small tolerance keeps rounding from breaking an exact fit.
      if (i > begin && used + add > *inner_main_avail + 0.001f) {
        lines.push_back({begin, i});
        begin = i;
        used = items[i].outer_hyp();
      } else {
        used += add;
      }
    }
    lines.push_back({begin, items.size()});
  }

  // The container's inner main size.
  float inner_main;
  if (inner_main_known) {
    inner_main = *inner_main_known;
  } else {
    float longest = 0;
    for (const Line& l : lines) {
      float sum = 0;
      for (std::size_t i = l.begin; i < l.end; ++i) sum += items[i].outer_hyp();
      // A line can be empty when no child is in the flow; the unsigned count minus one would then
      // wrap around.
      if (l.end > l.begin) sum += main_gap * float(l.end - l.begin - 1);
      longest = std::max(longest, sum);
    }
    if (inner_main_avail) longest = std::min(longest, *inner_main_avail);
    // The limits apply to the outer size, so padding and border are added before the clamp and
    // taken off after: 80 of content with 20 of padding and a minimum of 120 gives 100 inside.
    inner_main = clampf(longest + pb_main, main_min, main_max) - pb_main;
    inner_main = std::max(0.0f, inner_main);
  }

  // Resolve flexible lengths per line.
  for (const Line& l : lines) {
    std::size_t n = l.end - l.begin;
    if (n == 0) continue;
    float gaps = main_gap * float(n - 1);
    float sum_hyp = 0;
    for (std::size_t i = l.begin; i < l.end; ++i) sum_hyp += items[i].outer_hyp();
    bool growing = sum_hyp + gaps < inner_main;
    for (std::size_t i = l.begin; i < l.end; ++i) {
      Item& it = items[i];
      const LayoutStyle& cs = nodes_[it.id].style;
      it.target = it.hyp;
      it.frozen = false;
      // Items that can't move in the needed direction start frozen at hyp: those with a zero
      // factor, and those whose limits already pulled them the other way. An exact fit freezes
      // them all.
      if ((growing && (cs.flex_grow == 0 || it.basis > it.hyp)) ||
          (!growing && (cs.flex_shrink == 0 || it.basis < it.hyp)) || sum_hyp + gaps == inner_main)
        it.frozen = true;
    }
    float initial_free = inner_main - gaps;
    for (std::size_t i = l.begin; i < l.end; ++i) {
      const Item& it = items[i];
      initial_free -= it.frozen ? it.outer_target() : it.basis + it.margin_main_start + it.margin_main_end;
    }
    // Each pass shares out the free space, clamps the shares and freezes at least one item, so the
    // rest can divide what is left. The guard bounds the number of passes.
    for (int guard = 0; guard < 64; ++guard) {
      bool any = false;
      float free = inner_main - gaps, sum_factor = 0, sum_scaled = 0;
      for (std::size_t i = l.begin; i < l.end; ++i) {
        const Item& it = items[i];
        const LayoutStyle& cs = nodes_[it.id].style;
        if (it.frozen) {
          free -= it.outer_target();
        } else {
          any = true;
          free -= it.basis + it.margin_main_start + it.margin_main_end;
          sum_factor += growing ? cs.flex_grow : cs.flex_shrink;
          sum_scaled += cs.flex_shrink * it.basis;
        }
      }
      if (!any) break;
      // Factors that add up to less than 1 use only that part of the space: one item with
      // flex_grow 0.5 and 100 free grows by 50.
      if (sum_factor < 1 && sum_factor > 0) {
        float f = initial_free * sum_factor;
        if (std::abs(f) < std::abs(free)) free = f;
      }
      // An unfrozen item's share of the free space, before its min and max.
      auto flexed = [&](const Item& it) {
        const LayoutStyle& cs = nodes_[it.id].style;
        if (growing && sum_factor > 0) return it.basis + free * cs.flex_grow / sum_factor;
        // Shrinking is weighted by basis, so large items give up more: 30 too much over bases of
        // 100 and 50 with equal factors takes 20 and 10.
        if (!growing && sum_scaled > 0) return it.basis + free * (cs.flex_shrink * it.basis) / sum_scaled;
        return it.basis;
      };
      float violation = 0;
      for (std::size_t i = l.begin; i < l.end; ++i) {
        Item& it = items[i];
        if (it.frozen) continue;
        float t = flexed(it);
        float c = clampf(t, it.min_main, it.max_main);
        // Above zero, minimums added more than maximums took away, so the items raised to a
        // minimum are frozen; below zero, those cut by a maximum are. With 100 free for two equal
        // growing items from 0, one limited to 20, the first pass gives 20 and 50 with violation
        // -30, and the next gives the other item 80.
        violation += c - t;
        it.target = c;
      }
      for (std::size_t i = l.begin; i < l.end; ++i) {
        Item& it = items[i];
        if (it.frozen) continue;
        float t = flexed(it);
        if (violation == 0 || (violation > 0 && it.target > t) || (violation < 0 && it.target < t)) it.frozen = true;
      }
    }
  }

  // Cross sizes of items.
  for (Item& it : items) {
    const LayoutStyle& cs = nodes_[it.id].style;
    Opt kc = ax.cross_len(cs).resolve(inner_cross_known);
    if (kc) {
      it.cross = clampf(*kc, it.min_cross, it.max_cross);
    } else if (it.stretch && inner_cross_known && !wrap) {
      it.cross = clampf(*inner_cross_known - it.margin_cross_start - it.margin_cross_end, it.min_cross, it.max_cross);
    } else {
      Opt ac = minus(inner_cross_avail, it.margin_cross_start + it.margin_cross_end);
      // Measured with the main size already settled, since a row item's height can depend on the
      // width it ended up with.
      Size s = ax.row ? compute_node(it.id, it.target, std::nullopt, it.target, ac, false)
                      : compute_node(it.id, std::nullopt, it.target, ac, it.target, false);
      it.cross = clampf(ax.cross(s), it.min_cross, it.max_cross);
    }
  }
  for (Line& l : lines) {
    l.cross = 0;
    for (std::size_t i = l.begin; i < l.end; ++i) l.cross = std::max(l.cross, items[i].outer_cross());
  }
  // A single line fills a definite cross size even when its items are smaller or larger, so
  // alignment works against the container.
  if (!wrap && inner_cross_known && !lines.empty()) lines[0].cross = *inner_cross_known;

  float inner_cross;
  float lines_cross = 0;
  for (const Line& l : lines) lines_cross += l.cross;
  if (!lines.empty()) lines_cross += cross_gap * float(lines.size() - 1);
  if (inner_cross_known) {
    inner_cross = *inner_cross_known;
  } else {
    inner_cross = std::max(0.0f, clampf(lines_cross + pb_cross, cross_min, cross_max) - pb_cross);
    // A minimum cross size can make the container larger than its items; the line follows, so
    // stretched and centered items use that room.
    if (!wrap && !lines.empty()) lines[0].cross = inner_cross;
  }

  // Align content (wrapping containers).
  {
    float free = inner_cross - lines_cross;
    float lead = 0, between = 0;
    if (wrap) {
      if (st.align_content == Justify::Stretch && free > 0 && !lines.empty()) {
        // Lines of 30 and 20 with a gap of 10 in 80 leave 20 free, so they become 40 and 30.
        float add = free / float(lines.size());
        for (Line& l : lines) l.cross += add;
      } else {
        distribute(st.align_content, free, lines.size(), lead, between);
      }
    }
    float pos = lead;
    for (Line& l : lines) {
      l.cross_pos = pos;
      pos += l.cross + cross_gap + between;
    }
  }

  // Stretch, then positions.
  for (const Line& l : lines) {
    for (std::size_t i = l.begin; i < l.end; ++i) {
      Item& it = items[i];
      const LayoutStyle& cs = nodes_[it.id].style;
      Align a = cs.align_self == Align::Auto ? st.align_items : cs.align_self;
      // Has to wait until the line's cross size is final, and still respects the item's own
      // limits.
      if (it.stretch) it.cross = clampf(l.cross - it.margin_cross_start - it.margin_cross_end, it.min_cross, it.max_cross);
      float free = l.cross - it.outer_cross();
      float off = 0;
      if (a == Align::End) off = free;
      else if (a == Align::Center) off = free / 2;
      it.cross_pos = l.cross_pos + off + it.margin_cross_start;
    }
    std::size_t n = l.end - l.begin;
    float used = 0;
    for (std::size_t i = l.begin; i < l.end; ++i) used += items[i].outer_target();
    if (n > 0) used += main_gap * float(n - 1);
    float lead, between;
    distribute(st.justify_content, inner_main - used, n, lead, between);
    float pos = lead;
    for (std::size_t i = l.begin; i < l.end; ++i) {
      Item& it = items[i];
      it.main_pos = pos + it.margin_main_start;
      pos += it.outer_target() + main_gap + between;
    }
  }

  Size size = ax.make(inner_main + pb_main, inner_cross + pb_cross);
  // A known size is returned unchanged even when padding and border alone are larger, as the inner
  // size has stopped at zero.
  if (w) size.width = *w;
  if (h) size.height = *h;

  if (perform) {
    float content_main = 0, content_cross = 0;
    for (Item& it : items) {
      Size s = ax.make(it.target, it.cross);
      // Both sizes are passed as known, so the child keeps what was decided here and lays out its
      // own children within it.
      compute_node(it.id, s.width, s.height, s.width, s.height, true);
      Point p = ax.row ? Point{pb.left + it.main_pos, pb.top + it.cross_pos}
                       : Point{pb.left + it.cross_pos, pb.top + it.main_pos};
      const LayoutStyle& cs = nodes_[it.id].style;
      // Relative offsets.
      Opt l = cs.inset.left.resolve(base_w), r = cs.inset.right.resolve(base_w);
      Opt t = cs.inset.top.resolve(base_h), b = cs.inset.bottom.resolve(base_h);
      // left wins over right, and top over bottom. The shift moves only this child: siblings and
      // the content extent below use the unshifted position.
      if (l) p.x += *l;
      else if (r) p.x -= *r;
      if (t) p.y += *t;
      else if (b) p.y -= *b;
      nodes_[it.id].result.origin = p;
      // Tracks the far edge of the items with their margins, so content can be larger than the
      // container when they overflow. Absolute children don't count.
      content_main = std::max(content_main, it.main_pos + it.target + it.margin_main_end);
      content_cross = std::max(content_cross, it.cross_pos + it.cross + it.margin_cross_end);
    }
    Size content = ax.make(content_main + pb_main, content_cross + pb_cross);
    nodes_[id].content = content;
    for (LayoutId c : absolutes) layout_absolute(id, c, size);
  }
  return size;
}

void LayoutEngine::layout_absolute(LayoutId parent, LayoutId child, Size psize) {
  const LayoutStyle& ps = nodes_[parent].style;
  const LayoutStyle& cs = nodes_[child].style;
  // The containing block is the parent's padding box.
  float cbw = std::max(0.0f, psize.width - hsum(ps.border));
  float cbh = std::max(0.0f, psize.height - vsum(ps.border));
  Opt l = cs.inset.left.resolve(cbw), r = cs.inset.right.resolve(cbw);
  Opt t = cs.inset.top.resolve(cbh), b = cs.inset.bottom.resolve(cbh);
  float mh = hsum(cs.margin), mv = vsum(cs.margin);
  Opt w = cs.width.resolve(cbw), h = cs.height.resolve(cbh);
  // Opposite insets fix a width that is not set: 200 wide with left 10, right 20 and no margins
  // gives 170. A width from the style comes first.
  if (!w && l && r) w = std::max(0.0f, cbw - *l - *r - mh);
  if (!h && t && b) h = std::max(0.0f, cbh - *t - *b - mv);
  float minw = cs.min_width.resolve(cbw).value_or(0), maxw = cs.max_width.resolve(cbw).value_or(kInf);
  float minh = cs.min_height.resolve(cbh).value_or(0), maxh = cs.max_height.resolve(cbh).value_or(kInf);
  if (w) w = clampf(*w, minw, maxw);
  if (h) h = clampf(*h, minh, maxh);
  if (!w || !h) {
    // Measures the missing size in the room left after insets and margins, with an unset inset
    // counting as 0.
    Opt aw = w ? w : Opt(std::max(0.0f, cbw - l.value_or(0) - r.value_or(0) - mh));
    Opt ah = h ? h : Opt(std::max(0.0f, cbh - t.value_or(0) - b.value_or(0) - mv));
    Size s = compute_node(child, w, h, aw, ah, false);
    if (!w) w = s.width;
    if (!h) h = s.height;
  }
  compute_node(child, *w, *h, *w, *h, true);
  Point p;
  // left wins over right. With a border of 1, a containing width of 198, right 8 and width 50, x
  // is 1 + 198 - 8 - 50 = 141. Without either, the child goes to the start of the parent's content
  // box, wherever its siblings are.
  if (l) p.x = ps.border.left + *l + cs.margin.left;
  else if (r) p.x = ps.border.left + cbw - *r - *w - cs.margin.right;
  else p.x = ps.border.left + ps.padding.left + cs.margin.left;
  if (t) p.y = ps.border.top + *t + cs.margin.top;
  else if (b) p.y = ps.border.top + cbh - *b - *h - cs.margin.bottom;
  else p.y = ps.border.top + ps.padding.top + cs.margin.top;
  nodes_[child].result.origin = p;
}

}  // namespace fw
