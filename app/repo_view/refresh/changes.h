#pragma once
// What a tab does with one merged watch batch: the smallest set of refreshes
// (an ignored-folder rescan, a metadata load, a partial or whole status read,
// a diff reload, a review-state reload, the handoff status and comment
// counts). A plain function of the batch and the tab's facts; the index stamp
// and the ref files' times are read from the file system. The tab carries the
// actions out.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "repo_view/refresh/index_stamp.h"
#include "repo_view/refresh/watch.h"

namespace refresh {

// The index stamp a tab recorded after its own last staging job.
struct RecordedStamp {
  bool recorded = false;              // nothing recorded yet
  std::optional<IndexStamp> stamp;    // recorded: none means "no readable index"
};

// The tab's scope as far as the batch handling cares.
enum class ScopeShape : std::uint8_t {
  HistoryAtRevision,  // a file's history from a given revision
  HistoryToWorkTree,  // a file's history up to the work tree
  Other,              // changes, commits, another branch
};

struct ChangeContext {
  bool tab_open = true;              // the tab still exists
  std::filesystem::path top;         // work tree
  std::filesystem::path git_dir;
  RecordedStamp index_stamp;
  std::chrono::steady_clock::duration tab_age{};  // now minus the tab's creation (negative counts as young)
  std::optional<std::chrono::system_clock::time_point> meta_started;
  ScopeShape scope = ScopeShape::Other;
  bool target_has_work_tree = false;        // Other: the review target's sides include the work tree
  std::vector<std::string> history_names;   // HistoryToWorkTree: the file and its old names
  bool inactive = false;
  bool loaded = false;                      // the tab's diff is loaded
};

enum class StatusAsk : std::uint8_t { None, Paths, Whole };
enum class Reload : std::uint8_t { None, Now, OnActivate };

struct ChangeActions {
  // Nothing to do: the tab is gone.
  bool dropped = false;
  // The work tree vanished, or a watched root went away: the tab looks for
  // its folder (and watches it again once it is a repository again) and does
  // nothing else.
  bool folder_lost = false;
  // The ignored-folder rescan: none for no rescan; an empty list rebuilds the whole set.
  std::optional<std::vector<std::filesystem::path>> rescan_folders;
  std::vector<std::string> dirty_paths;  // appended to the tab's dirty paths
  bool next_status_generation = false;
  bool next_worktree_generation = false;
  bool load_meta = false;
  StatusAsk status = StatusAsk::None;
  std::vector<std::filesystem::path> status_paths;  // StatusAsk::Paths
  Reload reload = Reload::None;
  bool load_review_state = false;
  bool refresh_review_status = false;  // the handoff status and the comment counts
};

// Ref changes in a tab's first seconds that its first metadata load already saw are skipped.
inline constexpr std::chrono::seconds YOUNG_TAB{5};

ChangeActions plan_changes(WatchBatch batch, const ChangeContext& cx);

// Whether a changed path concerns the file whose history is shown: a path that
// can't be made relative, or whose relative form is one of the names or a folder above one.
bool touches_history(const std::vector<std::filesystem::path>& paths, const std::filesystem::path& top,
                     const std::vector<std::string>& names);

}  // namespace refresh
