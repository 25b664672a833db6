#pragma once
// The paths one commit changed, each with git's status letter.

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace git {
class Repo;
}

namespace history {

struct CommitFile {
  char status = 0;   // first character of git's status field: A, M, D, R, C, T ...
  std::string path;  // the new path for a rename or copy; invalid UTF-8 becomes U+FFFD

  friend bool operator==(const CommitFile&, const CommitFile&) = default;
};

// The files `commit` changed against `parent` (against nothing, so every file
// is added, when there is no parent), in git's order. Ids that start with "-"
// are refused before git runs; otherwise the error of git::run.
Result<std::vector<CommitFile>> commit_files(const git::Repo& repo, const std::string& commit,
                                             const std::optional<std::string>& parent);

// The entries of `diff-tree --name-status -z` output.
std::vector<CommitFile> parse_name_status(std::string_view out);

}  // namespace history
