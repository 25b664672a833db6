#pragma once
// Selecting in the diff with the pointer and copying what is selected: the
// hit test from a window position to a line and a column, the press, move
// and release listeners the diff element registers for its hit area, the
// copy of the selected lines, Select All and Escape, and the keyboard
// actions that act on the selection (copy, select all, clear, stage,
// unstage, discard).
//
// The geometry read here is what the element stored at its last prepaint
// and paint (`layout_geometry`, `metrics`, `toolbar_layout`, the rows).

#include <cstdint>
#include <optional>
#include <string>

#include "diff_view/diff_view.h"
#include "diff_view/input/selection_types.h"
#include "diff_view/input/text_ops.h"
#include "framework/dispatch.h"
#include "framework/div.h"

namespace diff_view::input {

// The vertical scrollbar as the element painted it, for presses and drags.
struct ScrollbarGeometry {
  fw::Bounds hit_area;  // the strip that takes presses
  fw::Bounds track;
  fw::Bounds thumb;
  double scale = 1;          // content px per track px
  bool hovered = false;      // the pointer was over it at the last paint
};

// The line (column 0) a row shows on a side; none when the row is not a line
// row of that side.
std::optional<SelectionPoint> row_line(const DiffRow& row, Side side);

// The line and column under a window position; none outside the text rows.
std::optional<DiffHit> hit_test(const DiffView& v, float x, float y);
// The column under window x of a line whose text starts at `text_x`.
std::uint32_t column_at(const DiffView& v, std::uint32_t file, std::uint32_t line, float x, float text_x);
// The byte length of a line's display text; 0 without a model.
std::uint32_t line_len(const DiffView& v, std::uint32_t file, std::uint32_t line);
// The range a press at the point selects.
std::pair<SelectionPoint, SelectionPoint> expand_to_unit(const DiffView& v, SelectionPoint point, SelectionUnit unit);

// The listeners of the element's hit area (left button, bubble phase; the
// element checks the phase and that the press is over its hit area).
void mouse_down(DiffView& v, Cx& cx, const fw::MouseDownEvent& e, const std::optional<ScrollbarGeometry>& scrollbar);
void mouse_move(DiffView& v, Cx& cx, const fw::MouseMoveEvent& e, const std::optional<ScrollbarGeometry>& scrollbar);
void mouse_up(DiffView& v, Cx& cx, const fw::MouseUpEvent& e);
// Extends the press in progress to a window position (no notify).
void drag_to(DiffView& v, float x, float y);
// Ends the press in progress, copying its pending location text.
void end_press(DiffView& v, Cx& cx);

// diff::Copy (false) and diff::CopyNewSide (true); false when there was
// nothing to copy and the action should go on to the next handler.
bool copy_lines(DiffView& v, Cx& cx, bool new_side_only);
// diff::SelectAll: every line of the current file.
void select_all(DiffView& v, Cx& cx);
// diff::ClearSelection; false when nothing (or only an empty selection) was
// selected, so that the key goes on to the enclosing views.
bool clear_selection_action(DiffView& v, Cx& cx);

// The click on an expand control of a hidden-lines gap (All with Shift).
void on_expand_click(DiffView& v, Cx& cx, std::uint32_t gap, ExpandMode mode, bool shift);
// The click on the header of the comments on files outside the diff.
void on_unplaced_comments_click(DiffView& v, Cx& cx);

// The root with the listeners of the selection actions: Copy, CopyNewSide,
// SelectAll, ClearSelection, StageSelection, UnstageSelection and
// DiscardSelection, each acting on the view behind `view`.
fw::Div register_actions(fw::Div&& root, fw::WeakEntity<DiffView> view);

}  // namespace diff_view::input
