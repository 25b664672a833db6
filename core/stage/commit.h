#pragma once
// Commits and taking back the last one: git's own commit command with the
// message on standard input, and the answers the commit box needs (the
// message to start from, HEAD's message, whether the last commit can be
// undone and why not, whether HEAD is pushed, whether commit hooks exist).

#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"
#include "git/runner.h"

namespace stage {

// What the app's commit job is asked to do.
struct CommitJob {
  git::Repo repo;
  std::string message;
  bool amend = false;
  bool no_verify = false;
  bool stage_all_first = false;
};

// A commit that didn't happen.
struct CommitFailure {
  std::string text;        // the message to show
  bool hooks_ran = false;  // hooks were allowed and the repository has a pre-commit or commit-msg hook
};

// The commit that an undo took back.
struct UndoneCommit {
  std::string old_head;                // HEAD's id before the undo
  std::optional<std::string> message;  // the undone commit's full message, when it could be read
};

// The note added to a signing failure: git has no terminal to ask for a passphrase on.
inline constexpr std::string_view kSigningNote =
    "\n\nVantrel has no terminal for gpg to ask for a passphrase on. Use a graphical pinentry (pinentry-mac on "
    "macOS) or ssh-agent for signing.";

// Commits the index with `message` (passed to git unchanged); the new HEAD id.
// A stop ends git and the hooks it runs (SIGTERM, so that git lets go of the
// index; whatever is left after a short grace is killed): no commit is made.
std::expected<std::string, CommitFailure> commit(const git::Repo& repo, std::string_view message, bool amend,
                                                 bool no_verify, std::stop_token stop = {});

// Runs a commit job: stages everything first when asked, then commits.
std::expected<std::string, CommitFailure> run_commit_job(const CommitJob& job, std::stop_token stop = {});

// Takes the last commit back, keeping its changes staged.
Result<UndoneCommit> undo_last_commit(const git::Repo& repo);

// Why the commit can't be undone, or none.
std::optional<std::string> undo_blocker(const git::Repo& repo, std::string_view commit_id, bool pushed);

// undo_blocker of the current HEAD; none when there is no HEAD.
std::optional<std::string> head_undo_blocker(const git::Repo& repo);

// HEAD's full message without trailing white space, or none.
std::optional<std::string> head_message(const git::Repo& repo);

// The text a new commit message starts from (a merge message, else the
// configured template), comment lines dropped; none when there is nothing.
std::optional<std::string> commit_template(const git::Repo& repo);

// Whether HEAD is contained in its upstream; false without an upstream.
bool is_head_pushed(const git::Repo& repo);

// Whether a pre-commit or commit-msg hook exists that git would run.
bool has_commit_hooks(const git::Repo& repo);

}  // namespace stage
