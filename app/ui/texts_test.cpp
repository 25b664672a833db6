#include "ui/texts.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(FormatThousands, GroupsOfThree) {
  struct Case {
    std::uint64_t v;
    const char* text;
  };
  const Case cases[] = {{1, "1"},           {999, "999"},         {1000, "1,000"},
                        {12345, "12,345"},  {100000, "100,000"},  {1000000, "1,000,000"},
                        {std::numeric_limits<std::uint64_t>::max(), "18,446,744,073,709,551,615"}};
  for (const Case& c : cases) EXPECT_EQ(ui::format_thousands(c.v), c.text) << c.v;
}

TEST(ShortCount, ExactWhileSmallThenThousandsAndMillionsNeverRoundedUp) {
  struct Case {
    std::uint64_t v;
    const char* text;
  };
  const Case cases[] = {{0, "0"},          {7, "7"},           {1234, "1234"},       {9999, "9999"},
                        {10000, "10k"},    {12001, "12k"},     {12999, "12k"},       {999999, "999k"},
                        {1000000, "1M"},   {1099999, "1M"},    {1250000, "1.2M"},    {9999999, "9.9M"},
                        {10000000, "10M"}, {123456789, "123M"}, {std::numeric_limits<std::uint64_t>::max(), "18446744073709M"}};
  for (const Case& c : cases) EXPECT_EQ(ui::short_count(c.v), c.text) << c.v;
}

// Far-apart instants neither wrap nor crash: a difference beyond the range
// counts as the largest of its sign, which shows the date of `then`.
TEST(RelativeTime, FarApartInstantsSaturate) {
  constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t now, then;
  };
  // Each of these wraps to a small or reversed difference without saturation.
  const Case cases[] = {{MAX, MIN}, {MIN, MAX}, {MAX, -1}, {0, MIN}, {MIN, 1}, {1'700'000'000, MIN}, {MIN + 100, MAX - 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.now << " " << c.then);
    EXPECT_EQ(ui::relative_time(c.now, c.then, true), ui::format_date(c.then, false));
    EXPECT_EQ(ui::relative_time(c.now, c.then, false), ui::format_date(c.then, false));
  }
}

}  // namespace
