/*
 * Moves changes between the work tree and the index by running git commands; files in the work
 * tree are read but not written. Path lists go through run_batched. The whole-tree operations look
 * for conflicts first and fall back from one plain command to filtered path lists when there are
 * some. Picked lines of a tracked file become a patch for git apply, while those of an untracked
 * file are hashed into a blob that is entered in the index directly. Nothing is rolled back, so
 * steps done before a failure keep their effect.
 */
#include "stage/staging.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <unordered_set>

#include <fmt/format.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/utf8.h"
#include "git/errors.h"
#include "git/listings.h"
#include "git/operation.h"
#include "git/refs.h"
#include "git/status.h"
#include "platform/process.h"

namespace stage {

namespace {

// A failure whose text is git's message for people.
Error plain(const Error& e) { return Error(git::error_message(e)); }

// Switches off wildcards only: a folder's name still covers everything below it.
std::string literal(std::string_view path) { return ":(literal)" + std::string(path); }

// How the paths of a batched command are written.
enum class PathForm {
  Pathspec,  // "--", then ":(literal)" + path
  File,      // "./" + path, without "--": update-index reads "--" as a file name
};

// Runs `lead` and the paths batch by batch; the first failure ends the run
// with git's text. An empty list runs nothing.
Result<void> run_batched(const git::Repo& repo, const std::vector<std::string>& lead,
                         std::span<const std::string> paths, PathForm form = PathForm::Pathspec) {
  // Batches that ran before a failing one stay applied.
  for (std::span<const std::string> batch : git::pathspec_batches(paths)) {
    std::vector<std::string> args = lead;
    args.reserve(lead.size() + 1 + batch.size());
    if (form == PathForm::Pathspec) args.push_back("--");
    for (const std::string& p : batch) args.push_back(form == PathForm::Pathspec ? literal(p) : "./" + p);
    if (auto r = git::run(repo, args); !r) return fail(plain(r.error()));
  }
  return {};
}

// The target of a symbolic link; none when the path is not one.
Result<std::optional<std::string>> link_target(const std::filesystem::path& file) {
  struct stat st {};
  // lstat looks at the link itself; stat would report on the file it points at.
  if (::lstat(file.c_str(), &st) != 0) return fail(Error::from_errno(errno));
  if (!S_ISLNK(st.st_mode)) return std::optional<std::string>{};
  // Some file systems report size 0 for a link, hence the fallback of 256.
  std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256), '\0');
  for (;;) {
    ssize_t n = ::readlink(file.c_str(), target.data(), target.size());
    if (n < 0) return fail(Error::from_errno(errno));
    // readlink cuts a long target without an error, so a full buffer can't be told from a cut one.
    // For "target.txt" the size is 10 and the first read fills all 10 bytes; the buffer grows to
    // 20, and the second read returns 10, which is below 20 and therefore complete.
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return std::optional<std::string>(std::move(target));
    }
    target.resize(target.size() * 2);
  }
}

// Whether git records execute bits in this repository (core.fileMode, true when unset).
bool trusts_executable_bit(const git::Repo& repo) {
  auto value = git::run_text_opt(repo, {"config", "--type=bool", "core.fileMode"});
  // With --type=bool git prints no, off and 0 as "false" too, so one comparison is enough.
  return !value || git::trim(*value) != "false";
}

