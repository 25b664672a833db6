#include "diff_view/element/scrollbars.h"

#include <gtest/gtest.h>

#include <numeric>

namespace diff_view::element {
namespace {

// Tops of `rows` rows of `height` px each, plus the total.
std::vector<double> even_tops(std::size_t rows, double height) {
  std::vector<double> tops(rows + 1);
  for (std::size_t i = 0; i <= rows; ++i) tops[i] = double(i) * height;
  return tops;
}

const theme::Theme& dark() {
  static const auto themes = theme::build_themes();
  return themes[0];
}
const std::vector<OverviewRun> NO_RUNS;

TEST(OverviewRuns, ChangedRunsAndCommentsLandInTheirLanes) {
  // 1000 rows of 20 px in a 500 px track: 0.025 px per content px.
  const std::vector<double> tops = even_tops(1000, 20);
  const std::vector<OverviewMark> marks = {
      {100, 140, 4},  // added rows 100..139: y 50 .. 69.5
      {140, 142, 5},  // removed: y 70 .. 70.5, raised to 2 px
      {500, 501, 255}, {600, 601, 2}, {700, 701, 3}, {800, 801, 0},
  };
  const std::vector<OverviewRun> runs = overview_runs(500, tops, marks);
  const std::vector<OverviewRun> expected = {
      {50, 70, 0}, {70, 72, 1}, {250, 253, 2}, {400, 403, 2}, {300, 303, 3}, {350, 353, 4},
  };
  // Lane order first, then top to bottom within a lane.
  std::vector<OverviewRun> sorted = expected;
  std::stable_sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.lane < b.lane; });
  EXPECT_EQ(runs, sorted);
}

TEST(OverviewRuns, OneAddedLineInAHugeDiffStillShowsAndNeighboursMerge) {
  // 100,000 px of content in 500 px: one 20 px row would be 0.1 px.
  const std::vector<double> tops = even_tops(5000, 20);
  EXPECT_EQ(overview_runs(500, tops, std::vector<OverviewMark>{{2500, 2501, 4}}),
            (std::vector<OverviewRun>{{250, 252, 0}}));
  // Two added runs on the same pixels make one run.
  EXPECT_EQ(overview_runs(500, tops, std::vector<OverviewMark>{{2500, 2502, 4}, {2502, 2504, 4}}),
            (std::vector<OverviewRun>{{250, 253, 0}}));
  // Never more pixels than the track has, however many marks.
  std::vector<OverviewMark> many;
  for (std::uint32_t r = 0; r < 5000; r += 2) many.push_back({r, r + 1, 5});
  const auto runs = overview_runs(500, tops, many);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], (OverviewRun{0, 500, 1}));
}

TEST(OverviewRuns, MarksAtTheBottomEdgeStayInsideTheTrack) {
  const std::vector<double> tops = even_tops(10, 100);
  const auto runs = overview_runs(100.5, tops, std::vector<OverviewMark>{{10, 11, 3}});
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_LE(runs[0].end, 101u);
  EXPECT_TRUE(overview_runs(0, {}, std::vector<OverviewMark>{{0, 1, 4}}).size() <= 1);
}

TEST(OverviewRuns, KeptWithTheTableForOneHeight) {
  DiffRows rows;
  rows.tops = even_tops(1000, 20);
  rows.overview_marks = {{100, 140, MARK_ADDED}};
  const auto first = cached_overview_runs(rows, 500);
  EXPECT_EQ(cached_overview_runs(rows, 500), first);
  const auto taller = cached_overview_runs(rows, 800);
  EXPECT_NE(taller, first);
  EXPECT_EQ(*taller, (std::vector<OverviewRun>{{80, 112, 0}}));
  // A copy of the table made before the first frame shares nothing stale:
  // a new table starts empty.
  DiffRows fresh;
  EXPECT_EQ(fresh.overview_cache->runs, nullptr);
}

