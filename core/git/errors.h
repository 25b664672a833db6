#pragma once
// Git failures: the GitError payload's display and debug forms, and turning
// git's output or any error into a message for people.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace git {

// A GitError from the caller's arguments and git's standard error bytes (decoded lossily).
GitError new_git_error(std::vector<std::string> args, std::string_view stderr_bytes);

// "git <args> failed: <stderr trimmed>".
std::string display(const GitError& e);
// GitError { args: [...], stderr: "..." }
std::string debug(const GitError& e);

// A message for people from git's standard error (or its output when the
// error is blank): hint lines dropped, one "error: " or "fatal: " prefix
// removed per line, trimmed. Never empty.
std::string error_text(std::string_view stderr_text, std::string_view stdout_text);

// error_text of a GitError's standard error (context not shown), or of any
// other error's whole chain on one line.
std::string error_message(const Error& e);

// The error of an operation run twice, with text conversion and without,
// that failed both times, in one line: what failed and git's reason once
// ("{what}: {reason}"), and the retry's reason only when it differs. The git
// failure of the first run stays attached.
Error retry_failure(std::string_view what, const Error& first, const Error& retry);

// The error of a git command that could not be started in `folder` (its
// working folder; none: the current one). When that folder no longer exists
// (a worktree removed while a run went on), the error says so in place of
// the system's "No such file or directory" (which reads as if git were
// missing); otherwise it is `cause` under `context`.
Error start_error(Error cause, const std::optional<std::string>& folder, std::string_view context);

// The text without white space at both ends.
std::string_view trim(std::string_view text);

}  // namespace git
