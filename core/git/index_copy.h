#pragma once
// The copy of the index that the git commands which only read it are given,
// shared by every process of this program on the repository.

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
// only by what the person asks for.
//
// The name is the repository's copy of the index as it stands, beside it in
// the git dir (a linked worktree's in the common dir, since git removes a
// worktree's own git dir whole): one per index file, named for that file
// (see the notes in index_copy.cpp), first a second
// link to it (a copy of it, times included, where no link can be made), so
// git reads the very same entries. Every process of this program, the app's
// and the command line's, reads the same copy while the index is the same
// file, with the stat data the git commands of any of them refreshed in it,
// and it stays for the next process; once the index is another file (git
// replaces it at every write) the next read takes a copy of that one, so a
// read never sees an index older than the one that stood when it began. The
// handle holds the copy against removal while it or a copy of it lives. The
// copy of the index's earlier file goes once no process holds it any more.
// `repo` itself when it has such a name already, when the git dir holds no
// index, or when no copy can be had (git then can't take the index lock
// either).
Repo with_reading_index(const Repo& repo);

// Keeps the handle of the reading index of `git_dir` (see with_reading_index)
// in this process from read to read while the returned handle, or a copy of
// it, lives, so the reads between two changes of the index hold the copy
// once and find it at once.
std::shared_ptr<const void> keep_reading_index(const std::filesystem::path& git_dir);

}  // namespace git
