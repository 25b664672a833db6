/*
 * Connects the runner's templates to RepoView. A request first passes the check for a folder that
 * is gone and then goes to staging::run_job, which calls back into the functions here: for the
 * diff's files when a whole-file discard starts, for the busy flag while it runs, and for the
 * refresh once its outcome is applied. Separately, a backup kept on disk is read on the pool and
 * put into the same field that a finished discard fills.
 */
#include "repo_view/staging/tab.h"

#include "diff_view/diff_view.h"
#include "discard/record.h"
#include "repo_view/folder_gone.h"
#include "repo_view/staging/runner.h"
#include "repo_view/tab_refresh.h"

namespace repo_view {

void set_diff_staging_busy(RepoView& v, fw::Context<RepoView>& cx, bool busy) {
  if (!v.diff_view) return;
  // Nothing stages in a folder that is gone (an open composer keeps its old diff).
  busy = busy || v.folder_gone;
  cx.update(v.diff_view, [busy](diff_view::DiffView& d, fw::Context<diff_view::DiffView>& dcx) {
    if (d.staging_busy == busy) return;
    d.staging_busy = busy;
    dcx.notify();
  });
}

staging::DiffFiles discard_diff_files(RepoView& v, fw::Context<RepoView>& cx) {
  if (!v.diff_view) return nullptr;
  const auto& model = cx.read(v.diff_view).model;
  if (!model) return nullptr;
  // Points at the file list but shares ownership of the whole model, so the pool can count in it
  // even after the diff view has moved on to another model, and no list is copied.
  return staging::DiffFiles(model, &model->files);
}

// Every change scope except Committed counts, and so does History; any other scope is left without
// a reload.
bool scope_shows_work_tree(const Scope& scope) {
  if (auto c = scope.change()) return *c != ChangeScope::Committed;
  return scope.get<Scope::History>() != nullptr;
}

void after_staging_job(RepoView& v, fw::Context<RepoView>& cx, std::optional<refresh::IndexStamp> stamp) {
  // The job's own index change is no news to the watcher.
  v.book.index_stamp = refresh::RecordedStamp{true, stamp};
  ++v.book.worktree_generation;
  v.status_generation = next_work_tree_version();
  refresh::refresh_status(v, cx, {});
  if (scope_shows_work_tree(v.scope)) reload(v, cx, true);
}

namespace {

// Takes its arguments by value, so the coroutine's own frame holds them after the lambda that
// called it is gone.
fw::Task<void> kept_discard_task(fw::WeakEntity<RepoView> weak, fw::App& app, git::Repo repo) {
  fw::Task<std::optional<discard::DiscardBackup>> read =
      app.background_spawn([repo = std::move(repo)] { return discard::read_record(repo); });
  std::optional<discard::DiscardBackup> kept = co_await read;
  if (!kept || kept->empty()) co_return;
  weak.update(app, [&](RepoView& v, fw::Context<RepoView>& cx) {
    // A discard made meanwhile has its own backup.
    if (v.last_discard_backup || v.staging_task) return;
    v.last_discard_backup = std::make_shared<const discard::DiscardBackup>(std::move(*kept));
    cx.notify();
  });
}

}  // namespace

void take_kept_discard(RepoView& v, fw::Context<RepoView>& cx) {
  cx.spawn([repo = v.repo](fw::WeakEntity<RepoView> weak, fw::App& app) {
    return kept_discard_task(std::move(weak), app, repo);
  }).detach();
}

bool run_staging_job(RepoView& v, fw::Context<RepoView>& cx, stage::StagingJob::Request request) {
  if (refuse_while_folder_gone(v, cx)) return false;
  return staging::run_job(v, cx, std::move(request));
}

void stage_all(RepoView& v, fw::Context<RepoView>& cx) { run_staging_job(v, cx, stage::StagingJob::All{false}); }

void undo_discard(RepoView& v, fw::Context<RepoView>& cx) {
  if (refuse_while_folder_gone(v, cx)) return;
  staging::undo_last_discard(v, cx);
}

}  // namespace repo_view
