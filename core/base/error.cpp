/*
 * Builds errors from errno values and git failures, and answers questions about them by walking
 * from the outermost error down through its causes. Adding context makes a new outer error that
 * holds the old one as a shared constant, so copies of an error share their causes.
 */
#include "base/error.h"

#include "base/utf8.h"

#include <cstring>

Error Error::from_errno(int err) {
  Error e(std::strerror(err));
  e.errno_ = err;
  return e;
}

Error Error::from_errno(int err, std::string context) { return from_errno(err).context(std::move(context)); }

Error Error::from_git(git::GitError g) {
  std::string text = "git";
  for (const auto& a : g.args) {
    text += ' ';
    text += utf8::lossy(a);
  }
  text += " failed: ";
  text += utf8::lossy(utf8::trim(g.stderr_text));
  Error e(std::move(text));
  // Moved only now, after the text was built from it; the payload keeps the undecoded arguments.
  e.git_ = std::make_shared<const git::GitError>(std::move(g));
  return e;
}

int Error::sys_errno() const {
  for (const Error* e = this; e; e = e->cause()) {
    if (e->errno_ != 0) return e->errno_;
  }
  return 0;
}

const git::GitError* Error::git_error() const {
  for (const Error* e = this; e; e = e->cause()) {
    if (e->git_) return e->git_.get();
  }
  return nullptr;
}

Error Error::in_words(std::string message) const {
  Error e(std::move(message));
  e.errno_ = sys_errno();
  // Searched apart from the errno, so the two may come from different links of the chain.
  for (const Error* c = this; c; c = c->cause()) {
    if (c->git_) {
      e.git_ = c->git_;
      break;
    }
  }
  return e;
}

Error Error::context(std::string context) const& {
  Error e(std::move(context));
  e.cause_ = std::make_shared<const Error>(*this);
  return e;
}

Error Error::context(std::string context) && {
  Error e(std::move(context));
  e.cause_ = std::make_shared<const Error>(std::move(*this));
  return e;
}

std::string Error::to_string() const {
  std::string out = message_;
  for (const Error* e = cause(); e; e = e->cause()) {
    out += ": ";
    out += e->message_;
  }
  return out;
}
