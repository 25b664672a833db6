/*
 * Turns timestamps, git date strings and counts into short translated texts. Relative times first
 * pass through relative_parts, which picks a unit and a count; relative_time words that result and
 * relative_time_key packs it into a number, so both switch at the same moments. Dates from either
 * source meet in date_label, while the calendar arithmetic above it works on plain integers in
 * UTC. Nothing here keeps state or reads the clock: callers pass the current time in.
 */
#include "ui/texts.h"

#include <fmt/format.h>

#include <limits>
#include <vector>

#include "base/utf8.h"
#include "i18n/i18n.h"

namespace ui {

namespace {

// now - then without wrapping: a corrupt or far-future timestamp gives the
// largest difference of its sign instead of a wrapped one.
std::int64_t saturating_difference(std::int64_t now, std::int64_t then) {
  std::int64_t d = 0;
  if (__builtin_sub_overflow(now, then, &d))
    return then < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return d;
}

// Floor division towards minus infinity.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // Division truncates towards zero, so a remainder with differing signs means the quotient is one
  // too high: -1 / 86'400 gives 0, corrected to -1, the day before 1970.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

struct CivilDate {
  std::int64_t year;
  std::int64_t month;  // 1..12
  std::int64_t day;    // 1..31
};

// Days since 1970-01-01 to a date of the proleptic Gregorian calendar.
CivilDate civil_from_days(std::int64_t z) {
  // Counts from 1 March of year 0, so that a leap day falls at the end of a counted year. Day 0
  // becomes 719468: era 4, doe 135080, yoe 369, doy 306, mp 10, hence day 1, month 1, and year 369
  // + 1600 + 1 = 1970.
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;                               // 0..146096
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // 0..399
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);        // 0..365
  const std::int64_t mp = (5 * doy + 2) / 153;                             // 0..11
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a year that began in March, so they belong to the next calendar
  // year.
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// An optional sign and one or more decimal digits, as a signed 64-bit number.
bool parse_signed(std::string_view s, std::int64_t& out) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  // Accumulate negatively so that the smallest value parses too.
  std::int64_t v = 0;
  for (char c : s) {
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_sub_overflow(v, c - '0', &v)) return false;
  }
  if (!negative) {
    // The smallest value has no positive counterpart, so negating it would overflow;
    // 9223372036854775808 without a minus sign is refused here.
    if (v == std::numeric_limits<std::int64_t>::min()) return false;
    v = -v;
  }
  out = v;
  return true;
}

// Whether cutting `s` before byte i would split a UTF-8 character. False at the end of the text,
// where a cut is harmless.
bool is_continuation(std::string_view s, std::size_t i) {
  return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
}

// What a relative time says: a date (count: its day), "just now", or a count
// of a unit.
struct RelativeParts {
  enum Unit : std::uint8_t { Date, JustNow, Minutes, Hours, Days, Months } unit;
  std::int64_t count;
};

