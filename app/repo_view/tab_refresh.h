#pragma once
// Keeping a tab fresh, on the UI thread: the tab's watcher and what it does
// with each burst of changes, the status refresh (partial reads of the paths
// owed, whole reads otherwise, a failing whole read paced until the
// repository changes), the activity of tabs (a background tab drops its diff
// 120 s after it was left, and catches up and probes when it comes back).

#include <chrono>
#include <filesystem>
#include <vector>

#include "repo_view/refresh/watch.h"
#include "repo_view/repo_view.h"

namespace repo_view {

// What a new tab starts with: its status generation and, right after the
// current update, its watcher.
void init_repo_state(RepoView& v, fw::Context<RepoView>& cx);
// Starts the tab's watcher, and its pump, in place of any before (right after
// the current update).
void start_watch(RepoView& v, fw::Context<RepoView>& cx);
// Drops the tab's diff; false when it must not happen now (a comment being
// written, a staging job from the diff running).
bool unload(RepoView& v, fw::Context<RepoView>& cx);

// How long a background tab keeps its diff; tests shorten it.
inline constexpr std::chrono::seconds UNLOAD_DELAY{120};
void set_unload_delay_for_testing(std::chrono::milliseconds delay);
// Whether one side of a review target is the work tree.
bool target_has_work_tree(const target::Target& t);

}  // namespace repo_view

namespace refresh {

// Re-reads the status of these absolute paths (the whole work tree for none).
void refresh_status(repo_view::RepoView& v, fw::Context<repo_view::RepoView>& cx,
                    const std::vector<std::filesystem::path>& paths);

// Carries out what one burst of changes asks of the tab.
void apply_changes(repo_view::RepoView& v, fw::Context<repo_view::RepoView>& cx, WatchBatch batch);

}  // namespace refresh
