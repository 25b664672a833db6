#include "discard/paths.h"

#include <cerrno>
#include <string>

#include <fmt/format.h>
#include <sys/stat.h>

#include "git/objects.h"

namespace fs = std::filesystem;

namespace discard {

Result<fs::path> worktree_path(const fs::path& top, std::string_view rel) {
  if (!git::is_safe_relative_path(rel)) return fail(fmt::format("{} is outside the work tree", rel));
  // Every folder on the way that exists must be a folder itself, not a link.
  for (std::size_t slash = rel.find('/'); slash != std::string_view::npos; slash = rel.find('/', slash + 1)) {
    if (slash == 0) continue;
    const fs::path folder = top / std::string(rel.substr(0, slash));
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) break;  // nothing further exists (or the file look reports why)
    if (S_ISLNK(st.st_mode)) return fail(fmt::format("{} is beyond a symbolic link", rel));
    if (!S_ISDIR(st.st_mode)) break;
  }
  return top / std::string(rel);
}

Error folder_error(std::string_view path) {
  return Error(fmt::format("{} is a folder, and Vantrel only discards files", path));
}

}  // namespace discard
