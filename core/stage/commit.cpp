/*
 * Runs git to make, amend and undo commits, and answers what surrounds them: whether HEAD may be
 * undone or is pushed, its message, the text a new message starts from, and whether hooks are in
 * place. run_commit_job stages everything if asked and then calls commit, which returns the new
 * HEAD id or a CommitFailure. undo_last_commit goes ahead only if head_undo_blocker, built on
 * is_head_pushed and undo_blocker, finds no reason against it. Nothing is remembered between
 * calls: each answer is read from the repository again.
 */
#include "stage/commit.h"

#include <cerrno>
#include <chrono>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/utf8.h"
#include "git/errors.h"
#include "git/operation.h"
#include "git/refs.h"
#include "history/split_parents.h"
#include "platform/process.h"
#include "stage/staging.h"

namespace stage {

namespace {

using git::textio::trim_end;

// A whole file as UTF-8 text, or none.
std::optional<std::string> read_utf8(const std::filesystem::path& file) {
  // O_CLOEXEC keeps the descriptor from being inherited by a program started while the file is
  // open.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  platform::Fd owned(fd);
  auto bytes = platform::read_to_end(owned.get());
  // A file that isn't valid UTF-8 counts as no file, just like one that can't be read.
  if (!bytes || !utf8::valid(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// A hook git would run: a regular file (links followed) that may be executed.
bool is_runnable_hook(const std::filesystem::path& file) {
  struct stat st {};
  // The type has to be checked too, because a directory usually passes the X_OK test.
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(file.c_str(), X_OK) == 0;
}

CommitFailure failure(std::string text, bool hooks_ran = false) { return CommitFailure{std::move(text), hooks_ran}; }

// How long git has, once stopped, to let go of the index before it is killed.
constexpr std::chrono::milliseconds kStopGrace{500};

}  // namespace

std::expected<std::string, CommitFailure> commit(const git::Repo& repo, std::string_view message, bool amend,
                                                 bool no_verify, std::stop_token stop) {
  platform::Command cmd = git::command(repo);
  // The message goes in on standard input, so neither its length nor a leading dash can upset the
  // argument list.
  cmd.args.insert(cmd.args.end(), {"commit", "-F", "-"});
  if (amend) cmd.args.push_back("--amend");
  if (no_verify) cmd.args.push_back("--no-verify");
  // If git wants an editor, "true" succeeds at once and leaves the text unchanged. With prompts
  // off, git fails instead of waiting for an answer on the terminal.
  cmd.set_env("GIT_EDITOR", "true");
  cmd.set_env("GIT_TERMINAL_PROMPT", "0");
  cmd.in = platform::Stdio::Piped;
  cmd.out = platform::Stdio::Piped;
  cmd.err = platform::Stdio::Piped;
  // Its own group, so that a stop reaches the hooks too; the group ends with
  // this process however that ends.
  cmd.new_process_group = true;
  cmd.end_with_parent = true;

  auto child = platform::spawn(cmd);
  if (!child) return std::unexpected(failure(fmt::format("failed to run git: {}", child.error().to_string())));
  auto out = git::detail::feed_and_collect(*child, std::string(message), [&stop](platform::Child& c) {
    return platform::wait_with_output(c, stop, kStopGrace);
  });
  // Checked before the general failure, because a stop also leaves out without a value and would
  // be reported as git not finishing. If git finished in spite of the stop, its result counts as
  // usual.
  if (!out && stop.stop_requested()) return std::unexpected(failure("The commit was stopped"));
  if (!out) return std::unexpected(failure(fmt::format("git didn't finish: {}", out.error().to_string())));

  if (out->status.success()) {
    auto head = git::resolve_commit(repo, "HEAD");
    // The commit exists by now, so the text says so instead of reporting that committing failed.
    if (!head) return std::unexpected(failure("git committed, but HEAD can't be read"));
    return std::move(*head);
  }
  // Says that a hook was there to run and wasn't bypassed, not that a hook caused the failure.
  const bool hooks_ran = !no_verify && has_commit_hooks(repo);
  std::string text = git::error_text(utf8::lossy(out->err), utf8::lossy(out->out));
  // The second test needs both texts, since writing a commit object can also fail for reasons that
  // have nothing to do with signing.
  if (text.find("gpg failed to sign") != std::string::npos ||
      (text.find("failed to write commit object") != std::string::npos && text.find("sign") != std::string::npos))
    text += kSigningNote;
  return std::unexpected(failure(std::move(text), hooks_ran));
}

std::expected<std::string, CommitFailure> run_commit_job(const CommitJob& job, std::stop_token stop) {
  // If staging fails, no commit is tried. If the commit fails afterwards, what was staged stays
  // staged.
  if (job.stage_all_first) {
    if (auto staged = stage_all(job.repo); !staged) return std::unexpected(failure(staged.error().to_string()));
  }
  return commit(job.repo, job.message, job.amend, job.no_verify, std::move(stop));
}

Result<UndoneCommit> undo_last_commit(const git::Repo& repo) {
  auto head = git::resolve_commit(repo, "HEAD");
  if (!head) return fail("There's no commit to undo");
  if (auto reason = head_undo_blocker(repo)) return fail(std::move(*reason));
  // Read before HEAD moves; afterwards it names the parent, or nothing at all.
  std::optional<std::string> message = head_message(repo);

  // The ^ form resolves only if the commit has a parent, which tells a later commit from the first
  // one.
  if (git::resolve_commit(repo, fmt::format("{}^", *head))) {
    // A soft reset moves the branch alone. Index and work tree stay, so the undone changes are
    // left staged.
    VT_TRY(git::run(repo, {"reset", "--soft", "-q", "HEAD~1"}));
  } else {
    // The first commit: its branch becomes unborn. Only the branch that HEAD
    // names is deleted; deleting a detached HEAD would break the repository.
    auto branch = git::run_text(repo, {"symbolic-ref", "--quiet", "HEAD"});
    // symbolic-ref fails on a detached HEAD, which leaves ref empty and so caught by the prefix
    // test.
    const std::string ref = branch ? std::string(git::trim(*branch)) : std::string();
    if (!ref.starts_with("refs/heads/"))
      return fail("HEAD is detached; check out a branch to undo its first commit");
    // The id at the end is the value the branch must still have; git refuses to delete it if it
    // has moved since head was read.
    VT_TRY(git::run(repo, {"update-ref", "-m", "vantrel: undo first commit", "-d", ref, *head}));
  }
  return UndoneCommit{std::move(*head), std::move(message)};
}

// Gives the first reason that applies, or none if the commit may be undone.
std::optional<std::string> undo_blocker(const git::Repo& repo, std::string_view commit_id, bool pushed) {
  if (git::operation_kind(repo)) return "Finish or abort the merge or rebase first";
  auto parents =
      git::run_text(repo, {"rev-list", "--parents", "-n1", "--end-of-options", std::string(commit_id)});
  // The commit's own id, then one per parent.
  const std::size_t words = parents ? history::split_parents(*parents).size() : 0;
  // The first commit gives 1 word, an ordinary one 2, and a merge of two branches 3.
  if (words > 2) return "A merge commit can't be undone here";
  if (pushed) return "It's already pushed";
  return std::nullopt;
}

std::optional<std::string> head_undo_blocker(const git::Repo& repo) {
  auto head = git::resolve_commit(repo, "HEAD");
  // Without a commit there is no reason to give; undo_last_commit handles that case itself before
  // it asks.
  if (!head) return std::nullopt;
  const bool pushed = is_head_pushed(repo);
  return undo_blocker(repo, *head, pushed);
}

std::optional<std::string> head_message(const git::Repo& repo) {
  // The -- at the end makes git take HEAD as a revision even if a file has that name.
  auto out = git::run_text(repo, {"log", "-1", "--format=%B", "HEAD", "--"});
  if (!out) return std::nullopt;
  return std::string(trim_end(*out));
}

// Takes git's prepared MERGE_MSG first and the configured template only without one, then drops
// comment lines and the blank lines around the rest. Gives none if no text remains.
std::optional<std::string> commit_template(const git::Repo& repo) {
  std::optional<std::string> text = read_utf8(repo.git_dir / "MERGE_MSG");
  if (!text) {
    auto configured = git::run_text(repo, {"config", "--path", "commit.template"});
    if (!configured) return std::nullopt;
    // A relative setting counts from the top of the work tree. An absolute one replaces repo.top,
    // as the / of filesystem paths does.
    const std::filesystem::path file = repo.top / std::string(git::trim(*configured));
    text = read_utf8(file);
    if (!text) return std::nullopt;
  }

  std::string comment = "#";
  if (auto configured = git::run_text_opt(repo, {"config", "core.commentChar"})) {
    std::string_view c = git::trim(*configured);
    // With "auto" git picks the character itself, so the default # is kept here.
    if (!c.empty() && c != "auto") comment = std::string(c);
  }

  std::string kept;
  bool first = true;
  std::string_view rest = *text;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    // A carriage return is dropped only as part of a line ending; on a last line without a line
    // feed it stays.
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(comment)) continue;
    // The line feed goes before each kept line except the first, so a dropped line leaves no gap:
    // "a", "# x", "b" becomes "a", "b".
    if (!first) kept.push_back('\n');
    kept.append(line);
    first = false;
  }
  std::string_view result = kept;
  // With nothing but line feeds the search gives npos; min limits that to the size, since
  // remove_prefix must not go past the end.
  result.remove_prefix(std::min(result.find_first_not_of('\n'), result.size()));
  result = trim_end(result);
  if (result.empty()) return std::nullopt;
  return std::string(result);
}

bool is_head_pushed(const git::Repo& repo) {
  // A branch without an upstream counts as not pushed.
  if (!git::run_text(repo, {"rev-parse", "--verify", "--quiet", "@{upstream}"})) return false;
  // Exit status 0: HEAD is an ancestor of (or is) its upstream.
  return git::run(repo, {"merge-base", "--is-ancestor", "HEAD", "@{upstream}"}).has_value();
}

bool has_commit_hooks(const git::Repo& repo) {
  // Asking git for the path respects a configured hooks directory and linked work trees, where the
  // hooks aren't under the work tree's own git directory.
  for (const char* hook : {"hooks/pre-commit", "hooks/commit-msg"}) {
    // The path as git printed its bytes, less the one line feed after it.
    auto path = git::run(repo, {"rev-parse", "--git-path", hook});
    if (!path) continue;
    if (path->ends_with('\n')) path->pop_back();
    // The printed path may be relative or absolute, and joining it to repo.top works for both.
    if (is_runnable_hook(repo.top / *path)) return true;
  }
  return false;
}

}  // namespace stage
