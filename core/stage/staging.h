#pragma once
// Index operations behind Stage and Unstage: whole files, everything at once
// and single picked lines. Each is a synchronous sequence of git commands in
// the repository's top folder; none keeps state between calls.
//
// All paths are relative to the top folder, "/" between folders, as git
// prints them. Pathspecs reach git as ":(literal)" + path, so that no
// character of a name is read as a pattern.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "git/runner.h"
#include "stage/patch.h"

namespace stage {

// Stages the files' work-tree state (additions, changes and deletions).
Result<void> stage_files(const git::Repo& repo, const std::vector<std::string>& paths);

// Takes the files' staged changes back out of the index. A file whose
// conflict was resolved during the operation in progress becomes conflicted again.
Result<void> unstage_files(const git::Repo& repo, const std::vector<std::string>& paths);

// Stages every change of the work tree, conflicted files excepted.
Result<void> stage_all(const git::Repo& repo);

// Unstages everything; resolved conflicts of the operation in progress come back.
Result<void> unstage_all(const git::Repo& repo);

// Stages (or, with `unstage`, unstages) the picked lines of one file.
// `untracked` tells that the file is not in the index yet.
Result<void> stage_lines(const git::Repo& repo, std::string_view path, bool untracked,
                         const std::vector<PickedLine>& picks, bool unstage);

// Applies a patch to the index (reversed with `reverse`).
Result<void> apply_to_index(const git::Repo& repo, std::string patch, bool reverse);

// Puts the conflict stages of resolved paths back into the index.
Result<void> unresolve(const git::Repo& repo, std::span<const std::string> paths);

// One git command of two words ("add", "-A") over many paths, in batches
// that keep each command line short.
Result<void> run_on_paths(const git::Repo& repo, std::string_view first, std::string_view second,
                          std::span<const std::string> paths);

// The pieces of NUL-separated output, empty ones dropped, as git's bytes: a
// path that is not UTF-8 must still be found on disk and in git's listings.
std::vector<std::string> split_nul(std::string_view bytes);

// The candidates, in order, without the excluded paths and without repeats.
std::vector<std::string> without_paths(const std::vector<std::string>& candidates,
                                       const std::vector<std::string>& excluded);

// A regular file's whole content; the error carries the system's reason. A
// link at the path is not followed, and a pipe, device or folder in the
// file's place is refused (never waited on).
Result<std::string> read_regular_file(const std::filesystem::path& file);

// Whether the path (links followed) is a regular file with the owner's
// execute bit set, which is how git decides that a file is executable.
bool is_executable_file(const std::string& path);

}  // namespace stage
