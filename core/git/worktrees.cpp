/*
 * Turns worktree and tracking-branch requests into git commands, and works out folder and branch
 * suggestions for them. The calls that change something check branch names and folders first and
 * then let git decide, handing its own refusal back as an error text. The suggestions change
 * nothing: one looks for a free folder name on disk, the other reads HEAD's reflog through a
 * parser that needs no repository. No state is kept between calls.
 */
#include "git/worktrees.h"

#include <fmt/format.h>

#include "base/utf8.h"
#include "git/errors.h"
#include "git/refs.h"
#include "git/repo.h"
#include "git/runner.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace git {

namespace {

using textio::split_lines;

// Path bytes need not be valid UTF-8, so this text is for messages only; git gets the path's own
// string.
std::string display(const fs::path& p) { return utf8::lossy(p.string()); }

// Runs a prepared git command; git's own failure becomes a message for people.
Result<void> run_for_message(platform::Command cmd) {
  // Both streams are captured because error_text takes its message from either of them.
  cmd.out = platform::Stdio::Piped;
  cmd.err = platform::Stdio::Piped;
  auto result = platform::output(std::move(cmd));
  if (!result) return fail(std::move(result).error().context("failed to run git"));
  if (!result->status.success()) return fail(error_text(utf8::lossy(result->err), utf8::lossy(result->out)));
  return {};
}

// A folder given relative is taken from the process's current folder, as the
// emptiness check reads it, whatever folder git runs in.
fs::path absolute_folder(const fs::path& folder) {
  std::error_code ec;
  fs::path abs = fs::absolute(folder, ec);
  return ec ? folder : abs;
}

// Takes seven or more hex digits in either case as a commit id: "abcdef" is still a name,
// "abcdef0" is an id.
bool is_hex_id(std::string_view name) {
  if (name.size() <= 6) return false;
  for (char c : name) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace

Result<fs::path> worktree_add(const Repo& repo, const fs::path& given, std::string_view branch, bool track) {
  VT_TRY(check_not_option("branch name", branch));
  // "origin/-x" passes the check above but leaves "-x" as the local name, which git would read as
  // an option after -b, hence the second check.
  std::string local(strip_remote_name(branch));
  if (track) VT_TRY(check_not_option("branch name", local));
  fs::path folder = absolute_folder(given);

  std::error_code ec;
  // The link itself is looked at, so a dangling link counts as existing; it is then no directory
  // and is refused.
  auto st = fs::symlink_status(folder, ec);
  if (!ec && fs::exists(st)) {
    bool empty = false;
    std::error_code list_ec;
    if (fs::is_directory(folder, list_ec)) {
      fs::directory_iterator it(folder, list_ec);
      // A folder that can't be listed counts as not empty.
      empty = !list_ec && it == fs::directory_iterator();
    }
    if (!empty) return fail(display(given) + " already exists and isn't empty");
  }

  // A root folder is its own parent, so there is nothing to create for it.
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    fs::path parent = folder.parent_path();
    std::error_code mk_ec;
    fs::create_directories(parent, mk_ec);
    if (mk_ec) return fail(Error::from_errno(mk_ec.value()).context("couldn't create " + display(parent)));
  }

  platform::Command cmd = command(repo);
  cmd.arg("worktree").arg("add");
  if (track) cmd.arg("--track").arg("-b").arg(local);
  cmd.arg(folder.string()).arg(std::string(branch));
  VT_TRY(run_for_message(std::move(cmd)));
  return canonical_path(folder);
}

Result<void> worktree_remove(const Repo& repo, const fs::path& folder, bool force) {
  platform::Command cmd = command(repo);
  // The folder being removed may be the one this repo was opened in, so git runs from the common
  // git folder. That is also why the folder is made absolute below.
  cmd.cwd = repo.common_dir.string();
  cmd.arg("worktree").arg("remove");
  if (force) cmd.arg("--force");
  cmd.arg(absolute_folder(folder).string());
  return run_for_message(std::move(cmd));
}

Result<std::string> switch_tracking(const Repo& repo, std::string_view remote_branch) {
  VT_TRY(check_not_option("branch name", remote_branch));
  std::string local(strip_remote_name(remote_branch));
  VT_TRY(check_not_option("branch name", local));
  VT_TRY(run_text_msg(repo, {"switch", "--track", "-c", local, std::string(remote_branch)}));
  return local;
}

fs::path suggest_worktree_folder(const Repo& repo, std::string_view branch) {
  fs::path main = repo.main_folder();
  // A main folder at the file system's root has no parent to sit beside, so the container goes
  // inside it.
  fs::path base = main.has_parent_path() && main.parent_path() != main ? main.parent_path() : main;
  fs::path container = base / (repo.name() + ".worktrees");
  std::string leaf(branch);
  for (char& c : leaf)
    if (c == '/' || c == ':' || c == '\\') c = '-';
  // A leaf that would name the container or its parent stays inside it.
  if (leaf.empty() || leaf == "." || leaf == "..") leaf = "worktree" + leaf;
  fs::path candidate = container / leaf;
  for (unsigned n = 2;; ++n) {
    std::error_code ec;
    auto st = fs::symlink_status(candidate, ec);
    // Nothing is reserved here; worktree_add checks the folder again.
    if (!fs::exists(st)) return candidate;
    candidate = container / fmt::format("{}-{}", leaf, n);
  }
}

std::vector<std::string> parse_recent_branches(std::string_view text, std::size_t limit) {
  constexpr std::string_view prefix = "checkout: moving from ";
  std::vector<std::string> names;
  auto consider = [&](std::string_view name) {
    // A commit id or "HEAD" is a detached HEAD, not a branch.
    if (name.empty() || name == "HEAD" || is_hex_id(name)) return;
    for (const auto& n : names)
      if (n == name) return;
    names.emplace_back(name);
  };
  for (std::string_view line : split_lines(text)) {
    // One line can add two names, so the list may end one over the limit and is cut after the
    // loop.
    if (names.size() >= limit) break;
    if (!line.starts_with(prefix)) continue;
    std::string_view rest = line.substr(prefix.size());
    // The last " to " splits the line: "a to b to c" gives "c" and "a to b".
    std::size_t to = rest.rfind(" to ");
    if (to == std::string_view::npos) continue;
    // The branch moved to was checked out later than the one left, so it comes first.
    consider(rest.substr(to + 4));
    consider(rest.substr(0, to));
  }
  if (names.size() > limit) names.resize(limit);
  return names;
}

std::vector<std::string> recent_branches(const Repo& repo, std::size_t limit) {
  auto bytes = run(repo, {"reflog", "show", "--format=%gs", "-n", "500", "HEAD", "--"});
  // A failing reflog, as in a repository without commits, counts as no recent branches.
  if (!bytes) return {};
  return parse_recent_branches(utf8::lossy(*bytes), limit);
}

}  // namespace git
