#pragma once
// The operations that throw work-tree content away, each undoable: discard
// the unstaged changes of whole files, discard picked lines of one file, take
// one side of a conflict, redo a conflict. Each saves the files it will
// change first, does its work, hashes what it left, and returns the backup
// that `discard::undo_discard` uses.
//
// Every git command names its paths as ":(literal)" pathspecs, and path lists
// go to git in batches that keep each command line short.

#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "discard/backup.h"
#include "git/runner.h"
#include "stage/patch.h"

namespace discard {

// Called by `discard_files` once every file is saved and before the first
// one changes, with the backup the discard is to leave: its after states are
// what git writes (a tracked file's index content, with the permission bits
// a checkout gives it; none for an untracked file). A failure stops the
// discard there, with nothing changed.
using BeforeChange = std::function<Result<void>(const DiscardBackup& planned)>;

// Tracked files get their index content back (staged changes stay), untracked
// files are deleted with the folders this empties. The backup holds the
// given paths (each once) that have a file or are tracked.
//
// However many paths there are, git runs a fixed number of times: one
// listing of the index (of the paths themselves while they fit one command
// line), one save, one checkout of the tracked files from the index and one
// hash; a conflicted file among them fails the discard before anything
// changes, as git's restore refuses it.
DiscardResult discard_files(const git::Repo& repo, const std::vector<std::string>& paths,
                            const BeforeChange& before_change = {});

// Throws away the picked lines of one file: an untracked file is edited
// directly (picked added lines dropped), a tracked one gets the reverse patch
// of the picked changes applied to its work-tree copy.
DiscardResult discard_lines(const git::Repo& repo, const std::string& path, bool untracked,
                            const std::vector<stage::PickedLine>& picks);

// Resolves a conflicted file with our side (stage 2) or, with `theirs`, their
// side (stage 3); a side that deleted the file removes it. The backup names
// the path as a conflict, so undo brings the conflict back.
DiscardResult take_side(const git::Repo& repo, const std::string& path, bool theirs);

// Writes a file that is still in conflict again from its unmerged index
// entries, with conflict markers.
DiscardResult redo_conflict(const git::Repo& repo, const std::string& path);

// The stage digits ('1', '2', '3') of the path's unmerged index entries in
// git's order; "{} isn't in conflict any more" when it has none.
Result<std::string> unmerged_stages(const git::Repo& repo, const std::string& path);

// The files a discard keeps in its backup: each path with its saved entry,
// where the entry is a file or the path is tracked.
std::vector<FileBackup> backed_up_files(std::span<const std::string> paths, std::span<const BackupEntry> saved,
                                        const std::set<std::string>& tracked);

}  // namespace discard
