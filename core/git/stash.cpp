/*
 * Runs git's stash commands for a Repo and turns their output into ids, entries and counts.
 * Callers hold a stash by its commit id, while its place in the list shifts as stashes come and
 * go, so stash_pop and stash_drop ask stash_ref for the current place just before they run git.
 * stash_list leaves the reading of git's text to parse_stash_list, which needs no repository.
 */
#include "git/stash.h"

#include <fmt/format.h>

#include "git/refs.h"
#include "git/runner.h"

namespace git {

namespace {

using textio::split_fields;
using textio::split_lines;

constexpr const char* kGone = "that stash is gone (it may have been applied or dropped elsewhere)";

}  // namespace

Result<std::string> stash_push(const Repo& repo, std::string_view message) {
  // Git also exits with success when there is nothing to stash, so the ref is compared before and
  // after. With no earlier stash `before` holds an error, and then any commit in `after` is the
  // new one.
  auto before = resolve_commit(repo, "refs/stash");
  VT_TRY(run_text_msg(repo, {"stash", "push", "--include-untracked", "-m", std::string(message)}));
  auto after = resolve_commit(repo, "refs/stash");
  if (!after) return fail("there were no changes to stash");
  if (before && *before == *after) return fail("there were no changes to stash");
  return *after;
}

Result<std::string> stash_ref(const Repo& repo, std::string_view id) {
  std::string text = VT_TRY(run_text(repo, {"stash", "list", "--format=%H"}));
  std::size_t n = 0;
  for (std::string_view line : split_lines(text)) {
    // Git lists the newest stash first and counts from 0, so the lines already passed give N: an
    // id on the second line becomes "stash@{1}".
    if (textio::trim(line) == id) return fmt::format("stash@{{{}}}", n);
    ++n;
  }
  return fail(kGone);
}

Result<StashPopped> stash_pop(const Repo& repo, std::string_view id) {
  // Git's pop wants a place in the stash list and refuses a bare commit id.
  std::string ref = VT_TRY(stash_ref(repo, id));
  auto with_index = run_text_msg(repo, {"stash", "pop", "--index", ref});
  if (with_index) return StashPopped{true};
  // git refuses before it touches the work tree when the staged changes no
  // longer apply to the index; then the stash is applied without them.
  if (with_index.error().to_string().find("Try without --index") == std::string::npos)
    return std::unexpected(with_index.error());
  VT_TRY(run_text_msg(repo, {"stash", "pop", ref}));
  return StashPopped{false};
}

Result<void> stash_drop(const Repo& repo, std::string_view id) {
  std::string ref = VT_TRY(stash_ref(repo, id));
  VT_TRY(run_text_msg(repo, {"stash", "drop", ref}));
  return {};
}

std::uint32_t stash_file_count(const Repo& repo, std::string_view id) {
  // An id that git would read as an option names no stash.
  if (id.empty() || id.starts_with('-')) return 0;
  auto text = run_text(repo, {"stash", "show", "--include-untracked", "--name-only", std::string(id)});
  if (!text) text = run_text(repo, {"stash", "show", "--name-only", std::string(id)});
  if (!text) return 0;
  std::uint32_t count = 0;
  for (std::string_view line : split_lines(*text))
    if (!line.empty()) ++count;
  return count;
}

std::vector<StashEntry> parse_stash_list(std::string_view text) {
  std::vector<StashEntry> out;
  for (std::string_view line : split_lines(text)) {
    auto f = split_fields(line, '\x1f');
    if (f.size() != 3) continue;
    StashEntry e;
    e.id = std::string(f[0]);
    e.time = textio::parse_i64(f[1]);
    e.index = static_cast<std::uint32_t>(out.size());
    std::string_view subject = f[2];
    // Git's subject starts with "WIP on" when the stash was made without a message, with "On" when
    // it had one.
    if (subject.starts_with("WIP on ")) {
      subject.remove_prefix(7);
    } else if (subject.starts_with("On ")) {
      subject.remove_prefix(3);
    }
    // The first ": " ends the branch, as a branch name can't hold a colon: "On main: older: with
    // colon" gives "main" and "older: with colon".
    std::size_t colon = subject.find(": ");
    if (colon == std::string_view::npos) {
      e.message = std::string(subject);
    } else {
      std::string_view branch = subject.substr(0, colon);
      if (!branch.empty() && branch != "(no branch)") e.branch = std::string(branch);
      e.message = std::string(subject.substr(colon + 2));
    }
    out.push_back(std::move(e));
  }
  return out;
}

Result<std::vector<StashEntry>> stash_list(const Repo& repo) {
  std::string text = VT_TRY(run_text(repo, {"stash", "list", "--format=%H%x1f%ct%x1f%gs"}));
  return parse_stash_list(text);
}

}  // namespace git
