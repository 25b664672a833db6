#pragma once
// Building and running git commands: the repository handle, the fixed options
// and environment of every git child, the runners that collect git's output,
// path batches for long pathspec lists, temporary names and the call counter.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/once_cell.h"
#include "git/program.h"
#include "platform/process.h"

namespace git {

struct IndexName;

// The handle of one opened repository, seen from one work tree. Copies share
// the snapshot-objects cell; the folder it holds is deleted with the last copy.
class Repo {
 public:
  // A handle with empty paths (to be assigned); it has its own empty cell.
  Repo();
  // The paths are used unchanged; the snapshot-objects cell starts empty.
  static Repo new_(std::filesystem::path top, std::filesystem::path git_dir, std::filesystem::path common_dir);
  // Finds the work tree, git dir and common dir of any folder inside a work
  // tree (defined in git/repo.cpp; see git/repo.h).
  static Result<Repo> open(const std::filesystem::path& any_folder_inside);

  // A copy sharing the snapshot-objects cell (plain copies do the same).
  Repo clone() const { return *this; }

  // The root of the work tree; every command of the Repo runs there.
  std::filesystem::path top;
  // This work tree's own git dir (for a linked worktree, under the common dir).
  std::filesystem::path git_dir;
  // The git dir shared by all work trees of the repository.
  std::filesystem::path common_dir;
  // The program this handle's commands run, in place of the current one. Set
  // only on a handle made before the current program is known, whose answers
  // are kept only when the lookup ends on that same program.
  std::optional<GitProgram> program;

  // The index file this handle's commands read in place of the git dir's own
  // (given to git as GIT_INDEX_FILE, with the optional locks, which then
  // only guard that file, allowed), or null; see with_reading_index
  // (git/index_copy.h). Copies share it.
  std::shared_ptr<const IndexName> index_name;

  // The temporary object folder of a work-tree snapshot, or null while unset.
  const std::filesystem::path* snapshot_objects() const;
  // Sets the cell once; false (leaving the first value) when it was set already.
  bool set_snapshot_objects(std::filesystem::path folder) const;

  // Whether this is a linked worktree (its git dir has a "commondir" file).
  bool is_linked_worktree() const;
  // The folder of the main work tree (or the common dir of a bare repository).
  std::filesystem::path main_folder() const;
  // The repository's name for people.
  std::string name() const;

  // Same three folders (the cell is not compared).
  friend bool operator==(const Repo& a, const Repo& b) {
    return a.top == b.top && a.git_dir == b.git_dir && a.common_dir == b.common_dir;
  }

 private:
  struct SnapshotCell;
  std::shared_ptr<SnapshotCell> cell_;
};

// The name of an index file that git reads in place of the index, and this
// process's hold on it: an open file on which it keeps a shared lock while
// the name may still be read (-1 for none), released when the last handle
// holding the name goes.
struct IndexName {
  std::filesystem::path path;
  int hold = -1;
  // Puts a file back under the name when it is gone; false when it can't.
  bool (*renew)(const std::filesystem::path& path) = nullptr;
  IndexName(std::filesystem::path p, int hold_fd) : path(std::move(p)), hold(hold_fd) {}
  IndexName(const IndexName&) = delete;
  IndexName& operator=(const IndexName&) = delete;
  ~IndexName();
};

// Counts every command description built by base_command while counting is on
// (VANTREL_COUNT_GIT present in the environment). Read by the command-line tool at exit.
inline std::atomic<std::uint64_t> GIT_CALLS{0};

// Whether VANTREL_COUNT_GIT is present (any value, empty included); computed once.
bool count_git_flag();

// A command for the current git program with its extra environment, the fixed
// options, GIT_OPTIONAL_LOCKS=0, LC_ALL=C with LANGUAGE removed (so git's
// messages are English whatever the user's locale), null standard input and
// no working folder.
platform::Command base_command();
// base_command with a given program in place of the current one.
platform::Command base_command(GitProgram prog);

// base_command (of the Repo's own program, when it has one) in the Repo's work-tree top, with the snapshot object folder as
// alternate object store when the Repo's cell is set.
platform::Command command(const Repo& repo);

// Puts `folder` first in the command's GIT_ALTERNATE_OBJECT_DIRECTORIES,
// followed by the entries of this process's own value. Leaves the command
// unchanged when the list can't be written.
void add_alternate_objects(platform::Command& cmd, const std::filesystem::path& folder);

// Path lists (":" between entries; a double-quoted stretch may hold ":").
std::vector<std::string> split_paths(std::string_view list);
// Joins entries, quoting those that hold ":"; none when an entry can't be
// written (it holds a double quote, or needs quotes and holds a backslash).
std::optional<std::string> join_paths(const std::vector<std::string>& entries);

// Standard output bytes when git exits 0; "failed to run git" when it can't
// start; an error carrying a GitError otherwise.
Result<std::string> run(const Repo& repo, const std::vector<std::string>& args);
// As run, with the output decoded as UTF-8 (invalid sequences become U+FFFD). Not trimmed.
Result<std::string> run_text(const Repo& repo, const std::vector<std::string>& args);
// As run_text, for long listings that git writes a record at a time (a log
// or rev-list flushes after every commit): git writes into a memory file that
// is read once it has ended, so no reader wakes for every record.
Result<std::string> run_listing(const Repo& repo, const std::vector<std::string>& args);
// The text of run_text, or none on any failure.
std::optional<std::string> run_text_opt(const Repo& repo, const std::vector<std::string>& args);
// Standard output text, or an error whose message is error_text of git's output (no GitError).
Result<std::string> run_text_msg(const Repo& repo, const std::vector<std::string>& args);

// Runs git with `input` on its standard input (fed from a writer thread) and
// returns the whole output; the exit status is not judged.
Result<platform::Output> output_with_input(const Repo& repo, const std::vector<std::string>& args, std::string input);
// output_with_input judged like run.
Result<std::string> run_with_input(const Repo& repo, const std::vector<std::string>& args, std::string input);

// A private index file and, optionally, a private object folder.
struct PrivateIndex {
  Repo repo;
  std::filesystem::path index_file;
  std::optional<std::filesystem::path> object_dir;
  std::filesystem::path alternate;  // used only with object_dir
};
// run against a private index (and object folder).
Result<std::string> run_with_index(const PrivateIndex& index, const std::vector<std::string>& args);

// Cuts a path list into consecutive batches whose sum of (byte length + 13)
// stays within 16,384; a longer single path forms a batch of its own.
std::vector<std::span<const std::string>> pathspec_batches(std::span<const std::string> paths);

// A fresh path in the system's temporary folder: prefix-pid-nanoseconds-counter.
// Nothing is created.
std::filesystem::path temp_path(std::string_view prefix);

// Reads a pipe to its end (a read error ends it quietly), closes it, returns the bytes.
std::string drain_pipe(platform::Fd pipe);
// Writes all of `input` to the pipe (errors ignored), then closes it.
void feed_stdin(platform::Fd pipe, std::string input);

namespace detail {
// The body of output_with_input once git has started with piped streams: a
// writer thread feeds `input` (taking the child's stdin) while `collect` reads
// the output and waits. On a failure of `collect` its error is returned and
// the writer is left to end on its own.
Result<platform::Output> feed_and_collect(platform::Child& child, std::string input,
                                          const std::function<Result<platform::Output>(platform::Child&)>& collect);
}  // namespace detail

// An Error carrying a GitError built from the arguments and git's standard error bytes.
Error git_error(std::vector<std::string> args, std::string_view stderr_bytes);

}  // namespace git
