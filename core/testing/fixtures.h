#pragma once
// Helpers the tests share: opening repositories, environment and git-program
// guards, fake git scripts and repository builders.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "git/repo.h"
#include "testing/temp_repo.h"

namespace testing_support {

// Opens the repository at (or above) `p` the way the program does; throws
// std::runtime_error with git's message when that fails.
git::Repo open_repo(const std::filesystem::path& p);
git::Repo open_repo(const TempRepo& t);

// The repository of `r` taken as is (work tree and .git), without discovery.
git::Repo repo_of(const TempRepo& r);

// Sets (or, given nullopt, removes) an environment variable for the life of
// the guard, then puts back what was there before.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The git program setting is process-wide: clears it when dropped.
struct ClearGitPath {
  ClearGitPath() = default;
  ~ClearGitPath();
  ClearGitPath(const ClearGitPath&) = delete;
  ClearGitPath& operator=(const ClearGitPath&) = delete;
};

// Makes `path` the git program for the life of the guard.
class ScopedGitPath {
 public:
  explicit ScopedGitPath(const std::filesystem::path& path);
  ~ScopedGitPath();
  ScopedGitPath(const ScopedGitPath&) = delete;
  ScopedGitPath& operator=(const ScopedGitPath&) = delete;
};

// "git status --porcelain" with every untracked file listed.
std::string porcelain_status(const TempRepo& r);

// Each tracked path's mtime as the index holds it, as "seconds:nanoseconds"
// (git's own listing, `ls-files --debug`).
std::map<std::string, std::string> index_mtimes(const TempRepo& r);
// The mtime of the file at `rel` in the same form; "" when it can't be read.
std::string file_mtime(const TempRepo& r, const std::string& rel);
// Sets both times of the file at `rel` to `seconds` (and 250 ns) after the
// epoch without changing its bytes, as a checkout or a build leaves a file;
// false when that fails.
bool set_file_time(const TempRepo& r, const std::string& rel, long seconds);
// Whether the index file `file` (the repository's own when none is given)
// holds each of `paths` with its file's own time, by git's listing.
bool index_holds_file_times(const TempRepo& r, const std::vector<std::string>& paths,
                            const std::optional<std::filesystem::path>& file = std::nullopt);
// The names in `git_dir` that start with "index", the index itself left out:
// the files and locks beside it.
std::vector<std::string> index_side_files(const std::filesystem::path& git_dir);

// Records every git command started while it lives (through GIT_TRACE).
class GitTrace {
 public:
  GitTrace();
  GitTrace(const GitTrace&) = delete;
  GitTrace& operator=(const GitTrace&) = delete;
  // How many built-in git commands began with these words.
  int count(std::string_view words) const;
  // How many built-in git commands ran.
  int all() const { return count(""); }
  // Whether a built-in git command ran with exactly these words.
  bool saw(std::string_view words) const;

 private:
  TempDir dir_;
  std::filesystem::path file_;
  ScopedEnv trace_;
};

// Writes a shell script ("#!/bin/sh" and then `body`) at `p` with `mode`;
// returns `p`.
std::filesystem::path write_script(const std::filesystem::path& p, const std::string& body, mode_t mode = 0755);

// Two branches whose merge leaves every kind of unmerged path:
// f UU, g AA, h UD, k DU, r DD, r1 AU, r2 UA. HEAD stays on main, mid-merge.
void merge_with_every_conflict(const TempRepo& r);

// Makes the repository's object store refuse new objects while its existing
// ones stay readable (works for root too, unlike a read-only mode): everything
// is packed and every loose-object folder is replaced by a plain file. With
// `blocked` false the plain files go again, so git can make its folders.
void block_loose_objects(const TempRepo& r, bool blocked = true);

// A repository with one commit of plain files and three submodules, then
// changed in the work tree: "a.txt" edited, "sub" and "sub2" checked out at
// new commits of their own, "sub3-uncommitted" with only an uncommitted edit
// inside it. The submodules' sources are folders beside the repository's
// own folder inside `scratch`, which must outlive it.
void changed_submodules(const TempRepo& r, const TempDir& scratch);

// File content of numbered lines "<word> <from>\n" .. "<word> <to>\n".
std::string numbered_lines(int from, int to, std::string_view word = "line");

// The number of lines in the hunk bodies (context, added and removed lines;
// no headers, no "\\ No newline" marks) of git's output for these arguments,
// run in the repository (a diff, a show, a log with patches). git's exit code
// is not checked, so "diff --no-index" serves too.
std::uint64_t hunk_body_lines(const TempRepo& r, const std::vector<std::string>& git_args);

// SipHash-1-3 with both keys 0 over the words, each as 8 little-endian bytes
// (through the one-shot hash that the published vectors check).
std::uint64_t siphash13_of_words(const std::vector<std::uint64_t>& words);

// Whether the tests run as root (who is never refused a write).
bool is_root();

// Runs `fn` in a forked child as the unprivileged user "nobody" (root is never
// refused a write, so denial is only seen by another user) and returns its text.
std::string as_nobody(const std::function<std::string()>& fn);

// Runs `fn` in a forked child as "nobody", who is made the owner of the work
// tree at `top` (not of its .git folder) for the run; ownership goes back to
// root afterwards. Returns the child's exit code (fn's result), or -1 when the
// child didn't exit normally or couldn't start.
int in_worktree_as_nobody(const std::filesystem::path& top, const std::function<int()>& fn);

// An add event as another writer (or an older version) could leave it in a
// review log: on line 1 of `file` as stored, anchored on `first_line`; a
// suggestion when `suggestion` is given, else a plain comment.
struct PlantedAdd {
  std::string id;
  std::string file;
  std::string first_line;
  std::optional<std::string> suggestion;
  std::string target = "worktree";
  std::string author = "other";
  std::string body = "planted";
};
// The event as one line of the log, with its line feed.
std::string planted_add_line(const PlantedAdd& add);

}  // namespace testing_support
