#pragma once
// Comment operations of a tab: Resolve, Dismiss, Reopen and Apply on a
// comment card, and the composer's new comment or reply. Each is one write to
// the review log, made on the thread pool after the tab's previous review
// write has ended, so the writes of a tab reach the log in the order the
// person made them. The outcome is flashed and what changed reloaded.
//
// Every write carries git's user name (review::git_user_name; "you" when
// unset) as its author.
//
// The tasks are templates over the tab type T, which holds the flash fields
// (flash.h) and
//   std::optional<fw::Task<void>> last_review_write;  // the newest review write
// and answers, found by argument-dependent lookup in T's namespace:
//   void after_comment_write(T&, fw::Context<T>&, bool reload_diff);
//       after a successful action: the diff reloaded (an applied suggestion
//       changed the work tree) or only the review state
//   void finish_composer(T&, fw::Context<T>&, const diff_view::ComposerDraft& submitted, bool succeeded);
//       the composer of the diff view, when it still writes to `submitted`
//   void after_comment_submitted(T&, fw::Context<T>&);
//       after a new comment or reply: the review state and the send status

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "diff_view/diff_view.h"
#include "framework/app.h"
#include "framework/task.h"
#include "git/runner.h"
#include "repo_view/flash.h"
#include "review/store.h"
#include "target/resolve.h"
#include "target/target.h"

namespace repo_view {

// Where a write goes: a copy of the tab's repository, the target of its scope
// and what the tab knows of the checked-out branch.
struct ReviewWriteTarget {
  git::Repo repo;
  target::Target target;
  review::BranchHint head;
};

struct CommentActionInput {
  ReviewWriteTarget where;
  std::string id;  // as the card sent it
  diff_view::CommentAction action = diff_view::CommentAction::Resolve;
  bool reload_diff = false;  // Apply: the work tree changes
};

struct SubmitCommentInput {
  ReviewWriteTarget where;
  std::string body;
  diff_view::ComposerDraft draft;
  std::optional<target::ResolvedTarget> loaded_target;  // none while the diff is loading
};

// The jobs (blocking): the flash text, or the store's error.
Result<std::string> comment_action_job(const CommentActionInput& in);
Result<std::string> submit_comment_job(const SubmitCommentInput& in);

namespace detail {

// The jobs on the pool. Plain functions: a lambda made inside a task's
// coroutine from a copy of its captures would be destroyed twice.
inline fw::Task<Result<std::string>> spawn_comment_job(fw::App& app, const CommentActionInput& in) {
  return app.background_spawn([in] { return comment_action_job(in); });
}
inline fw::Task<Result<std::string>> spawn_comment_job(fw::App& app, const SubmitCommentInput& in) {
  return app.background_spawn([in] { return submit_comment_job(in); });
}

template <class T>
void apply_comment_result(T& v, fw::Context<T>& cx, const CommentActionInput& in, Result<std::string> r) {
  if (!r) {
    set_flash(v, cx, r.error().to_string());
    return;
  }
  set_flash(v, cx, std::move(*r));
  after_comment_write(v, cx, in.reload_diff);
}

template <class T>
void apply_comment_result(T& v, fw::Context<T>& cx, const SubmitCommentInput& in, Result<std::string> r) {
  finish_composer(v, cx, in.draft, r.has_value());
  if (!r) {
    set_flash(v, cx, r.error().to_string());
    return;
  }
  set_flash(v, cx, std::move(*r));
  after_comment_submitted(v, cx);
}

// One write as the tab's newest review write: waits for the one before,
// runs the job, applies the result while the tab lives.
template <class T, class Input>
fw::Task<void> review_write_task(fw::Context<T>& cx, std::optional<fw::Task<void>> previous, Input input) {
  auto before = std::make_shared<std::optional<fw::Task<void>>>(std::move(previous));
  return cx.spawn([input = std::move(input), before](fw::WeakEntity<T> weak, fw::App& app) -> fw::Task<void> {
    if (before->has_value()) co_await **before;
    before->reset();
    fw::Task<Result<std::string>> job = spawn_comment_job(app, input);
    Result<std::string> r = co_await job;
    weak.update(app, [&](T& v, fw::Context<T>& cx) { apply_comment_result(v, cx, input, std::move(r)); });
  });
}

template <class T, class Input>
void queue_review_write(T& v, fw::Context<T>& cx, Input input) {
  std::optional<fw::Task<void>> previous = std::exchange(v.last_review_write, std::nullopt);
  v.last_review_write = review_write_task(cx, std::move(previous), std::move(input));
}

}  // namespace detail

// Queues a comment action behind the tab's last review write.
template <class T>
void comment_action_task(T& v, fw::Context<T>& cx, CommentActionInput input) {
  detail::queue_review_write(v, cx, std::move(input));
}

// Queues a new comment or a reply behind the tab's last review write. The
// composer stays open until the write has ended.
template <class T>
void submit_comment_task(T& v, fw::Context<T>& cx, SubmitCommentInput input) {
  detail::queue_review_write(v, cx, std::move(input));
}

}  // namespace repo_view
