#pragma once
// The arithmetic of the diff element's layout: the text grid's gutters and
// columns, which rows a viewport shows, the steps of drag scrolling, the
// horizontal limit, where comment cards sit and the expand buttons of a
// hidden stretch. Scroll offsets and row tops are doubles, so
// a diff millions of pixels tall still scrolls by whole pixels.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "framework/layout.h"

namespace diff_view::element {

inline constexpr float FILE_HEADER_HEIGHT = 38;

// The columns of one frame.
struct Grid {
  bool split = false;
  float content_width = 0;      // the element's width less the scrollbar strip
  float gutter = 0;             // from the element's (or each column's) left edge to the text
  float text_column_width = 0;  // the width left for text beside the gutter
  float text_x = 0;             // where the (left column's) text starts
  float divider_x = 0;          // left + floor(content width / 2)
};
Grid grid(fw::Bounds bounds, bool split, std::uint32_t digits, float cell_width);

// One past the last row whose top lies above `bottom`, from row `first` on.
std::size_t rows_end(std::span<const double> tops, std::size_t first, double bottom);

// How far a drag auto-scroll moves for a pointer `excess` px past an edge.
double auto_scroll_step(double excess);

// The horizontal scroll limit for the widest visible line.
double horizontal_limit(double widest, float cell_width, float text_column_width);

// Where a comment card sits: x and the width it is built at. `on_line`: the
// comment has a file and a line in the diff; `old_side`: it is on the old side.
struct CardPlace {
  float x = 0;
  float width = 0;
};
CardPlace comment_card_place(const Grid& g, float left, bool on_line, bool old_side, std::uint32_t digits,
                             float cell_width);

// The sticky file header's offset from the element's top: pushed up by the
// next file or group heading whose top is `boundary_top` (content px).
float sticky_header_offset(std::optional<double> boundary_top, double scroll_offset);

// One expand button of a hunk row: its mode (0 the lines above the next
// hunk, 1 below the previous one, 3 all), icon and label.
struct ExpandButton {
  std::uint8_t mode = 0;
  const char* icon = "";
  std::string label;
};
// The buttons of a stretch that hides lines [first, end) (end none: to the
// end of the file). `trailing`: the gap after the last hunk; `previous`:
// there is a hunk before this one.
std::vector<ExpandButton> expand_buttons(bool trailing, bool previous, std::uint32_t first,
                                         std::optional<std::uint32_t> end);

}  // namespace diff_view::element
