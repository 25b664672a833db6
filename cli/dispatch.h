#pragma once
// Running a parsed command line: the commands that need no repository, the
// opening of the repository and the review, and the hand-over to the handler.

#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/cli.h"
#include "git/runner.h"
#include "review/store.h"
#include "target/target.h"

namespace cli {

// The command's exit status, or the error that ended it.
Result<int> run(Cli cli);

// The branch whose review --review names: a branch's full ref
// ("refs/heads/x", as the app records compared branches) names that branch,
// a remote-tracking branch's full ref the branch without its remote part;
// other names (and a full ref that a review is kept under) are taken as typed.
std::string review_name(const git::Repo& repo, std::string_view typed);

// Whether the review that --review chose (typed as `typed`) is one: a review
// with something written in it, a local branch (or the checked-out branch,
// or a remote-tracking branch typed as its full ref) that has none yet, or
// the review of a detached HEAD. The error says that no review has the name.
Result<void> check_review(const git::Repo& repo, const review::ReviewStore& store, std::string_view typed);

// The review a repository command works on: the --review branch (see
// review_name), else the branch of the target request (a compare target's
// branch), else the branch HEAD points to ("detached" for a detached HEAD),
// which `hint` may hold already.
review::ReviewStore choose_review(const git::Repo& repo, const std::optional<std::string>& review,
                                  const std::optional<target::Target>& request,
                                  const review::BranchHint& hint = review::BranchHint::ask_git());

}  // namespace cli
