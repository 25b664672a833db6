/*
 * Computes where the diff's columns, comment cards, sticky header and expand buttons go, and how
 * far it can scroll, from plain numbers alone. The functions share no state. The grid comes first,
 * because card placement and the horizontal limit take its widths.
 */
#include "diff_view/element/geometry.h"

#include <algorithm>
#include <cmath>

#include "diff_view/element/scrollbars.h"
#include "i18n/i18n.h"

namespace diff_view::element {

Grid grid(fw::Bounds bounds, bool split, std::uint32_t digits, float cell_width) {
  Grid g;
  g.split = split;
  g.content_width = bounds.size.width - SCROLLBAR_STRIP;
  const float half = std::floor(g.content_width / 2);
  g.divider_x = bounds.left() + half;
  const float d = float(digits);
  if (split) {
    // The split gutter holds one line number, the unified one two: with 3 digits and 7.8 px cells,
    // 52.8 px against 93.8 px.
    g.gutter = (d + 3) * cell_width + 6;
    g.text_column_width = half - g.gutter;
  } else {
    g.gutter = (2 * d + 5) * cell_width + 8;
    g.text_column_width = g.content_width - g.gutter;
  }
  g.text_x = bounds.left() + g.gutter;
  return g;
}

// `tops` must ascend and end with the bottom of the last row. A row starting exactly at `bottom`
// is left out: tops {0, 20, 40, 60} with bottom 40 give 2.
std::size_t rows_end(std::span<const double> tops, std::size_t first, double bottom) {
  if (tops.size() < 2) return 0;
  const std::size_t rows = tops.size() - 1;
  if (first >= rows) return rows;
  const auto it = std::lower_bound(tops.begin() + std::ptrdiff_t(first), tops.begin() + std::ptrdiff_t(rows), bottom);
  return std::size_t(it - tops.begin());
}

double auto_scroll_step(double excess) {
  if (excess == 0) return 0;
  // Half the excess, within 2 to 80 px: 1 gives 2, 100 gives 50, 300 gives 80.
  const double step = std::clamp(std::abs(excess) * 0.5, 2.0, 80.0);
  return excess < 0 ? -step : step;
}

double horizontal_limit(double widest, float cell_width, float text_column_width) {
  return std::max(0.0, widest + 4.0 * cell_width - text_column_width);
}

CardPlace comment_card_place(const Grid& g, float left, bool on_line, bool old_side, std::uint32_t digits,
                             float cell_width) {
  const float d = float(digits);
  float x, w;
  if (g.split && on_line) {
    const float half = std::floor(g.content_width / 2);
    w = half - ((d + 3) * cell_width + 12);
    const float column_left = old_side ? left : g.divider_x;
    x = column_left + half - w - 12;
  } else {
    const float c = g.split ? d + 3 : 2 * d + 4;
    w = g.content_width - (c * cell_width + 24);
    x = left + c * cell_width + 12;
  }
  // `x` was set from the unclamped width, so a card widened to 200 px grows to the right.
  return {x, std::max(w, 200.0f)};
}

float sticky_header_offset(std::optional<double> boundary_top, double scroll_offset) {
  if (!boundary_top) return 0;
  // A boundary 10 px below the viewport top leaves 10 px of the header showing.
  return float(std::min(0.0, *boundary_top - scroll_offset - FILE_HEADER_HEIGHT));
}

std::vector<ExpandButton> expand_buttons(bool trailing, bool previous, std::uint32_t first,
                                         std::optional<std::uint32_t> end) {
  // The comparison keeps the unsigned subtraction from wrapping; an unknown `end` also gives 0, so
  // later tests check `end` itself.
  const std::uint32_t n = end && *end > first ? *end - first : 0;
  if (end && n <= 20) return {{3, "icons/unfold.svg", i18n::t("expand-hidden", {{"count", n}})}};
  const std::string hint =
      end ? i18n::t("expand-shift-all", {{"count", n}}) : i18n::t("expand-shift-rest");
  auto with_hint = [&](std::string_view id) { return i18n::t(id, {{"count", 20}}) + " \u00B7 " + hint; };
  if (trailing) return {{1, "icons/unfold-down.svg", with_hint("expand-more")}};
  if (previous)
    return {{1, "icons/unfold-down.svg", with_hint("expand-below")}, {0, "icons/unfold-up.svg", with_hint("expand-above")}};
  return {{0, "icons/unfold-up.svg", with_hint("expand-more")}};
}

}  // namespace diff_view::element
