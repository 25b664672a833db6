/*
 * Turns overview marks into pixel runs per lane, and scroll state into scrollbar rectangles. The
 * runs from overview_runs, direct or cached, are placed in the strip by vertical_scrollbar. It
 * neither scales nor clips them, so they must have been made for the height of the bounds it gets.
 * The horizontal thumb is worked out on its own.
 */
#include "diff_view/element/scrollbars.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace diff_view::element {

namespace {

constexpr std::size_t LANES = 5;

struct Lane {
  float x;  // from the strip's left edge
  float width;
};
// Lanes 0 and 1 sit side by side from x 3 to 11; lanes 2 to 4 all span x 1 to 11, so their markers
// can overlap.
constexpr std::array<Lane, LANES> LANE_GEOMETRY = {{{3, 4}, {7, 4}, {1, 10}, {1, 10}, {1, 10}}};

theme::Color lane_color(const theme::Theme& t, std::uint8_t lane) {
  switch (lane) {
    case 0: return t.added_color;
    case 1: return t.removed_color;
    case 3: return t.warning_color;
    case 4: return t.danger_color;
    default: return t.accent_color;
  }
}

// A row past the end gets the last entry, which is the total height.
double top_of(std::span<const double> tops, std::uint64_t row) {
  if (tops.empty()) return 0;
  return tops[std::min<std::size_t>(row, tops.size() - 1)];
}

}  // namespace

std::vector<OverviewRun> overview_runs(double height, std::span<const double> tops,
                                       std::span<const OverviewMark> marks) {
  const double total = tops.empty() ? 0 : tops.back();
  const std::size_t n = std::size_t(std::max(0.0, std::ceil(height)));
  const std::size_t len = std::max<std::size_t>(n, 1);
  std::array<std::vector<bool>, LANES> lanes;
  for (auto& l : lanes) l.assign(len, false);
  const double scale = height / std::max(total, 1.0);
  for (const OverviewMark& m : marks) {
    const double y0 = top_of(tops, m.first_row) * scale;
    double y1;
    std::uint8_t lane;
    if (m.kind == MARK_ADDED || m.kind == MARK_REMOVED) {
      // end_row is exclusive, and the last row counts by its top, not its bottom. A mark without
      // rows falls back to first_row.
      const std::uint64_t last = m.end_row > m.first_row ? m.end_row - 1 : m.first_row;
      y1 = std::max(top_of(tops, last) * scale, y0 + 2);
      lane = m.kind == MARK_ADDED ? 0 : 1;
    } else {
      y1 = y0 + 3;
      lane = m.kind == 3 ? 4 : m.kind == 2 ? 3 : 2;
    }
    // a can equal n, one past the lane's last pixel, so the fill loop also checks i against len.
    const std::size_t a = std::min(std::size_t(std::max(0.0, std::floor(y0))), n);
    const double up = std::max(0.0, std::ceil(y1));
    const std::size_t b = up > double(a) ? std::min(std::size_t(up), len) : a + 1;
    for (std::size_t i = a; i < b && i < len; ++i) lanes[lane][i] = true;
  }
  std::vector<OverviewRun> runs;
  for (std::uint8_t lane = 0; lane < LANES; ++lane) {
    const std::vector<bool>& flags = lanes[lane];
    for (std::size_t i = 0; i < flags.size();) {
      if (!flags[i]) {
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < flags.size() && flags[end]) ++end;
      runs.push_back({std::uint32_t(i), std::uint32_t(end), lane});
      i = end;
    }
  }
  return runs;
}

std::shared_ptr<const std::vector<OverviewRun>> cached_overview_runs(const DiffRows& rows, double height) {
  OverviewRunCache& cache = *rows.overview_cache;
  std::lock_guard lock(cache.lock);
  // Height is the only key, so the table's tops and marks must not change once runs are cached. A
  // caller still holding runs for another height keeps them alive through its shared_ptr.
  if (!cache.runs || cache.height != height) {
    cache.runs = std::make_shared<const std::vector<OverviewRun>>(overview_runs(height, rows.tops, rows.overview_marks));
    cache.height = height;
  }
  return cache.runs;
}

std::optional<VerticalScrollbar> vertical_scrollbar(fw::Bounds bounds, double offset, double total_height,
                                                    std::span<const OverviewRun> runs, const theme::Theme& t) {
  const double h = bounds.size.height;
  if (!has_vertical_scrollbar(h, total_height)) return std::nullopt;
  VerticalScrollbar out;
  const float track_x = bounds.right() - SCROLLBAR_STRIP;
  out.track = {{track_x, bounds.top()}, {SCROLLBAR_STRIP, bounds.size.height}};
  out.markers.reserve(runs.size());
  for (const OverviewRun& r : runs) {
    const Lane& g = LANE_GEOMETRY[std::min<std::size_t>(r.lane, LANES - 1)];
    out.markers.push_back({{{track_x + g.x, bounds.top() + float(r.start)}, {g.width, float(r.end - r.start)}},
                           lane_color(t, r.lane).alpha_times(0.75f)});
  }
  const double ratio = h / std::max(total_height, 1.0);
  const double raw = h * ratio;
  const double length = std::min(std::max(raw, 24.0), h);
  // Slows the thumb to make up for the 24 px minimum, so it still ends at the track's bottom.
  // Content shorter than the element gives a thumb as long as the track and a factor of 0, hence
  // the floor in the division below.
  const double factor = std::min((h - length) / std::max(h - raw, 1.0), 1.0) * ratio;
  out.thumb = {{track_x, float(double(bounds.top()) + offset * factor)}, {SCROLLBAR_STRIP, float(length)}};
  out.content_per_thumb_px = 1 / std::max(factor, 0.000001);
  return out;
}

std::optional<fw::Bounds> horizontal_thumb(const HorizontalThumbInput& in) {
  if (in.limit <= 0) return std::nullopt;
  double track = in.split ? in.divider_x - in.text_x : in.content_width - (in.text_x - in.left);
  track -= 4;
  const double visible = in.text_column_width;
  const double length = std::max(24.0, visible * track / (in.limit + visible));
  // With a track of 400, 400 visible and a limit of 1200, the length is 400 * 400 / 1600 = 100;
  // offset 600 then moves the thumb by half of the remaining 300.
  const double x = in.text_x + (in.offset / in.limit) * (track - length);
  return fw::Bounds{{float(x), in.bounds.bottom() - 6}, {float(length), 4}};
}

}  // namespace diff_view::element
