/*
 * Parses strict semantic versions and puts them in order. Parsing cuts the text from its end:
 * first the build part, then the pre-release, until just the three numbers remain. Comparing takes
 * the parts from the front and stops at the first difference. Identifiers are stored as text, and
 * those made of digits are compared by value only then, so their length has no limit.
 */
#include "updater/semver.h"

#include <algorithm>
#include <charconv>

namespace updater {

namespace {

// An empty text does not count as digits, and the character test does not depend on the locale.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// "0" passes and "01" does not. A number above 18446744073709551615 does not fit 64 bits, so the
// whole version is refused.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// With `numbers_strict` the identifier "01" is refused, while "0a" passes because it is not a
// number.
std::optional<std::vector<std::string>> identifiers(std::string_view s, bool numbers_strict) {
  std::vector<std::string> out;
  while (true) {
    std::size_t dot = s.find('.');
    std::string_view part = s.substr(0, dot);
    if (!identifier_chars(part)) return std::nullopt;
    if (numbers_strict && all_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
    out.emplace_back(part);
    if (dot == std::string_view::npos) break;
    // After a trailing dot the rest is empty, and the next round refuses it: "a." gives "a", then
    // "".
    s.remove_prefix(dot + 1);
  }
  return out;
}

// Compares two all-digit texts by value, whatever their length.
std::strong_ordering compare_digits(std::string_view a, std::string_view b) {
  // Keeps the last digit, so "000" becomes "0". Without leading zeros the longer text is the
  // larger number, and at equal length text order is number order: "9" < "10" < "11".
  auto strip = [](std::string_view s) {
    while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
    return s;
  };
  a = strip(a);
  b = strip(b);
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // A release ranks above any of its pre-releases.
  if (a.empty() || b.empty()) return b.size() <=> a.size();
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool na = all_digits(a[i]), nb = all_digits(b[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    // Two numbers compare by value, so 2 ranks below 11; a number ranks below any identifier with
    // a letter or hyphen.
    if (na && nb) c = compare_digits(a[i], b[i]);
    else if (na != nb) c = na ? std::strong_ordering::less : std::strong_ordering::greater;
    else c = a[i].compare(b[i]) <=> 0;
    if (c != 0) return c;
  }
  // All shared identifiers are equal, so the longer list wins: "alpha" ranks below "alpha.1".
  return a.size() <=> b.size();
}

// Unlike compare_pre there is no special case for an empty list: the final size comparison ranks
// it lowest.
std::strong_ordering compare_build(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool na = all_digits(a[i]), nb = all_digits(b[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (na && nb) {
      c = compare_digits(a[i], b[i]);
      // Equal values with different leading zeros still differ here: "01" ranks above "1". Build
      // lists are therefore equal only when their texts are.
      if (c == 0) c = a[i].size() <=> b[i].size();
    } else if (na != nb) {
      c = na ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      c = a[i].compare(b[i]) <=> 0;
    }
    if (c != 0) return c;
  }
  return a.size() <=> b.size();
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  Version v;
  // The "+" must be cut off before the "-" is looked for, since build identifiers may hold
  // hyphens: "1.0.0+a-b" has no pre-release.
  std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
    text = text.substr(0, plus);
  }
  // Only the first hyphen separates; later ones belong to the identifiers, so "1.0.0-alpha-1.0a"
  // gives "alpha-1" and "0a".
  std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre = std::move(*pre);
    text = text.substr(0, dash);
  }
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = number(text.substr(0, dot));
    if (!n) return std::nullopt;
    *fields[i] = *n;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return v;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (auto c = compare_pre(a.pre, b.pre); c != 0) return c;
  return compare_build(a.build, b.build);
}

}  // namespace updater
