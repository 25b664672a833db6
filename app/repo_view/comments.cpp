/*
 * Turns a queued comment action or composer draft into writes to the review store and hands back
 * the text to flash. Both jobs work from the input alone, opening the store and reading git's user
 * name again for each write, so they touch no state of the tab while they run on the pool. A step
 * that fails ends the job with its error, so a success text is returned only after the writes
 * before it have gone through.
 */
#include "repo_view/comments.h"

#include "i18n/i18n.h"
#include "model/placement.h"
#include "review/comment_ops.h"

namespace repo_view {

namespace {

review::ReviewStore open_store(const ReviewWriteTarget& where) {
  return review::ReviewStore::for_target(where.repo, where.target, where.head);
}

}  // namespace

Result<std::string> comment_action_job(const CommentActionInput& in) {
  const review::ReviewStore store = open_store(in.where);
  const std::string author = review::git_user_name(in.where.repo);
  const git::Repo& repo = in.where.repo;
  using diff_view::CommentAction;
  switch (in.action) {
    case CommentAction::Resolve:
      VT_TRY(review::set_status(store, repo, in.id, review::Status::Resolved, author));
      return i18n::t("flash-comment-resolved", {{"id", in.id}});
    case CommentAction::Dismiss:
      VT_TRY(review::set_status(store, repo, in.id, review::Status::Dismissed, author));
      return i18n::t("flash-comment-dismissed", {{"id", in.id}});
    case CommentAction::Reopen:
      VT_TRY(review::set_status(store, repo, in.id, review::Status::Open, author));
      return i18n::t("flash-comment-reopened", {{"id", in.id}});
    case CommentAction::Apply:
      // The suggestion is applied before the status is written: one that can't be applied leaves
      // the comment's status as it was instead of resolving it.
      VT_TRY(review::apply_suggestion(store, repo, in.id, false));
      VT_TRY(review::set_status(store, repo, in.id, review::Status::Resolved, author));
      return i18n::t("flash-comment-applied", {{"id", in.id}});
  }
  return fail("unknown comment action");
}

Result<std::string> submit_comment_job(const SubmitCommentInput& in) {
  const review::ReviewStore store = open_store(in.where);
  const std::string author = review::git_user_name(in.where.repo);
  const git::Repo& repo = in.where.repo;
  if (const auto* reply = std::get_if<diff_view::ComposerDraft::Reply>(&in.draft.target)) {
    review::Comment c = VT_TRY(review::reply(store, repo, reply->id, in.body, author));
    return i18n::t("flash-replied", {{"id", c.id}});
  }
  if (const auto* add = std::get_if<diff_view::ComposerDraft::New>(&in.draft.target)) {
    // Placing a new comment needs the resolved target the diff was built from. A reply needs only
    // the comment's id, so it is handled above and works while the diff is still loading.
    if (!in.loaded_target) return fail(i18n::t("error-diff-loading"));
    review::NewComment request;
    request.file = add->path;
    request.line = add->line;
    request.end_line = add->end_line;
    // Set before comment_target below, which takes the side from the request.
    request.side = add->old_side ? review::Side::Old : review::Side::New;
    request.body = in.body;
    request.author = author;
    // Numbered as the copy of the file the lines were chosen in numbers them.
    const target::ResolvedTarget written_on = model::comment_target(*in.loaded_target, add->source, request.side);
    review::Comment c = VT_TRY(review::add_comment(store, repo, written_on, request));
    return i18n::t("flash-comment-added", {{"id", c.id}});
  }
  return fail(i18n::t("error-diff-loading"));
}

}  // namespace repo_view
