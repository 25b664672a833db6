/*
 * Works out which merge, rebase, cherry-pick or revert is under way from marker files in the git
 * dir, then names the commits on each side. operation_kind looks only at which markers exist, and
 * repo_operation starts from its answer, so the two agree on the kind. Names come from git through
 * name_rev, with the first 8 characters of the id as the fallback for a rebase's onto commit and a
 * detached HEAD.
 */
#include "git/operation.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "base/utf8.h"
#include "git/listings.h"
#include "git/refs.h"

namespace fs = std::filesystem;

namespace git {

namespace {

// A marker file's contents as text; none when it can't be read or isn't UTF-8.
std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (f.bad() || !utf8::valid(bytes)) return std::nullopt;
  return bytes;
}

// The second file is also used when the first exists but can't be read or isn't UTF-8. An empty
// first file still counts as an answer.
std::optional<std::string> read_first(const fs::path& git_dir, const char* first, const char* second) {
  if (auto t = read_text(git_dir / first)) return t;
  return read_text(git_dir / second);
}

std::string first8(std::string_view id) { return std::string(id.substr(0, 8)); }

// The markers of the operations other than a rebase, in the order they are tested.
constexpr std::pair<const char*, OperationKind> kHeadMarkers[] = {
    {"MERGE_HEAD", OperationKind::Merge},
    {"CHERRY_PICK_HEAD", OperationKind::CherryPick},
    {"REVERT_HEAD", OperationKind::Revert},
};

}  // namespace

bool path_in_git_dir_exists(const fs::path& git_dir, std::string_view name) {
  // status follows links and sets ec when the target is missing, so a dangling link counts as
  // absent.
  std::error_code ec;
  (void)fs::status(git_dir / fs::path(std::string(name)), ec);
  return !ec;
}

std::optional<std::string> name_rev(const Repo& repo, std::string_view rev) {
  // The revision comes from files in the git dir; one that looks like an
  // option is never handed to git.
  if (rev.empty() || rev.front() == '-') return std::nullopt;
  // With --no-undefined git fails for a commit it can't name, instead of printing "undefined" as
  // if that were a name.
  auto out = run_text(repo, {"name-rev", "--name-only", "--no-undefined", std::string(rev)});
  if (!out) return std::nullopt;
  std::string_view name = textio::trim(*out);
  if (name.empty()) return std::nullopt;
  while (name.starts_with("remotes/")) name.remove_prefix(8);
  return std::string(name);
}

std::optional<OperationKind> operation_kind(const Repo& repo) {
  const fs::path& git_dir = repo.git_dir;
  // The rebase folders go first, so a head marker lying beside one doesn't change the answer.
  if (path_in_git_dir_exists(git_dir, "rebase-merge") || path_in_git_dir_exists(git_dir, "rebase-apply"))
    return OperationKind::Rebase;
  for (const auto& [name, kind] : kHeadMarkers) {
    if (path_in_git_dir_exists(git_dir, name)) return kind;
  }
  return std::nullopt;
}

std::optional<RepoOperation> repo_operation(const Repo& repo) {
  const auto kind = operation_kind(repo);
  if (!kind) return std::nullopt;
  const fs::path& git_dir = repo.git_dir;
  RepoOperation op;
  op.kind = *kind;
  if (*kind == OperationKind::Rebase) {
    if (auto onto = read_first(git_dir, "rebase-merge/onto", "rebase-apply/onto")) {
      std::string_view id = textio::trim(*onto);
      op.other = name_rev(repo, id);
      if (!op.other) op.other = first8(id);
    }
    // A rebase replays commits on top of onto, so stage 2 is the onto side and stage 3 the commit
    // being replayed.
    op.ours = op.other;
    if (auto head = read_first(git_dir, "rebase-merge/head-name", "rebase-apply/head-name")) {
      std::string_view name = textio::trim(*head);
      while (name.starts_with("refs/heads/")) name.remove_prefix(11);
      if (!name.empty() && name != "detached HEAD") op.theirs = std::string(name);
    }
    // A detached HEAD has no branch to show, so the commit being replayed gives the name, if there
    // is one.
    if (!op.theirs) op.theirs = name_rev(repo, "REBASE_HEAD");
  } else {
    const char* marker = kHeadMarkers[0].first;
    for (const auto& [name, k] : kHeadMarkers) {
      if (k == *kind) marker = name;
    }
    op.other = name_rev(repo, marker);
    op.theirs = op.other;
    op.ours = current_branch(repo);
    if (!op.ours) {
      if (auto head = resolve_commit(repo, "HEAD")) op.ours = first8(*head);
    }
  }
  op.conflicted = conflicted_paths(repo);
  op.resolved = resolved_conflicts(repo);
  return op;
}

}  // namespace git