TEST(VerticalScrollbar, ShownOnlyForContentTallerThanHalfTheElement) {
  EXPECT_TRUE(vertical_scrollbar({{0, 0}, {600, 800}}, 0, 1000, NO_RUNS, dark()));
  EXPECT_FALSE(vertical_scrollbar({{0, 0}, {600, 2000}}, 0, 1000, NO_RUNS, dark()));
  // Exactly half: none.
  EXPECT_FALSE(vertical_scrollbar({{0, 0}, {600, 2000}}, 0, 1000.0, NO_RUNS, dark()));
  EXPECT_TRUE(vertical_scrollbar({{0, 0}, {600, 2000}}, 0, 1000.5, NO_RUNS, dark()));
}

TEST(VerticalScrollbar, ThumbGeometry) {
  // H = 10,000, h = 500: ratio 0.05, length 25, factor 0.05.
  auto s = vertical_scrollbar({{10, 40}, {800, 500}}, 2000, 10000, NO_RUNS, dark());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->track, (fw::Bounds{{798, 40}, {12, 500}}));
  EXPECT_FLOAT_EQ(s->thumb.size.height, 25);
  EXPECT_FLOAT_EQ(s->thumb.top(), 140);
  EXPECT_EQ(s->thumb.left(), 798);
  EXPECT_NEAR(s->content_per_thumb_px, 20, 1e-9);
  // H = 100,000, h = 500: the thumb is held at 24 px, factor 476 / 497.5 x 0.005.
  s = vertical_scrollbar({{0, 0}, {800, 500}}, 1000, 100000, NO_RUNS, dark());
  ASSERT_TRUE(s);
  EXPECT_FLOAT_EQ(s->thumb.size.height, 24);
  EXPECT_NEAR(1 / s->content_per_thumb_px, 0.004784, 1e-6);
  // The thumb's bottom reaches the track's bottom at the scroll limit.
  s = vertical_scrollbar({{0, 0}, {800, 500}}, 100000 - 250, 100000, NO_RUNS, dark());
  EXPECT_NEAR(s->thumb.bottom(), 500, 1.5);
}

TEST(VerticalScrollbar, MarkersTakeTheLanesPlaceAndColour) {
  const theme::Theme& t = dark();
  const std::vector<OverviewRun> runs = {{10, 30, 0}, {5, 6, 1}, {40, 43, 2}, {50, 53, 3}, {60, 63, 4}};
  const auto s = vertical_scrollbar({{100, 20}, {600, 500}}, 0, 5000, runs, t);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->markers.size(), 5u);
  const float strip = 100 + 600 - 12;
  EXPECT_EQ(s->markers[0].rect, (fw::Bounds{{strip + 3, 30}, {4, 20}}));
  EXPECT_EQ(s->markers[1].rect, (fw::Bounds{{strip + 7, 25}, {4, 1}}));
  EXPECT_EQ(s->markers[2].rect, (fw::Bounds{{strip + 1, 60}, {10, 3}}));
  const theme::Color expected[] = {t.added_color, t.removed_color, t.accent_color, t.warning_color, t.danger_color};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(s->markers[i].color, expected[i].alpha_times(0.75f)) << i;
}

TEST(HorizontalThumb, LengthAndPlace) {
  HorizontalThumbInput in;
  in.left = 0;
  in.text_x = 100;
  in.content_width = 988;
  in.text_column_width = 888;
  in.bounds = {{0, 0}, {1000, 600}};
  in.limit = 0;
  EXPECT_FALSE(horizontal_thumb(in));
  in.limit = 888;  // twice the visible width: half the track
  in.offset = 444;
  auto thumb = horizontal_thumb(in);
  ASSERT_TRUE(thumb);
  // Track 988 - 100 - 4 = 884; length 884 / 2 = 442; x = 100 + 0.5 x 442.
  EXPECT_FLOAT_EQ(thumb->size.width, 442);
  EXPECT_FLOAT_EQ(thumb->left(), 321);
  EXPECT_FLOAT_EQ(thumb->top(), 594);
  EXPECT_FLOAT_EQ(thumb->size.height, 4);
  // Split: the track ends at the divider; a very long line keeps 24 px.
  in.split = true;
  in.divider_x = 494;
  in.text_x = 60;
  in.limit = 1e7;
  in.offset = 1e7;
  thumb = horizontal_thumb(in);
  EXPECT_FLOAT_EQ(thumb->size.width, 24);
  EXPECT_FLOAT_EQ(thumb->right(), 494 - 4);
}

}  // namespace
}  // namespace diff_view::element
