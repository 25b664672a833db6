/*
 * Creates, refreshes and removes the file that tells readers an agent is waiting. write_waiting
 * picks the folder and a unique name, puts the bytes in place through replace_file and returns a
 * handle that owns the file. refresh_waiting takes the path and record back from that handle and
 * replaces the file again, which renews the modification time that readers judge age by. The file
 * goes when the owning handle is destroyed or assigned over.
 */
#include "feedback/waiting_marker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "feedback/token.h"
#include "feedback/waiting.h"
#include "git/runner.h"
#include "platform/process.h"
#include "review/store.h"

namespace fs = std::filesystem;

namespace feedback {

namespace {

Error errno_error(int err) { return Error::from_errno(err); }

// Writes the bytes to a temporary file beside `path` and renames it over
// `path`, so that no reader ever sees a half-written marker.
Result<void> replace_file(const fs::path& path, std::string_view bytes) {
  const fs::path temp = temporary_marker_path(path);
  // O_TRUNC reuses a leftover of the same name, while O_NOFOLLOW makes the open fail if that name
  // is a symbolic link.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return fail(errno_error(errno));
  auto written = platform::write_all(fd, bytes);
  // A write error may surface only at close, so close is checked before the rename. The first
  // error is the one kept.
  if (::close(fd) != 0 && written) written = fail(errno_error(errno));
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = fail(errno_error(errno));
  if (!written) (void)::unlink(temp.c_str());
  return written;
}

Result<void> create_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(errno_error(ec.value()));
  return {};
}

// These three errors mean that the place refuses writing, so another folder may still work. For
// others, such as a full disk, write_waiting gives up.
bool denied(const Error& e) {
  const int err = e.sys_errno();
  return err == EACCES || err == EPERM || err == EROFS;
}

}  // namespace

Result<std::string> waiting_json(const review::Waiting& waiting) { return review::Waiting::to_json(waiting); }

std::string waiting_file_name(const review::Waiting& waiting, std::string_view unique) {
  std::string name;
  if (!waiting.via) {
    name = "agent";
  } else {
    // Byte by byte would turn one non-ASCII character into several "_".
    const std::string& client = waiting.via->client;
    for (std::size_t i = 0; i < client.size();) {
      const unsigned char c = static_cast<unsigned char>(client[i]);
      // "/" and "." are both replaced, so a client name can't add a path component or make the
      // file look like a temporary one, which readers skip.
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      name.push_back(ok ? static_cast<char>(c) : '_');
      std::size_t len = 1;
      // A byte from 0xC0 up starts a multi-byte UTF-8 character, and its continuation bytes
      // (10xxxxxx) are skipped with it: the bytes C3 A9 give one "_". A stray continuation byte
      // gets a "_" of its own.
      if (c >= 0xC0) {
        while (i + len < client.size() && (static_cast<unsigned char>(client[i + len]) & 0xC0) == 0x80) ++len;
      }
      i += len;
    }
  }
  name += "-" + std::to_string(waiting.pid) + "-";
  name += unique;
  return name + ".json";
}

WaitingMarker::WaitingMarker(fs::path path, review::Waiting waiting)
    : path_(std::move(path)), waiting_(std::move(waiting)) {}

WaitingMarker::~WaitingMarker() { remove(); }

// An empty `path_` marks a handle that owns nothing. std::exchange sets it explicitly, since a
// moved-from path isn't guaranteed to be empty and the old handle could then delete the file.
WaitingMarker::WaitingMarker(WaitingMarker&& other) noexcept
    : path_(std::exchange(other.path_, fs::path())), waiting_(std::move(other.waiting_)) {}

WaitingMarker& WaitingMarker::operator=(WaitingMarker&& other) noexcept {
  if (this != &other) {
    // The file owned so far goes first; once `path_` is overwritten nothing would remove it.
    remove();
    path_ = std::exchange(other.path_, fs::path());
    waiting_ = std::move(other.waiting_);
  }
  return *this;
}

void WaitingMarker::remove() {
  if (path_.empty()) return;
  (void)::unlink(path_.c_str());
  path_.clear();
}

Result<WaitingMarker> write_waiting(const git::Repo& repo, const review::Waiting& waiting) {
  const std::string bytes = VT_TRY(waiting_json(waiting));
  const std::string name = waiting_file_name(waiting, unique_token());

  const fs::path primary_dir = repo.common_dir / "vantrel" / "waiting";
  auto primary = create_dirs(primary_dir);
  if (primary) primary = replace_file(primary_dir / name, bytes);
  if (primary) return WaitingMarker(primary_dir / name, waiting);
  // The fallback covers both steps above, making the folders and writing the file.
  if (!denied(primary.error())) return std::unexpected(std::move(primary).error());

  const fs::path local = repo.top / ".vantrel" / "waiting" / name;
  // Takes the marker's path, not its folder, and must come first because opening the temporary
  // file doesn't create folders.
  VT_TRY(review::ensure_local_dir(local));
  VT_TRY(replace_file(local, bytes));
  return WaitingMarker(local, waiting);
}

Result<void> refresh_waiting(const WaitingMarker& marker) {
  const std::string bytes = VT_TRY(waiting_json(marker.waiting()));
  return replace_file(marker.path(), bytes);
}

}  // namespace feedback
