#include "repo_view/folder_gone.h"

#include <sys/stat.h>

#include <fstream>
#include <string_view>
#include <system_error>

#include "base/utf8.h"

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

// The first line of a small file of git's (a `.git` file, a worktree's
// "commondir"), without its line end; none when it can't be read.
std::optional<std::string> first_line(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  std::getline(in, text);
  if (in.bad()) return std::nullopt;
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

// A path that git wrote relative to `from`, as an absolute path.
fs::path named_from(const fs::path& from, const std::string& named) {
  fs::path p(named);
  return p.is_absolute() ? p : from / p;
}

// Who the file or folder at `p` is now: its identity, and for what git
// rewrites (the `.git` file, HEAD, the git folders) its size and change time.
void note_part(std::string& parts, const fs::path& p, bool with_times) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) {
    parts += "-;";
    return;
  }
  parts += std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino);
  if (with_times)
    parts += ':' + std::to_string(st.st_size) + ':' + std::to_string(st.st_mtim.tv_sec) + '.' +
             std::to_string(st.st_mtim.tv_nsec);
  parts += ';';
}

// One look for the folder: by the file system, and by git only once the
// file system shows every part of a repository that changed since git last
// found none there (`tried`).
struct LookResult {
  enum class Kind { Gone, Back, Unchanged } kind = Kind::Gone;
  std::string reason;
  std::optional<git::Repo> found;
  std::optional<std::string> tried;  // the parts git found no repository in
};

LookResult look_once(const fs::path& top, const std::optional<std::string>& tried) {
  LookResult out;
  FolderLook seen = look_at_folder(top);
  if (seen.missing) {
    out.reason = std::move(*seen.missing);
    return out;
  }
  if (tried && *tried == seen.parts) {
    out.kind = LookResult::Kind::Unchanged;
    out.tried = tried;
    return out;
  }
  Result<git::Repo> found = find_repository(top);
  if (found) {
    out.kind = LookResult::Kind::Back;
    out.found = std::move(*found);
    return out;
  }
  out.reason = found.error().to_string();
  out.tried = std::move(seen.parts);
  return out;
}

fw::Task<void> look_task(fw::WeakEntity<RepoView> weak, fw::App& app, fs::path top) {
  std::optional<std::string> tried;
  for (;;) {
    fw::Task<LookResult> look = app.background_spawn([top, tried] { return look_once(top, tried); });
    LookResult result = co_await look;
    tried = result.tried;
    std::optional<bool> done = weak.update(app, [&](RepoView& v, Cx& cx) {
      switch (result.kind) {
        case LookResult::Kind::Back: mark_back(v, cx, *result.found); return true;
        case LookResult::Kind::Gone: mark_gone(v, cx, std::move(result.reason)); return false;
        case LookResult::Kind::Unchanged:
          // Nothing changed since git found no repository: what was said stands.
          if (v.folder_gone) mark_gone(v, cx, *v.folder_gone);
          return false;
      }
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

FolderLook look_at_folder(const fs::path& top) {
  FolderLook out;
  const std::string shown = utf8::lossy(top.string());
  std::error_code ec;
  if (!fs::is_directory(top, ec)) {
    out.missing = shown + " doesn't exist or isn't a folder";
    return out;
  }
  const std::string not_one = shown + " isn't a git repository";
  note_part(out.parts, top, false);
  // The `.git` folder, or the `.git` file that names the git folder (a
  // linked worktree's, inside its repository's common git folder).
  const fs::path dot_git = top / ".git";
  fs::path git_dir;
  if (fs::is_directory(dot_git, ec)) {
    git_dir = dot_git;
  } else if (fs::is_regular_file(dot_git, ec)) {
    std::optional<std::string> line = first_line(dot_git);
    constexpr std::string_view PREFIX = "gitdir:";
    if (!line || !line->starts_with(PREFIX)) {
      out.missing = not_one;
      return out;
    }
    std::string named = line->substr(PREFIX.size());
    named.erase(0, named.find_first_not_of(" \t"));
    if (named.empty()) {
      out.missing = not_one;
      return out;
    }
    git_dir = named_from(top, named);
    note_part(out.parts, dot_git, true);
  } else {
    out.missing = not_one;
    return out;
  }
  if (!fs::is_directory(git_dir, ec) || !fs::exists(git_dir / "HEAD", ec)) {
    out.missing = not_one;
    return out;
  }
  note_part(out.parts, git_dir, true);
  note_part(out.parts, git_dir / "HEAD", true);
  // A linked worktree's git folder names its repository's common git folder.
  if (fs::is_regular_file(git_dir / "commondir", ec)) {
    std::optional<std::string> named = first_line(git_dir / "commondir");
    const fs::path common = named && !named->empty() ? named_from(git_dir, *named) : fs::path();
    if (common.empty() || !fs::is_directory(common, ec)) {
      out.missing = not_one;
      return out;
    }
    note_part(out.parts, common, true);
  }
  return out;
}

bool repository_gone(const git::Repo& repo) {
  // The folder, its `.git` and the git folders it names, then the ones the
  // repository was opened with.
  if (look_at_folder(repo.top).missing) return true;
  std::error_code ec;
  return !fs::is_directory(repo.git_dir, ec) || !fs::is_directory(repo.common_dir, ec);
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
