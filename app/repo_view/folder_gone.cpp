#include "repo_view/folder_gone.h"

#include <system_error>

#include "diff_view/diff_view.h"
#include "framework/timer.h"
#include "repo_view/flash.h"
#include "repo_view/load/prefetch_cache.h"
#include "repo_view/staging/tab.h"
#include "repo_view/tab_meta.h"
#include "repo_view/tab_refresh.h"

namespace repo_view {

namespace {

namespace fs = std::filesystem;
using Cx = fw::Context<RepoView>;

// The diff says why the folder can't be read. Under an open composer (whose
// text is kept) the old diff stays, with nothing in it to stage or discard.
void unload_diff(RepoView& v, Cx& cx, const std::string& reason) {
  if (!v.diff_view) return;
  cx.update(v.diff_view, [&](diff_view::DiffView& d, fw::Context<diff_view::DiffView>& dcx) {
    d.staging_busy = v.staging_busy_text.has_value();
    diff_view::unload(d, dcx, model::SharedText(reason));
    d.staging_busy = true;
    dcx.notify();
  });
}

// The folder is gone: nothing of the old diff stays live, and nothing is read
// or watched until the folder is back.
void mark_gone(RepoView& v, Cx& cx, std::string reason) {
  if (v.folder_gone == reason) {
    // The old diff stayed under an open composer: it goes once that closed.
    if (v.diff_view && cx.read(v.diff_view).model) unload_diff(v, cx, reason);
    return;
  }
  const bool first = !v.folder_gone;
  v.folder_gone = reason;
  v.notice = reason;
  if (first) {
    v.watch_task.reset();
    v.book.watcher.reset();
    v.watch_info.reset();
    v.load_task.reset();
    v.prefetch_task.reset();
    v.contents_task.reset();
    v.meta_task.reset();
    v.status_task.reset();
    v.probe_task.reset();
    v.reload_pending = false;
    v.status_pending = false;
    v.meta_request.reset();
    v.diff_fingerprint = 0;
    // Nothing read of the old folder is kept for when it is back.
    v.load_error.reset();
    v.changed_paths = {};
    v.reload_cache.clear();
    v.book.failed_prefetches = {};
    v.book.prefetch_request.reset();
    v.book.prefetch_delay_task.reset();
    v.book.status_owed = {};
    load::PrefetchCache::global().forget(v.repo.git_dir);
    // Its branches are the old folder's.
    close_branch_picker(v, cx);
  }
  unload_diff(v, cx, reason);
  cx.notify();
}

// The folder is a repository (again, or still, when made anew in its place
// at once): watched anew, and everything read again.
void mark_back(RepoView& v, Cx& cx, const git::Repo& found) {
  if (v.notice && v.folder_gone && *v.notice == *v.folder_gone) v.notice.reset();
  v.folder_gone.reset();
  set_diff_staging_busy(v, cx, v.staging_busy_text.has_value());
  v.watch_task.reset();
  v.book.watcher.reset();
  v.watch_info.reset();
  // Made again as another kind of repository (a clone where a worktree was).
  if (found.git_dir != v.repo.git_dir || found.common_dir != v.repo.common_dir) {
    v.repo.git_dir = found.git_dir;
    v.repo.common_dir = found.common_dir;
  }
  v.not_watching = false;
  v.partly_watched[0] = false;
  v.book.index_stamp = {};
  start_watch(v, cx);
  ++v.book.worktree_generation;
  v.status_generation = next_work_tree_version();
  load_meta(v, cx, false);
  reload(v, cx, true);
  cx.notify();
}

fw::Task<void> look_task(fw::WeakEntity<RepoView> weak, fw::App& app, fs::path top) {
  for (;;) {
    fw::Task<Result<git::Repo>> look = app.background_spawn([top] { return find_repository(top); });
    Result<git::Repo> found = co_await look;
    std::optional<bool> done = weak.update(app, [&](RepoView& v, Cx& cx) {
      if (found) {
        mark_back(v, cx, *found);
        return true;
      }
      mark_gone(v, cx, found.error().to_string());
      return false;
    });
    if (!done || *done) break;
    fw::Task<void> wait = fw::timer(FOLDER_LOOK_INTERVAL);
    co_await wait;
  }
  weak.update(app, [](RepoView& v, Cx&) { v.book.folder_look_task.reset(); });
}

}  // namespace

Result<git::Repo> find_repository(const fs::path& top) {
  auto found = git::Repo::open(top);
  if (!found) return found;
  // A folder made again but not as a repository may lie inside another one.
  std::error_code ec;
  if (!fs::equivalent(found->top, top, ec)) return std::unexpected(Error(top.string() + " isn't a git repository"));
  return found;
}

bool repository_gone(const git::Repo& repo) {
  std::error_code ec;
  return !fs::is_directory(repo.top, ec) || !fs::exists(fs::symlink_status(repo.top / ".git", ec)) ||
         !fs::is_directory(repo.git_dir, ec);
}

void look_for_folder(RepoView& v, Cx& cx) {
  if (v.book.folder_look_task) return;
  v.book.folder_look_task = cx.spawn([top = v.repo.top](fw::WeakEntity<RepoView> weak, fw::App& app) {
    return look_task(std::move(weak), app, top);
  });
}

bool refuse_while_folder_gone(RepoView& v, Cx& cx) {
  if (!v.folder_gone) return false;
  set_flash(v, cx, *v.folder_gone);
  return true;
}

}  // namespace repo_view
