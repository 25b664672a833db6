/*
 * Takes the fingerprint of a git dir's index with a single stat call, and answers containment
 * questions about paths. Callers compare two stamps for equality to learn whether the index was
 * written in between. The path functions compare whole components without touching the disk, and
 * nothing here keeps state between calls.
 */
#include "repo_view/refresh/index_stamp.h"

#include <sys/stat.h>

#include <chrono>
#include <system_error>

#include "base/utf8.h"

namespace refresh {

namespace fs = std::filesystem;

std::optional<IndexStamp> index_stamp(const fs::path& git_dir) {
  // One look at the file: its time, size and inode are those of one file even
  // when a writer renames another into its place meanwhile.
  const fs::path index = git_dir / "index";
  struct stat file {};
  // Any failure gives none, not just a missing file.
  if (::stat(index.c_str(), &file) != 0) return std::nullopt;
  const auto since_epoch = std::chrono::seconds(file.st_mtim.tv_sec) + std::chrono::nanoseconds(file.st_mtim.tv_nsec);
  const auto modified = std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::nanoseconds>(since_epoch));
  return IndexStamp{std::chrono::time_point_cast<fs::file_time_type::duration>(modified),
                    static_cast<std::uint64_t>(file.st_size), static_cast<std::uint64_t>(file.st_ino)};
}

PathSet path_set(const std::optional<std::vector<std::string>>& paths) {
  auto set = std::make_shared<std::unordered_set<std::string>>();
  if (paths) set->insert(paths->begin(), paths->end());
  return set;
}

// A folder lies within itself, and /a/bc is not within /a/b because components are compared, not
// text.
bool path_within(const fs::path& p, const fs::path& folder) {
  auto a = p.begin();
  for (auto b = folder.begin(); b != folder.end(); ++b, ++a) {
    if (a == p.end() || *a != *b) return false;
  }
  return true;
}

std::optional<std::string> relative_path(const fs::path& work_tree, const fs::path& path) {
  auto a = path.begin();
  for (auto b = work_tree.begin(); b != work_tree.end(); ++b, ++a) {
    // "/r/" ends in an empty component; comparing it with the "a" of /r/a would wrongly put that
    // path outside.
    if (b->empty() && std::next(b) == work_tree.end()) break;  // a trailing separator
    if (a == path.end() || *a != *b) return std::nullopt;
  }
  std::string out;
  for (; a != path.end(); ++a) {
    const std::string& part = a->native();
    if (part.empty()) continue;
    if (!utf8::valid(part)) return std::nullopt;
    if (!out.empty()) out += '/';
    out += part;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace refresh
