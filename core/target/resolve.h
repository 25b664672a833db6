#pragma once
// Resolving a review target against the repository: its two diff sides, the
// commits in range and the names its label shows. Everything here is
// synchronous, runs git on the caller's thread and keeps no state.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "diff/records.h"
#include "target/endpoints.h"
#include "target/target.h"

namespace git {
class Repo;
}
namespace history {
struct CommitRecord;
}

namespace target {

// One side of a diff: a commit or tree (by id or a revision git reads as a
// tree), the index, or the work tree's files.
using SideSource = diff::SideSource;

// Git's empty tree: the old side of a root commit and of a repository
// without commits.
inline constexpr std::string_view EMPTY_TREE = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

// What HEAD is: its commit id (absent when there is no commit yet or git
// failed) and the checked-out branch (absent when detached).
struct HeadState {
  std::optional<std::string> id;
  std::optional<std::string> branch;
  friend bool operator==(const HeadState&, const HeadState&) = default;
};

// A target resolved against the repository.
struct ResolvedTarget {
  Target target;        // as the caller gave it
  SideSource old_side;  // the old side of the diff
  SideSource new_side;  // the new side of the diff
  std::optional<std::string> base;     // the base branch a Branch target used
  std::vector<std::string> commits;    // commit ids in range, newest first
  std::optional<std::string> branch;   // Branch: the branch or "HEAD"; SinceSend/Sent: the log's branch
  std::optional<std::string> subject;  // the subject of a single commit

  // One commit against its parent (the empty tree when absent). Runs no git.
  static ResolvedTarget commit(std::string id, std::optional<std::string> parent, std::string subject);
  // Commit `from` to commit `to` with the given commits. Runs no git.
  static ResolvedTarget range(std::string from, std::string to, std::vector<std::string> commits);
  // One commit of a commit list against its first parent. Runs no git.
  static ResolvedTarget for_history_commit(const history::CommitRecord& record);
  // The sent tree against a snapshot of the work tree taken now.
  static Result<ResolvedTarget> since_send(const git::Repo& repo, Target target, std::string sent_tree,
                                           std::string log_branch);

  // The text the scope bar shows, such as "main vs origin/main (2 commits + uncommitted)".
  std::string label(bool with_uncommitted) const;

  friend bool operator==(const ResolvedTarget&, const ResolvedTarget&) = default;
};

// Resolves a target. `head`, when the caller has a fresh one, saves a git run
// (only Branch uses it).
Result<ResolvedTarget> resolve(const Target& target, const git::Repo& repo,
                               const std::optional<HeadState>& head = std::nullopt);
// Called with the two ends of a Branch, Range or Compare target's commit
// range ("from" may be the empty tree) as soon as they are known, before the
// commits between them are listed, so that a caller can start on the range
// meanwhile. Not called when resolving fails before that point. A Branch or
// Compare target may first call it with the base's own commit, while the
// merge base is still being looked for, and call it again when the merge base
// is another commit: the last call names the range resolved. Always called on
// the resolving thread.
using RangeKnown = std::function<void(const std::string& from, const std::string& to)>;
// resolve, telling `on_range` the range's ends.
Result<ResolvedTarget> resolve(const Target& target, const git::Repo& repo, const std::optional<HeadState>& head,
                               const RangeKnown& on_range);
// Called with git::current_branch's answer when resolving asks git for it:
// for a Branch target without a base (the default base reads the checked-out
// branch), always, whatever the resolving's outcome; for other targets never.
// Called on a thread of the resolving.
using BranchKnown = std::function<void(const std::optional<std::string>& branch)>;
// Whether resolving `target` tells a BranchKnown the checked-out branch.
bool asks_current_branch(const Target& target);
// resolve, telling `on_range` the range's ends and `on_branch` the checked-out branch.
Result<ResolvedTarget> resolve(const Target& target, const git::Repo& repo, const std::optional<HeadState>& head,
                               const RangeKnown& on_range, const BranchKnown& on_branch);

// A base branch's name with the commit it named when it was read.
struct BaseCommit {
  std::string name;
  std::string id;
  friend bool operator==(const BaseCommit&, const BaseCommit&) = default;
};
// Called once with a Branch target's two sides as soon as they are final
// (the merge base found), before the commits between them are listed, so that
// the diff of the sides can start meanwhile. Not called when resolving fails
// before that point, nor for other targets. Called on the resolving thread.
using SidesKnown = std::function<void(const SideSource& old_side, const SideSource& new_side)>;
// resolve, telling `on_sides` a Branch target's sides.
// `base`, when given for the Branch target's base, is taken for its commit in
// place of asking git again. `on_likely`, when given, hears a Branch target's
// likely sides before its merge base is known: the base's own commit against
// the new side, which are its sides whenever the base is an ancestor of HEAD
// (on_sides then tells the same ones).
Result<ResolvedTarget> resolve_telling_sides(const Target& target, const git::Repo& repo,
                                             const std::optional<HeadState>& head, const SidesKnown& on_sides,
                                             const std::optional<BaseCommit>& base = std::nullopt,
                                             const SidesKnown& on_likely = SidesKnown());

// The revision arguments of git's diff for the resolved sides.
std::vector<std::string> diff_endpoints(const ResolvedTarget& resolved);

// HEAD's commit id and branch; never fails (no id when git fails).
HeadState head(const git::Repo& repo);

// The base branch to compare the checked-out branch with: origin/HEAD's
// branch, else the first of origin/main, origin/master, main, master, trunk,
// develop that exists and is not the checked-out branch; none otherwise.
std::optional<std::string> default_base(const git::Repo& repo);
// default_base, with the commit it names when its question read one.
std::optional<std::string> default_base(const git::Repo& repo, std::optional<BaseCommit>* commit);

// git merge-base of two revisions.
Result<std::string> merge_base(const git::Repo& repo, std::string_view a, std::string_view b);

// The commit ids git rev-list prints for a range text, in its order.
Result<std::vector<std::string>> rev_list(const git::Repo& repo, std::string_view range);

}  // namespace target