// Checks the picks against the file as it is now, joins the picked lines into new content, stores
// that as a blob and points a new index entry at it. All picks are checked before anything is
// written.
Result<void> stage_untracked_lines(const git::Repo& repo, std::string_view path,
                                   const std::vector<PickedLine>& picks) {
  // The index entry is written whole below: a file that was added meanwhile
  // would lose what is staged of it.
  if (!VT_TRY(git::run(repo, {"ls-files", "-z", "--", literal(path)})).empty())
    return fail(std::string(kStaleFile));
  const std::filesystem::path file = repo.top / std::string(path);
  // A link's content in git is its target, shown as one line without a line feed.
  auto target = link_target(file);
  if (!target) return fail(std::move(target).error().context(fmt::format("couldn't read {}", utf8::lossy(path))));
  const bool is_link = target->has_value();
  std::string bytes;
  if (is_link) {
    bytes = std::move(**target);
  } else {
    // The open refuses links, so a path that turned into a link after link_target looked fails
    // here instead of yielding another file's content.
    auto read = read_regular_file(file);
    if (!read) return fail(std::move(read).error().context(fmt::format("couldn't read {}", utf8::lossy(path))));
    bytes = std::move(*read);
  }

  // The views point into bytes, which must stay alive and unchanged until content is built. Each
  // keeps its line ending.
  const std::vector<std::string_view> lines = file_lines(bytes);

  std::vector<std::uint32_t> numbers;
  for (const PickedLine& p : picks) {
    // Nothing of an untracked file is in the index, so only added lines can count.
    if (p.kind != diff::LineKind::add) continue;
    // Lines count from 1. The range has to be checked before lines[p.line - 1] is read: 0 would
    // index before the start.
    if (p.line < 1 || p.line > lines.size()) return fail(std::string(kStaleFile));
    // The shown text has no line ending, so the comparison goes through shown_line and not the raw
    // line.
    if (shown_line(lines[p.line - 1]) != p.text) return fail(std::string(kStaleFile));
    numbers.push_back(p.line);
  }
  if (numbers.empty()) return fail(std::string(kNoPickedChanges));
  // Picks may come in any order and repeat: 4, 1, 4 becomes 1, 4. Sorting also puts a last line
  // without a line feed at the end, so it can't run into the line after it.
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  std::string content;
  for (std::uint32_t n : numbers) content.append(lines[n - 1]);

  std::string mode;
  std::vector<std::string> hash_args;
  if (is_link) {
    // Git stores a link's target as it is, never through the content filters.
    mode = "120000";
    hash_args = {"hash-object", "-w", "--no-filters", "--stdin"};
  } else {
    mode = is_executable_file(file.string()) && trusts_executable_bit(repo) ? "100755" : "100644";
    // The content arrives on stdin, so --path tells git whose attributes pick the filters, such as
    // line-ending conversion.
    hash_args = {"hash-object", "-w", "--path=" + std::string(path), "--stdin"};
  }
  std::string id = VT_TRY(git::run_with_input(repo, hash_args, std::move(content)));
  // hash-object ends the id with a line feed, which would break the "mode,id,path" argument below.
  id = std::string(git::trim(utf8::lossy(id)));

  // --add is required because the path has no entry yet. The path comes last in the argument, so
  // commas in it remain part of the name.
  auto updated =
      git::run(repo, {"update-index", "--add", "--cacheinfo", fmt::format("{},{},{}", mode, id, path)});
  if (!updated) return fail(plain(updated.error()));
  return {};
}

}  // namespace

Result<std::string> read_regular_file(const std::filesystem::path& file) {
  // O_NONBLOCK lets the open of a pipe without a writer return at once, O_NOFOLLOW makes it fail
  // on a link, O_NOCTTY keeps a terminal from becoming the controlling one, and O_CLOEXEC keeps
  // the descriptor out of child processes.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(Error::from_errno(errno));
  platform::Fd owned(fd);
  struct stat st {};
  // Asks the open descriptor, not the path, so the file that is checked is the file that is read.
  if (::fstat(owned.get(), &st) != 0) return fail(Error::from_errno(errno));
  if (!S_ISREG(st.st_mode)) return fail("it isn't a regular file");
  return platform::read_to_end(owned.get());
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  // A path that can't be examined counts as not executable.
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

std::vector<std::string> split_nul(std::string_view bytes) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  // For "a", NUL, NUL, "b c", NUL (7 bytes) pos goes 0, 2, 3, 7 and yields "a" and "b c". At 7 no
  // NUL is found, the piece is empty and the loop ends. A tail without a closing NUL is kept.
  while (pos <= bytes.size()) {
    std::size_t nul = bytes.find('\0', pos);
    std::size_t end = nul == std::string_view::npos ? bytes.size() : nul;
    if (end > pos) out.emplace_back(bytes.substr(pos, end - pos));
    if (nul == std::string_view::npos) break;
    pos = nul + 1;
  }
  return out;
}

std::vector<std::string> without_paths(const std::vector<std::string>& candidates,
                                       const std::vector<std::string>& excluded) {
  // Seeding the set with the excluded paths lets one failed insert stand for both "excluded" and
  // "already taken".
  std::unordered_set<std::string> seen(excluded.begin(), excluded.end());
  std::vector<std::string> out;
  for (const std::string& c : candidates) {
    if (seen.insert(c).second) out.push_back(c);
  }
  return out;
}

Result<void> unresolve(const git::Repo& repo, std::span<const std::string> paths) {
  // A path after "./" can't be taken for an option, and update-index names files, not patterns.
  return run_batched(repo, {"update-index", "--unresolve"}, paths, PathForm::File);
}

Result<void> run_on_paths(const git::Repo& repo, std::string_view first, std::string_view second,
                          std::span<const std::string> paths) {
  return run_batched(repo, {std::string(first), std::string(second)}, paths);
}

Result<void> stage_files(const git::Repo& repo, const std::vector<std::string>& paths) {
  // Batched: one command for all paths could pass the system's limit on command lines.
  return run_on_paths(repo, "add", "-A", paths);
}

Result<void> unstage_files(const git::Repo& repo, const std::vector<std::string>& paths) {
  const std::vector<std::string> resolved = git::resolved_conflicts(repo);
  const std::set<std::string> resolved_set(resolved.begin(), resolved.end());
  std::vector<std::string> reopen, rest;
  // Resolved conflicts are split off because restore would put HEAD's version in their place
  // instead of bringing the conflict back.
  for (const std::string& p : paths) (resolved_set.contains(p) ? reopen : rest).push_back(p);

  VT_TRY(unresolve(repo, reopen));
  if (rest.empty()) return {};
  // Before the first commit there is no HEAD to restore from, so the entries are removed instead.
  // --ignore-unmatch lets paths that aren't in the index pass.
  if (git::resolve_commit(repo, "HEAD")) return run_batched(repo, {"restore", "--staged"}, rest);
  return run_batched(repo, {"rm", "--cached", "-r", "-q", "--ignore-unmatch"}, rest);
}

