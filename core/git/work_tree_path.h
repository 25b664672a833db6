#pragma once
// Paths of the work tree as git takes them: the rule every path a person
// types (a file to comment on, a path to limit a diff or a history to) and
// every path the review log holds (the file of a comment, the file a
// suggestion writes) goes through.
//
// A path is read as the path from the top of the work tree, "/" separated,
// with "." steps and doubled slashes folded and ".." steps taken back. It is
// refused, with the reason, when it leaves the work tree, when it goes
// through a symbolic link of the work tree (git's "beyond a symbolic link":
// git never follows a link to a folder), or when one of its steps is ".git"
// in any letter case (git keeps such paths out of the work tree).
//
// A path a comment is put on or a suggestion writes must moreover be a file
// of this repository's own work tree: see the stored_work_tree_path that
// takes the repository.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace git {

class Repo;

// A path as a person typed it. A relative path is read from `start` (the
// folder the command runs in) as the system finds it, links followed; one
// outside the work tree is read from the top. An absolute path names its
// place inside the work tree, also when it reaches the work tree through a
// link. The top itself gives the empty text; a closing slash is kept. The
// path need not name a file that exists. `typed` must not be empty.
Result<std::string> typed_work_tree_path(const std::filesystem::path& top, const std::filesystem::path& start,
                                         std::string_view typed);

// A path the review log holds, folded in place to the repository path it
// names ("./src/m.c" and "src//m.c" are "src/m.c"). Reads no file; a path
// that already is one is left alone, as is one that can't be folded so (an
// absolute path, or one whose ".." steps leave the top).
void fold_stored_path(std::string& path);
std::string stored_path(std::string_view path);

// A path the review log holds, as a path to write: folded as above and
// refused, with the reason, as a typed path is; absolute paths and paths
// that leave the top are refused too.
Result<std::string> stored_work_tree_path(const std::filesystem::path& top, std::string_view stored);

// A path the review log holds (or a comment is added on), as a file of this
// repository's work tree that a comment may name and a suggestion may write:
// refused as by stored_work_tree_path, and also
// - when git refuses it as an invalid path on every system (a step that
//   reads as ".git" on other file systems: ".git " or ".git." or "git~1",
//   in any letter case, also after a backslash or before a colon);
// - when one of its folders is the git folder or the common git folder,
//   whatever it is named there (the same folder on disk);
// - when one of its folders is the top of another repository: a folder that
//   holds a ".git" entry (a nested repository, a submodule's checkout, a
//   linked worktree), or a submodule's entry in the index (git's "is in
//   submodule").
// Runs git for a path with a folder (the index's submodule entries), once
// per folder while the index file stays the same.
Result<std::string> stored_work_tree_path(const Repo& repo, std::string_view stored);

}  // namespace git
