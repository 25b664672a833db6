#pragma once
// Work-tree snapshots: the current state of a work tree (tracked files as on
// disk, new files that are not ignored, deleted files gone) written as a git
// tree, without touching the real index, HEAD or any ref.

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"

namespace git {

class Repo;

struct Snapshot {
  std::string tree;  // the tree id
  // True when the tree's objects were written into the Repo's temporary object
  // folder: they vanish with the last copy of the Repo, so the tree must not be
  // kept alive by a ref or recorded anywhere that outlives the process.
  bool temporary_objects = false;
};

// Takes a snapshot of the Repo's work tree. Tries the index copy in the git
// dir, then a private temporary index, and last a temporary object folder
// (for repositories whose object store can't be written), which the Repo then
// keeps as an alternate object store.
Result<Snapshot> snapshot_tree(const Repo& repo);

// Adds the whole work tree to `index_file` and writes its tree. With an object
// folder, new objects go there and the repository's store is an alternate.
// Untracked nested repositories without a commit are left out (git can't add them).
Result<std::string> write_snapshot_tree(const Repo& repo, const std::filesystem::path& index_file,
                                        const std::optional<std::filesystem::path>& object_dir);

// The repository's object store: $GIT_OBJECT_DIRECTORY of this process when
// set, else "objects" in the common git dir; made absolute.
std::filesystem::path repository_object_store(const Repo& repo);

// Makes a fresh private folder in the system's temporary folder, named from
// `prefix` (as git::temp_path names it) and a random suffix; never reuses an
// existing entry of that name.
Result<std::filesystem::path> make_private_temp_dir(std::string_view prefix);

}  // namespace git