Result<void> stage_all(const git::Repo& repo) {
  const std::vector<std::string> conflicted = git::conflicted_paths(repo);
  // With conflicts, a plain "add -A" would mark the conflicted files as resolved with whatever
  // they contain, so the paths are listed and filtered below.
  if (conflicted.empty()) {
    if (auto r = git::run(repo, {"add", "-A"}); !r) return fail(plain(r.error()));
    return {};
  }
  std::vector<std::string> candidates =
      split_nul(VT_TRY(git::run(repo, {"diff", "--name-only", "--no-renames", "-z"})));
  std::vector<std::string> untracked = VT_TRY(git::status_paths(repo, {}));
  candidates.insert(candidates.end(), std::make_move_iterator(untracked.begin()),
                    std::make_move_iterator(untracked.end()));
  const std::vector<std::string> left = without_paths(candidates, conflicted);
  // An empty list must run nothing, as run_batched ensures: "add -A --" without paths would take
  // the whole tree.
  return run_on_paths(repo, "add", "-A", left);
}

Result<void> unstage_all(const git::Repo& repo) {
  const std::vector<std::string> conflicted = git::conflicted_paths(repo);
  const std::vector<std::string> resolved = git::resolved_conflicts(repo);
  const bool has_head = git::resolve_commit(repo, "HEAD").has_value();

  if (!has_head) {
    // With an empty index "." matches nothing, which --ignore-unmatch keeps from being an error.
    auto r = git::run(repo, {"rm", "--cached", "-r", "-q", "--ignore-unmatch", "--", "."});
    if (!r) return fail(plain(r.error()));
    return {};
  }

  auto present = [&](std::string_view name) { return git::path_in_git_dir_exists(repo.git_dir, name); };
  const bool in_operation = present("MERGE_HEAD") || present("CHERRY_PICK_HEAD") || present("REVERT_HEAD") ||
                            present("MERGE_MSG") || present("SQUASH_MSG");
  // A reset without paths also removes MERGE_HEAD and similar files, which would end the operation
  // in progress. It is used only when there is none and no conflict, open or resolved.
  if (conflicted.empty() && resolved.empty() && !in_operation) {
    if (auto r = git::run(repo, {"reset", "-q", "--"}); !r) return fail(plain(r.error()));
    return {};
  }

  // Without --no-renames a staged rename would be listed under its new name only, and the old path
  // would stay deleted in the index.
  const std::vector<std::string> staged = without_paths(
      split_nul(VT_TRY(git::run(repo, {"diff", "--cached", "--name-only", "--no-renames", "-z"}))), conflicted);
  const std::set<std::string> resolved_set(resolved.begin(), resolved.end());
  std::vector<std::string> reopen, others;
  for (const std::string& p : staged) (resolved_set.contains(p) ? reopen : others).push_back(p);
  VT_TRY(unresolve(repo, reopen));
  return run_on_paths(repo, "restore", "--staged", others);
}

Result<void> apply_to_index(const git::Repo& repo, std::string patch, bool reverse) {
  // --cached touches the index alone. --recount makes git count the hunk lines itself and ignore
  // the numbers in the hunk headers.
  std::vector<std::string> args = {"apply", "--cached", "--recount", "--whitespace=nowarn"};
  if (reverse) args.push_back("-R");
  args.push_back("-");
  auto out = git::output_with_input(repo, args, std::move(patch));
  if (!out) return fail(plain(out.error()));
  // A git that ran and refused the patch is a separate case from one that couldn't be run, which
  // is handled above.
  if (!out->status.success()) return fail(plain(git::git_error(args, out->err)));
  return {};
}

Result<void> stage_lines(const git::Repo& repo, std::string_view path, bool untracked,
                         const std::vector<PickedLine>& picks, bool unstage) {
  if (untracked) {
    if (unstage) return fail(fmt::format("{} isn't staged", utf8::lossy(path)));
    return stage_untracked_lines(repo, path, picks);
  }
  // Unstaging cuts from the diff between HEAD and index, staging from the one between index and
  // work tree. The same flag must reach build_patch and apply_to_index, since the unstage patch is
  // applied in reverse.
  const std::string diff = VT_TRY(file_diff_for_patch(repo, path, /*cached=*/unstage));
  if (diff.empty()) return fail(fmt::format("{} has nothing to {} any more", utf8::lossy(path), unstage ? "unstage" : "stage"));
  std::optional<std::string> patch = VT_TRY(build_patch(diff, picks, /*reverse=*/unstage));
  if (!patch) return fail(std::string(kNoPickedChanges));
  return apply_to_index(repo, std::move(*patch), /*reverse=*/unstage);
}

}  // namespace stage
