#pragma once
// Prefetching a tab's likely next diff: which one (the commit under the
// pointer, the neighbours of the one commit viewed, then the branch's
// changes) and the background build of it, its whole files read ahead when
// the diff is small enough.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "git/runner.h"
#include "history/commit_record.h"
#include "model/review_load.h"
#include "repo_view/load/request.h"
#include "target/resolve.h"

namespace load {

// Whole-file texts are read ahead only for diffs of at most this many lines.
inline constexpr std::uint64_t PREFETCH_CONTENTS_LINES = 20'000;

// What a prefetch builds: one commit, resolved already, or the branch's
// changes, which the job resolves.
using PrefetchTarget = std::variant<target::ResolvedTarget, target::Target>;

// What the tab knows when it chooses.
struct PrefetchFacts {
  const std::vector<history::CommitRecord>* commits = nullptr;  // the history pane's list
  std::optional<std::string> pending_commit;                    // the row under the pointer
  std::optional<std::string> viewed_commit;                     // the one commit shown
  std::optional<std::string> base;                              // the chosen base, else the default one
  std::optional<LoadRequest> last_all_request;
  std::uint64_t status_generation = 0;
  model::DiffOptions options;  // the tab's, without whole files
  // Whether a request's diff is in the cache or on screen.
  std::function<bool(const LoadRequest&)> cached_or_shown;
};

struct PrefetchChoice {
  PrefetchTarget what;
  LoadRequest request;          // what the tab records as being prefetched
  std::string label;            // for the timing line: the commit's first 8 characters, or "branch"
  bool placeholder_on_failure;  // the branch's changes: a failure is recorded so it isn't retried
};

// The next diff to prefetch, or none.
std::optional<PrefetchChoice> choose_prefetch(const PrefetchFacts& facts);

// The request recorded as the branch's changes after a failed prefetch of
// them: it matches no real key, and carries the generation it failed at.
LoadRequest failed_branch_request(const model::DiffOptions& options, std::uint64_t generation);

struct PrefetchJob {
  git::Repo repo;
  PrefetchTarget what;
  model::DiffOptions options;
  std::optional<target::HeadState> known_head;
  std::optional<std::string> head_branch;  // names the review log; none for a detached HEAD
  std::string label;
};

struct PrefetchBuilt {
  target::ResolvedTarget resolved;
  model::ReviewModel diff;
  std::optional<git::CommitDetails> details;
  std::string label;
};

// Builds the diff (blocking), with a single commit's details read beside it.
Result<PrefetchBuilt> run_prefetch_job(PrefetchJob job);

// "prefetch: LABEL N lines in M ms\n".
std::string prefetch_line(const PrefetchBuilt& built);

}  // namespace load
