#pragma once
// The diff element's scrollbars: a 12 px vertical strip at the right edge
// whose track is also an overview of the whole diff (added and removed runs,
// open comments by severity), and a thin horizontal thumb under the text
// column. Plain geometry, computed once per frame by the layout.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "diff_view/rows/rows.h"
#include "framework/layout.h"
#include "theme/theme.h"

namespace diff_view::element {

inline constexpr float SCROLLBAR_STRIP = 12;

// A stretch of set pixels of one lane, from the top of the track, end exclusive.
struct OverviewRun {
  std::uint32_t start = 0, end = 0;
  std::uint8_t lane = 0;
  friend bool operator==(const OverviewRun&, const OverviewRun&) = default;
};

// Rasterises the marks into the five lanes of a track `height` px tall for
// rows whose tops are `tops` (one entry per row plus the total height). Runs
// come by lane, then top to bottom; never more than a lane's pixels.
std::vector<OverviewRun> overview_runs(double height, std::span<const double> tops,
                                       std::span<const OverviewMark> marks);

// The runs of a table for a track height: from the table's cache when it
// holds them for this height, else rasterised and kept there.
std::shared_ptr<const std::vector<OverviewRun>> cached_overview_runs(const DiffRows& rows, double height);

struct Marker {
  fw::Bounds rect;
  theme::Color color;
};

struct VerticalScrollbar {
  std::vector<Marker> markers;
  fw::Bounds track;
  fw::Bounds thumb;
  double content_per_thumb_px = 1;
};

// Whether content `total_height` px tall gets a vertical scrollbar in an
// element `height` px tall: only when it is taller than half the element.
inline bool has_vertical_scrollbar(double height, double total_height) { return height / 2 < total_height; }

// The scrollbar of `bounds` at scroll offset `offset` over content
// `total_height` px tall, its markers from the runs (in the palette `t`);
// none when the content is not taller than half the element.
std::optional<VerticalScrollbar> vertical_scrollbar(fw::Bounds bounds, double offset, double total_height,
                                                    std::span<const OverviewRun> runs, const theme::Theme& t);

struct HorizontalThumbInput {
  bool split = false;
  float divider_x = 0;
  float text_x = 0;
  float left = 0;
  float content_width = 0;
  float text_column_width = 0;
  double offset = 0;
  double limit = 0;
  fw::Bounds bounds;
};

// The horizontal thumb: none without anything to scroll (a limit of 0).
std::optional<fw::Bounds> horizontal_thumb(const HorizontalThumbInput& in);

}  // namespace diff_view::element
