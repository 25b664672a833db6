#pragma once
// Backups of discarded work and their undo. Before an operation throws
// work-tree content away it saves the bytes of every file it will change as
// blobs in the repository's own object store (one fast-import run), and
// afterwards it hashes what it left behind. Undo puts a file back only while
// it still holds exactly what the discard left there, so later work is never
// overwritten.
//
// Paths are relative to the work tree's top, "/" between folders, as git
// prints them. A path that leaves the top (absolute, "..") or runs through a
// symbolic link is refused: nothing here reads, writes or deletes outside the
// work tree.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "git/runner.h"
#include "platform/process.h"

namespace discard {

enum class BackupKind { File, Symlink };

// One file as it was found: the object id of its bytes (as git printed it,
// trimmed), its kind and, for a regular file, its permission bits.
struct SavedFile {
  std::string id;
  BackupKind kind = BackupKind::File;
  // st_mode & 07777 of a regular file; 0 for a link, whose mode means nothing.
  std::uint32_t mode = 0;

  // Whether git would record the file as executable.
  bool executable() const { return (mode & 0111) != 0; }

  friend bool operator==(const SavedFile&, const SavedFile&) = default;
};

// A file's state: none when no file exists at the path. A saved state whose
// id is empty is unknown (the file could not be hashed); it never matches.
using BackupEntry = std::optional<SavedFile>;

struct FileBackup {
  std::string path;
  BackupEntry before;  // names a blob written to the object store
  BackupEntry after;   // a hash only; nothing was written for it

  friend bool operator==(const FileBackup&, const FileBackup&) = default;
};

// What every discard, take-side and redo-conflict operation leaves for undo.
struct DiscardBackup {
  std::vector<FileBackup> files;
  // Paths whose conflict undo may bring back (only taking a side fills it).
  std::vector<std::string> conflicts;

  bool empty() const { return files.empty() && conflicts.empty(); }
  friend bool operator==(const DiscardBackup&, const DiscardBackup&) = default;
};

// The failure of an operation that may already have changed the work tree:
// `done` holds the backup of what it changed before it stopped (empty when
// nothing changed), so that it can still be undone.
struct DiscardFailure {
  Error error;
  DiscardBackup done;
};

using DiscardResult = std::expected<DiscardBackup, DiscardFailure>;

// A failure that changed nothing.
inline std::unexpected<DiscardFailure> failed(Error error) {
  return std::unexpected(DiscardFailure{std::move(error), {}});
}

// One entry per path, in order: none where no file exists. With `save` the
// bytes are written to the object store (one fast-import run for all files);
// without it they are only hashed (one hash-object run for all regular files,
// one per link). A folder among the paths fails the call before git runs.
Result<std::vector<BackupEntry>> back_up(const git::Repo& repo, std::span<const std::string> paths, bool save);

// The states of the paths now, only hashed: all in one run, or each path by
// itself when that fails; an unknown state (empty id) where even that fails.
std::vector<BackupEntry> states_now(const git::Repo& repo, std::span<const std::string> paths);

// Puts the saved files back where each still holds what the discard left.
// Returns the paths it skipped (changed since, or unreadable now), in the
// backup's order. Conflicts resolved by taking a side come back afterwards.
Result<std::vector<std::string>> undo_discard(const git::Repo& repo, const DiscardBackup& backup);

// Puts one state back at the path below `top`: deletes the file for none,
// otherwise writes the bytes as a file (with the saved permission bits) or
// makes a link to them, creating the folders on the way.
Result<void> write_back(const std::filesystem::path& top, std::string_view path, const BackupEntry& state,
                        std::string_view bytes);

// Deletes the file or link at the path below `top`, and then every folder
// that this leaves empty, up to but never including `top`. A missing file is
// no failure.
Result<void> delete_file(const std::filesystem::path& top, std::string_view path);

// ---- Pieces, visible for tests ---------------------------------------------

// A file found by the look at the paths.
struct PresentFile {
  std::string path;             // relative, as given
  std::filesystem::path file;   // below the top
  BackupKind kind = BackupKind::File;
  std::uint32_t mode = 0;
};

// The bytes a blob holds for the file: a regular file's whole content, or a
// link's target exactly as the system stores it.
Result<std::string> read_for_backup(const PresentFile& file);

// Writes the fast-import stream of the files to `out` (through an
// 8192-byte buffer) and closes it: one blob with a mark and a "get-mark"
// request per file, marks counting from 1.
Result<void> write_fast_import_stream(platform::Fd out, const std::vector<PresentFile>& files);

// Git's output cut into lines at line feeds, a carriage return before the
// line feed dropped and each line trimmed; nothing after a final line feed.
std::vector<std::string> output_lines(std::string_view text);

// One line of hash-object's "--stdin-paths" input (without its line feed):
// the path itself, or C-quoted when it begins with a double quote or holds a
// line feed or a carriage return.
std::string stdin_path(std::string_view path);

// Whether undo may put the file back: the current state is the after state.
bool same_state(const BackupEntry& now, const BackupEntry& after);

}  // namespace discard
