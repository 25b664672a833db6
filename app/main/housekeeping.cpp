#include "main/housekeeping.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "updater/files.h"

namespace app_main {

namespace fs = std::filesystem;

bool is_old_file_name(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "old";
}

InstallKind install_folder_housekeeping(const fs::path& folder) {
  if (folder.empty()) return InstallKind::Other;
  struct stat st;
  fs::path marker = folder / INSTALL_MARKER;
  if (::stat(marker.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return InstallKind::Other;
  fs::path probe = folder / (".vantrel-write-test-" + std::to_string(::getpid()));
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool writable = fd >= 0;
  if (writable) ::close(fd);
  ::unlink(probe.c_str());
  if (!writable) return InstallKind::Other;
  for (const fs::path& file : updater::list_files(folder)) {
    if (!is_old_file_name(file.filename().native())) continue;
    // Still a regular file (not swapped for a link since it was listed).
    if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(file.c_str());
  }
  return InstallKind::InstallerWritable;
}

InstallKind install_folder_housekeeping() { return detect_install_folder() ? InstallKind::InstallerWritable : InstallKind::Other; }

std::optional<fs::path> detect_install_folder() {
  std::error_code ec;
  fs::path exe = fs::canonical("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  if (install_folder_housekeeping(exe.parent_path()) != InstallKind::InstallerWritable) return std::nullopt;
  return exe.parent_path();
}

}  // namespace app_main
