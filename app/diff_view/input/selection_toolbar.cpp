/*
 * Turns the current line selection into floating buttons, in two phases. Planning reads the view
 * without changing it: it checks that a selected line is on screen, derives the height from the
 * end line and fills the stage and comment pieces from right to left. Placing then builds the
 * elements, measures them and corrects the planned positions before returning the rectangles
 * really covered. Clicks come back later through closures that own copies of the plan's data and
 * call the handlers at the end, which emit a staging job, ask before discarding or open the
 * composer.
 */
#include "diff_view/input/selection_toolbar.h"

#include <algorithm>

#include "diff_view/comments/composer.h"
#include "diff_view/input/pointer.h"
#include "diff_view/staging/decide.h"
#include "diff_view/staging/staging.h"
#include "framework/div.h"
#include "framework/text_element.h"
#include "i18n/i18n.h"
#include "model/file_lists.h"
#include "ui/color.h"

namespace diff_view::element {

namespace {

constexpr float TOP_MARGIN = 42;
constexpr float BOTTOM_MARGIN = 34;
constexpr float PIECE_GAP = 8;
constexpr float EDGE_GAP = 16;

// Compares the tag alone, whatever else a source holds; the mixed-group check in plan_toolbar
// compares whole sources instead.
bool is_group(const model::FileModel& f, model::DiffSource::Tag tag) { return f.source.tag == tag; }

}  // namespace

float toolbar_offset(std::optional<double> ay, float element_height) {
  const double low = TOP_MARGIN;
  const double high = std::max(double(element_height) - BOTTOM_MARGIN, 0.0);
  // With no end line the toolbar sits 40 px above the bottom, inside the 34 px bound: a height of
  // 600 gives 560, which the clamp leaves alone. At a height of 80 it gives 40, which the clamp
  // raises to 42.
  const double a = ay ? *ay : double(element_height) - 40;
  // Under 76 px the bounds cross; the top margin wins then.
  if (high < low) return static_cast<float>(low);
  return static_cast<float>(std::clamp(a, low, high));
}

// The position in the result does not identify a piece: when there is no stage piece, the comment
// piece comes first.
std::vector<Rect> ToolbarPlan::rects() const {
  std::vector<Rect> out;
  if (stage) out.push_back(Rect{stage->x, y, stage->width, TOOLBAR_HEIGHT});
  if (comment) out.push_back(Rect{comment->x, y, COMMENT_PIECE_WIDTH, TOOLBAR_HEIGHT});
  return out;
}

// `last` is inclusive and may lie past the end of the file. The pointers refer into `file.lines`,
// so they hold only while that vector is unchanged.
std::vector<const model::ModelLine*> selection_entries(const model::FileModel& file, std::size_t first,
                                                       std::size_t last) {
  std::vector<const model::ModelLine*> out;
  for (std::size_t i = first; i <= last && i < file.lines.size(); ++i) out.push_back(&file.lines[i]);
  return out;
}

std::vector<std::uint32_t> selection_numbers(const std::vector<const model::ModelLine*>& entries, bool old_side) {
  std::vector<std::uint32_t> out;
  for (const model::ModelLine* l : entries) {
    if (old_side) {
      if (l->line_kind() != diff::LineKind::add && l->old_no != 0) out.push_back(l->old_no);
    } else if (l->line_kind() != diff::LineKind::del && l->new_no != 0) {
      out.push_back(l->new_no);
    }
  }
  return out;
}

std::optional<ToolbarPlan> plan_toolbar(const DiffView& v, const ToolbarInput& in) {
  if (!v.selection || !is_active(*v.selection) || !v.model) return std::nullopt;
  const LineSelection& sel = *v.selection;
  // The head may lie before the anchor, so both ends are ordered first; everything below relies on
  // start <= end.
  const SelectionPoint start = std::min(sel.anchor, sel.head);
  const SelectionPoint end = std::max(sel.anchor, sel.head);
  auto key = [](std::uint32_t f, std::uint32_t l) { return (std::uint64_t{f} << 32) | l; };
  const std::uint64_t lo = key(start.file, start.line), hi = key(end.file, end.line);

  // A selected line must be on screen; the row of the end line places it.
  const DiffRows& rows = *v.rows;
  bool on_screen = false;
  std::optional<double> end_top;
  // A selection of both sides in the split layout has lines in either column.
  const bool both_columns = sel.side == SelectionSide::Both && v.layout == state::DiffLayout::Split;
  // In the other cases both entries name the same side, and the second lookup just repeats the
  // first.
  const SelectionSide sides[] = {both_columns ? SelectionSide::Old : sel.side,
                                 both_columns ? SelectionSide::New : sel.side};
  for (std::size_t i = in.first_row; i < rows.rows.size() && rows.tops[i] < in.view_bottom; ++i) {
    for (SelectionSide side : sides) {
      const auto line = input::row_line(rows.rows[i], side);
      if (!line) continue;
      const std::uint64_t k = key(line->file, line->line);
      if (k >= lo && k <= hi) on_screen = true;
      // Stays unset when the end line is outside the rows walked, even if other selected lines are
      // visible; toolbar_offset then uses its bottom position.
      if (k == hi) end_top = rows.tops[i];
    }
  }
  if (!on_screen) return std::nullopt;

  ToolbarPlan plan;
  std::optional<double> ay;
  // Row tops are content coordinates: subtracting the scroll makes them relative to the element,
  // and adding the row height and 4 px moves below the line.
  if (end_top) ay = *end_top - v.scroll_y + row_height(v) + 4;
  plan.y = in.bounds.top() + toolbar_offset(ay, in.bounds.size.height);
  // The right edge for the next piece, moved left as pieces are added. With left 0 and content
  // width 988 it is 972; a 250 px stage piece starts at 722, and the comment piece then ends at
  // 714 and starts at 604.
  float right = in.bounds.left() + in.content_width - EDGE_GAP;

  // The stage piece: the selected changed lines of line-stageable files of one group.
  const auto& files = v.model->files;
  const staging::StagingInputs inputs = staging::inputs_of(v);
  std::vector<stage::FilePicks> kept;
  std::optional<model::DiffSource> group;
  bool mixed = false;
  for (auto& entry : staging::selected_ranges(files, inputs.shown, sel)) {
    const model::FileModel& f = *files[entry.file];
    // Skipped files do not count towards the group, so a conflicted file neither blocks the piece
    // nor adds to its count.
    if (!model::FileList::line_actions(files, entry.file) || v.conflicted_paths->contains(f.path.view())) continue;
    // Comparing with the previous kept file is enough: if any two sources differ, some
    // neighbouring pair does, and the flag is never reset. One piece carries a single `unstage`
    // flag, so a mixture gets no stage piece at all.
    if (group && *group != f.source) mixed = true;
    group = f.source;
    kept.push_back(stage::FilePicks{model::git_path(f), std::move(entry.lines), f.untracked});
  }
  if (!kept.empty() && !mixed) {
    ToolbarPlan::StagePiece piece;
    piece.unstage = *group == model::DiffSource::staged();
    piece.width = piece.unstage ? UNSTAGE_PIECE_WIDTH : STAGE_PIECE_WIDTH;
    piece.x = right - piece.width;
    // Counted before the move below, which takes the picks out of `kept`.
    for (const auto& k : kept) piece.count += k.lines.size();
    piece.files = std::move(kept);
    right = piece.x - PIECE_GAP;
    plan.stage = std::move(piece);
  }

  // The comment piece: one text file outside the staged, uncommitted and commit groups.
  if (sel.anchor.file == sel.head.file && start.file < files.size() && files[start.file]) {
    const model::FileModel& f = *files[start.file];
    using Tag = model::DiffSource::Tag;
    const bool text = !f.lines.empty() && !f.binary && !f.too_large && !f.lfs;
    if (text && !is_group(f, Tag::Staged) && !is_group(f, Tag::Working) && !is_group(f, Tag::Commit)) {
      std::size_t last = end.line;
      // A character selection ending at column 0 holds nothing of its last line, so that line is
      // dropped. The line comparison keeps a selection within one line from losing its only line.
      if (!sel.whole_lines && end.column == 0 && end.line > start.line) --last;
      const auto entries = selection_entries(f, start.line, last);
      bool old_side = sel.side == SelectionSide::Old;
      // Only a selection made wholly of removed lines goes to the old side; one added or context
      // line moves it to the new side. With no entries all_of is true, but the empty number list
      // then prevents the piece.
      if (sel.side == SelectionSide::Both)
        old_side = std::all_of(entries.begin(), entries.end(),
                               [](const model::ModelLine* l) { return l->line_kind() == diff::LineKind::del; });
      const auto numbers = selection_numbers(entries, old_side);
      // Selecting only added lines on the old side, for example, yields no numbers, and
      // dereferencing the minimum of an empty range would be invalid.
      if (!numbers.empty()) {
        ToolbarPlan::CommentPiece piece;
        piece.x = right - COMMENT_PIECE_WIDTH;
        piece.draft = ComposerDraft::New{f.path.str(), old_side, *std::min_element(numbers.begin(), numbers.end()),
                                         *std::max_element(numbers.begin(), numbers.end()), f.source};
        plan.comment = std::move(piece);
      }
    }
  }
  if (!plan.stage && !plan.comment) return std::nullopt;
  return plan;
}

namespace {

fw::Div key_hint(std::string hint, theme::Color color) {
  return fw::div().text_size(11).opacity(0.75f).text_color(ui::hsla(color)).child(fw::text(std::move(hint)));
}

// Neither shrinks nor wraps, so a long label widens the button; place_toolbar measures the stage
// piece for that reason.
fw::Div button(const char* id) {
  return fw::div()
      .id(fw::ElementId(id))
      .flex_none()
      .whitespace_nowrap()
      .h_px(TOOLBAR_HEIGHT)
      .p_x(12)
      .flex()
      .flex_row()
      .items_center()
      .rounded(6)
      .font_family(".SystemUIFont")
      .text_size(12.5f)
      .font_weight(fw::FontWeight::Semibold);
}

// While busy the element gets no click handler, hover style or pointer cursor. Otherwise
// propagation stops before the action runs. The stored closure calls `on_click` as const, so a
// mutable lambda does not fit.
template <class F>
fw::Div clickable(fw::Div&& d, bool busy, fw::StyleRefinement hover, F on_click) {
  if (busy) return std::move(d).opacity(0.6f);
  return std::move(d).cursor_pointer().hover(std::move(hover)).on_click(
      [on_click](const fw::ClickEvent&, fw::Window& w, fw::App& app) {
        w.stop_propagation();
        on_click(w, app);
      });
}

}  // namespace

fw::AnyElement stage_piece(const ToolbarPlan::StagePiece& p, bool busy, const fw::WeakEntity<DiffView>& view) {
  const theme::Theme& t = theme::current();
  // At least the piece's width; wider when its buttons need more (a long
  // count), so that no label is squeezed into its key hint.
  fw::Div row =
      fw::div().id(fw::ElementId("stage-lines")).min_w(fw::Length::px(p.width)).flex().flex_row().justify_end().gap(8);
  if (!p.unstage) {
    fw::StyleRefinement hover;
    hover.background = ui::hsla(t.hover_background);
    fw::Div discard = button("discard-lines-button")
                          .gap(8)
                          .border(1)
                          .border_color(ui::hsla(t.control_border))
                          .bg(ui::hsla(t.card_background))
                          .text_color(ui::hsla(t.removed_color))
                          .child(fw::text(i18n::t("stash-discard")))
                          .child(key_hint("D", t.removed_color));
    // Copied because the plan ends with the prepaint, while the click comes later. The handler
    // takes its list by value, so the closure's copy survives each click.
    auto files = p.files;
    row = std::move(row).child(clickable(std::move(discard), busy, std::move(hover), [view, files](fw::Window& w, fw::App& app) {
      view.update(app, [&](DiffView& v, Cx& cx) { selection_toolbar::on_discard(v, cx, files, w); });
    }));
  }
  fw::StyleRefinement dim;
  dim.opacity = 0.9f;
  fw::Div stage = button("stage-lines-button")
                      .gap(8)
                      .bg(ui::hsla(t.accent_color))
                      .text_color(ui::hsla(t.on_accent))
                      .child(fw::text(i18n::t(p.unstage ? "unstage-lines" : "stage-lines", {{"count", p.count}})))
                      .child(key_hint(p.unstage ? "\u21e7S" : "S", t.on_accent).id(fw::ElementId("stage-lines-hint")));
  auto files = p.files;
  const bool unstage = p.unstage;
  row = std::move(row).child(clickable(std::move(stage), busy, std::move(dim), [view, files, unstage](fw::Window&, fw::App& app) {
    view.update(app, [&](DiffView& v, Cx& cx) { selection_toolbar::on_stage(v, cx, files, unstage); });
  }));
  return row;
}

fw::AnyElement comment_piece(const ToolbarPlan::CommentPiece& p, const fw::WeakEntity<DiffView>& view) {
  const theme::Theme& t = theme::current();
  fw::StyleRefinement hover;
  hover.background = ui::hsla(t.hover_background);
  fw::Div b = button("comment-lines-button")
                  .border(1)
                  .border_color(ui::hsla(t.control_border))
                  .bg(ui::hsla(t.card_background))
                  .text_color(ui::hsla(t.text_color))
                  .child(fw::text(i18n::t("composer-comment")));
  auto draft = p.draft;
  // Passes false for busy: a comment can be started while a staging job runs.
  b = clickable(std::move(b), false, std::move(hover), [view, draft](fw::Window& w, fw::App& app) {
    view.update(app, [&](DiffView& v, Cx& cx) { selection_toolbar::on_comment(v, cx, draft, w); });
  });
  return fw::div().id(fw::ElementId("comment-lines")).w_px(COMMENT_PIECE_WIDTH).flex().flex_row().justify_end().child(std::move(b));
}

std::vector<Rect> place_toolbar(const ToolbarPlan& plan, bool busy, const fw::WeakEntity<DiffView>& view,
                                std::vector<fw::AnyElement>& paint, fw::Window& window, fw::App& app) {
  // A copy to correct after measuring; `plan` keeps the intended widths.
  ToolbarPlan placed = plan;
  auto place = [&](fw::AnyElement e, float x) {
    e.prepaint_at(window, app, fw::Point{x, plan.y});
    paint.push_back(std::move(e));
  };
  if (plan.stage) {
    // A stage piece wider than planned keeps its right edge and pushes the
    // comment piece left by as much.
    fw::AnyElement e = stage_piece(*plan.stage, busy, view);
    const float width = e.layout_as_root(window, app, std::nullopt, std::nullopt).width;
    // If the buttons need 270 px where 250 were planned, `grown` is 20: the stage piece moves from
    // 722 to 702 and the comment piece from 604 to 584, keeping the gap. A smaller measurement
    // changes nothing.
    const float grown = std::max(0.0f, width - plan.stage->width);
    placed.stage->x -= grown;
    placed.stage->width += grown;
    if (placed.comment) placed.comment->x -= grown;
    place(std::move(e), placed.stage->x);
  }
  if (plan.comment) {
    fw::AnyElement e = comment_piece(*plan.comment, view);
    // The size is not used, as this piece has a fixed width; the call lays the element out before
    // it is placed.
    e.layout_as_root(window, app, std::nullopt, std::nullopt);
    place(std::move(e), placed.comment->x);
  }
  // Taken from the corrected copy, so that the widened part of the stage piece is covered too.
  return placed.rects();
}

std::vector<Rect> selection_toolbar(const DiffView& v, const ToolbarInput& in, fw::WeakEntity<DiffView> view,
                                    std::vector<fw::AnyElement>& paint, fw::Window& window, fw::App& app) {
  const std::optional<ToolbarPlan> plan = plan_toolbar(v, in);
  if (!plan) return {};
  return place_toolbar(*plan, v.staging_busy, view, paint, window, app);
}

}  // namespace diff_view::element

namespace diff_view::selection_toolbar {

// `files` is passed by value, so clearing the selection first cannot affect the job. With the
// selection gone, the next plan is empty and the toolbar disappears.
void on_stage(DiffView& v, Cx& cx, std::vector<stage::FilePicks> files, bool unstage) {
  clear_selection(v);
  cx.emit(DiffViewEvent{DiffViewEvent::StageOrDiscard{stage::StagingJob::Lines{std::move(files), unstage}}});
  cx.notify();
}

// Leaves the selection alone here, so cancelling the prompt keeps it and the toolbar.
void on_discard(DiffView& v, Cx& cx, std::vector<stage::FilePicks> files, fw::Window& window) {
  staging::confirm_discard(v, cx, stage::StagingJob::DiscardLines{std::move(files)}, window);
}

void on_comment(DiffView& v, Cx& cx, ComposerDraft::New draft, fw::Window& window) {
  comments::open_composer(v, ComposerDraft{std::move(draft)}, window, cx);
}

}  // namespace diff_view::selection_toolbar
