/*
 * Turns pointer events and selection actions into changes to the view's selection, scroll position
 * and the clipboard. A press on a line goes through hit_test, and mouse_down stores it in
 * pointer_press with the range it began from. Moves then go to drag_to, which rebuilds the
 * selection around that range, and end_press finishes the gesture. A scrollbar drag is kept apart
 * in thumb_drag, which holds where the thumb was grabbed. The action handlers work on the stored
 * selection, and register_actions wraps them so that an unhandled action goes on to the next
 * handler.
 */
#include "diff_view/input/pointer.h"

#include <algorithm>

#include "diff_view/staging/staging.h"
#include "framework/platform_services.h"
#include "i18n/i18n.h"
#include "keymap/actions.h"

namespace diff_view::input {

namespace {

// Width at the right edge where hit_test finds no line: with bounds from 0 to 1000, x = 987 can
// hit and x = 988 cannot.
constexpr float SCROLLBAR_STRIP = 12;

// Null without a model or for an index past its files; callers test the result before using it.
const model::FileModel* file_of(const DiffView& v, std::size_t file) {
  if (!v.model || file >= v.model->files.size()) return nullptr;
  return v.model->files[file].get();
}

// The content y of a window y, at least 0 and short of the end of the rows.
double clamped_content_y(const DiffView& v, float y) {
  const LayoutGeometry& g = v.layout_geometry;
  double cy = std::max(0.0, double(y) - g.bounds.top() + v.scroll_y);
  // Half a pixel short of the end keeps the result inside the last row: with tops 0, 20, 40 the
  // largest result is 39.5. The inner max keeps the limit from going negative.
  if (!v.rows->tops.empty()) cy = std::min(cy, std::max(0.0, v.rows->tops.back() - 0.5));
  return cy;
}

// The x where a side's text starts.
float text_x_of(const DiffView& v, Side side) {
  const LayoutGeometry& g = v.layout_geometry;
  float x = g.bounds.left() + g.text_offset;
  if (g.kind == LayoutGeometry::Kind::Split && side == Side::New) x += g.split_width;
  return x;
}

// The right and bottom edges are excluded, so two rectangles that share an edge never both contain
// a point.
bool inside(const Rect& r, fw::Point p) {
  return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

// The location text of a gutter press: the row under the pointer found
// again without clamping, and its line on the hit's side.
std::optional<std::string> location_of(const DiffView& v, float y, Side side) {
  const DiffRows& rows = *v.rows;
  if (rows.rows.empty() || rows.tops.empty()) return std::nullopt;
  const double cy = double(y) - v.layout_geometry.bounds.top() + v.scroll_y;
  // Above the first row there is no location, where clamped_content_y would have answered with
  // content y 0.
  if (cy < rows.tops.front()) return std::nullopt;
  const std::optional<SelectionPoint> line = row_line(rows.rows[rows.row_at(cy)], side);
  if (!line) return std::nullopt;
  const model::FileModel* f = file_of(v, line->file);
  if (!f || line->line >= f->lines.size()) return std::nullopt;
  return location_text(*f, line->line, side, v.layout == state::DiffLayout::Split);
}

void set_thumb_offset(DiffView& v, float y, const ScrollbarGeometry& sb, double grab) {
  v.scroll_target.reset();
  // The grab offset is taken off before scaling. With scale 10, track top 100, y 150 and grab 20,
  // the offset is 10 * (150 - 100 - 20) = 300 before clamping.
  v.scroll_y = clamp_scroll(v, sb.scale * (double(y) - sb.track.top() - grab));
}

}  // namespace

// Unified rows answer only to Side::Both and split rows only to Old or New, so a side taken in one
// layout finds no line in the other. A split row whose half is empty gives none for that side.
std::optional<SelectionPoint> row_line(const DiffRow& row, Side side) {
  if (row.kind == RowKind::UnifiedLine) {
    if (side != Side::Both) return std::nullopt;
    return SelectionPoint{row.a, row.b, 0};
  }
  if (row.kind == RowKind::SplitLine) {
    if (side == Side::Both) return std::nullopt;
    const std::uint32_t line = side == Side::Old ? row.b : row.c;
    if (line == NO_SIDE) return std::nullopt;
    return SelectionPoint{row.a, line, 0};
  }
  return std::nullopt;
}

std::uint32_t line_len(const DiffView& v, std::uint32_t file, std::uint32_t line) {
  const model::FileModel* f = file_of(v, file);
  return f ? line_len(*f, line) : 0;
}

std::uint32_t column_at(const DiffView& v, std::uint32_t file, std::uint32_t line, float x, float text_x) {
  const model::FileModel* f = file_of(v, file);
  if (!f || !v.metrics) return 0;
  return column_at(model::stored_text(*f, line), x, text_x, v.scroll_x, v.metrics->cell_width,
                   v.metrics->wide_cell_width);
}

std::pair<SelectionPoint, SelectionPoint> expand_to_unit(const DiffView& v, SelectionPoint point, SelectionUnit unit) {
  const model::FileModel* f = file_of(v, point.file);
  if (!f) return {point, point};
  return expand_to_unit(*f, point, unit);
}

std::optional<DiffHit> hit_test(const DiffView& v, float x, float y) {
  const LayoutGeometry& g = v.layout_geometry;
  if (g.kind == LayoutGeometry::Kind::None) return std::nullopt;
  const fw::Bounds& b = g.bounds;
  // hit_top can lie below the top of the bounds, as when a file header is pinned there; presses on
  // that band must not reach the rows scrolled beneath it.
  if (x < b.left() || x > b.right() || y < b.top() || y > b.bottom() || y < g.hit_top) return std::nullopt;
  if (!(x < b.right() - SCROLLBAR_STRIP)) return std::nullopt;
  Side side = Side::Both;
  if (g.kind == LayoutGeometry::Kind::Split) side = x < b.left() + g.split_width ? Side::Old : Side::New;
  const DiffRows& rows = *v.rows;
  if (rows.rows.empty()) return std::nullopt;
  const std::optional<SelectionPoint> line = row_line(rows.rows[rows.row_at(clamped_content_y(v, y))], side);
  if (!line || !file_of(v, line->file)) return std::nullopt;
  const float text_x = text_x_of(v, side);
  DiffHit hit;
  hit.point = *line;
  hit.point.column = column_at(v, line->file, line->line, x, text_x);
  hit.side = side;
  // text_x does not include scroll_x, so the gutter keeps its place while the text scrolls
  // sideways.
  hit.in_gutter = x < text_x;
  return hit;
}

void mouse_down(DiffView& v, Cx& cx, const fw::MouseDownEvent& e, const std::optional<ScrollbarGeometry>& scrollbar) {
  if (e.button != fw::MouseButton::Left) return;
  const fw::Point p = e.position;
  // The scrollbar is tried before the toolbar and the text, because hit_test has no line in its
  // strip and the press would clear the selection.
  if (scrollbar && scrollbar->hit_area.contains(p)) {
    const fw::Bounds& thumb = scrollbar->thumb;
    // Grabbing the thumb keeps the pointer's distance from its top, so nothing jumps; a press
    // elsewhere on the strip centres the thumb on the pointer. For a thumb from 100 to 140, a
    // press at 110 gives grab 10 and one at 300 gives grab 20.
    const double grab = p.y >= thumb.top() && p.y < thumb.bottom() ? double(p.y - thumb.top()) : thumb.size.height / 2.0;
    v.thumb_drag = static_cast<float>(grab);
    set_thumb_offset(v, p.y, *scrollbar, grab);
    cx.notify();
    return;
  }
  for (const Rect& r : v.toolbar_layout)
    if (inside(r, p)) return;

  const std::optional<DiffHit> hit = hit_test(v, p.x, p.y);
  if (!hit) {
    clear_selection(v);
    cx.notify();
    return;
  }
  PointerPress press;
  press.pointer_x = p.x;
  press.pointer_y = p.y;
  // Kept in content coordinates, so that drag_to can still tell whether the pointer is above or
  // below the press after the view has scrolled.
  press.press_y = double(p.y) - v.layout_geometry.bounds.top() + v.scroll_y;
  press.side = hit->side;

  // Extending needs a selection on the same side; with Shift on the other split column the press
  // falls through and starts a new selection.
  if (e.modifiers.shift && v.selection && v.selection->side == hit->side) {
    const bool whole = hit->in_gutter || v.selection->whole_lines;
    SelectionPoint anchor = v.selection->anchor;
    SelectionUnit unit = SelectionUnit::Character;
    if (whole) {
      const SelectionPoint start = std::min(v.selection->anchor, v.selection->head);
      const SelectionPoint end = std::max(v.selection->anchor, v.selection->head);
      anchor = hit->point < start ? SelectionPoint{end.file, end.line, line_len(v, end.file, end.line)}
                                  : SelectionPoint{start.file, start.line, 0};
      unit = SelectionUnit::Line;
    }
    const auto [from, to] = expand_to_unit(v, hit->point, unit);
    const SelectionPoint head = from < anchor ? from : to;
    v.selection = LineSelection{anchor, head, hit->side, whole};
    // Both ends of the origin are the anchor, so a drag that follows the Shift press turns around
    // that one point.
    press.origin_start = press.origin_end = anchor;
    press.unit = unit;
    v.pointer_press = std::move(press);
    cx.notify();
    return;
  }

  if (!hit->in_gutter) {
    // One click starts a character selection, two take the word, and three or more take the line
    // and mark the selection as whole lines.
    press.unit = e.click_count == 2 ? SelectionUnit::Word
                 : e.click_count >= 3 ? SelectionUnit::Line
                                      : SelectionUnit::Character;
    const auto [from, to] = expand_to_unit(v, hit->point, press.unit);
    v.selection = LineSelection{from, to, hit->side, press.unit == SelectionUnit::Line};
    press.origin_start = from;
    press.origin_end = to;
  } else {
    press.unit = SelectionUnit::Line;
    const auto [from, to] = expand_to_unit(v, hit->point, SelectionUnit::Line);
    press.origin_start = from;
    press.origin_end = to;
    std::optional<std::string> location;
    // Only a single click offers the location. A repeated click, or a line that yields no
    // location, selects the whole line instead.
    if (e.click_count == 1) location = location_of(v, p.y, hit->side);
    if (location) {
      v.selection.reset();
      // Nothing is copied yet: end_press writes the text on release, and drag_to drops it once the
      // pointer reaches another line.
      press.pending_copy = std::move(location);
    } else {
      v.selection = LineSelection{from, to, hit->side, true};
    }
  }
  v.pointer_press = std::move(press);
  cx.notify();
}

void drag_to(DiffView& v, float x, float y) {
  if (!v.pointer_press || v.layout_geometry.kind == LayoutGeometry::Kind::None) return;
  PointerPress& press = *v.pointer_press;
  const DiffRows& rows = *v.rows;
  std::optional<SelectionPoint> point;
  if (!rows.rows.empty()) {
    // Clamping lets a drag beyond the top or bottom of the pane go on selecting up to the first or
    // last row.
    const double cy = clamped_content_y(v, y);
    const std::size_t at = rows.row_at(cy);
    if (auto line = row_line(rows.rows[at], press.side)) {
      point = *line;
      point->column = column_at(v, line->file, line->line, x, text_x_of(v, press.side));
    } else {
      // The nearest line row of the press's side: behind the pointer first.
      auto up = [&]() -> std::optional<SelectionPoint> {
        // The decrement inside the test starts at the row before `at` and stops after row 0
        // without wrapping the unsigned index. The end of the line is returned, so a downward drag
        // covers that line in full.
        for (std::size_t i = at; i-- > 0;)
          if (auto l = row_line(rows.rows[i], press.side)) return SelectionPoint{l->file, l->line, line_len(v, l->file, l->line)};
        return std::nullopt;
      };
      auto down = [&]() -> std::optional<SelectionPoint> {
        for (std::size_t i = at + 1; i < rows.rows.size(); ++i)
          if (auto l = row_line(rows.rows[i], press.side)) return l;
        return std::nullopt;
      };
      // Over a row with no line on this side, a downward drag takes the last line it passed and an
      // upward drag the one below the pointer, so the selection does not run ahead of the pointer.
      // The other direction is tried only if the first finds none.
      if (cy >= press.press_y) {
        point = up();
        if (!point) point = down();
      } else {
        point = down();
        if (!point) point = up();
      }
    }
  }
  press.pointer_x = x;
  press.pointer_y = y;
  if (!point) return;
  if (press.pending_copy) {
    // Small movements within the pressed line keep the pending copy. Once dropped it does not come
    // back, even if the pointer returns to that line.
    if (point->file == press.origin_start.file && point->line == press.origin_start.line) return;
    press.pending_copy.reset();
  }
  const auto [from, to] = expand_to_unit(v, *point, press.unit);
  const bool whole = press.unit == SelectionUnit::Line;
  // The anchor switches ends so the unit first pressed stays selected. If the press took columns 4
  // to 7, dragging back to a word at 0 to 3 selects from 7 to 0, and dragging on to one at 8 to 11
  // selects from 4 to 11.
  if (from < press.origin_start) {
    v.selection = LineSelection{press.origin_end, from, press.side, whole};
  } else {
    v.selection = LineSelection{press.origin_start, to, press.side, whole};
  }
}

void end_press(DiffView& v, Cx& cx) {
  if (!v.pointer_press) return;
  // The text is moved out first, because the reset on the next line destroys the press that holds
  // it.
  std::optional<std::string> text = std::move(v.pointer_press->pending_copy);
  v.pointer_press.reset();
  if (text) {
    fw::write_to_clipboard(*text);
    cx.emit(DiffViewEvent{DiffViewEvent::Flash{model::SharedText(i18n::t("status-copied", {{"what", *text}}))}});
  }
  cx.notify();
}

void mouse_move(DiffView& v, Cx& cx, const fw::MouseMoveEvent& e, const std::optional<ScrollbarGeometry>& scrollbar) {
  const fw::Point p = e.position;
  if (v.pointer_press) {
    if (e.pressed_button == fw::MouseButton::Left) {
      drag_to(v, p.x, p.y);
      cx.notify();
    } else {
      // A move without the left button held means the release did not arrive here, so the press
      // ends now, including its pending copy.
      end_press(v, cx);
    }
    return;
  }
  if (v.thumb_drag && scrollbar) {
    set_thumb_offset(v, p.y, *scrollbar, *v.thumb_drag);
    cx.notify();
    return;
  }
  const std::optional<DiffHit> hit = hit_test(v, p.x, p.y);
  const bool over_text = hit && !hit->in_gutter;
  const bool over_scrollbar = scrollbar && scrollbar->hit_area.contains(p);
  // Repaints only when the hover state differs from the stored one; this function compares those
  // values and does not update them.
  if (over_text != v.pointer_over_text || over_scrollbar != (scrollbar && scrollbar->hovered)) cx.notify();
}

void mouse_up(DiffView& v, Cx& cx, const fw::MouseUpEvent& e) {
  // The release of any button ends a thumb drag, while a text press ends only with the left one.
  if (v.thumb_drag) {
    v.thumb_drag.reset();
    cx.notify();
  }
  if (e.button == fw::MouseButton::Left && v.pointer_press) end_press(v, cx);
}

namespace {

ShownLines shown_of(const DiffView& v) {
  // The lambda captures the rows handle and not the view; a file index without recorded ranges
  // yields empty ranges.
  return [rows = v.rows](std::size_t f) -> LineRanges {
    if (f >= rows->file_line_ranges.size()) return {};
    return rows->file_line_ranges[f];
  };
}

void flash(Cx& cx, std::string text) {
  cx.emit(DiffViewEvent{DiffViewEvent::Flash{model::SharedText(std::move(text))}});
}

}  // namespace

bool copy_lines(DiffView& v, Cx& cx, bool new_side_only) {
  if (!v.selection || !is_active(*v.selection) || !v.model) return false;
  CopiedText copied = copy_text(v.model->files, shown_of(v), *v.selection, new_side_only);
  // An active selection that gives no text still counts as handled: the user gets a message and
  // the action stops here.
  if (copied.text.empty()) {
    flash(cx, i18n::t("status-nothing-to-copy"));
    return true;
  }
  fw::write_to_clipboard(copied.text);
  flash(cx, i18n::t("status-copied-lines", {{"count", copied.lines}}));
  return true;
}

void select_all(DiffView& v, Cx& cx) {
  if (!v.model || !v.current_file) return;
  const model::FileModel* f = file_of(v, *v.current_file);
  if (!f || f->binary || f->lines.empty() || v.collapsed_files.contains(copy_key(*f).str())) return;
  Side side = Side::Both;
  if (v.layout == state::DiffLayout::Split) {
    // The split layout selects one column: the new one, unless every line is removed, as in a
    // deleted file, where only the old one has text.
    const bool all_removed = std::all_of(f->lines.begin(), f->lines.end(),
                                         [](const model::ModelLine& l) { return l.line_kind() == diff::LineKind::del; });
    side = all_removed ? Side::Old : Side::New;
  }
  auto qualifies = [&](const model::ModelLine& l) { return on_side(side, l.line_kind()); };
  const auto first = std::find_if(f->lines.begin(), f->lines.end(), qualifies);
  if (first == f->lines.end()) return;
  const auto last = std::find_if(f->lines.rbegin(), f->lines.rend(), qualifies);
  const auto file = static_cast<std::uint32_t>(*v.current_file);
  const auto first_i = static_cast<std::uint32_t>(first - f->lines.begin());
  // Turns the reverse iterator into a forward index: with 10 lines and the last match at index 7,
  // rend() - last is 8, and less 1 gives 7.
  const auto last_i = static_cast<std::uint32_t>(f->lines.rend() - last - 1);
  // Without a line feed at the end of the last line the selection is not marked as whole lines, so
  // the copy ends as the file does.
  v.selection = LineSelection{SelectionPoint{file, first_i, 0}, SelectionPoint{file, last_i, line_len(*f, last_i)}, side,
                              !f->lines[last_i].no_newline};
  // Drops a press in progress, or the next pointer move would replace this selection with a
  // dragged one.
  v.pointer_press.reset();
  cx.notify();
}

bool clear_selection_action(DiffView& v, Cx& cx) {
  // Read before clearing. An empty selection is removed too, but reports false so that the key
  // goes on.
  const bool had = v.selection && is_active(*v.selection);
  clear_selection(v);
  cx.notify();
  return had;
}

void on_expand_click(DiffView& v, Cx& cx, std::uint32_t gap, ExpandMode mode, bool shift) {
  if (gap >= v.rows->gaps.size()) return;
  const HunkGap& g = v.rows->gaps[gap];
  const model::FileModel* f = file_of(v, g.file);
  if (!f) return;
  // Held in a local so that the view passed to expand_gap refers to a string that lives through
  // the call.
  const model::SharedText key = copy_key(*f);
  expand_gap(v, cx, key.view(), g.hidden_from, g.hidden_to, shift ? ExpandMode::All : mode);
}

void on_unplaced_comments_click(DiffView&, Cx& cx) { cx.emit(DiffViewEvent{DiffViewEvent::ShowCommentsPane{}}); }

namespace {

// A listener of action A; `body` returns false to let the action go on.
template <class A, class F>
fw::Div on(fw::Div&& root, const fw::WeakEntity<DiffView>& view, F body) {
  fw::Div out = std::move(root).on_action<A>([view, body](const A&, fw::Window& window, fw::App& app) {
    // Stays true if the body does not run, so the action goes on only when a body has returned
    // false.
    bool handled = true;
    view.update(app, [&](DiffView& v, Cx& cx) { handled = body(v, cx, window); });
    if (!handled) window.propagate();
  });
  return out;
}

}  // namespace

fw::Div register_actions(fw::Div&& root, fw::WeakEntity<DiffView> view) {
  fw::Div d = std::move(root);
  d = on<diff::Copy>(std::move(d), view, [](DiffView& v, Cx& cx, fw::Window&) { return copy_lines(v, cx, false); });
  d = on<diff::CopyNewSide>(std::move(d), view,
                            [](DiffView& v, Cx& cx, fw::Window&) { return copy_lines(v, cx, true); });
  d = on<diff::SelectAll>(std::move(d), view, [](DiffView& v, Cx& cx, fw::Window&) {
    select_all(v, cx);
    return true;
  });
  d = on<diff::ClearSelection>(std::move(d), view,
                               [](DiffView& v, Cx& cx, fw::Window&) { return clear_selection_action(v, cx); });
  // The staging and discard actions return true whatever the outcome, so they never go on to an
  // enclosing handler.
  d = on<diff::StageSelection>(std::move(d), view, [](DiffView& v, Cx& cx, fw::Window&) {
    staging::stage_selection(v, cx, false);
    return true;
  });
  d = on<diff::UnstageSelection>(std::move(d), view, [](DiffView& v, Cx& cx, fw::Window&) {
    staging::stage_selection(v, cx, true);
    return true;
  });
  d = on<diff::DiscardSelection>(std::move(d), view, [](DiffView& v, Cx& cx, fw::Window& w) {
    staging::discard_selection(v, cx, w);
    return true;
  });
  return d;
}

}  // namespace diff_view::input
