/*
 * Walks a folder for its regular files and judges, from a path's parts alone, whether it stays
 * below the folder it is relative to.
 */
#include "updater/files.h"

namespace updater {

std::vector<std::filesystem::path> list_files(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::vector<fs::path> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code st_ec;
    auto status = it->symlink_status(st_ec);
    if (!st_ec && fs::is_regular_file(status)) out.push_back(it->path());
  }
  return out;
}

bool stays_inside(const std::filesystem::path& p) {
  if (p.empty() || p.has_root_path()) return false;
  bool any = false;
  for (const std::filesystem::path& part : p) {
    if (part == "..") return false;
    // "./." has parts but names nothing, so it is refused; "a/./b" passes because of "a".
    if (!part.empty() && part != ".") any = true;
  }
  return any;
}

}  // namespace updater
