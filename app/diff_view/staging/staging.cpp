/*
 * Turns the diff view's state into stage, unstage and discard jobs and emits them as events.
 * inputs_of gathers what the decision functions read, and their result is sent at once, flashed as
 * a hint, or passed to confirm_discard. There a prompt is shown, and a detached task,
 * await_discard_answer, emits the job after the answer, reaching the view through a weak handle.
 */
#include "diff_view/staging/staging.h"

#include "diff_view/staging/discard_prompt.h"
#include "framework/window.h"

namespace diff_view::staging {

using Request = stage::StagingJob::Request;

// Walks up from the row at the pane's top, over lines and comment cards, to the header above them;
// if another kind of row comes first, it searches downward instead.
std::optional<std::uint32_t> hunk_at_cursor(const DiffView& v) {
  const DiffRows& rows = *v.rows;
  if (rows.rows.empty() || rows.tops.empty()) return std::nullopt;
  const double top = v.scroll_y;
  const double bottom = top + v.viewport.height;
  const std::size_t t = rows.row_at(top);
  // Counts from t down to 0 and stops without wrapping the unsigned index.
  for (std::size_t i = t + 1; i-- > 0;) {
    const DiffRow& r = rows.rows[i];
    if (r.kind == RowKind::UnifiedLine || r.kind == RowKind::SplitLine || r.kind == RowKind::CommentCard) continue;
    if (r.kind == RowKind::HunkHeader) return r.a;
    break;
  }
  for (std::size_t i = t; i < rows.rows.size() && rows.tops[i] < bottom; ++i)
    if (rows.rows[i].kind == RowKind::HunkHeader) return rows.rows[i].a;
  return std::nullopt;
}

StagingInputs inputs_of(const DiffView& v) {
  StagingInputs in;
  // A raw pointer into the view's model, so the inputs must not outlive it; the callers here use
  // them up within one call.
  in.model = v.model.get();
  in.shown = [rows = v.rows](std::size_t f) -> input::LineRanges {
    if (f >= rows->file_line_ranges.size()) return {};
    return rows->file_line_ranges[f];
  };
  in.selection = v.selection;
  in.hunk_at_cursor = hunk_at_cursor(v);
  in.hunk = [rows = v.rows](std::uint32_t gap) -> std::optional<HunkSpan> {
    // An index past the end yields no hunk instead of reading beyond gaps.
    if (gap >= rows->gaps.size()) return std::nullopt;
    const HunkGap& g = rows->gaps[gap];
    return HunkSpan{g.file, g.start, g.end};
  };
  in.busy = v.staging_busy;
  in.conflicted = [paths = v.conflicted_paths](std::string_view p) { return paths->contains(p); };
  return in;
}

std::vector<FilePickedLines> selected_ranges(const DiffView& v) {
  if (!v.model || !v.selection) return {};
  return selected_ranges(v.model->files, inputs_of(v).shown, *v.selection);
}

namespace {

void emit_job(Cx& cx, Request job) { cx.emit(DiffViewEvent{DiffViewEvent::StageOrDiscard{std::move(job)}}); }

// A confirmation needs the window; stage and unstage outcomes never ask.
void apply(DiffView& v, Cx& cx, Outcome outcome, fw::Window* window) {
  if (auto* f = std::get_if<outcome::Flash>(&outcome)) {
    cx.emit(DiffViewEvent{DiffViewEvent::Flash{model::SharedText(std::move(f->text))}});
  } else if (auto* s = std::get_if<outcome::Send>(&outcome)) {
    if (s->clear_selection) clear_selection(v);
    emit_job(cx, std::move(s->job));
    cx.notify();
  } else if (auto* c = std::get_if<outcome::Confirm>(&outcome); c && window) {
    // Nothing is cleared here, because the selection must survive a cancelled prompt.
    confirm_discard(v, cx, std::move(c->job), *window);
  }
}

}  // namespace

void stage_request(DiffView& v, Cx& cx, const StageRequest& request) {
  if (auto job = stage_job(inputs_of(v), request)) emit_job(cx, std::move(*job));
}

void discard_request(DiffView& v, Cx& cx, const StageRequest& request, fw::Window& window) {
  if (auto job = discard_job(inputs_of(v), request)) confirm_discard(v, cx, std::move(*job), window);
}

void stage_selection(DiffView& v, Cx& cx, bool unstage) {
  apply(v, cx, staging::stage_selection(inputs_of(v), unstage), nullptr);
}

void discard_selection(DiffView& v, Cx& cx, fw::Window& window) {
  apply(v, cx, staging::discard_selection(inputs_of(v)), &window);
}

void confirm_discard(DiffView& v, Cx& cx, Request job, fw::Window& window) {
  if (!v.model) return;
  std::optional<DiscardPrompt> p = discard_prompt(v.model->files, job);
  // Without a prompt the job is dropped, not sent unasked.
  if (!p) return;
  fw::MessagePrompt prompt;
  prompt.level = fw::PromptLevel::Warning;
  prompt.message = std::move(p->title);
  prompt.detail = std::move(p->detail);
  prompt.buttons = std::move(p->buttons);
  prompt.parent = window.qwindow();
  fw::Task<std::optional<std::size_t>> answer = fw::prompt(std::move(prompt));
  // The lambda is no coroutine itself: it moves its captures into the parameters of
  // await_discard_answer, which live in the coroutine's frame across the wait, while captures
  // would end with the lambda.
  cx.spawn([answer = std::move(answer), job = std::move(p->job), second = std::move(p->second)](
               fw::WeakEntity<DiffView> view, fw::App& app) mutable {
      return await_discard_answer(std::move(answer), std::move(job), std::move(second), std::move(view), app);
    }).detach();
}

fw::Task<void> await_discard_answer(fw::Task<std::optional<std::size_t>> answer, Request job,
                                    std::optional<Request> second, fw::WeakEntity<DiffView> view, fw::App& app) {
  const std::optional<std::size_t> chosen = co_await std::move(answer);
  if (!chosen) co_return;
  Request taken = std::move(job);
  // Index 1 has two meanings. With the buttons Discard, Keep untracked files, Cancel it sends
  // `second`; with Discard, Cancel there is no `second`, so 1 falls through to the return, as 2
  // does with three buttons.
  if (*chosen == 1 && second) {
    taken = std::move(*second);
  } else if (*chosen != 0) {
    co_return;
  }
  view.update(app, [&](DiffView& v, Cx& cx) {
    // A confirmed discard of whole files leaves the selection as it is.
    if (std::holds_alternative<stage::StagingJob::DiscardLines>(taken)) clear_selection(v);
    emit_job(cx, std::move(taken));
    cx.notify();
  });
}

}  // namespace diff_view::staging
