// The duration parser (--timeout): a value it takes is the number times its
// unit, counted here in 128 bits, and the seconds it gives read back the same;
// every refusal is the duration error.

#include <fmt/format.h>

#include <limits>

#include "base/utf8.h"
#include "cli/output.h"
#include "support.h"
#include "targets.h"

namespace fuzz {

namespace {

// The value of "digits[unit]" with (Unicode) white space around, or none.
std::optional<unsigned __int128> expected_seconds(std::string_view t) {
  t = utf8::trim(t);
  unsigned __int128 scale = 1;
  if (t.ends_with('s')) t.remove_suffix(1);
  else if (t.ends_with('m')) scale = 60, t.remove_suffix(1);
  else if (t.ends_with('h')) scale = 3600, t.remove_suffix(1);
  if (t.empty()) return std::nullopt;
  unsigned __int128 v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > std::numeric_limits<std::uint64_t>::max()) return v * scale;  // too large either way
  }
  return v * scale;
}

}  // namespace

int duration(const std::uint8_t* data, std::size_t size) {
  const std::string_view t = text(data, size);
  const auto got = cli::parse_timeout(t);
  const auto want = expected_seconds(t);
  const bool fits = want && *want <= std::numeric_limits<std::uint64_t>::max();
  check(got.has_value() == fits, "a duration is taken exactly when it is digits and a unit within 64 bits");
  if (got && fits) {
    check(*got == static_cast<std::uint64_t>(*want), "a duration is its number times its unit");
    const auto again = cli::parse_timeout(fmt::format("{}s", *got));
    check(again && *again == *got, "the seconds read back the same");
  }
  if (!got) {
    check(got.error().message().starts_with("expected a duration like 30s, 9m or 1h, not "),
          "a refusal is the duration error");
  }
  return 0;
}

}  // namespace fuzz
