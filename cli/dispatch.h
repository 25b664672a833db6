#pragma once
// Running a parsed command line: the commands that need no repository, the
// opening of the repository and the review, and the hand-over to the handler.

#include "base/error.h"
#include "cli/cli.h"
#include "git/runner.h"
#include "review/store.h"
#include "target/target.h"

namespace cli {

// The command's exit status, or the error that ended it.
Result<int> run(Cli cli);

// The review a repository command works on: the --review branch, else the
// branch of the target request (a compare target's branch), else the branch
// HEAD points to ("detached" for a detached HEAD), which `hint` may hold
// already.
review::ReviewStore choose_review(const git::Repo& repo, const std::optional<std::string>& review,
                                  const std::optional<target::Target>& request,
                                  const review::BranchHint& hint = review::BranchHint::ask_git());

}  // namespace cli
