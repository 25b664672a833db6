/*
 * Runs git diff-tree for one commit and turns its NUL-separated output into a list of changed
 * files. commit_files checks the ids and builds the arguments, and parse_name_status reads the
 * output without needing git.
 */
#include "history/commit_files.h"

#include <fmt/format.h>

#include "base/utf8.h"
#include "git/runner.h"

namespace history {

std::vector<CommitFile> parse_name_status(std::string_view out) {
  std::vector<CommitFile> files;
  std::string_view rest = out;
  // The next non-empty token, or none at the end.
  auto next = [&]() -> std::optional<std::string_view> {
    while (!rest.empty()) {
      const std::size_t nul = rest.find('\0');
      std::string_view tok = rest.substr(0, nul);
      rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
      if (!tok.empty()) return tok;
    }
    return std::nullopt;
  };
  while (auto status = next()) {
    // front() is valid here because next() never returns an empty token.
    const char s = status->front();
    if (s == 'R' || s == 'C') {
      // A rename or copy has two paths, old then new: "R100", "old", "new" becomes {'R', "new"}.
      // Without this skip "new" would be read as the next status.
      if (!next()) break;
    }
    auto path = next();
    if (!path) break;
    files.push_back(CommitFile{s, utf8::valid(*path) ? std::string(*path) : utf8::lossy(*path)});
  }
  return files;
}

Result<std::vector<CommitFile>> commit_files(const git::Repo& repo, const std::string& commit,
                                             const std::optional<std::string>& parent) {
  for (const std::string* id : {&commit, parent ? &*parent : nullptr}) {
    if (id && id->starts_with('-')) return fail(fmt::format("Revisions can't start with \"-\": {}", *id));
  }
  std::vector<std::string> args{"diff-tree", "-r", "--no-commit-id", "--no-ext-diff", "--find-renames",
                                "--name-status", "-z"};
  // Takes the place of the parent's id, so the argument before the commit is always present.
  args.push_back(parent ? *parent : std::string("--root"));
  args.push_back(commit);
  std::string out = VT_TRY(git::run(repo, args));
  return parse_name_status(out);
}

}  // namespace history
