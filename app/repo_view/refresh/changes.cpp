#include "repo_view/refresh/changes.h"

#include <system_error>

namespace refresh {

namespace fs = std::filesystem;

namespace {

// Whether a ref file may be newer than what the first metadata load read.
bool ref_maybe_unseen(const fs::path& p, std::chrono::system_clock::time_point meta_started) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  if (ec || !fs::exists(st)) return true;
  if (st.type() == fs::file_type::directory) return true;
  auto ftime = fs::last_write_time(p, ec);
  if (ec) return true;
  auto sys = std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(ftime));
  auto since_epoch = sys.time_since_epoch();
  if (since_epoch < decltype(since_epoch)::zero()) return true;
  if (since_epoch % std::chrono::seconds(1) == decltype(since_epoch)::zero()) return true;  // whole seconds: too coarse
  return sys + std::chrono::milliseconds(100) >= meta_started;
}

bool index_unchanged(const ChangeContext& cx) {
  if (!cx.index_stamp.recorded) return false;
  auto now = index_stamp(cx.git_dir);
  if (cx.index_stamp.stamp) return now && *now == *cx.index_stamp.stamp;
  return !now;
}

}  // namespace

bool touches_history(const std::vector<fs::path>& paths, const fs::path& top, const std::vector<std::string>& names) {
  for (const auto& p : paths) {
    auto rel = relative_path(top, p);
    if (!rel) return true;
    for (const auto& name : names) {
      if (name == *rel || (name.size() > rel->size() && name.starts_with(*rel) && name[rel->size()] == '/'))
        return true;
    }
  }
  return false;
}

ChangeActions plan_changes(WatchBatch batch, const ChangeContext& cx) {
  ChangeActions out;
  // A batch for a closed tab touches nothing.
  if (!cx.tab_open) {
    out.dropped = true;
    return out;
  }
  // Nothing can be read of a work tree that is gone, or whose git dir is (a
  // linked worktree pruned), and a watch whose root went away sees nothing
  // more of what is made in its place.
  std::error_code ec;
  if (batch.root_lost || !fs::is_directory(cx.top, ec) || !fs::is_directory(cx.git_dir, ec)) {
    out.folder_lost = true;
    return out;
  }

  // The index: a write that left it as the tab's own staging job did is no change.
  bool unchanged = batch.index_changed && index_unchanged(cx);
  if (unchanged || !batch.index_changed) {
    if (!batch.ignore_dirs.empty()) out.rescan_folders = batch.ignore_dirs;
  } else {
    out.rescan_folders = std::vector<fs::path>{};
  }
  if (unchanged && batch.work_tree_paths.empty() && batch.ignore_dirs.empty() && !batch.attributes_changed &&
      !batch.refs_changed)
    batch.status_dirty = false;

  // Refs that the first metadata load of a young tab already read.
  bool meta_needed = batch.refs_changed;
  bool young = cx.tab_age < YOUNG_TAB;
  if (batch.refs_changed && !batch.ref_paths.empty() && young && cx.meta_started) {
    bool any_unseen = false;
    for (const auto& p : batch.ref_paths) {
      if (ref_maybe_unseen(p, *cx.meta_started)) {
        any_unseen = true;
        break;
      }
    }
    if (!any_unseen) batch.refs_changed = meta_needed = false;
  }

  bool extra = batch.index_changed || batch.attributes_changed || !batch.ignore_dirs.empty();
  bool reload = false;
  bool refreshes = true;
  switch (cx.scope) {
    case ScopeShape::HistoryAtRevision:
      refreshes = meta_needed || batch.status_dirty;
      break;
    case ScopeShape::HistoryToWorkTree:
      if (meta_needed) {
        reload = true;
      } else if (!batch.status_dirty) {
        refreshes = false;
      } else {
        reload = extra || batch.work_tree_paths.empty() ||
                 touches_history(batch.work_tree_paths, cx.top, cx.history_names);
      }
      break;
    case ScopeShape::Other:
      if (meta_needed) {
        reload = true;
      } else if (!batch.status_dirty) {
        refreshes = false;
      } else {
        reload = cx.target_has_work_tree;
      }
      break;
  }

  if (refreshes) {
    std::vector<std::string> rel;
    bool usable = true;
    for (const auto& p : batch.work_tree_paths) {
      auto r = relative_path(cx.top, p);
      if (!r) {
        usable = false;
        break;
      }
      rel.push_back(std::move(*r));
    }
    out.next_status_generation = true;
    if (usable && !batch.refs_changed && !extra) {
      out.dirty_paths = std::move(rel);
      out.status = batch.work_tree_paths.empty() ? StatusAsk::Whole : StatusAsk::Paths;
      out.status_paths = batch.work_tree_paths;
    } else {
      out.next_worktree_generation = true;
      if (batch.refs_changed) {
        out.load_meta = true;  // it reads the status too
      } else if (extra || batch.work_tree_paths.empty()) {
        out.status = StatusAsk::Whole;
      } else {
        out.status = StatusAsk::Paths;
        out.status_paths = batch.work_tree_paths;
      }
    }
    if (reload) out.reload = (!cx.inactive && cx.loaded) ? Reload::Now : Reload::OnActivate;
  }
  // A reload brings the review state with it.
  if (batch.review_changed && !reload) out.load_review_state = true;
  out.refresh_review_status = batch.review_changed;
  return out;
}

}  // namespace refresh
