#pragma once
// What a tab's metadata load reads of its repository, in two phases of
// parallel git queries: first where HEAD is, the base, the refs, the stashes
// and the status; then what follows from those answers (the history with its
// badges, the branch's own and unpushed commits, how far the base moved on,
// the stashes' file counts, the undo blocker, the remotes, the last message
// and the commit template). A light read, for a tab whose diff is not
// loaded, takes only the cheap facts. No query fails the load: a failing one
// leaves its value absent or empty.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "git/operation.h"
#include "git/refs.h"
#include "git/runner.h"
#include "git/stash.h"
#include "git/status.h"
#include "graph/graph.h"
#include "history/commit_record.h"
#include "remote/remote.h"
#include "repo_view/meta/head_facts.h"
#include "repo_view/refresh/index_stamp.h"

namespace meta {

// At most this many commits are read for the history pane.
inline constexpr std::uint64_t MAX_COMMITS = 2000;
// The base and the upstream join the history only when at most this far ahead of HEAD.
inline constexpr std::uint64_t MAX_AHEAD_IN_HISTORY = 100;
// At most this many stashes of the branch are listed.
inline constexpr std::size_t MAX_STASHES = 20;

struct PhaseOne {
  git::StatusSummary status;
  std::optional<git::RepoOperation> operation;
  std::chrono::steady_clock::time_point status_at;
  std::optional<refresh::IndexStamp> index_stamp;
  std::vector<git::RefRecord> branches;
  std::vector<git::TagRecord> tags;
  std::optional<std::string> head_branch;
  std::optional<std::string> head_id;
  std::optional<std::string> default_base;
  std::vector<git::StashEntry> stashes;  // as git lists them
};

// Six queries at once: the HEAD branch, the HEAD id, the default base, the
// refs, the status (after the operation and the index stamp) and the stashes.
// With a promise, the first three are asked first and handed on through it as
// soon as they are in, and the other three follow.
PhaseOne phase_one(const git::Repo& repo, HeadFactsPromise* facts = nullptr);

// What the HEAD branch's ref record says of its upstream.
struct Upstream {
  std::optional<std::string> name;
  bool gone = false;
  std::uint64_t ahead = 0;
  std::uint64_t behind = 0;
  bool head_pushed = false;  // HEAD is on the upstream
};
Upstream upstream_of(const std::vector<git::RefRecord>& branches, const std::optional<std::string>& head_id);

struct PhaseTwoInput {
  std::optional<std::string> base;  // the effective base
  std::optional<std::string> head_id;
  std::optional<std::string> head_branch;
  bool all_branches = false;
  // Without all branches: the branch whose history is listed, when it is not
  // the checked-out one.
  std::optional<std::string> history_branch;
  Upstream upstream;
  std::vector<git::StashEntry> stashes;           // from phase one
  std::vector<git::StashEntry> previous_stashes;  // with their file counts
};

struct PhaseTwo {
  std::optional<std::uint64_t> base_count;  // commits of the base missing from HEAD
  std::vector<history::CommitRecord> commits;  // graph order
  std::vector<git::StashEntry> stashes;        // with file counts
  remote::RemoteConfig remotes;
  std::optional<std::string> last_message;
  std::unordered_set<std::string> branch_commits;
  std::unordered_set<std::string> unpushed;
  std::optional<std::string> undo_blocker;
  std::optional<std::string> commit_template;
};

// Eight queries at once.
PhaseTwo phase_two(const git::Repo& repo, const PhaseTwoInput& in);

// The history and the base count (thread 1 of phase two).
std::pair<std::optional<std::uint64_t>, std::vector<history::CommitRecord>> load_commits(const git::Repo& repo,
                                                                                        const PhaseTwoInput& in);
// The ids git lists for "<from>..HEAD"; empty without a ref or when git fails.
std::unordered_set<std::string> commit_set(const git::Repo& repo, const std::optional<std::string>& from);
// The branch's newest stashes with their file counts, reusing the counts of the previous record.
std::vector<git::StashEntry> stash_counts(const git::Repo& repo, const PhaseTwoInput& in);

// A decimal count as rev-list prints it (white space around, one "+" allowed).
std::optional<std::uint64_t> parse_count(std::string_view text);

// One badge of a commit in the history.
struct RefLabel {
  std::shared_ptr<const std::string> name;
  std::shared_ptr<const std::string> upstream;  // a local branch whose upstream points at the same commit
  std::uint8_t kind = 0;  // 0 HEAD's branch (or a detached HEAD), 1 local, 2 tag, 3 remote-tracking
};
using RefLabels = std::map<std::string, std::vector<RefLabel>>;

RefLabels ref_labels(const std::vector<history::CommitRecord>& commits, const std::vector<git::RefRecord>& branches,
                     const std::vector<git::TagRecord>& tags, const std::optional<std::string>& head_branch,
                     const std::optional<std::string>& head_id);

// The rows reachable from HEAD when all branches are shown and the branch has
// no commits of its own; none otherwise.
std::optional<graph::IndexSet> head_reachable(const std::vector<history::CommitRecord>& commits,
                                              const std::unordered_set<std::string>& branch_commits,
                                              bool all_branches, const std::optional<std::string>& head_id);

// What a light load reads again.
struct LightRead {
  std::optional<std::string> head_branch;
  std::optional<std::vector<git::TagRecord>> tags;  // re-read only on a detached HEAD
  std::optional<refresh::IndexStamp> index_stamp;
  std::chrono::steady_clock::time_point status_at;
  git::StatusSummary status;  // read without index preloading
  std::optional<std::string> head_id;
  std::optional<std::string> default_base;
};
LightRead light_read(const git::Repo& repo);

// The conflicted paths: the operation's when one is in progress, else the status's.
std::vector<std::string> conflicted_paths(const std::optional<git::RepoOperation>& op, const git::StatusSummary& s);

}  // namespace meta
