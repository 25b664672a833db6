#pragma once
// Linked worktrees and switching to tracking branches, behind the branch picker.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace git {

class Repo;

// Adds a linked worktree at `folder` (missing or empty) for `branch`; with
// `track`, `branch` is a remote branch and a local branch tracking it is made.
// The new worktree's folder, canonical.
Result<std::filesystem::path> worktree_add(const Repo& repo, const std::filesystem::path& folder,
                                           std::string_view branch, bool track);

// Removes a linked worktree; `force` also drops its uncommitted changes.
Result<void> worktree_remove(const Repo& repo, const std::filesystem::path& folder, bool force);

// Makes and checks out a local branch tracking `remote_branch` (origin/x gives x);
// the local branch's name.
Result<std::string> switch_tracking(const Repo& repo, std::string_view remote_branch);

// A folder that doesn't exist yet for a new worktree of `branch`, beside the
// main work tree in "<name>.worktrees".
std::filesystem::path suggest_worktree_folder(const Repo& repo, std::string_view branch);

// The branches checked out most recently, newest first, at most `limit`.
std::vector<std::string> recent_branches(const Repo& repo, std::size_t limit);

// Parser of HEAD's reflog subjects, exposed for tests.
std::vector<std::string> parse_recent_branches(std::string_view text, std::size_t limit);

}  // namespace git
