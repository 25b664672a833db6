#pragma once
// The error value shared by every fallible operation: a message, an optional
// cause, and an optional git failure payload. Shown as its chain joined by ": ".

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace git {
// A git command that ran and exited with failure. Its behaviour (display form,
// messages for people) lives in git/errors.h.
struct GitError {
  std::vector<std::string> args;  // the caller's arguments, without the fixed options
  std::string stderr_text;        // git's standard error, lossy UTF-8, not trimmed
};
}  // namespace git

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // An error from a system call's errno, with the system's message.
  static Error from_errno(int err);
  static Error from_errno(int err, std::string context);
  // An error carrying a git failure; its message is the GitError's display form.
  static Error from_git(git::GitError e);

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }
  // The errno of the system error at the root of this chain, or 0.
  int sys_errno() const;
  // The git failure somewhere in this chain (context may have been added), or null.
  const git::GitError* git_error() const;

  // The same failure told in other words: `message` alone, with no cause, but
  // the git failure and the errno of this chain kept for callers that look.
  Error in_words(std::string message) const;
  // A new error whose message is `context` and whose cause is this error.
  Error context(std::string context) const&;
  Error context(std::string context) &&;

  // The whole chain on one line, each cause after ": ".
  std::string to_string() const;
  // The message of this error alone.
  std::string_view what() const { return message_; }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const git::GitError> git_;
  int errno_ = 0;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

// Adds context to the error of a result, leaving a value untouched.
template <class T>
Result<T> with_context(Result<T> r, std::string context) {
  if (!r) return std::unexpected(std::move(r).error().context(std::move(context)));
  return r;
}

// Unwraps a Result inside a function that itself returns a Result: evaluates to
// the value, or returns the error from the enclosing function.
#define VT_TRY(expr)                                                      \
  ({                                                                      \
    auto&& vt_try_result_ = (expr);                                       \
    if (!vt_try_result_) return std::unexpected(std::move(vt_try_result_).error()); \
    std::move(vt_try_result_).value();                                    \
  })

// As VT_TRY, adding a context message to the error.
#define VT_TRY_CTX(expr, ctx)                                             \
  ({                                                                      \
    auto&& vt_try_result_ = (expr);                                       \
    if (!vt_try_result_) return std::unexpected(std::move(vt_try_result_).error().context(ctx)); \
    std::move(vt_try_result_).value();                                    \
  })
