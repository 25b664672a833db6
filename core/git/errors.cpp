/*
 * Turns git failures into text, either exact forms for logs or short messages for people. The
 * messages go through error_text, which cleans git's output; error_message chooses what to feed
 * it, and retry_failure compares two results. start_error instead looks at the file system to
 * explain why a command could not start.
 */
#include "git/errors.h"

#include <cerrno>

#include <fmt/format.h>
#include <sys/stat.h>

#include "base/utf8.h"
#include "git/refs.h"

namespace git {

namespace {

// Escapes quotes, backslashes and the three common control characters, so a multi-line stderr
// stays on one line; other bytes pass through.
std::string quote_debug(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string_view trim(std::string_view text) { return utf8::trim(text); }

GitError new_git_error(std::vector<std::string> args, std::string_view stderr_bytes) {
  return GitError{std::move(args), utf8::lossy(stderr_bytes)};
}

// The display form is the message of an Error carrying the GitError.
std::string display(const GitError& e) { return Error::from_git(e).message(); }

std::string debug(const GitError& e) {
  std::string out = "GitError { args: [";
  for (std::size_t i = 0; i < e.args.size(); ++i) {
    if (i) out += ", ";
    out += quote_debug(utf8::lossy(e.args[i]));
  }
  out += "], stderr: ";
  out += quote_debug(e.stderr_text);
  out += " }";
  return out;
}

std::string error_text(std::string_view stderr_text, std::string_view stdout_text) {
  // The choice is made before hints are dropped, so a stderr of nothing but hints ends in the
  // fallback text, not in stdout.
  std::string_view source = trim(stderr_text).empty() ? stdout_text : stderr_text;
  std::string joined;
  bool first = true;
  for (std::string_view line : textio::split_lines(source)) {
    if (line.starts_with("hint:")) continue;
    // Both prefixes are 7 characters long. Only one is cut: "error: fatal: x" becomes "fatal: x".
    if (line.starts_with("error: ") || line.starts_with("fatal: ")) line.remove_prefix(7);
    if (!first) joined += '\n';
    joined += line;
    first = false;
  }
  std::string out(trim(joined));
  if (out.empty()) return "git failed without saying why";
  return out;
}

std::string error_message(const Error& e) {
  if (const GitError* g = e.git_error()) return error_text(g->stderr_text, "");
  return error_text(e.to_string(), "");
}

Error retry_failure(std::string_view what, const Error& first, const Error& retry) {
  const std::string reason = error_message(first);
  const std::string again = error_message(retry);
  // Compares the cleaned reasons, so two runs that differ only in their arguments count as the
  // same failure.
  if (again == reason) return first.in_words(fmt::format("{}: {}", what, reason));
  return first.in_words(fmt::format("{}: {}. Retry without text conversion also failed: {}", what, reason, again));
}

Error start_error(Error cause, const std::optional<std::string>& folder, std::string_view context) {
  struct stat st {};
  // Only these two codes show that the path is gone; any other stat failure, such as denied
  // access, keeps the original cause.
  if (folder && !folder->empty() && ::stat(folder->c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
    return Error(fmt::format("{} is gone: the folder was removed during the run", utf8::lossy(*folder)));
  return std::move(cause).context(std::string(context));
}

}  // namespace git
