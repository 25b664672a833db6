#include "diff_view/element/geometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace diff_view::element {
namespace {

TEST(ElementGeometry, GuttersAndColumns) {
  // Five digits and 8 px cells in an element 1000 px wide at x 50.
  const fw::Bounds b{{50, 10}, {1000, 600}};
  const Grid u = grid(b, false, 5, 8);
  EXPECT_EQ(u.content_width, 988);
  EXPECT_EQ(u.gutter, 15 * 8 + 8);
  EXPECT_EQ(u.text_x, 50 + 128);
  EXPECT_EQ(u.text_column_width, 988 - 128);
  const Grid s = grid(b, true, 5, 8);
  EXPECT_EQ(s.gutter, 8 * 8 + 6);
  EXPECT_EQ(s.divider_x, 50 + 494);
  EXPECT_EQ(s.text_column_width, 494 - 70);
  EXPECT_EQ(s.text_x, 50 + 70);
  // An odd content width: the divider on a whole pixel.
  EXPECT_EQ(grid({{0, 0}, {1001, 10}}, true, 3, 8).divider_x, 494);
}

TEST(ElementGeometry, RowsOfAViewport) {
  const std::vector<double> tops = {0, 40, 60, 80, 118, 138};  // five rows
  EXPECT_EQ(rows_end(tops, 1, 80), 3u);    // rows 1 and 2; row 3 starts at the bottom
  EXPECT_EQ(rows_end(tops, 1, 80.5), 4u);
  EXPECT_EQ(rows_end(tops, 0, 1e9), 5u);
  EXPECT_EQ(rows_end(std::vector<double>{0}, 0, 10), 0u);
  // Tall tables keep their precision in doubles: rows of 20 px past 2^24 px.
  std::vector<double> tall(1'000'001);
  for (std::size_t i = 0; i < tall.size(); ++i) tall[i] = double(i) * 20;
  EXPECT_EQ(rows_end(tall, 900'000, 18'000'000.0 + 20.0), 900'001u);
  EXPECT_EQ(rows_end(tall, 900'000, 18'000'000.0 + 21.0), 900'002u);
}

TEST(ElementGeometry, DragAutoScrollSteps) {
  for (auto [excess, step] : {std::pair{1.0, 2.0}, {-1.0, -2.0}, {10.0, 5.0}, {300.0, 80.0}, {-300.0, -80.0}, {0.0, 0.0}})
    EXPECT_EQ(auto_scroll_step(excess), step) << excess;
}

TEST(ElementGeometry, HorizontalLimit) {
  EXPECT_EQ(horizontal_limit(1000, 8, 600), 432);
  EXPECT_EQ(horizontal_limit(100, 8, 600), 0);
  EXPECT_EQ(horizontal_limit(0, 8, 10), 22);  // no model: four cells against the column
}

TEST(ElementGeometry, CommentCardPlaces) {
  const fw::Bounds b{{0, 0}, {1012, 600}};  // content 1000
  const Grid u = grid(b, false, 3, 8);
  // Unified: c = 2d + 4 = 10 cells.
  CardPlace p = comment_card_place(u, 0, true, false, 3, 8);
  EXPECT_EQ(p.x, 92);
  EXPECT_EQ(p.width, 1000 - (80 + 24));
  const Grid s = grid(b, true, 3, 8);
  // Split, old side: right-aligned in the left column with 12 px to spare.
  p = comment_card_place(s, 0, true, true, 3, 8);
  EXPECT_EQ(p.width, 500 - (48 + 12));
  EXPECT_EQ(p.x + p.width, 500 - 12);
  // New side: in the right column.
  p = comment_card_place(s, 0, true, false, 3, 8);
  EXPECT_EQ(p.x + p.width, 1000 - 12);
  // An orphaned comment spans from d + 3 cells + 12 px to 12 px before the end.
  p = comment_card_place(s, 0, false, false, 3, 8);
  EXPECT_EQ(p.x, 60);
  EXPECT_EQ(p.x + p.width, 1000 - 12);
  // A narrow column: measured at 200 px, x where the narrow width put it.
  const Grid narrow = grid({{0, 0}, {312, 600}}, true, 3, 8);
  p = comment_card_place(narrow, 0, true, true, 3, 8);
  EXPECT_EQ(p.width, 200);
  EXPECT_EQ(p.x, 0 + 3 * 8 + 3 * 8);
}

TEST(ElementGeometry, StickyHeaderIsPushedUpByTheNextFile) {
  EXPECT_EQ(sticky_header_offset(std::nullopt, 500), 0);
  EXPECT_EQ(sticky_header_offset(600.0, 500), 0);
  EXPECT_EQ(sticky_header_offset(530.0, 500), -8);
  EXPECT_EQ(sticky_header_offset(500.0, 500), -38);
}

TEST(ElementGeometry, ExpandButtons) {
  struct Case {
    bool trailing, previous;
    std::uint32_t first;
    std::optional<std::uint32_t> end;
    std::vector<std::pair<int, std::string>> buttons;
  };
  const std::vector<Case> cases = {
      {false, true, 10, 30, {{3, "Show all 20 hidden lines"}}},
      {false, true, 10, 11, {{3, "Show the hidden line"}}},
      {false, true, 10, 31,
       {{1, "Show 20 lines below the previous hunk \u00B7 shift-click for all 21"},
        {0, "Show 20 lines above the next hunk \u00B7 shift-click for all 21"}}},
      {true, true, 50, std::nullopt, {{1, "Show 20 more lines \u00B7 shift-click for the rest of the file"}}},
      {true, true, 50, 60, {{3, "Show all 10 hidden lines"}}},
      {false, false, 0, 40, {{0, "Show 20 more lines \u00B7 shift-click for all 40"}}},
  };
  for (const Case& c : cases) {
    const auto buttons = expand_buttons(c.trailing, c.previous, c.first, c.end);
    ASSERT_EQ(buttons.size(), c.buttons.size()) << c.first;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      EXPECT_EQ(buttons[i].mode, c.buttons[i].first);
      EXPECT_EQ(buttons[i].label, c.buttons[i].second);
    }
  }
  EXPECT_STREQ(expand_buttons(false, false, 0, 5)[0].icon, "icons/unfold.svg");
}

}  // namespace
}  // namespace diff_view::element
