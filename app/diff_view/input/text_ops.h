#pragma once
// The text side of selecting and copying in the diff: the column under a
// pointer x, the word or line a press selects, the text a copy puts on the
// clipboard (tabs restored, single line feeds) and the location text a click
// in a line-number gutter copies.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "diff_view/input/selection_types.h"
#include "model/file_model.h"

namespace diff_view::input {

using Side = model::LineSelection::SideFilter;

// A file's sorted ranges [start, end) of line indexes that have rows.
using LineRanges = std::span<const std::pair<std::uint64_t, std::uint64_t>>;
using ShownLines = std::function<LineRanges(std::size_t file)>;

// The byte length of a line's display text (tabs expanded).
std::uint32_t line_len(const model::FileModel& file, std::size_t line);

// The column (a byte offset into the display text) under window x, for a
// line whose text starts at `text_x`, scrolled by `scroll_x`.
std::uint32_t column_at(std::string_view text, float x, float text_x, float scroll_x, float cell, float wide_cell);

// The range a press at `point` selects in `unit`: (start, end).
std::pair<model::SelectionPoint, model::SelectionPoint> expand_to_unit(const model::FileModel& file,
                                                                       model::SelectionPoint point, SelectionUnit unit);

// The text of a copy and the number of lines in it.
struct CopiedText {
  std::string text;
  std::size_t lines = 0;
};
CopiedText copy_text(std::span<const model::FileModelPtr> files, const ShownLines& shown,
                     const model::LineSelection& selection, bool new_side_only);

// "path:new number", or the old form "path:old number (old)" for a line
// without a new number, and for a context line outside the new column of the
// split layout.
std::string location_text(const model::FileModel& file, std::size_t line, Side hit_side, bool split);

// Whether the line index lies inside the sorted ranges.
bool is_shown(LineRanges ranges, std::size_t line);

// Whether a line of this kind belongs to the side: New keeps context and
// added lines, Old context and removed lines, Both every line.
bool on_side(Side side, diff::LineKind kind);

}  // namespace diff_view::input
