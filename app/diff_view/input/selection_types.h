#pragma once
// The diff's text selection and the press in progress in its rows.
//
// A selection point addresses a line by its index in the file model's line
// table and a column by a byte offset into the line's display text (tabs
// expanded). Anchor and head are not kept in order; every reader orders them.

#include <cstdint>
#include <optional>
#include <string>

#include "model/file_model.h"

namespace diff_view {

// One end of a selection: file index, line index, byte column. Ordered by
// file, then line, then column.
using SelectionPoint = model::SelectionPoint;

// The side a selection lives on: New 0 (right column of the split layout),
// Old 1 (left column), Both 2 (the unified layout).
using SelectionSide = model::LineSelection::SideFilter;

// anchor, head, side and whole_lines (whole lines: the copy ends the last line
// with a line feed). An empty selection (not whole lines, anchor == head)
// marks where a click landed and copies nothing.
using LineSelection = model::LineSelection;

// Whether a selection covers anything: anchor and head differ, or it is made
// of whole lines.
inline bool is_active(const LineSelection& s) { return s.whole_lines || s.anchor != s.head; }

// The granularity in which a press and its drag select.
enum class SelectionUnit : std::uint8_t { Character = 0, Word = 1, Line = 2 };

// A press in progress in the rows: drag-selecting, or a pending gutter click
// whose location text is copied when the button is released on the same line.
struct PointerPress {
  std::optional<std::string> pending_copy;
  SelectionPoint origin_start, origin_end;  // what the press itself selected
  float pointer_x = 0, pointer_y = 0;       // last pointer position seen (window px)
  double press_y = 0;                       // content y of the press
  SelectionUnit unit = SelectionUnit::Character;
  SelectionSide side = SelectionSide::Both;
};

// What the hit test finds under the pointer.
struct DiffHit {
  SelectionPoint point;
  SelectionSide side = SelectionSide::Both;
  bool in_gutter = false;  // left of the line's text, over its line numbers
};

}  // namespace diff_view
