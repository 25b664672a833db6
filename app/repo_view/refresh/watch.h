#pragma once
// A tab's watch of its repository: the skipped-folder set (what git ignores in
// the work tree), the classification of each watcher notification into a
// WatchBatch (work-tree paths, index, refs, review store, ignore rules and
// attributes), the merging of one burst of batches, and the start of the
// tab's watcher.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/channel.h"
#include "base/error.h"
#include "git/runner.h"
#include "repo_view/refresh/inotify.h"

namespace refresh {

// The ignored entries of a work tree (absolute paths, no trailing separator):
// ignored files, and ignored folders as one entry each. Shared between the
// tab (writes) and its watcher's thread (reads).
struct SkippedDirs {
  mutable std::shared_mutex lock;
  std::unordered_set<std::string> paths;

  // Under the read lock: whether the path or one of its ancestors below `top` is in the set.
  bool covers_locked(const std::filesystem::path& top, const std::filesystem::path& path) const;
};
using SharedSkippedDirs = std::shared_ptr<SkippedDirs>;

// One burst of file-system changes of a tab.
struct WatchBatch {
  std::vector<std::filesystem::path> work_tree_paths;
  std::vector<std::filesystem::path> ref_paths;
  std::vector<std::filesystem::path> ignore_dirs;
  bool status_dirty = false;
  bool index_changed = false;
  bool refs_changed = false;
  bool review_changed = false;
  bool attributes_changed = false;
  // A watched root (the work tree, or a git folder outside it) was removed or
  // moved away: the watch has ended, and the tab must look for its folder.
  bool root_lost = false;

  // Appends the lists of `later` (no de-duplication) and ors the flags.
  void merge(WatchBatch later);
  // A batch asking for everything: status, metadata and review state.
  static WatchBatch everything();
  friend bool operator==(const WatchBatch&, const WatchBatch&) = default;
};

// What the classifier needs of the tab.
struct ClassifierState {
  std::filesystem::path top;
  std::filesystem::path git_dir;
  std::filesystem::path common_dir;
  SharedSkippedDirs skipped;
  // Hands a batch on; false when the receiver is gone.
  std::function<bool(WatchBatch)> send;
};

// The batch of one notification, or none when it records nothing.
std::optional<WatchBatch> classify(const ClassifierState& state, const Result<Notification>& result);

// The watcher's callback: classifies and sends at most one batch.
void classify_watch_event(const ClassifierState& state, const Result<Notification>& result);

// Refreshes the skipped set from git: the whole set when `folders` is empty,
// else only the entries inside those folders. Returns the entries it removed
// (folders among them may need their watches again).
std::vector<std::filesystem::path> update_skipped_dirs(SkippedDirs& skipped, const git::Repo& repo,
                                                       const std::vector<std::filesystem::path>& folders);

// Whether the watcher leaves this folder unwatched: an ignored folder of the
// work tree, the object store and reflogs of the git dirs, and git folders of
// other repositories inside the work tree.
bool skip_watching(const ClassifierState& state, const std::filesystem::path& folder);

struct StartedWatcher {
  std::unique_ptr<Watcher> watcher;  // none when the work tree can't be watched
  bool partial = false;              // some folder is not watched
};

// Rebuilds the skipped set, then watches the work tree, and the common dir and
// the git dir where they lie outside it. Blocking (a background job).
StartedWatcher start_watcher(const git::Repo& repo, SharedSkippedDirs skipped, std::function<bool(WatchBatch)> send);
// Tests: `gate` runs on the start's thread before anything is watched (a
// slow start, as on a loaded machine or a large work tree); empty for none.
void set_watcher_start_gate_for_testing(std::function<void()> gate);

// How long a burst of batches is collected, from its first batch.
inline constexpr std::chrono::milliseconds BATCH_WINDOW{180};

// Blocking form of the pump's collection, for threads without an event loop:
// waits up to `idle` for a first batch, then for the window, then merges every
// batch already queued. None when nothing came or every sender is gone.
std::optional<WatchBatch> collect_burst(channel::Receiver<WatchBatch>& rx, std::chrono::milliseconds idle,
                                        std::chrono::milliseconds window = BATCH_WINDOW);

}  // namespace refresh
