/*
 * Reads a picture's bytes from a work tree file or a git blob, keeping at most one byte more than
 * the caller's limit. Both readers go through read_upto, where that extra byte tells a source of
 * exactly the limit from a longer one. Failures come back as values: TooLarge with a size, or
 * UNREADABLE for everything else.
 */
#include "preview/read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "git/objects.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace preview {

namespace {

constexpr ReadFailure UNREADABLE{ReadFailure::Unreadable, 0};

// Reads at most `limit` + 1 bytes of the descriptor.
std::expected<std::string, int> read_upto(int fd, std::uint64_t limit, std::uint64_t expected) {
  std::string out;
  const std::uint64_t cap = limit + 1;
  // `expected` is only a hint for the reservation, with 0 meaning unknown; the loop reads on to
  // the cap even if the file has grown.
  out.reserve(std::size_t(std::min<std::uint64_t>(cap, expected ? expected + 1 : 65536)));
  char chunk[65536];
  while (out.size() < cap) {
    const std::size_t want = std::size_t(std::min<std::uint64_t>(sizeof chunk, cap - out.size()));
    ssize_t n = ::read(fd, chunk, want);
    if (n > 0) {
      out.append(chunk, std::size_t(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return std::unexpected(errno);
    }
  }
  return out;
}

// The components of `rel` (lexically normal, relative); false when one is
// "..".
bool components(const fs::path& rel, std::vector<std::string>& out) {
  for (const auto& c : rel) {
    const std::string s = c.string();
    if (s.empty() || s == ".") continue;
    if (s == "..") return false;
    out.push_back(s);
  }
  // An empty list is refused too, which keeps parts.back() valid in the caller.
  return !out.empty();
}

}  // namespace

ReadResult read_file_limited(const git::Repo& repo, const fs::path& path, std::uint64_t limit) {
  const fs::path target = path.lexically_normal();
  fs::path base = target.parent_path();
  fs::path rel = target.filename();
  if (!repo.top.empty()) {
    // With top /r, /r/a/b.png gives base /r and rel a/b.png. /x/c.png comes out as ../x/c.png, so
    // it keeps its own folder as base.
    fs::path inside = target.lexically_relative(repo.top.lexically_normal());
    if (!inside.empty() && *inside.begin() != "..") {
      base = repo.top;
      rel = inside;
    }
  }
  std::vector<std::string> parts;
  if (!components(rel, parts)) return std::unexpected(UNREADABLE);
  // The base folder is where the user opened the repository; below it no
  // component is followed through a link.
  platform::Fd dir(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return std::unexpected(UNREADABLE);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    platform::Fd next(::openat(dir.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return std::unexpected(UNREADABLE);
    dir = std::move(next);
  }
  const std::string& name = parts.back();
  // Looked at before opening, so no FIFO or device is ever opened.
  struct stat st {};
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected(UNREADABLE);
  if (std::uint64_t(st.st_size) > limit) return std::unexpected(ReadFailure{ReadFailure::TooLarge, std::uint64_t(st.st_size)});
  // O_NONBLOCK keeps the open from waiting if the entry has become a FIFO since the check.
  platform::Fd fd(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(UNREADABLE);
  // The entry may have been swapped since it was looked at.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(UNREADABLE);
  auto bytes = read_upto(fd.get(), limit, std::uint64_t(st.st_size));
  if (!bytes) return std::unexpected(UNREADABLE);
  // A file that grew while being read yields limit + 1 bytes, so the larger of the two sizes is
  // reported.
  if (bytes->size() > limit) return std::unexpected(ReadFailure{ReadFailure::TooLarge, std::max<std::uint64_t>(bytes->size(), std::uint64_t(st.st_size))});
  return std::move(*bytes);
}

ReadResult read_blob_limited(const git::Repo& repo, const std::string& id, std::uint64_t limit) {
  platform::Command cmd = git::command(repo);
  cmd.args.insert(cmd.args.end(), {"cat-file", "blob", id});
  cmd.in = platform::Stdio::Null;
  cmd.out = platform::Stdio::Piped;
  cmd.err = platform::Stdio::Null;
  cmd.new_process_group = true;
  auto child = platform::spawn(cmd);
  if (!child) return std::unexpected(UNREADABLE);
  auto bytes = read_upto(child->out.get(), limit, 0);
  const bool more = bytes && bytes->size() > limit;
  // git may still be writing into a pipe that is no longer read, so it is killed before the wait,
  // which could otherwise block.
  if (more || !bytes) child->kill();
  child->out.close();
  auto status = child->wait();
  if (!bytes) return std::unexpected(UNREADABLE);
  // Comes before the status check, because a killed child does not count as a success.
  if (more) {
    // limit + 1 is the fallback when git cannot tell the real size.
    std::uint64_t size = bytes->size();
    std::string request = id;
    if (auto sizes = git::object_sizes(repo, std::span<const std::string>(&request, 1)); sizes && !sizes->empty() && (*sizes)[0])
      size = *(*sizes)[0];
    return std::unexpected(ReadFailure{ReadFailure::TooLarge, size});
  }
  // Without this check, a failed git command with no output would pass for an empty blob.
  if (!status || !status->success()) return std::unexpected(UNREADABLE);
  return std::move(*bytes);
}

}  // namespace preview
