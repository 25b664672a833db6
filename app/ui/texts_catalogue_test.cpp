// The time, date and number texts as the English catalogue words them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/texts.h"

namespace {

TEST(RelativeTimeText, Steps) {
  // This instant is 14 Nov 2023, 22:13:20 UTC. The dates expected below and in the key test follow
  // from it, so changing it means working them out again.
  constexpr std::int64_t NOW = 1'700'000'000;
  struct Case {
    std::int64_t d;
    const char* span;  // with_ago clear
    const char* ago;   // with_ago set
  };
  // Each d is subtracted from NOW, so a positive one lies in the past and -60 is a minute ahead,
  // the furthest that still reads "just now". The rows sit on both sides of a step: 2'592'000 is
  // 30 days, the length of a month here, so 31'535'999, a second short of 365 days, gives 12 whole
  // months.
  const Case cases[] = {
      {0, "just now", "just now"},
      {59, "just now", "just now"},
      {-60, "just now", "just now"},
      {60, "1m", "1m ago"},
      {3'599, "59m", "59m ago"},
      {3'600, "1h", "1h ago"},
      {86'399, "23h", "23h ago"},
      {86'400, "1d", "1d ago"},
      {2'591'999, "29d", "29d ago"},
      {2'592'000, "1mo", "1mo ago"},
      {31'535'999, "12mo", "12mo ago"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    EXPECT_EQ(ui::relative_time(NOW, NOW - c.d, false), c.span);
    EXPECT_EQ(ui::relative_time(NOW, NOW - c.d, true), c.ago);
  }
  // A year or more back, or over a minute ahead: the date of then.
  EXPECT_EQ(ui::relative_time(NOW, NOW - 31'536'000, true), "14 Nov 2022");
  EXPECT_EQ(ui::relative_time(NOW, NOW + 61, true), "14 Nov 2023");
  // Far-apart instants saturate instead of wrapping into "5m".
  EXPECT_EQ(ui::relative_time(INT64_MIN + 100, INT64_MAX - 200, true), ui::format_date(INT64_MAX - 200, false));
  // The true difference does not fit in 64 bits, and the date itself is that of the smallest time
  // there is.
  EXPECT_EQ(ui::relative_time(INT64_MAX, INT64_MIN, false), "27 Jan -292277022657");
}

// Two times have the same key exactly when they read as the same text, over
// every step and the edges between steps.
TEST(RelativeTimeText, KeysAreEqualExactlyWhenTheTextsAre) {
  constexpr std::int64_t NOW = 1'700'000'000;
  std::vector<std::int64_t> ds;
  // Two seconds on either side of each step, 35 values in all. The last edge lies a day beyond the
  // year, where texts are dates and change only with the UTC day.
  for (std::int64_t edge : {0LL, 60LL, 3'600LL, 86'400LL, 2'592'000LL, 31'536'000LL, 31'536'000LL + 86'400LL})
    for (std::int64_t k = -2; k <= 2; ++k) ds.push_back(edge + k);
  // -86'400 and -86'401 both fall on 15 Nov 2023 and must share a key, while 7'199 and 7'200 read
  // "1h" and "2h" and must not.
  for (std::int64_t d : {-61LL, -86'400LL, -86'401LL, 7'200LL, 7'199LL, 40'000'000LL, 40'086'400LL})
    ds.push_back(d);
  for (std::int64_t a : ds)
    for (std::int64_t b : ds) {
      SCOPED_TRACE(std::to_string(a) + " " + std::to_string(b));
      const bool same_text = ui::relative_time(NOW, NOW - a, true) == ui::relative_time(NOW, NOW - b, true);
      // Comparing the two equalities catches both failures: one key for different texts, and
      // different keys for one text.
      EXPECT_EQ(ui::relative_time_key(NOW, NOW - a) == ui::relative_time_key(NOW, NOW - b), same_text);
    }
}

TEST(FormatDateText, UtcDatesAndTimes) {
  EXPECT_EQ(ui::format_date(0, true), "1 Jan 1970, 00:00 UTC");
  // A negative time must round down to the day before; dividing towards zero would give 1 Jan
  // 1970.
  EXPECT_EQ(ui::format_date(-1, false), "31 Dec 1969");
  EXPECT_EQ(ui::format_date(-1, true), "31 Dec 1969, 23:59 UTC");
  EXPECT_EQ(ui::format_date(1'709'647'402, true), "5 Mar 2024, 14:03 UTC");
  EXPECT_EQ(ui::format_date(951'782'400, false), "29 Feb 2000");  // a leap day of a century
  EXPECT_EQ(ui::format_date(-62'135'596'800, false), "1 Jan 1");
  // Year 0 exists in this calendar and is a leap year: the start of year -1 below lies 731 days
  // before year 1, which is 366 + 365.
  EXPECT_EQ(ui::format_date(-62'135'596'801, false), "31 Dec 0");
  EXPECT_EQ(ui::format_date(-62'198'755'200, false), "1 Jan -1");
  EXPECT_EQ(ui::format_date(253'402'300'799, true), "31 Dec 9999, 23:59 UTC");
}

TEST(DateLabelText, MonthNames) {
  EXPECT_EQ(ui::date_label(14, 3, "2024"), "14 Mar 2024");
  EXPECT_EQ(ui::date_label(1, 1, "1999"), "1 Jan 1999");
  // A month above 12 shows as December instead of reading beyond the names.
  EXPECT_EQ(ui::date_label(1, 13, "1999"), "1 Dec 1999");
  EXPECT_EQ(ui::date_label(9, 9, "0042"), "9 Sep 0042") << "the year shows as given";
  const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int m = 1; m <= 12; ++m) EXPECT_EQ(ui::date_label(2, m, "2020"), std::string("2 ") + months[m - 1] + " 2020");
}

TEST(FormatGitDateText, RewordsGitDatesAndKeepsTheRest) {
  // The clock time stays that of the written offset and is not converted to UTC; the seconds are
  // dropped.
  EXPECT_EQ(ui::format_git_date("2024-03-05 14:03:22 +0200"), "5 Mar 2024, 14:03 +02:00");
  EXPECT_EQ(ui::format_git_date("2024-12-31  23:59:59\t-0530"), "31 Dec 2024, 23:59 -05:30");
  EXPECT_EQ(ui::format_git_date("2024-03-+5 14:03:22 +0200"), "5 Mar 2024, 14:03 +02:00");
  EXPECT_EQ(ui::format_git_date("2024-03-05-x 14:03 +0000"), "5 Mar 2024, 14:03 +00:00");
  // Among the reasons to keep a text: a month outside 1 to 12, a missing or non-numeric field, a
  // one-digit minute, a short or absent offset, and a day too large for an integer.
  for (const char* unchanged : {"2024-13-05 14:03:22 +0200", "2024-03-05 14:03:22 +02", "2024-03 14:03:22 +0200",
                                "2024-03-05 14:03:22", "2024-0x-05 14:03:22 +0200", "2024-03- 14:03:22 +0200",
                                "2024-03-05 14:0 +0200", "2024-00-05 14:03:22 +0200",
                                "2024-03-99999999999999999999 14:03:22 +0200", "yesterday", ""}) {
    EXPECT_EQ(ui::format_git_date(unchanged), unchanged);
  }
}

TEST(FileCountText, OneAndMany) {
  EXPECT_EQ(ui::file_count_label(1), "1 file");
  EXPECT_EQ(ui::file_count_label(2), "2 files");
  // Zero takes the plural.
  EXPECT_EQ(ui::file_count_label(0), "0 files");
}

}  // namespace
