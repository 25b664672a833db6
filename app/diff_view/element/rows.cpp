// The rows of the diff element: line rows become painted lines, every other
// row one element built from the frame's snapshot of the view.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "diff/binary.h"
#include "diff_view/cards/chips.h"
#include "diff_view/cards/commit_card.h"
#include "diff_view/cards/file_header.h"
#include "diff_view/cards/stage_buttons.h"
#include "diff_view/element/element.h"
#include "diff_view/input/pointer.h"
#include "diff_view/staging/card_handlers.h"
#include "framework/div.h"
#include "framework/svg.h"
#include "framework/text_element.h"
#include "highlight/spans.h"
#include "i18n/i18n.h"
#include "model/file_lists.h"
#include "preview/pane.h"
#include "theme/theme.h"
#include "ui/color.h"
#include "ui/texts.h"
#include "ui/tooltip.h"

namespace diff_view::element {

namespace {

using line_paint::PaintedLine;

// Null when there is no model, when the index is past the end, or when the entry itself is null.
// With 3 files, index 3 gives null. Most callers draw a substitute or nothing in that case;
// layout_unified does not test for it.
const model::FileModel* file_of(const DiffLayoutContext& cx, std::size_t file) {
  if (!cx.model || file >= cx.model->files.size()) return nullptr;
  return cx.model->files[file].get();
}

// Sets what can change while the line's text and geometry stay the same: conflict marker, comment
// mark and selection. None of these is part of the cache key or its parameters, so they have to be
// applied to the returned record on each layout. Moved into a build callback, they could be kept
// with a cached line and go stale.
void finish_line(const DiffLayoutContext& cx, PaintedLine& p, const model::FileModel& f, std::uint32_t file,
                 std::uint32_t line, SelectionSide side, std::uint8_t comment_bits) {
  // Only files listed as conflicted have their text tested, so a line that merely looks like a
  // marker in another file is left alone.
  if (cx.conflicted->contains(f.path.view()))
    p.conflict_marker = line_paint::is_conflict_marker(model::stored_text(f, line));
  // The bits pick the column that asks. The old side of a split row passes COMMENTED_OLD, so a
  // comment on the new side of that line does not mark it; a unified row passes both bits and is
  // marked by either.
  p.commented = (cx.rows->commented(file, line) & comment_bits) != 0;
  // The text origin is moved left by the horizontal scroll: a text column at 60 with a scroll of
  // 20 starts at 40. The right limit is the edge of the side, not the end of the text.
  if (cx.selection)
    p.selection_extent =
        line_paint::selection_extent(cx.selection, side, f, file, line, p.text_column_x - cx.scroll_x,
                                     p.side_left + p.side_width, cx.metrics.cell_width, cx.metrics.wide_cell_width);
}

// The result borrows the vector's storage, so the optional passed in must outlive it; the layout
// functions hold theirs in a local while the line is built. An absent value stays absent and is
// not turned into an empty list.
line_paint::Spans spans_of(const std::optional<std::vector<highlight::LineSpan>>& spans) {
  if (!spans) return std::nullopt;
  return std::span<const highlight::LineSpan>(*spans);
}

// A line row's record: kept from an earlier frame when its inputs are the same.
struct Place {
  // The horizontal inputs of a line. The vertical position is left out on purpose: laid_out hands
  // y to the cache as a separate argument, so a line that only moved up or down still has equal
  // parameters.
  float side_left, side_width, text_column_x, scroll_x, text_column_width;
};
// Without a cache the line is built directly; with one, build is passed on for the cache to use.
// Whatever build reads that affects the picture must also be in the key, the parameters or the
// spans, or a kept line could be returned for inputs that have changed. A new argument to
// paint_line therefore needs a matching entry here.
template <class Build>
PaintedLine laid_out(const DiffLayoutContext& cx, const LineKey& key, const Place& at, const LineSpans& spans,
                     const Build& build, float y) {
  if (!cx.line_cache) return build();
  const LineParams params{at.side_left, at.side_width, at.text_column_x, at.scroll_x, at.text_column_width,
                          cx.metrics, cx.digits, cx.whitespace};
  return cx.line_cache->layout(key, params, spans, build, y);
}

// The height comes from the caller and is not measured from the content, so whatever is put in the
// box has to fit the height the row was given.
fw::Div row_box(const DiffLayoutContext& cx, float height) { return fw::div().w_px(cx.grid.content_width).h_px(height); }

const theme::Theme& palette() { return theme::current(); }

// ---- group headings

fw::AnyElement group_heading(const DiffLayoutContext& cx, const DiffRow& row, float height) {
  const theme::Theme& t = palette();
  // For a heading row, a carries the numeric source tag and b its payload, which for a commit
  // source is an index into the commit records.
  const model::DiffSource source{static_cast<model::DiffSource::Tag>(row.a), row.b};
  fw::Div box = row_box(cx, height).flex().flex_row().items_end().p_x(12).pb(8).gap(8).bg(ui::hsla(t.background));
  const auto lookup = [](std::string_view id) { return i18n::t(id); };
  const auto* commits = cx.model ? cx.model->commit_records() : nullptr;
  // A model with commit records gets headings without file count or stage buttons; the count and
  // the controls below are reached only when there are no records.
  if (commits) {
    // The payload is checked against the list before it is used as an index. With 3 records a
    // payload of 3 fails the test and the row falls back to the plain title.
    if (source.tag == model::DiffSource::Tag::Commit && source.payload < commits->size()) {
      const history::CommitRecord& c = (*commits)[source.payload];
      const std::string subject = c.subject.empty() ? i18n::t("commit-no-message") : std::string(c.subject);
      const std::string when = ui::relative_time(cards::unix_now(), c.author_time, true);
      // Copied into a string of its own because the click handler captures it by value and may run
      // after the records of this frame are gone.
      const std::string id(c.id);
      fw::Div chip = cards::short_id_chip(fw::ElementId("history-sha-" + id), id);
      chip = ui::tooltip(std::move(chip), i18n::t("history-open-commit"));
      // Propagation stops here so that the click on the chip is not also taken by an element
      // around it. The handler changes nothing in the view itself; it emits an event with the
      // commit id and leaves the reaction to whoever listens.
      chip = std::move(chip).cursor_pointer().on_click([view = cx.view, id](const fw::ClickEvent&, fw::Window& w, fw::App& app) {
        w.stop_propagation();
        view.update(app, [&](DiffView&, Cx& vcx) { vcx.emit(DiffViewEvent{DiffViewEvent::SelectCommit{id}}); });
      });
      return std::move(box)
          .child(fw::div()
                     .min_w_0()
                     .max_w(fw::Length::full())
                     .flex_shrink()
                     .text_ellipsis()
                     .text_size(12.5f)
                     .font_weight(fw::FontWeight::Bold)
                     .text_color(ui::hsla(t.text_color))
                     .child(fw::text(subject)))
          .child(fw::div()
                     .flex_none()
                     .text_size(11.5f)
                     .text_color(ui::hsla(t.text_faint))
                     .whitespace_nowrap()
                     .child(fw::text(fmt::format("{} \u00B7 {}", c.author_name, when))))
          .child(std::move(chip))
          .into_element();
    }
    return std::move(box)
        .child(fw::div()
                   .text_size(12.5f)
                   .font_weight(fw::FontWeight::Bold)
                   .text_color(ui::hsla(t.text_color))
                   .child(fw::text(model::group_heading(source, lookup))))
        .into_element();
  }
  // Counts only files whose source equals this heading's, skipping null entries: 5 files of which
  // 2 are staged give 2 under the staged heading. The whole list is walked each time the row is
  // built.
  std::size_t count = 0;
  if (cx.model)
    for (const model::FileModelPtr& f : cx.model->files) count += f && f->source == source;
  fw::Div controls = fw::div().flex().flex_row().flex_none().items_center().gap(6);
  // The request names the source and not a list of files, and both buttons below share it.
  const StageRequest all{StageRequest::All{source}};
  // Discarding is offered for unstaged changes alone. The stage button below serves both
  // directions, with its flag telling whether the group is staged already. For other sources the
  // controls box stays empty.
  if (source.tag == model::DiffSource::Tag::Unstaged)
    controls = std::move(controls).child(cards::discard_button(fw::ElementId("discard-group"), cards::StageWord::All,
                                                               cx.busy, cards::on_discard_click(cx.view, all)));
  if (source.tag == model::DiffSource::Tag::Staged || source.tag == model::DiffSource::Tag::Unstaged)
    controls = std::move(controls).child(
        cards::stage_button(fw::ElementId(fmt::format("stage-group-{}", row.a)),
                            source.tag == model::DiffSource::Tag::Staged, cards::StageWord::All, cx.busy,
                            cards::on_stage_click(cx.view, all)));
  return std::move(box)
      .child(fw::div()
                 .flex_none()
                 .text_size(11.5f)
                 .font_weight(fw::FontWeight::Bold)
                 .text_color(ui::hsla(t.text_muted))
                 .child(fw::text(model::group_heading(source, lookup))))
      .child(fw::div()
                 .flex_1()
                 .text_size(11.5f)
                 .text_color(ui::hsla(t.text_faint))
                 .child(fw::text(i18n::t("file-count", {{"count", count}}))))
      .child(std::move(controls))
      .into_element();
}

// ---- notes

std::string note_text(const DiffLayoutContext& cx, const model::FileModel& f) {
  // The first match wins, so the order of the tests decides the note. A renamed binary file is
  // described by its kind and not by the rename, and a conflicted file gets the conflict text only
  // if nothing above applies.
  if (const auto* link = f.special.symlink()) {
    // Which targets are present tells the case: both mean the link changed, only the new one that
    // it was added, only the old one that it was removed. Both have to be tested first, since
    // either single test would also accept a changed link.
    if (link->old_target && link->new_target)
      return i18n::t("note-symlink-changed", {{"new", *link->new_target}, {"old", *link->old_target}});
    if (link->new_target) return i18n::t("note-symlink", {{"target", *link->new_target}});
    if (link->old_target) return i18n::t("note-symlink-removed", {{"target", *link->old_target}});
    return i18n::t("note-symlink-plain");
  }
  if (const auto* sub = f.special.submodule()) {
    auto label = [](const model::SubmoduleSide& s) { return cards::commit_label(s.commit, s.subject); };
    if (sub->old_side && sub->new_side)
      return i18n::t("note-submodule-moved", {{"new", label(*sub->new_side)}, {"old", label(*sub->old_side)}});
    if (sub->new_side) return i18n::t("note-submodule-added", {{"commit", label(*sub->new_side)}});
    if (sub->old_side) return i18n::t("note-submodule-removed", {{"commit", label(*sub->old_side)}});
    return i18n::t("note-submodule");
  }
  if (f.binary || f.too_large || f.lfs) return cards::file_kind_label(f);
  if (f.conversion_unchanged) return i18n::t("note-conversion-unchanged");
  if (f.status == diff::FileStatus::renamed) return i18n::t("note-renamed");
  // A mode that is not known is shown as a question mark, so the text still has both of its
  // arguments.
  if (f.status == diff::FileStatus::mode_changed)
    return i18n::t("note-mode-changed", {{"old", f.old_mode.value_or("?")}, {"new", f.new_mode.value_or("?")}});
  if (cx.conflicted->contains(f.path.view())) return i18n::t("note-conflict-same-as-head");
  return i18n::t("note-empty-file");
}

fw::AnyElement file_note(const DiffLayoutContext& cx, const model::FileModel& f, float height) {
  return row_box(cx, height)
      .flex()
      .flex_row()
      .items_center()
      .p_x(20)
      .text_size(12)
      .text_color(ui::hsla(palette().text_faint))
      .child(fw::text(note_text(cx, f)))
      .into_element();
}

fw::AnyElement empty_note(const DiffLayoutContext& cx, float height) {
  std::string text = cx.empty_text.str();
  return row_box(cx, height)
      .id("diff-empty-note")
      .flex()
      .items_center()
      .justify_center()
      .text_size(13)
      .text_color(ui::hsla(palette().text_faint))
      .child(fw::text(std::move(text)))
      .into_element();
}

fw::AnyElement unplaced_header(const DiffLayoutContext& cx, float height) {
  const theme::Theme& t = palette();
  // Counts comments that have no file and are still open. Of three unplaced comments, one of them
  // no longer open, the row reports 2.
  std::size_t open = 0;
  for (const model::PlacedComment& c : *cx.comments)
    open += !c.file && c.comment.status == review::Status::Open;
  fw::Div box = row_box(cx, height)
                    .id("orphan-comments")
                    .flex()
                    .flex_row()
                    .items_center()
                    .gap(6)
                    .p_x(14)
                    .bg(ui::hsla(t.file_header_background))
                    .border_b(1)
                    .border_color(ui::hsla(t.border_color))
                    .text_size(12.5f);
  std::string text = i18n::t("orphan-comments", {{"count", open}});
  // With this flag set the row is a plain heading in muted text. Otherwise it is drawn in the
  // accent colour with an arrow and passes its click to the input code.
  if (cx.list_unplaced_comments)
    return std::move(box).text_color(ui::hsla(t.text_muted)).child(fw::text(std::move(text))).into_element();
  return std::move(box)
      .text_color(ui::hsla(t.accent_color))
      .cursor_pointer()
      .hover(fw::StyleRefinement{.background = ui::hsla(t.hover_background)})
      .on_click([view = cx.view](const fw::ClickEvent&, fw::Window&, fw::App& app) {
        view.update(app, [&](DiffView& v, Cx& vcx) { input::on_unplaced_comments_click(v, vcx); });
      })
      .child(fw::text(std::move(text)))
      .child(fw::text("\u203A"))
      .into_element();
}

// ---- previews

fw::AnyElement preview_row(const DiffLayoutContext& cx, std::size_t file_index, const model::FileModel& f,
                           float height) {
  const theme::Theme& t = palette();
  preview::PreviewPaneContext pc;
  // Rounded down so that two panes never exceed the row: a content width of 801 gives 400 each and
  // leaves one pixel over.
  pc.pane_width = std::floor(cx.grid.content_width / 2);
  pc.repo = cx.model ? cx.model->repo : nullptr;
  pc.app = cx.app;
  pc.svg = f.special.is_plain() && !f.too_large && !f.lfs && !f.binary && f.file_type &&
           f.file_type->kind == diff::FileKind::svg;
  pc.palette = &t;
  pc.file_index = file_index;
  std::optional<preview::PreviewSide> old_side;
  // The old side is read from the object store by its id. A file without an old id, such as one
  // with no earlier version, leaves the side empty and the pane is given no source.
  if (f.old_oid) old_side = preview::PreviewSide{f.old_size, preview::PreviewKey::blob(*f.old_oid),
                                                 preview::PreviewSource::blob(*f.old_oid)};
  std::optional<preview::PreviewSide> new_side;
  // The file on disk stands for the new side only if the model compares against the work tree and
  // the file is neither staged nor from a commit. For those two, the disk may hold later edits
  // than the diff shows, so their content is taken from the blob.
  const bool in_worktree = cx.model && cx.model->new_side_is_worktree && cx.model->repo &&
                           f.source.tag != model::DiffSource::Tag::Staged &&
                           f.source.tag != model::DiffSource::Tag::Commit;
  // A deleted file gets no new side at all, even if an id is recorded for it.
  if (f.status != diff::FileStatus::deleted) {
    if (in_worktree) {
      const std::filesystem::path path = cx.model->repo->top / std::string(f.path.view());
      // The key joins the path with content_key, since the path alone would stay the same when the
      // file's content changes.
      new_side = preview::PreviewSide{f.new_size, preview::PreviewKey::work_tree(path, f.content_key),
                                      preview::PreviewSource::file(path)};
    } else if (f.new_oid) {
      new_side = preview::PreviewSide{f.new_size, preview::PreviewKey::blob(*f.new_oid),
                                      preview::PreviewSource::blob(*f.new_oid)};
    }
  }
  std::optional<std::string> new_size;
  // With two known, different sizes the new pane shows the part of the change text after the
  // arrow; with equal sizes, or only the new one known, it shows the plain size. If the change
  // text is missing or has no arrow, no size is shown, because the second branch is not tried.
  if (f.old_size && f.new_size && *f.old_size != *f.new_size) {
    if (auto change = diff::size_change_text(f.old_size, f.new_size)) {
      const std::size_t arrow = change->find(" \u2192 ");
      // Skips the separator by its length in bytes, not characters: the arrow takes three bytes in
      // UTF-8, five with its spaces. In "A → B" the match is at 1, so the rest starts at 6 and is
      // "B".
      if (arrow != std::string::npos) new_size = change->substr(arrow + std::string_view(" \u2192 ").size());
    }
  } else if (f.new_size) {
    new_size = diff::size_text(*f.new_size);
  }
  std::optional<std::string> old_size;
  if (f.old_size) old_size = diff::size_text(*f.old_size);
  const std::string new_label = i18n::t(f.status == diff::FileStatus::added ? "preview-added" : "preview-after");
  return row_box(cx, height)
      .flex()
      .flex_row()
      .child(preview::preview_pane(pc, old_side, i18n::t("preview-before"), old_size))
      .child(preview::preview_pane(pc, new_side, new_label, new_size, 1))
      .into_element();
}

// ---- hunk rows

fw::AnyElement hunk_row(const DiffLayoutContext& cx, std::size_t row, float height) {
  const theme::Theme& t = palette();
  const DiffRow& r = cx.rows->rows[row];
  const bool trailing = r.kind == RowKind::TrailingGap;
  // For hunk headers and trailing gaps alike, a is the index of the gap record. The checked access
  // throws on a bad index instead of reading past the end.
  const HunkGap& gap = cx.rows->gaps.at(r.a);
  // May be null, which is why the stage controls further down test it before looking at the
  // source.
  const model::FileModel* f = file_of(cx, gap.file);
  // Slightly smaller than the code text and rounded to whole pixels: a font size of 13 gives 11.96
  // and so 12.
  const float mono_size = std::roundf(cx.metrics.font_size * 0.92f);
  // As wide as the distance from the left edge to the text column, so the section text begins
  // level with the text of the lines in the unified layout.
  fw::Div gutter = fw::div()
                       .flex()
                       .flex_row()
                       .flex_none()
                       .items_center()
                       .justify_center()
                       .gap(2)
                       .w_px(cx.grid.text_x - cx.bounds.left())
                       .h_full();
  if (gap.gap_expandable) {
    // The sentinel for an unknown end becomes an absent value, so that it is never taken for a
    // real line number when the buttons are chosen.
    const std::optional<std::uint32_t> end =
        gap.hidden_to == UNKNOWN_END ? std::nullopt : std::optional<std::uint32_t>(gap.hidden_to);
    for (const ExpandButton& b : expand_buttons(trailing, !gap.first_in_file, gap.hidden_from, end)) {
      fw::Div button = fw::div()
                           .id(fw::ElementId(fmt::format("expand-{}-{}", r.a, b.mode)))
                           .flex()
                           .flex_none()
                           .items_center()
                           .justify_center()
                           .w_px(26)
                           .h_full()
                           .rounded(4)
                           .child(fw::svg().path(b.icon).color(ui::hsla(t.gap_text)).size_px(16));
      button = ui::tooltip(std::move(button), b.label);
      // In this state the button stays visible with its tooltip but is dimmed, and gets neither
      // hover effect nor click handler.
      if (gap.has_expansions) {
        button = std::move(button).opacity(0.35f);
      } else {
        // Index and mode are copied for the handler, which runs after this loop and its button
        // record are gone. The handler then works on the live view and not on the frame's
        // snapshot. Shift is read from the press that began the click, not from its release.
        const std::uint32_t index = r.a;
        const auto mode = static_cast<ExpandMode>(b.mode);
        button = std::move(button)
                     .cursor_pointer()
                     .hover(fw::StyleRefinement{.background = ui::hsla(t.hover_background)})
                     .on_click([view = cx.view, index, mode](const fw::ClickEvent& e, fw::Window& w, fw::App& app) {
                       w.stop_propagation();
                       view.update(app, [&](DiffView& v, Cx& vcx) {
                         input::on_expand_click(v, vcx, index, mode, e.down.modifiers.shift);
                       });
                     });
      }
      gutter = std::move(gutter).child(std::move(button));
    }
  }
  fw::Div box = row_box(cx, height)
                    .flex()
                    .flex_row()
                    .items_center()
                    .font_family(cx.mono.family)
                    .text_size(mono_size)
                    .text_color(ui::hsla(t.gap_text))
                    .child(std::move(gutter))
                    .child(fw::div()
                               .flex_1()
                               .min_w_0()
                               .overflow_hidden()
                               .text_ellipsis()
                               .text_color(ui::hsla(t.text_muted))
                               .child(fw::text(gap.section.str())));
  const bool conflicted = f && cx.conflicted->contains(f->path.view());
  // Hunk controls need a real change below the header, a file that exists and is not in conflict,
  // and a source that is staged or unstaged. Commits and other comparisons therefore show hunk
  // headers without buttons, and a trailing gap has no hunk to act on.
  if (!trailing && gap.has_changes && f && !conflicted &&
      (f->source.tag == model::DiffSource::Tag::Staged || f->source.tag == model::DiffSource::Tag::Unstaged)) {
    const bool staged = f->source.tag == model::DiffSource::Tag::Staged;
    fw::Div controls = fw::div().flex().flex_row().flex_none().items_center().gap(6).pr(12);
    // The hunk is named by its gap index. The same number goes into the element ids, which keeps
    // the buttons of different hunks apart.
    const StageRequest hunk{StageRequest::Hunk{r.a}};
    controls = std::move(controls).child(cards::stage_button(fw::ElementId(fmt::format("stage-hunk-{}", r.a)), staged,
                                                             cards::StageWord::Hunk, cx.busy,
                                                             cards::on_stage_click(cx.view, hunk)));
    if (!staged)
      controls = std::move(controls).child(cards::discard_button(fw::ElementId(fmt::format("discard-hunk-{}", r.a)),
                                                                 cards::StageWord::Hunk, cx.busy,
                                                                 cards::on_discard_click(cx.view, hunk)));
    box = std::move(box).child(std::move(controls));
  }
  return std::move(box).into_element();
}

}  // namespace

// ---- line rows

line_paint::PaintedLine layout_side(const DiffLayoutContext& cx, std::uint32_t file, bool new_side,
                                    std::uint32_t line, float y) {
  // Both sides get the width of the left one. With a left edge of 100 and a divider at 500 the
  // column is 400 wide, the old side starts at 100 and the new one at 500.
  const float column = cx.grid.divider_x - cx.bounds.left();
  const float side_x = cx.bounds.left() + (new_side ? column : 0);
  const float text_column_x = side_x + cx.grid.gutter;
  const model::FileModel* f = file_of(cx, file);
  // The order of the tests matters: the file must be known to exist before its line count is read.
  // A side without a line, as opposite an added line, ends here too.
  if (line == NO_SIDE || !f || line >= f->lines.size()) {
    PaintedLine p;
    // A filler still carries its full geometry so that the blank side can be painted in place. It
    // returns before the cache and finish_line, so it never has a selection or a comment mark.
    p.filler = true;
    p.row_top = y;
    p.side_left = side_x;
    p.side_width = column;
    p.text_column_x = text_column_x;
    p.text_x = text_column_x;
    return p;
  }
  const auto spans = highlight::row_spans(*f, line, new_side ? highlight::RowColumn::New : highlight::RowColumn::Old);
  // Captures the locals by reference, spans included, so it has to be run before this function
  // returns and must not be stored.
  const auto build = [&] {
    return line_paint::paint_line(fw::TextSystem::instance(), cx.metrics, cx.mono, *f, line, spans_of(spans), y,
                                  side_x, column, text_column_x, cx.scroll_x, cx.grid.text_column_width,
                                  new_side ? line_paint::GutterNumbers::NewOnly : line_paint::GutterNumbers::OldOnly,
                                  cx.digits, cx.whitespace);
  };
  // The column is part of the key because a line present on both sides is painted twice, with
  // different gutter numbers and at a different place.
  PaintedLine p = laid_out(cx, {f, line, new_side ? LineColumn::New : LineColumn::Old},
                           {side_x, column, text_column_x, cx.scroll_x, cx.grid.text_column_width}, spans, build, y);
  finish_line(cx, p, *f, file, line, new_side ? SelectionSide::New : SelectionSide::Old,
              new_side ? COMMENTED_NEW : COMMENTED_OLD);
  return p;
}

// Unlike layout_side this has no filler case: the file is dereferenced at once and the line is not
// checked. The caller must pass a file that exists in the model and a line within it.
line_paint::PaintedLine layout_unified(const DiffLayoutContext& cx, std::uint32_t file, std::uint32_t line, float y) {
  const model::FileModel& f = *file_of(cx, file);
  const auto spans = highlight::row_spans(f, line, highlight::RowColumn::Unified);
  const auto build = [&] {
    return line_paint::paint_line(fw::TextSystem::instance(), cx.metrics, cx.mono, f, line, spans_of(spans), y,
                                  cx.bounds.left(), cx.grid.content_width, cx.grid.text_x, cx.scroll_x,
                                  cx.grid.text_column_width, line_paint::GutterNumbers::Both, cx.digits,
                                  cx.whitespace);
  };
  PaintedLine p = laid_out(cx, {&f, line, LineColumn::Unified},
                           {cx.bounds.left(), cx.grid.content_width, cx.grid.text_x, cx.scroll_x,
                            cx.grid.text_column_width},
                           spans, build, y);
  // A unified row stands for both sides, so it takes the selection of either and is marked by a
  // comment on either.
  finish_line(cx, p, f, file, line, SelectionSide::Both, COMMENTED_OLD | COMMENTED_NEW);
  return p;
}

fw::AnyElement file_header_row(const DiffLayoutContext& cx, std::size_t file) {
  const model::FileModel* f = file_of(cx, file);
  // A missing file gives an empty element here, whereas the note and preview rows report no
  // element at all.
  if (!f) return fw::empty();
  const std::string path(f->path.view());
  // Fold and whole-file state are looked up by this key, while conflict and resolve state go by
  // the plain path. The two strings are not interchangeable in the lookups below.
  const std::string key(copy_key(*f).view());
  cards::FileHeaderInput in{.file = *f,
                            .index = file,
                            .folded = cx.collapsed_files.contains(key),
                            .whole_file = cx.whole_files.contains(key),
                            .width = cx.grid.content_width,
                            .comments = *cx.comments,
                            .conflicted = cx.conflicted->contains(path),
                            .resolved = cx.resolved->contains(path),
                            .resolve_menu_open = cx.resolve_menu_path == path,
                            .busy = cx.busy};
  // The handlers are given the file's index and not the pointer held above, so they do not depend
  // on this frame's file object when the click comes.
  in.toggle_file = cards::on_file_header_click(cx.view, file);
  in.toggle_whole_file = cards::on_whole_file_click(cx.view, file);
  in.open_menu = cards::on_file_menu_press(cx.view, file);
  in.open_resolve_menu = cards::on_resolve_click(cx.view, file);
  in.stage = cards::on_stage_click(cx.view, StageRequest{StageRequest::File{file}});
  in.discard = cards::on_discard_click(cx.view, StageRequest{StageRequest::File{file}});
  return cards::file_header(in);
}

// No value means that this function builds nothing for the row. That is the answer for line rows,
// which are laid out by layout_side and layout_unified, and also for spacers and for commit and
// comment cards.
std::optional<fw::AnyElement> row_element(const DiffLayoutContext& cx, std::size_t row, float height) {
  const DiffRow& r = cx.rows->rows[row];
  // The kinds that need no model are settled first, so the empty note and the unplaced comments
  // header can appear before a model exists. A new kind that reads files belongs in the second
  // switch, after the null check.
  switch (r.kind) {
    case RowKind::EmptyNote: return empty_note(cx, height);
    case RowKind::UnplacedHeader: return unplaced_header(cx, height);
    case RowKind::Spacer:
    case RowKind::UnifiedLine:
    case RowKind::SplitLine:
    case RowKind::CommitCard:
    case RowKind::CommentCard: return std::nullopt;
    default: break;
  }
  if (!cx.model) return std::nullopt;
  switch (r.kind) {
    case RowKind::GroupHeading: return group_heading(cx, r, height);
    case RowKind::FileHeader: return file_header_row(cx, r.a);
    case RowKind::FileNote:
      if (const model::FileModel* f = file_of(cx, r.a)) return file_note(cx, *f, height);
      return std::nullopt;
    case RowKind::Preview:
      if (const model::FileModel* f = file_of(cx, r.a)) return preview_row(cx, r.a, *f, height);
      return std::nullopt;
    case RowKind::HunkHeader:
    // Passes the row's own index and not its gap, because hunk_row also needs the kind to tell a
    // trailing gap from a header.
    case RowKind::TrailingGap: return hunk_row(cx, row, height);
    default: return std::nullopt;
  }
}

}  // namespace diff_view::element
