/*
 * Finds the highlight id for a query's capture name by splitting it and each recognised name at
 * the dots and comparing the parts, whose order does not matter.
 */
#include "highlight/names.h"

#include <cstdint>
#include <vector>

namespace highlight {

namespace {

// Empty parts are kept, so the result has at least one part even for an empty name.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

}  // namespace

std::optional<std::uint8_t> highlight_for_capture(std::string_view capture) {
  const std::vector<std::string_view> parts = split_dots(capture);
  std::optional<std::uint8_t> best;
  std::size_t best_len = 0;
  for (std::size_t i = 0; i < HIGHLIGHT_NAMES.size(); ++i) {
    std::size_t len = 0;
    bool matches = true;
    for (std::string_view part : split_dots(HIGHLIGHT_NAMES[i])) {
      ++len;
      bool found = false;
      for (std::string_view p : parts) found = found || p == part;
      if (!found) {
        matches = false;
        break;
      }
    }
    // For "text.title.x", "text.title" fits with two parts and replaces any one-part fit such as
    // "text".
    if (matches && len > best_len) {
      best = static_cast<std::uint8_t>(i);
      best_len = len;
    }
  }
  return best;
}

}  // namespace highlight
