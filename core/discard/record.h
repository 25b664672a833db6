#pragma once
// The last discard's backup kept on disk, one per work tree, in the
// repository's vantrel folder: a discard of files writes it once every file
// is saved and before the first one changes, so that its undo outlives the
// program, even one killed part way. The saved blobs stay named by it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "discard/backup.h"
#include "git/runner.h"

namespace discard {

// <git common dir>/vantrel/discard-backups/<work tree>: "main" for the main
// work tree, "worktree-<name>" for a linked one.
std::filesystem::path record_path(const git::Repo& repo);

// Replaces the record with this backup (written whole to a new file that then
// takes the record's name, so a reader never finds half of it). `unfinished`:
// written before the discard ran, with the after states it was to leave.
Result<void> write_record(const git::Repo& repo, const DiscardBackup& backup, bool unfinished = false);

// The recorded backup; none when there is none or it can't be read. The
// record of a discard that never finished (the program was killed part way)
// keeps only the files it reached: a file that still holds its before state
// has nothing to undo, and is left out, as a discard that stopped leaves it
// out of its backup.
std::optional<DiscardBackup> read_record(const git::Repo& repo);

// Removes the record (an undo consumed it); no record is no failure.
void remove_record(const git::Repo& repo);

// The record's bytes, and the backup read back from them (none when they are
// not a record). Visible for tests.
std::string record_text(const DiscardBackup& backup, bool unfinished = false);
std::optional<DiscardBackup> parse_record(std::string_view text, bool* unfinished = nullptr);

}  // namespace discard
