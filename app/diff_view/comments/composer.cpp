/*
 * Runs the single comment composer a diff view can have open, held in v.composer. Opening stores
 * the draft with an anchor of the lines it covers, and follow_draft uses that anchor to shift the
 * draft's line numbers once another model is in place. Submitting only emits an event with the
 * text and a copy of the draft; the answer comes back through submit_finished, which closes the
 * composer or unlocks it. Opening and closing change v.composer first and call refresh_draft
 * after, since the comments and rows are rebuilt from it.
 */
#include "diff_view/comments/composer.h"

#include <algorithm>
#include <string_view>

#include "anchor/anchor.h"
#include "base/utf8.h"
#include "diff_view/rows/rows.h"
#include "framework/window.h"
#include "i18n/i18n.h"
#include "text_input/text_input.h"

namespace diff_view::comments {

namespace {

std::optional<fw::Entity<text_input::TextInput>> input_of(const Composer& c) {
  return c.input.downcast<text_input::TextInput>();
}

}  // namespace

std::string placeholder_for(const ComposerDraft& draft) {
  return i18n::t(std::holds_alternative<ComposerDraft::Reply>(draft.target) ? "composer-reply-placeholder"
                                                                            : "composer-comment-placeholder");
}

namespace {

// Stands for a line the diff does not show: no line of a text holds a line
// feed, so it equals none of them.
constexpr std::string_view UNSHOWN = "\n\x01";

// The lines of one side of a file as its diff shows them, by number (line n
// at n - 1), UNSHOWN where the diff leaves a line out.
anchor::Lines shown_lines(const model::FileModel& m, bool old_side) {
  anchor::Lines out;
  for (std::size_t i = 0; i < m.lines.size(); ++i) {
    const model::ModelLine& l = m.lines[i];
    const bool on_side = old_side ? l.line_kind() != diff::LineKind::add : l.line_kind() != diff::LineKind::del;
    const std::uint32_t n = old_side ? l.old_no : l.new_no;
    // A zero has to be skipped, as n - 1 below would wrap around.
    if (!on_side || n == 0) continue;
    if (out.size() < n) out.resize(n, UNSHOWN);
    out[n - 1] = model::stored_text(m, i);
  }
  return out;
}

// The draft's anchor in the model it was opened on: its lines, and the
// shown lines next to them (a line the diff leaves out ends the context).
std::optional<review::Anchor> draft_anchor(const DiffView& v, const ComposerDraft& draft) {
  const auto* d = std::get_if<ComposerDraft::New>(&draft.target);
  if (!d || !v.model) return std::nullopt;
  const std::optional<std::size_t> file = draft_file(*v.model, *d);
  if (!file) return std::nullopt;
  const anchor::Lines lines = shown_lines(*v.model->files[*file], d->old_side);
  // Numbers count from 1 and end_line is included. A range reaching past the last shown line gets
  // no anchor, and follow_draft then leaves the draft's numbers alone.
  if (d->line == 0 || d->end_line < d->line || d->end_line > lines.size()) return std::nullopt;
  review::Anchor a = anchor::capture(lines, d->line, d->end_line);
  auto unshown = [](const std::string& line) { return line == UNSHOWN; };
  if (auto last = std::find_if(a.before.rbegin(), a.before.rend(), unshown); last != a.before.rend())
    a.before.erase(a.before.begin(), last.base());
  a.after.erase(std::find_if(a.after.begin(), a.after.end(), unshown), a.after.end());
  return a;
}

}  // namespace

void follow_draft(DiffView& v, const DiffModelPtr& old_model) {
  // A draft being submitted must keep its numbers: submit_finished matches by target, and a moved
  // draft would no longer equal the copy sent with the event.
  if (!v.composer || v.composer->submitting || !v.composer->anchor || !v.model) return;
  auto* d = std::get_if<ComposerDraft::New>(&v.composer->draft.target);
  if (!d) return;
  const std::optional<std::size_t> file = draft_file(*v.model, *d);
  if (!file) return;
  // When both models share the same file object, nothing can have moved. Without an old model the
  // search runs regardless.
  if (old_model)
    if (std::optional<std::size_t> before = draft_file(*old_model, *d);
        before && old_model->files[*before] == v.model->files[*file])
      return;
  const anchor::Lines lines = shown_lines(*v.model->files[*file], d->old_side);
  const anchor::Relocation r = anchor::relocate(*v.composer->anchor, lines, d->line, d->end_line);
  if (r.placement == anchor::Placement::Outdated) return;
  // Two lines put above a draft on 12 to 14 make it 14 to 16. The anchor stays the one taken at
  // opening, so later reloads still look for the original lines.
  d->line = r.line;
  d->end_line = r.end_line;
  // Moved to the other copy of the file, the comment is written on that one.
  d->source = v.model->files[*file]->source;
}

void refresh_draft(DiffView& v) {
  // The list is const behind its pointer, so a changed copy replaces it.
  CommentList list(v.comments->begin(), v.comments->end());
  v.comments = std::make_shared<const CommentList>(merge_draft(v, std::move(list)));
  v.rows_width.reset();
  rows::build_rows(v);
}

void open_composer(DiffView& v, ComposerDraft draft, fw::Window& window, Cx& cx) {
  if (draft.target.index() == 0) return;
  if (v.composer && v.composer->draft.same_target(draft)) {
    if (auto input = input_of(*v.composer)) window.focus(input->read(cx.app()).focus_handle);
    return;
  }
  std::string placeholder = placeholder_for(draft);
  fw::Entity<text_input::TextInput> input = cx.new_entity<text_input::TextInput>(
      [&](fw::Context<text_input::TextInput>&) { return text_input::TextInput::multi_line(placeholder, 2, 12); });
  fw::Subscription sub = cx.subscribe<text_input::TextInputChanged>(
      input, [](DiffView& self, const fw::Entity<text_input::TextInput>&, const text_input::TextInputChanged&,
                Cx& vcx) { on_composer_input(self, vcx); });
  window.focus(input.read(cx.app()).focus_handle);
  Composer c;
  // Has to come before the draft is moved from on the next line. Replies get no anchor.
  c.anchor = draft_anchor(v, draft);
  c.draft = std::move(draft);
  c.input = input;
  c.input_subscription = std::move(sub);
  c.submitting = false;
  v.composer = std::move(c);
  v.composer_into_view = true;
  clear_selection(v);
  refresh_draft(v);
  cx.emit(DiffViewEvent{DiffViewEvent::RowsChanged{}});
  cx.notify();
}

void submit_composer(DiffView& v, Cx& cx) {
  if (!v.composer) return;
  auto input = input_of(*v.composer);
  if (!input) return;
  std::string body(utf8::trim(input->read(cx.app()).text()));
  if (body.empty()) return;
  if (v.composer->submitting) return;
  // Set before the event goes out, so a second key stroke or click stops at the check above.
  v.composer->submitting = true;
  cx.notify();
  cx.emit(DiffViewEvent{DiffViewEvent::SubmitComment{std::move(body), v.composer->draft}});
}

void cancel_composer(DiffView& v, Cx& cx) {
  // Emptied before refresh_draft runs, so the rebuilt list has no placeholder card for the closed
  // draft.
  std::optional<Composer> old = std::exchange(v.composer, std::nullopt);
  if (!old) return;
  old.reset();
  v.focus_requested = true;
  refresh_draft(v);
  cx.emit(DiffViewEvent{DiffViewEvent::RowsChanged{}});
  cx.notify();
}

void submit_finished(DiffView& v, Cx& cx, const ComposerDraft& target, bool success) {
  // Drops an answer that arrives after a cancel, or once the composer is open for another target.
  if (!v.composer || !v.composer->draft.same_target(target)) return;
  if (success) {
    cancel_composer(v, cx);
    return;
  }
  v.composer->submitting = false;
  cx.notify();
}

std::optional<ComposerView> composer_view(const DiffView& v, const fw::WeakEntity<DiffView>& view) {
  if (!v.composer) return std::nullopt;
  auto input = input_of(*v.composer);
  if (!input) return std::nullopt;
  ComposerView c{*input};
  if (const auto* reply = std::get_if<ComposerDraft::Reply>(&v.composer->draft.target)) c.reply_to = reply->id;
  c.submitting = v.composer->submitting;
  // Both buttons hold the view weakly, so a card's listeners don't keep it alive.
  c.cancel = [view](fw::Window&, fw::App& app) { view.update(app, [](DiffView& d, Cx& cx) { cancel_composer(d, cx); }); };
  c.submit = [view](fw::Window&, fw::App& app) { view.update(app, [](DiffView& d, Cx& cx) { submit_composer(d, cx); }); };
  return c;
}

IdHandler reply_handler(const fw::WeakEntity<DiffView>& view) {
  return [view](const std::string& id, fw::Window& window, fw::App& app) {
    view.update(app, [&](DiffView& d, Cx& cx) {
      open_composer(d, ComposerDraft{ComposerDraft::Reply{id}}, window, cx);
    });
  };
}

}  // namespace diff_view::comments
