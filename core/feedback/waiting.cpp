#include "feedback/waiting.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "git/runner.h"
#include "review/store.h"

namespace fs = std::filesystem;

namespace feedback {

namespace {

// A marker is about a hundred bytes; anything far larger is not one.
constexpr std::size_t MAX_MARKER_BYTES = 64 * 1024;

// The whole file when it is a readable regular file of marker size.
std::optional<std::string> read_marker(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buf[4096];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    if (bytes.size() > MAX_MARKER_BYTES) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return bytes;
}

}  // namespace

std::vector<fs::path> waiting_dirs(const git::Repo& repo) {
  std::vector<fs::path> dirs;
  dirs.push_back(repo.common_dir / "vantrel" / "waiting");
  for (const fs::path& top : review::worktree_dirs(repo)) dirs.push_back(top / ".vantrel" / "waiting");
  return dirs;
}

bool is_temporary_marker_name(std::string_view file_name) {
  return file_name.starts_with('.') || file_name.ends_with(".tmp");
}

fs::path temporary_marker_path(const fs::path& marker) {
  return marker.parent_path() / ("." + marker.filename().string() + "." + std::to_string(::getpid()) + ".tmp");
}

std::vector<review::Waiting> waiting_agents(const git::Repo& repo, std::string_view branch) {
  std::vector<review::Waiting> out;
  for (const fs::path& dir : waiting_dirs(repo)) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path path = it->path();
      if (is_temporary_marker_name(path.filename().string())) continue;

      std::error_code time_ec;
      const fs::file_time_type written = fs::last_write_time(path, time_ec);
      if (time_ec) continue;
      const fs::file_time_type now = fs::file_time_type::clock::now();
      // Compared without subtracting the file's time, which can be anything.
      const bool fresh = !(now < written) && now - MARKER_LIFETIME < written;
      if (!fresh) {
        // unlink, not remove: a folder that happens to lie here is never deleted.
        (void)::unlink(path.c_str());
        continue;
      }

      auto bytes = read_marker(path);
      if (!bytes) continue;
      auto record = review::Waiting::from_json(*bytes);
      // A fresh marker that doesn't parse stays: it ages out like any other.
      if (!record) continue;
      if (record->branch == branch) out.push_back(std::move(*record));
    }
  }
  return out;
}

}  // namespace feedback
