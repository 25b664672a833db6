#pragma once
// The shared texts for moments, dates, file counts and large numbers, so that
// every view words them the same way. Every word comes from the message
// catalogue; these functions only choose the message and its arguments.
// Times are whole seconds since the Unix epoch and are shown in UTC.

#include <cstdint>
#include <string>
#include <string_view>

namespace ui {

// A short age: "just now", "5m", "3h ago" ...; the calendar date of `then`
// when it lies a year or more in the past or over a minute in the future.
std::string relative_time(std::int64_t now, std::int64_t then, bool with_ago);
// Equal for two times exactly when relative_time shows them as the same text
// (with the same `with_ago`), without making the text.
std::uint64_t relative_time_key(std::int64_t now, std::int64_t then);

// The UTC calendar date of `seconds` ("5 Mar 2024"), with the time of day
// ("5 Mar 2024, 14:03 UTC") when asked.
std::string format_date(std::int64_t seconds, bool with_time);

// The "date" message for a day, a month (1 to 12) and a year shown as given.
std::string date_label(std::int64_t day, std::int64_t month, std::string_view year);

// A date as git prints it ("2024-03-05 14:03:22 +0200") reworded as
// "5 Mar 2024, 14:03 +02:00"; any other text comes back unchanged.
std::string format_git_date(std::string_view text);

// "1 file", "3 files".
std::string file_count_label(std::uint64_t count);

// The decimal digits with a comma before every group of three counted from
// the right: 12,345. Callers never pass 0.
std::string format_thousands(std::uint64_t value);

// A count short enough for a small badge: exact below 10,000 ("1234"), then
// whole thousands ("12k", "999k") and millions ("1.2M", "12M"), never
// rounded up.
std::string short_count(std::uint64_t count);

}  // namespace ui
