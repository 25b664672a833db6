#pragma once
// Working-tree status: git's porcelain v1 status (NUL-separated) parsed into a
// summary, the untracked paths among a set of pathspecs, and the fold of a
// few paths' status into a whole-tree status already held.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "git/runner.h"

namespace git {

// The two status letters of one record: X (index side), then Y (work tree).
struct StatusCode {
  char x = ' ';
  char y = ' ';
  friend bool operator==(const StatusCode&, const StatusCode&) = default;
};

// Above this many counted records (or folded paths) no per-path map is kept.
inline constexpr std::uint64_t kStatusMapLimit = 20'000;

struct StatusSummary {
  // Path -> its codes in record order; keys in byte order. Absent means "no
  // per-path detail", never "clean".
  std::optional<std::map<std::string, std::vector<StatusCode>>> codes;
  std::vector<std::string> conflicted;  // paths of conflict records
  std::vector<std::string> ignored;     // "!!" paths as git prints them (folders end in "/")
  std::uint64_t entries = 0;            // records other than "!!"
  std::set<std::string> rename_sources; // source paths of renames and copies
  bool staged = false;                  // some counted record has X other than ' ', '!', '?'

  // Counts one record: entries, conflicts, the staged flag. Does not touch the map.
  void add(const std::string& path, StatusCode code);
};

// Whole-tree status; a failure gives the empty summary (codes absent).
StatusSummary status(const Repo& repo);
// As status(), with git's parallel index preloading switched off.
StatusSummary status_no_preload(const Repo& repo);

// The untracked paths the pathspecs match (all of the work tree when none),
// in git's order, as git's bytes. The pathspecs are passed to git unchanged.
Result<std::vector<std::string>> status_paths(const Repo& repo, const std::vector<std::string>& pathspecs);

// The status of these paths (taken literally), ignored ones included.
Result<StatusSummary> status_with_ignored(const Repo& repo, const std::vector<std::string>& paths);

// Parses `git status --porcelain -z` output. Never fails.
StatusSummary parse_status(std::string_view out);

// Folds the status of `paths` (from status_with_ignored, ignored paths taken
// out by the caller) into the whole-tree summary `held`. Returns false when
// it can't be folded; `held` is then unchanged, except that its codes are
// dropped when the merged map would grow past the limit. Paths that are not
// UTF-8 may be given by their bytes.
bool status_paths_under(StatusSummary& held, const std::vector<std::string>& paths, StatusSummary partial);

}  // namespace git
