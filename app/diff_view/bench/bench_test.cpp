#include "diff_view/bench/bench.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

namespace diff_view::bench {
namespace {

using namespace std::chrono_literals;

TEST(BenchSwitch, ScrollSpeedFromTheVariable) {
  struct Case {
    const char* value;
    std::optional<float> speed;
  };
  const Case cases[] = {
      {nullptr, std::nullopt}, {"\xff\xfe", std::nullopt}, {"40", 40.0f},  {"2.5", 2.5f},   {"+8", 8.0f},
      {"-3", -3.0f},           {"abc", 1500.0f},           {"", 1500.0f},  {" 40", 1500.0f}, {"40 ", 1500.0f},
      {"4O", 1500.0f},         {"+", 1500.0f},             {"++4", 1500.0f}, {"1e2", 100.0f},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_scroll_speed(c.value), c.speed) << (c.value ? c.value : "(unset)");
}

TEST(BenchSwitch, ScriptedScrollStopsAtTheLimitThenStartsOver) {
  // 10,000 px of rows in a 900 px viewport: the limit is 9,550.
  EXPECT_EQ(scripted_offset(0, 10000, 900, 1500), 1500);
  EXPECT_EQ(scripted_offset(9000, 10000, 900, 1500), 9550);
  EXPECT_EQ(scripted_offset(9550, 10000, 900, 1500), 0);
  EXPECT_EQ(scripted_offset(9600, 10000, 900, 40), 0);
  // Content shorter than half the viewport: always at the top.
  EXPECT_EQ(scripted_offset(0, 300, 900, 40), 0);
  // Past 2^24 px the step still moves by whole pixels.
  EXPECT_EQ(scripted_offset(20000000.0, 40000000.0, 900, 1), 20000001.0);
}

TEST(BenchStats, ElementTimeIsItsPrepaintAndPaintWithoutTheViewsBetween) {
  const Clock::time_point t0{};
  struct Case {
    ElementTimes times;
    double ms;
  };
  const Case cases[] = {
      // 2 ms of prepaint, 40 ms of other views' prepaint and paint, 3 ms of paint.
      {{t0, t0 + 2ms, t0 + 42ms, t0 + 45ms}, 5.0},
      // Paint right after prepaint.
      {{t0, t0 + 1500us, t0 + 1500us, t0 + 3502us}, 3.502},
      // A span whose end lies before its start counts 0.
      {{t0 + 5ms, t0, t0 + 6ms, t0 + 7ms}, 1.0},
      {{t0, t0 + 1ms, t0 + 9ms, t0 + 8ms}, 1.0},
  };
  for (const Case& c : cases) EXPECT_NEAR(element_ms(c.times), c.ms, 1e-9);
}

TEST(BenchStats, SortsSamplesAscendingAtBothSizes) {
  for (std::size_t n : {0u, 1u, 7u, 20u, 21u, 500u}) {
    std::vector<double> v;
    for (std::size_t i = 0; i < n; ++i) v.push_back(double((i * 7919) % 101) / 3.0);
    std::vector<double> expected = v;
    std::sort(expected.begin(), expected.end());
    sort_samples(v);
    EXPECT_EQ(v, expected) << n;
  }
}

TEST(BenchStats, ReportLineFormat) {
  std::vector<double> intervals = {16.0, 17.0, 15.0};
  std::vector<double> element = {1.0, 3.005, 0.5, 2.0};
  EXPECT_EQ(report_line(intervals, element, 45, {3, 1, 1500000}),
            "bench: 4 frames, interval avg 16.00ms p99 17.00ms max 17.00ms | diff element cpu avg 1.63ms p99 "
            "3.00ms max 3.00ms | 45 line rows visible | previews 3 decoded 1 evicted 1.5 MB held\n");
  // Megabytes with one decimal, rounded.
  const std::regex held(R"(previews 0 decoded 0 evicted ([0-9.]+) MB held\n$)");
  for (auto [bytes, text] : {std::pair<std::uint64_t, const char*>{1549999, "1.5"},
                             {1550001, "1.6"},
                             {0, "0.0"},
                             {123456789, "123.5"}}) {
    std::smatch m;
    const std::string line = report_line({1}, {1}, 0, {0, 0, bytes});
    ASSERT_TRUE(std::regex_search(line, m, held)) << line;
    EXPECT_EQ(m[1].str(), text) << bytes;
  }
}

TEST(BenchStats, ReportsOnlyAfterTwoSecondsAndMoreThanTenIntervals) {
  FrameStats stats;
  const Clock::time_point t0{};
  // Ten frames over three seconds: nine intervals, no report.
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(stats.add(1, t0 + i * 300ms, 40, {})) << i;
  // The 11th frame brings the 10th interval: still not more than ten.
  EXPECT_FALSE(stats.add(1, t0 + 3000ms, 40, {}));
  // The 12th brings the 11th interval: reported, with one frame more than intervals.
  const auto line = stats.add(2, t0 + 3300ms, 41, {});
  ASSERT_TRUE(line);
  EXPECT_EQ(line->rfind("bench: 12 frames, interval avg 300.00ms p99 300.00ms max 300.00ms | diff element cpu avg "
                        "1.08ms p99 2.00ms max 2.00ms | 41 line rows visible | previews 0 decoded 0 evicted 0.0 MB "
                        "held\n",
                        0),
            0u)
      << *line;
  EXPECT_EQ(stats.frames(), 0u);
  // Many fast frames within 2 s of the report: nothing; the first paint after
  // the report already has an interval.
  for (int i = 1; i <= 50; ++i) EXPECT_FALSE(stats.add(1, t0 + 3300ms + i * 10ms, 40, {})) << i;
  EXPECT_EQ(stats.frames(), 50u);
  EXPECT_EQ(stats.intervals(), 50u);
  EXPECT_TRUE(stats.add(1, t0 + 5300ms, 40, {}));
}

TEST(BenchStats, P99IsTheSampleAtNTimes99Over100) {
  // 11 samples: index 10, the maximum; 200 samples: index 198. The samples
  // are 1, 2, ... n ms, shuffled.
  for (auto [n, p99] : {std::pair<int, const char*>{11, "11.00"}, {200, "199.00"}}) {
    std::vector<double> samples;
    for (int i = 0; i < n; ++i) samples.push_back(double((i * 37) % n + 1));
    std::smatch m;
    const std::string line = report_line(samples, samples, 0, {});
    ASSERT_TRUE(std::regex_search(line, m, std::regex(R"(interval avg [0-9.]+ms p99 ([0-9.]+)ms max ([0-9.]+)ms)")));
    EXPECT_EQ(m[1].str(), p99) << n;
    EXPECT_EQ(std::stod(m[2].str()), n);
  }
}

TEST(BenchStats, Milliseconds) {
  EXPECT_EQ(millis(1500us), 1.5);
  EXPECT_EQ(millis(-1ms), 0);
}

}  // namespace
}  // namespace diff_view::bench
