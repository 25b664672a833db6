#pragma once
// This process's own copy of the index for the git commands that only read
// it.

#include <filesystem>
#include <memory>

#include "git/runner.h"

namespace git {

// The handle `repo` with an index name of its own for the git commands that
// only read the index (the status, the diffs of the work tree). Git's status
// and porcelain diff refresh the stat data they find stale and write it back,
// under the index lock, holding it while they read those files again; a
// person's git command run meanwhile fails ("index.lock exists"). Given a
// name of their own, they write there instead, and the real index is written
// only by what the person asks for. The name is this process's own copy of
// the index beside it: a second link to the index file as it stands (a copy
// of it, times included, where no link can be made), so git reads the very
// same entries. While the copy is kept (see keep_reading_index) it lasts from
// read to read with the stat data git refreshed in it, and is taken anew from
// the index only once the index is another file than the one it was taken
// from (git replaces the index file at every write), so a read never sees an
// index older than the one that stood when it began. `repo` itself when it
// has such a name already, when the git dir holds no index, or when no name
// can be made (git then can't take the index lock either).
Repo with_reading_index(const Repo& repo);

// Keeps the reading index of `git_dir` (see with_reading_index) from read to
// read while the returned handle, or a copy of it, lives; once the last such
// handle goes the copy goes with the last git command that reads it. The
// copies still kept when the process ends are removed then.
std::shared_ptr<const void> keep_reading_index(const std::filesystem::path& git_dir);

}  // namespace git
