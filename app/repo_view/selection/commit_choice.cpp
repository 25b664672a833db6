/*
 * Turns a picked row or a key move into the tab's commit scope, and refreshes the comment counts
 * beside the commits. A key move ends in select_commits, so it passes the same ancestry check as a
 * click before the scope changes. Anchor and cursor are kept on the tab as commit ids, not rows,
 * and are looked up anew in the commit list each time.
 */
#include "repo_view/selection/commit_choice.h"

#include "i18n/i18n.h"
#include "repo_view/flash.h"
#include "repo_view/selection/commit_selection.h"
#include "repo_view/selection/details.h"

namespace selection {

using repo_view::RepoView;
using repo_view::Scope;
using Counts = std::unordered_map<std::string, std::uint64_t>;

void select_commits(RepoView& v, std::size_t row, bool extend, fw::Context<RepoView>& cx) {
  const Commits& commits = *v.meta.commits;
  if (row >= commits.size()) return;
  const Ends ends = choose_ends(commits, row, extend, v.selection_anchor);
  // A refused run leaves the anchor as it was, because choose_ends hands the same anchor back for
  // a run.
  v.selection_anchor = ends.anchor;
  const std::string& newest = commits[ends.newest].id;
  const std::string& oldest = commits[ends.oldest].id;
  std::optional<std::set<std::string>> range = commits_between(commits, newest, oldest);
  if (!range) {
    repo_view::set_flash(v, cx,
                         i18n::t("flash-not-ancestor", {{"oldest", short_id(oldest)}, {"newest", short_id(newest)}}));
    return;
  }
  v.selection_cursor = commits[row].id;
  v.selected_range = std::make_shared<const std::unordered_set<std::string>>(range->begin(), range->end());
  repo_view::set_scope(v, cx, Scope::Commits{newest, oldest});
  cx.notify();
}

void move_commit_selection(RepoView& v, long offset, bool extend, fw::Context<RepoView>& cx) {
  const Commits& commits = *v.meta.commits;
  const std::optional<Move> move = move_target(commits, v.selection_cursor, offset);
  if (!move) return;
  // A move clamped at either end lands on the cursor's own row; going on would collapse a shown
  // run to one commit. With another scope shown, the move goes on and brings the commit back.
  if (move->from && move->target == *move->from && v.scope.get<Scope::Commits>()) return;
  select_commits(v, move->target, extend, cx);
  v.commit_list_scroll.scroll_to_reveal_item(move->target);
  cx.notify();
}

namespace {

// The count on the pool. A plain function: a lambda made inside the task's
// coroutine from a copy of its captures would be destroyed twice.
fw::Task<CommentCounts> spawn_counts(fw::App& app, const git::Repo& repo) {
  return app.background_spawn([repo] { return comment_counts_job(repo); });
}

void apply_counts(RepoView& v, fw::Context<RepoView>& cx, const CommentCounts& raw) {
  const CommentCounts by_commit = counts_by_commit(raw, *v.meta.commits);
  Counts next(by_commit.begin(), by_commit.end());
  // Equal counts keep the shared map and cause no redraw.
  if (next == *v.commit_comment_counts) return;
  v.commit_comment_counts = std::make_shared<const Counts>(std::move(next));
  cx.notify();
}

}  // namespace

void load_commit_comment_counts(RepoView& v, fw::Context<RepoView>& cx) {
  // The job gets its own copy of the repo, and the tab is held weakly while it runs. The counts
  // are matched against the commit list as it stands when they arrive.
  cx.spawn([repo = v.repo](fw::WeakEntity<RepoView> weak, fw::App& app) -> fw::Task<void> {
      fw::Task<CommentCounts> job = spawn_counts(app, repo);
      CommentCounts raw = co_await job;
      weak.update(app, [&](RepoView& v, fw::Context<RepoView>& cx) { apply_counts(v, cx, raw); });
    }).detach();
}

}  // namespace selection
