#pragma once
// Small shared pieces of a tab's repository state: the stamp of the git index,
// which tells a real change of the index from a touch; shared sets of path
// texts; and work-tree-relative path texts.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace refresh {

// The index file's last-modification time (as the file system keeps it) and size.
struct IndexStamp {
  std::filesystem::file_time_type modified;
  std::uint64_t size = 0;
  // Every writer puts a new file in the index's place: two writes in one
  // tick of the file system's clock, of the same size, still differ here.
  std::uint64_t inode = 0;
  friend bool operator==(const IndexStamp&, const IndexStamp&) = default;
};

// The stamp of `<git_dir>/index` (links followed); none when it can't be read.
std::optional<IndexStamp> index_stamp(const std::filesystem::path& git_dir);

using PathSet = std::shared_ptr<const std::unordered_set<std::string>>;

// An immutable shared set of the texts; none gives an empty set.
PathSet path_set(const std::optional<std::vector<std::string>>& paths);

// `path` relative to the work tree, its components joined with "/"; none when
// it lies outside, is the work tree itself, or a component isn't valid UTF-8.
std::optional<std::string> relative_path(const std::filesystem::path& work_tree, const std::filesystem::path& path);

// Whether `p` is `folder` or lies below it, component by component.
bool path_within(const std::filesystem::path& p, const std::filesystem::path& folder);

}  // namespace refresh
