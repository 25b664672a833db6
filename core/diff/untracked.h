#pragma once
// Records git's diff does not give: untracked files and nested repositories
// read from the work tree, and the sizes of files that show no text.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "diff/records.h"
#include "platform/process.h"

namespace git {
class Repo;
}

namespace diff {

// Untracked text files above this size are not read (too-large records).
inline constexpr std::uint64_t kUntrackedTextLimit = 33'554'432;

// The line of the record of an untracked folder that is a repository of its own.
inline constexpr std::string_view kNestedRepoLine = "Nested git repository (not a submodule)\n";

// The record of one untracked file read from the work tree; none when it
// can't be read or is not a regular file.
std::optional<FileDiff> read_untracked_file(const git::Repo& repo, const std::string& path);

// The record of one path of git's untracked listing (a folder's may end in
// "/"): a symbolic link (its target as one added line), a nested repository
// or a file; none when it can't be made. Nothing outside the work tree is read.
std::optional<FileDiff> untracked_record(const git::Repo& repo, std::string path);

// untracked_record for the paths of one listing, one after another: the
// folder of the last path stays open for the next path in the same folder.
class UntrackedReader {
 public:
  explicit UntrackedReader(const git::Repo& repo);
  ~UntrackedReader();
  UntrackedReader(const UntrackedReader&) = delete;
  UntrackedReader& operator=(const UntrackedReader&) = delete;
  std::optional<FileDiff> record(std::string path);

 private:
  const git::Repo& repo_;
  std::optional<std::pair<std::string, platform::Fd>> folder_;
};

// The record of an untracked folder holding a ".git" entry; none otherwise.
std::optional<FileDiff> nested_repo_record(const git::Repo& repo, const std::string& path);

struct BlobSizeRequest {
  std::optional<std::string> old_oid;
  std::optional<std::string> new_oid;
  std::optional<std::string> path;  // given unless the file was deleted
};

using BlobSizes = std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>>;

// The old and new sizes of each request, in request order. New sizes come
// from the work tree when the compared new side is the work tree. Never fails:
// what can't be found is none.
std::vector<BlobSizes> blob_sizes(const git::Repo& repo, const SideSource& new_side,
                                  const std::vector<BlobSizeRequest>& requests);

}  // namespace diff
