#include "main/housekeeping.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "updater/install.h"

namespace app_main {

namespace fs = std::filesystem;

namespace {

// Closes a folder descriptor when it goes.
struct FolderFd {
  int fd = -1;
  ~FolderFd() {
    if (fd >= 0) ::close(fd);
  }
};

// Deletes one entry of the replaced list: false when it is still there and
// may go at a later start (the deletion failed), true when it is gone or
// never to be deleted (not named like an old file, a folder, or reached
// through a link).
bool delete_listed(const fs::path& folder, const fs::path& rel) {
  if (!is_old_file_name(rel.filename().native())) return true;
  FolderFd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0) return false;
  // Folder by folder from the program folder, never through a link.
  for (const fs::path& part : rel.parent_path()) {
    if (part.empty() || part == ".") continue;
    int next = ::openat(dir.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return errno == ENOENT || errno == ELOOP || errno == ENOTDIR;
    ::close(dir.fd);
    dir.fd = next;
  }
  const fs::path leaf = rel.filename();
  const char* name = leaf.c_str();
  struct stat st;
  if (::fstatat(dir.fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return true;
  return ::unlinkat(dir.fd, name, 0) == 0 || errno == ENOENT;
}

void delete_replaced_files(const fs::path& folder) {
  std::vector<fs::path> listed = updater::read_replaced_list(folder);
  if (listed.empty()) return;
  std::vector<fs::path> kept;
  for (const fs::path& rel : listed)
    if (!delete_listed(folder, rel)) kept.push_back(rel);
  (void)updater::write_replaced_list(folder, kept);
}

}  // namespace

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
  // An update cut short first: until it is finished or undone, what it moved
  // aside may be all that is left of the program.
  if (!updater::recover_install(folder)) return InstallKind::Other;
  delete_replaced_files(folder);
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