RelativeParts relative_parts(std::int64_t now, std::int64_t then) {
  const std::int64_t d = saturating_difference(now, then);
  // Up to 60 s in the future still counts as "just now", which absorbs small clock differences;
  // anything later shows as a date, as does an age of 365 days or more.
  if (d >= 31'536'000 || d < -60) return {RelativeParts::Date, floor_div(then, 86'400)};
  if (d < 60) return {RelativeParts::JustNow, 0};
  if (d < 3'600) return {RelativeParts::Minutes, d / 60};
  if (d < 86'400) return {RelativeParts::Hours, d / 3'600};
  if (d < 2'592'000) return {RelativeParts::Days, d / 86'400};
  // A month is 30 days here, so the count runs from 1 to 12: 364 days / 30 gives 12.
  return {RelativeParts::Months, d / 2'592'000};
}

}  // namespace

std::string relative_time(std::int64_t now, std::int64_t then, bool with_ago) {
  const RelativeParts p = relative_parts(now, then);
  const char* unit = nullptr;
  switch (p.unit) {
    case RelativeParts::Date: return format_date(then, false);
    case RelativeParts::JustNow: return i18n::t("time-just-now");
    case RelativeParts::Minutes: unit = "minutes"; break;
    case RelativeParts::Hours: unit = "hours"; break;
    case RelativeParts::Days: unit = "days"; break;
    case RelativeParts::Months: unit = "months"; break;
  }
  return i18n::t(with_ago ? "time-ago" : "time-span", {{"count", static_cast<long long>(p.count)}, {"unit", unit}});
}

// Equal keys mean equal relative_time text for the same language and `with_ago`, so a caller can
// compare keys without building the text. Day counts stay far below 2^56 in magnitude, so a date
// never shares a key with another unit, even when a negative count fills the top byte.
std::uint64_t relative_time_key(std::int64_t now, std::int64_t then) {
  const RelativeParts p = relative_parts(now, then);
  return (std::uint64_t{p.unit} << 56) ^ static_cast<std::uint64_t>(p.count);
}

std::string format_date(std::int64_t seconds, bool with_time) {
  const std::int64_t days = floor_div(seconds, 86'400);
  std::int64_t secs = seconds % 86'400;  // 0..86399, also before 1970
  // The remainder takes the sign of `seconds`: -1 leaves -1, raised to 86'399, which is 23:59 on
  // the day -1 that floor_div gave.
  if (secs < 0) secs += 86'400;
  const CivilDate date = civil_from_days(days);
  std::string text = date_label(date.day, date.month, fmt::format("{}", date.year));
  if (!with_time) return text;
  std::string time = fmt::format("{:02}:{:02} UTC", secs / 3'600, secs % 3'600 / 60);
  return i18n::t("date-time", {{"date", text}, {"time", time}});
}

// The year comes as text so that format_git_date can pass on its piece exactly as written.
std::string date_label(std::int64_t day, std::int64_t month, std::string_view year) {
  return i18n::t("date", {{"day", static_cast<long long>(day)},
                          {"month", static_cast<long long>(month)},
                          {"year", std::string(year)}});
}

// Reorders "2024-05-06 07:08:09 +0200" into the translated date with the time "07:08 +02:00",
// keeping the zone of the input. A text of another shape comes back unchanged.
std::string format_git_date(std::string_view text) {
  const std::vector<std::string_view> pieces = utf8::split_white_space(text);
  if (pieces.size() != 3) return std::string(text);
  const std::string_view date = pieces[0], time = pieces[1], zone = pieces[2];

  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t dash = date.find('-', start);
    parts.push_back(date.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (parts.size() < 3) return std::string(text);
  std::int64_t month = 0, day = 0;
  if (!parse_signed(parts[1], month) || !parse_signed(parts[2], day)) return std::string(text);
  if (month < 1 || month > 12) return std::string(text);
  // The sizes are in bytes and the pieces may hold any characters, so both cuts below are checked
  // to fall between characters.
  if (zone.size() != 5 || is_continuation(zone, 3)) return std::string(text);
  if (time.size() < 5 || is_continuation(time, 5)) return std::string(text);

  std::string date_text = date_label(day, month, parts[0]);
  std::string time_text = fmt::format("{} {}:{}", time.substr(0, 5), zone.substr(0, 3), zone.substr(3));
  return i18n::t("date-time", {{"date", date_text}, {"time", time_text}});
}

std::string file_count_label(std::uint64_t count) {
  return i18n::t("file-count", {{"count", static_cast<unsigned long long>(count)}});
}

std::string format_thousands(std::uint64_t value) {
  const std::string digits = fmt::format("{}", value);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes wherever a multiple of three digits remains: in 1234567 before the 2 (six left)
    // and the 5 (three left), giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

// Rounds down, so a count is never overstated: 12'999 shows 12 thousand and 999'999 shows 999.
std::string short_count(std::uint64_t count) {
  if (count < 10'000) return fmt::format("{}", count);
  if (count < 1'000'000) return i18n::t("count-thousands", {{"count", fmt::format("{}", count / 1'000)}});
  const std::uint64_t tenths = count / 100'000;
  // One decimal appears only below ten million and only when it isn't zero: 1'250'000 has 12
  // tenths and gives 1.2, while 1'050'000 has 10 and gives 1.
  const std::string millions = count < 10'000'000 && tenths % 10 != 0 ? fmt::format("{}.{}", tenths / 10, tenths % 10)
                                                                       : fmt::format("{}", count / 1'000'000);
  return i18n::t("count-millions", {{"count", millions}});
}

}  // namespace ui
