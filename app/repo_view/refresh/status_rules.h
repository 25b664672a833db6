#pragma once
// The rules of a tab's status refresh that need no view: which paths are owed,
// whether the next read may be partial (a patch of a recent whole read with
// few owed paths) or must read the whole work tree, what a result settles,
// and the state a failing whole read waits on before it is tried again at once.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "repo_view/refresh/index_stamp.h"

namespace refresh {

// A partial read patches the last whole read only within this time of it...
inline constexpr std::chrono::seconds PARTIAL_READ_WINDOW{60};
// ...and for at most this many owed paths.
inline constexpr std::size_t MAX_PARTIAL_PATHS = 200;

// What a tab owes of its status.
struct StatusOwed {
  std::set<std::string> pending_paths;  // relative paths whose status is owed
  bool full_wanted = false;             // a whole read is owed

  // A whole read (or a metadata load) was applied: nothing is owed.
  void whole_read_applied();
  // A partial read of these paths was patched in.
  void partial_read_applied(const std::vector<std::string>& paths);
};

struct StatusFacts {
  std::optional<std::chrono::steady_clock::time_point> status_at;  // the last whole read
  std::chrono::steady_clock::time_point now;
  bool has_codes = false;  // the held summary has per-path codes
  bool inactive = false;   // the tab is in the background
};

struct StatusReadPlan {
  std::vector<std::string> paths;  // empty for a whole read
  bool background = false;         // a whole read for an inactive tab
  bool whole() const { return paths.empty(); }
};

// Records a request (absolute paths; none for a whole read) in `owed` and
// decides the read.
StatusReadPlan plan_status_read(StatusOwed& owed, const std::filesystem::path& work_tree,
                                const std::vector<std::filesystem::path>& paths, const StatusFacts& facts);

// What a whole status read depends on: when none of it changed, a read that
// failed will fail again, so it is retried only after a backoff.
struct RepoStateKey {
  std::optional<IndexStamp> index;
  std::optional<std::filesystem::file_time_type> head;
  bool work_tree_present = false;
  bool git_dir_present = false;
  friend bool operator==(const RepoStateKey&, const RepoStateKey&) = default;
};

RepoStateKey repo_state_key(const std::filesystem::path& work_tree, const std::filesystem::path& git_dir);

}  // namespace refresh
