#pragma once
// The identity of one built diff (LoadRequest) and the value a cache keeps of
// a finished diff.

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "diff/records.h"
#include "git/commits.h"
#include "model/review_load.h"
#include "target/resolve.h"

namespace load {

struct LoadRequest {
  diff::SideSource old_side;
  diff::SideSource new_side;
  std::uint64_t tab_width = 4;
  std::set<std::string> whole_files;
  std::uint32_t context = 3;
  bool ignore_whitespace = false;
  std::uint64_t generation = 0;  // the tab's status generation when a side is the index or the work tree
  // The uncommitted changes' model, whose files stand in groups (conflicted,
  // staged, unstaged): a diff of the same sides shown as one list is another.
  bool grouped = false;

  friend bool operator==(const LoadRequest&, const LoadRequest&) = default;
};

// The request of a resolved target built with these options.
LoadRequest make_request(const target::ResolvedTarget& resolved, const model::DiffOptions& options,
                         std::uint64_t status_generation);

// A finished diff as a cache keeps it: the diff (its model shared) and, for a
// single commit, that commit's details.
struct CacheValue {
  model::ReviewModel diff;
  std::optional<git::CommitDetails> commit;
};

CacheValue cache_value(const model::ReviewModel& loaded, std::optional<git::CommitDetails> details);

}  // namespace load
