#pragma once
// Opening repositories and questions about their folders. The Repo handle
// itself is declared in git/runner.h; its open, is_linked_worktree,
// main_folder and name are defined with this file.

#include <filesystem>

#include "git/runner.h"

namespace git {

// The canonical (absolute, links resolved) form of a path, or the path unchanged when that fails.
std::filesystem::path canonical_path(const std::filesystem::path& path);

// Whether the folder holds an entry named ".git" of any kind (a dangling link counts).
bool has_dot_git(const std::filesystem::path& folder);

}  // namespace git
