#pragma once
// The merge, rebase, cherry-pick or revert in progress in a work tree: read
// from git's marker files in the work tree's own git dir, with readable names
// for the commits taking part.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/runner.h"

namespace git {

enum class OperationKind : std::uint8_t { Merge = 0, Rebase = 1, CherryPick = 2, Revert = 3 };

struct RepoOperation {
  std::vector<std::string> conflicted;  // paths still unmerged (git's bytes)
  std::vector<std::string> resolved;    // paths whose conflict was resolved during this operation (git's bytes)
  std::optional<std::string> other;     // the commit brought in, or the one a rebase builds on
  std::optional<std::string> ours;      // name of the stage-2 side
  std::optional<std::string> theirs;    // name of the stage-3 side
  OperationKind kind = OperationKind::Merge;
};

// The operation in progress, or none. Never fails.
std::optional<RepoOperation> repo_operation(const Repo& repo);

// The kind of repo_operation's answer, read from the marker files alone
// (no git runs), or none when no operation is in progress.
std::optional<OperationKind> operation_kind(const Repo& repo);

// A readable name for a revision (a remote-tracking branch without its
// "remotes/" prefix), or none when git finds no name.
std::optional<std::string> name_rev(const Repo& repo, std::string_view rev);

// Whether `name` exists inside the git dir (links followed).
bool path_in_git_dir_exists(const std::filesystem::path& git_dir, std::string_view name);

}  // namespace git
