/*
 * Builds small node trees, runs one layout pass on each and checks the resulting boxes against
 * numbers worked out by hand. Children are added before their parent because the parent's add call
 * takes their ids, and results are read only after compute has run on the root. Ids index the
 * nodes of the engine that returned them, so a test with two engines must not mix them. Expected
 * positions are relative to the parent's border box, so they include the parent's border and
 * padding.
 */
#include "framework/layout.h"

#include <gtest/gtest.h>

#include <cmath>

namespace fw {
namespace {

// Leaves the other fields at their defaults. With flex_shrink at 1 and no minimum, the size along
// the main axis is a starting point that an overfull parent can still reduce.
LayoutStyle sized(float w, float h) {
  LayoutStyle s;
  s.width = Length::px(w);
  s.height = Length::px(h);
  return s;
}

// Uses EXPECT rather than ASSERT, so one wrong coordinate doesn't hide the other three. Failures
// are reported at these shared lines, so the node id in the message is what leads back to the box
// at fault.
void expect_bounds(const LayoutEngine& e, LayoutId id, Bounds b) {
  Bounds got = e.layout(id);
  EXPECT_FLOAT_EQ(got.origin.x, b.origin.x) << "node " << id;
  EXPECT_FLOAT_EQ(got.origin.y, b.origin.y) << "node " << id;
  EXPECT_FLOAT_EQ(got.size.width, b.size.width) << "node " << id;
  EXPECT_FLOAT_EQ(got.size.height, b.size.height) << "node " << id;
}

TEST(Layout, GrowSharesFreeSpaceByFactor) {
  LayoutEngine e;
  LayoutStyle a;
  a.flex_grow = 1;
  LayoutStyle b;
  b.flex_grow = 3;
  b.flex_basis = Length::px(20);
  auto ia = e.add(a), ib = e.add(b);
  auto root = e.add(sized(120, 10), {ia, ib});
  // The root's explicit 120 by 10 wins over the 500 offered here; otherwise the free space would
  // not be 100. Both items have auto height and stretch to 10.
  e.compute(root, 500, 500);
  // Free space 100: a gets 25, b 20 + 75.
  expect_bounds(e, ia, {{0, 0}, {25, 10}});
  expect_bounds(e, ib, {{25, 0}, {95, 10}});
}

TEST(Layout, ShrinkIsWeightedByBasisAndRespectsMin) {
  LayoutEngine e;
  LayoutStyle a = sized(100, 10), b = sized(300, 10), c = sized(100, 10);
  // With c rigid, the shrink weights are 1 * 100 for a and 1 * 300 for b, so a loses 200 * 100 /
  // 400 = 50 and b loses 150.
  c.flex_shrink = 0;
  auto ia = e.add(a), ib = e.add(b), ic = e.add(c);
  auto root = e.add(sized(300, 10), {ia, ib, ic});
  e.compute(root, std::nullopt, std::nullopt);
  // Overflow 200 shared 1:3 between a and b; c is rigid.
  EXPECT_FLOAT_EQ(e.layout(ia).size.width, 50);
  EXPECT_FLOAT_EQ(e.layout(ib).size.width, 150);
  EXPECT_FLOAT_EQ(e.layout(ic).size.width, 100);

  LayoutEngine f;
  LayoutStyle m = sized(100, 10);
  // An even split of the 100 px overflow would leave both items at 50, below this minimum. Once m
  // is held at 90 it has given up only 10, so n must lose the other 90.
  m.min_width = Length::px(90);
  auto im = f.add(m), in = f.add(sized(100, 10));
  auto r2 = f.add(sized(100, 10), {im, in});
  f.compute(r2, std::nullopt, std::nullopt);
  // m is frozen at its min; n takes the rest of the shrink.
  EXPECT_FLOAT_EQ(f.layout(im).size.width, 90);
  EXPECT_FLOAT_EQ(f.layout(in).size.width, 10);
}

TEST(Layout, MaxClampsGrowAndRedistributes) {
  LayoutEngine e;
  LayoutStyle a, b;
  a.flex_grow = 1;
  // An equal split gives 50 each. Capping a at 30 releases 20, which must go to b instead of being
  // left as a gap at the end.
  a.max_width = Length::px(30);
  b.flex_grow = 1;
  auto ia = e.add(a), ib = e.add(b);
  auto root = e.add(sized(100, 10), {ia, ib});
  e.compute(root, std::nullopt, std::nullopt);
  EXPECT_FLOAT_EQ(e.layout(ia).size.width, 30);
  EXPECT_FLOAT_EQ(e.layout(ib).size.width, 70);
  EXPECT_FLOAT_EQ(e.layout(ib).origin.x, 30);
}

TEST(Layout, GapsPaddingBorderAndMargins) {
  LayoutEngine e;
  LayoutStyle c1 = sized(10, 10), c2 = sized(10, 10);
  c2.margin = {.top = 0, .right = 0, .bottom = 0, .left = -4};
  auto i1 = e.add(c1), i2 = e.add(c2);
  LayoutStyle root = sized(100, 50);
  root.gap = {6, 0};
  root.padding = Edges<float>::all(5);
  root.border = {.top = 1, .right = 0, .bottom = 0, .left = 2};
  root.align_items = Align::Start;
  auto r = e.add(root, {i1, i2});
  e.compute(r, std::nullopt, std::nullopt);
  // The content starts after border and padding: x = 2 + 5, y = 1 + 5.
  expect_bounds(e, i1, {{7, 6}, {10, 10}});
  // 7 + 10 + gap 6 - 4 (negative margin)
  expect_bounds(e, i2, {{19, 6}, {10, 10}});
}

TEST(Layout, ColumnStretchAndAlignment) {
  struct Case {
    Align align;
    float x, w;
  };
  for (Case c : {Case{Align::Stretch, 0, 100}, Case{Align::Start, 0, 20}, Case{Align::Center, 40, 20},
                 Case{Align::End, 80, 20}}) {
    LayoutEngine e;
    LayoutStyle child;
    // Only the height is fixed. It overrides the measured 5, while the auto width lets Stretch
    // replace the measured 20; the other alignments keep 20 and place it within 100, for example
    // (100 - 20) / 2 = 40 for Center.
    child.height = Length::px(10);
    auto leaf = e.add_measured(child, [](auto, auto, auto, auto) { return Size{20, 5}; });
    LayoutStyle root = sized(100, 100);
    root.direction = FlexDirection::Column;
    root.align_items = c.align;
    auto r = e.add(root, {leaf});
    e.compute(r, std::nullopt, std::nullopt);
    EXPECT_FLOAT_EQ(e.layout(leaf).origin.x, c.x) << int(c.align);
    EXPECT_FLOAT_EQ(e.layout(leaf).size.width, c.w) << int(c.align);
    EXPECT_FLOAT_EQ(e.layout(leaf).size.height, 10);
  }
}

TEST(Layout, JustifyContent) {
  struct Case {
    Justify j;
    float x0, x1;
  };
  // The two items leave 80 px free. SpaceAround gives each item 40, half on either side: 20, then
  // 20 + 10 + 40 = 70. SpaceEvenly makes three equal gaps of 80 / 3, which is why the comparison
  // below allows a tolerance.
  for (Case c : {Case{Justify::Start, 0, 10}, Case{Justify::End, 80, 90}, Case{Justify::Center, 40, 50},
                 Case{Justify::SpaceBetween, 0, 90}, Case{Justify::SpaceAround, 20, 70},
                 Case{Justify::SpaceEvenly, 26.666666f, 63.333332f}}) {
    LayoutEngine e;
    auto a = e.add(sized(10, 10)), b = e.add(sized(10, 10));
    LayoutStyle root = sized(100, 10);
    root.justify_content = c.j;
    auto r = e.add(root, {a, b});
    e.compute(r, std::nullopt, std::nullopt);
    EXPECT_NEAR(e.layout(a).origin.x, c.x0, 0.01) << int(c.j);
    EXPECT_NEAR(e.layout(b).origin.x, c.x1, 0.01) << int(c.j);
  }
}

TEST(Layout, WrapBreaksLinesWithGaps) {
  LayoutEngine e;
  std::vector<LayoutId> kids;
  for (int i = 0; i < 5; ++i) kids.push_back(e.add(sized(30, 10)));
  LayoutStyle root;
  root.width = Length::px(100);
  root.wrap = FlexWrap::Wrap;
  // Width separates items in a line and height separates the lines, so the second line starts at
  // 10 + 2 = 12.
  root.gap = {5, 2};
  root.align_content = Justify::Start;
  auto r = e.add(root, kids);
  e.compute(r, std::nullopt, std::nullopt);
  // 30+5+30+5+30 = 100 fits; the next line holds two.
  expect_bounds(e, kids[2], {{70, 0}, {30, 10}});
  expect_bounds(e, kids[3], {{0, 12}, {30, 10}});
  expect_bounds(e, kids[4], {{35, 12}, {30, 10}});
  // The auto height is the sum of the lines and the gap between them: 10 + 2 + 10.
  EXPECT_FLOAT_EQ(e.layout(r).size.height, 22);
}

TEST(Layout, AutoSizeFromChildrenAndRelativeSizes) {
  LayoutEngine e;
  auto a = e.add(sized(30, 10)), b = e.add(sized(20, 25));
  LayoutStyle inner;  // auto both ways
  inner.padding = Edges<float>::all(2);
  auto in = e.add(inner, {a, b});
  LayoutStyle half;
  half.width = Length::relative(0.5f);
  half.height = Length::px(4);
  auto h = e.add(half);
  LayoutStyle root = sized(200, 100);
  root.direction = FlexDirection::Column;
  // Stretch would widen the auto-width inner node to 200 and hide its content size.
  root.align_items = Align::Start;
  auto r = e.add(root, {in, h});
  e.compute(r, std::nullopt, std::nullopt);
  // Widths add up and the tallest child sets the height: 30 + 20 + 2 * 2 = 54 and 25 + 2 * 2 = 29.
  expect_bounds(e, in, {{0, 0}, {54, 29}});
  expect_bounds(e, a, {{2, 2}, {30, 10}});
  expect_bounds(e, h, {{0, 29}, {100, 4}});
}

TEST(Layout, MeasuredLeafWrapsToStretchedWidth) {
  // A text-like leaf: 10 px per character, 100 characters, 12 px rows.
  LayoutEngine e;
  std::optional<float> seen_width;
  auto text = e.add_measured(LayoutStyle{}, [&](std::optional<float> kw, std::optional<float>, std::optional<float> aw,
                                                std::optional<float>) {
    float w = kw ? *kw : (aw ? *aw : 1000.0f);
    // Overwritten on each call, so the check after compute sees the width of the last measurement,
    // not of an earlier trial.
    seen_width = w;
    // The floor of one character per row keeps the division below defined for widths under 10.
    float per_row = std::max(1.0f, std::floor(w / 10));
    return Size{std::min(1000.0f, w), std::ceil(100 / per_row) * 12};
  });
  LayoutStyle col;
  col.direction = FlexDirection::Column;
  col.width = Length::px(250);
  auto r = e.add(col, {text});
  e.compute(r, std::nullopt, std::nullopt);
  EXPECT_FLOAT_EQ(*seen_width, 250);
  EXPECT_FLOAT_EQ(e.layout(text).size.width, 250);
  EXPECT_FLOAT_EQ(e.layout(text).size.height, 48);  // 4 rows of 25
  EXPECT_FLOAT_EQ(e.layout(r).size.height, 48);
}

TEST(Layout, AbsoluteChildrenUseInsets) {
  LayoutEngine e;
  LayoutStyle abs;
  abs.position = Position::Absolute;
  abs.inset = {.top = Length::px(0), .right = Length::px(0), .bottom = Length::automatic(), .left = Length::automatic()};
  abs.width = Length::px(8);
  abs.height = Length::full();
  auto bar = e.add(abs);
  LayoutStyle fill;
  fill.position = Position::Absolute;
  fill.inset = Edges<Length>::all(Length::px(10));
  auto f = e.add(fill);
  auto flow = e.add(sized(50, 50));
  LayoutStyle root = sized(200, 100);
  root.border = Edges<float>::all(1);
  auto r = e.add(root, {bar, f, flow});
  e.compute(r, std::nullopt, std::nullopt);
  // Insets and relative sizes resolve against the box inside the border, here 198 by 98. The right
  // inset of 0 puts the bar at 200 - 1 - 8 = 191, and full height gives 98.
  expect_bounds(e, bar, {{191, 1}, {8, 98}});
  // With auto sizes, opposite insets determine the size: 198 - 2 * 10 = 178 and 98 - 2 * 10 = 78.
  expect_bounds(e, f, {{11, 11}, {178, 78}});
  // Absolute children take no room in the flow.
  expect_bounds(e, flow, {{1, 1}, {50, 50}});
}

TEST(Layout, RelativeOffsetAndDisplayNone) {
  LayoutEngine e;
  LayoutStyle moved = sized(10, 10);
  moved.inset.left = Length::px(3);
  moved.inset.top = Length::px(-2);
  auto m = e.add(moved);
  LayoutStyle hidden = sized(40, 40);
  hidden.display = Display::None;
  auto hd = e.add(hidden);
  auto after = e.add(sized(10, 10));
  LayoutStyle root = sized(100, 20);
  root.align_items = Align::Start;
  auto r = e.add(root, {m, hd, after});
  e.compute(r, std::nullopt, std::nullopt);
  expect_bounds(e, m, {{3, -2}, {10, 10}});
  // The offset of the first node shifts only that node, and the hidden one takes no width; if it
  // did, x would be 50.
  expect_bounds(e, after, {{10, 0}, {10, 10}});
}

TEST(Layout, NestedAutoRowShrinksToAvailableAndContentSizeReportsOverflow) {
  LayoutEngine e;
  std::vector<LayoutId> rows;
  for (int i = 0; i < 10; ++i) rows.push_back(e.add(sized(50, 30)));
  LayoutStyle col;
  col.direction = FlexDirection::Column;
  col.height = Length::px(100);
  auto c = e.add(col, rows);
  e.compute(c, 300, 300);
  // Ten rows of 30 overflow the 100 px column by 200, so each gives up 20.
  EXPECT_FLOAT_EQ(e.layout(rows[0]).size.height, 10);  // shrink 1 by default
  LayoutEngine g;
  std::vector<LayoutId> rigid;
  for (int i = 0; i < 10; ++i) {
    LayoutStyle s = sized(50, 30);
    s.flex_shrink = 0;
    rigid.push_back(g.add(s));
  }
  auto c2 = g.add(col, rigid);
  g.compute(c2, 300, 300);
  EXPECT_FLOAT_EQ(g.layout(rigid[9]).origin.y, 270);
  // Rigid rows spill out of the column, and the content size reports their full extent, 10 * 30,
  // rather than the fixed height of 100.
  EXPECT_FLOAT_EQ(g.content_size(c2).height, 300);
  EXPECT_FLOAT_EQ(g.layout(c2).size.width, 50);  // an auto-sized root fits its content
}

}  // namespace
}  // namespace fw
