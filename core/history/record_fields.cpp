#include "history/record_fields.h"

#include <array>
#include <charconv>

#include "history/split_parents.h"

namespace history {

std::int64_t parse_author_time(std::string_view field) {
  // `number` keeps a "-" (from_chars reads it), `digits` is what follows the sign.
  std::string_view number = field;
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  std::string_view digits = number;
  if (number.data() == field.data() && !digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty()) return 0;
  for (char c : digits)
    if (c < '0' || c > '9') return 0;
  std::int64_t value = 0;
  const char* last = number.data() + number.size();
  auto [end, ec] = std::from_chars(number.data(), last, value);
  if (ec != std::errc() || end != last) return 0;
  return value;
}

std::optional<CommitRecord> parse_record_fields(std::string_view line) {
  std::array<std::string_view, 7> f;
  std::size_t n = 0;
  std::string_view rest = line;
  while (n < 6) {
    const std::size_t sep = rest.find(kFieldSeparator);
    if (sep == std::string_view::npos) break;
    f[n++] = rest.substr(0, sep);
    rest.remove_prefix(sep + 1);
  }
  if (n < 6) return std::nullopt;
  f[6] = rest;
  CommitRecord r;
  r.id.assign(f[0]);
  r.parents = split_parents(f[1]);
  r.author_name.assign(f[2]);
  r.author_email.assign(f[3]);
  r.author_time = parse_author_time(f[4]);
  r.author_date.assign(f[5]);
  r.subject.assign(f[6]);
  return r;
}

}  // namespace history
