#include "diff/untracked.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/utf8.h"
#include "diff/binary.h"
#include "git/objects.h"
#include "git/runner.h"

namespace diff {

namespace {

// The folder holding `path` (below the top) and the name of `path` in it,
// opened so that no step of the way leads out of the work tree; none for a
// path that is not a plain relative one. `dir` belongs to whoever opened it.
struct Entry {
  int dir = -1;
  std::string name;
};

// The parent folder of a path and the path's name in it, without opening anything.
std::optional<std::pair<std::string_view, std::string_view>> split_parent(std::string_view path) {
  if (!git::is_safe_relative_path(path) || path.back() == '/') return std::nullopt;
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::pair{std::string_view(), path};
  return std::pair{path.substr(0, slash), path.substr(slash + 1)};
}

// An Entry with the folder it owns.
struct OpenEntry {
  platform::Fd owner;
  Entry entry;
};

std::optional<OpenEntry> open_parent(const git::Repo& repo, std::string_view path) {
  auto split = split_parent(path);
  if (!split) return std::nullopt;
  auto dir = git::open_dir_inside(repo.top, split->first);
  if (!dir) return std::nullopt;
  const int fd = dir->get();
  return OpenEntry{std::move(*dir), Entry{fd, std::string(split->second)}};
}

// lstat of a work-tree path, its folders kept inside the work tree.
bool lstat_inside(const git::Repo& repo, std::string_view path, struct stat& st) {
  auto e = open_parent(repo, path);
  return e && ::fstatat(e->entry.dir, e->entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

FileTime to_file_time(const struct timespec& ts) {
  const auto sys = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(ts.tv_sec) +
                                                                      std::chrono::nanoseconds(ts.tv_nsec)));
  return std::chrono::file_clock::from_sys(sys);
}

// Reads up to `limit` bytes more into `out`; false on a read error.
bool read_more(int fd, std::string& out, std::uint64_t limit) {
  char buf[65536];
  while (limit > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(limit, sizeof buf));
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    limit -= static_cast<std::uint64_t>(n);
  }
  return true;
}

// The record of the file `entry` names.
std::optional<FileDiff> read_file_entry(const Entry& entry, const std::string& path) {
  // No link is followed and a FIFO never blocks the open.
  const int raw = ::openat(entry.dir, entry.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (raw < 0) return std::nullopt;
  platform::Fd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  const FileTime mtime = to_file_time(st.st_mtim);

  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, kSampleBytes)));
  if (!read_more(fd.get(), bytes, std::min<std::uint64_t>(size, kSampleBytes))) return std::nullopt;

  bool binary = has_nul(bytes);
  std::optional<FileType> type = file_type_by_magic(bytes);
  if (!type) type = file_type_by_extension(path);
  if (!binary && type && type->kind != FileKind::svg && !valid_utf8_sample(bytes)) binary = true;
  bool too_large = !binary && size > kUntrackedTextLimit;

  FileDiff f;
  if (!binary && !too_large) {
    // The rest of the file; a file that grew past the limit since the size
    // was read is not held in memory either.
    if (!read_more(fd.get(), bytes, kUntrackedTextLimit + 1 - bytes.size())) return std::nullopt;
    if (bytes.size() > kUntrackedTextLimit) too_large = true;
  }
  if (binary || too_large) {
    f = untracked_file_diff(path, std::string());
    f.binary = binary;
    f.too_large = too_large;
  } else {
    f = untracked_file_diff(path, std::move(bytes));
  }
  f.file_type = type;
  f.new_size = size;
  f.mtime = mtime;
  return f;
}

// The target of the link `entry` names, as the bytes the file system holds,
// so that it is decoded like every other diff line (Latin-1 for bytes that are
// not UTF-8).
std::optional<std::string> link_target(const Entry& entry) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(entry.dir, entry.name.c_str(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// The record of the path `entry` names (see untracked_record).
std::optional<FileDiff> entry_record(const git::Repo& repo, const Entry& entry, const std::string& path) {
  struct stat st {};
  if (::fstatat(entry.dir, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (S_ISLNK(st.st_mode)) {
    std::optional<std::string> target = link_target(entry);
    if (!target) return std::nullopt;
    FileDiff f = untracked_file_diff(path, std::move(*target));
    f.new_mode = "120000";
    f.file_type.reset();
    if (!f.hunks.empty() && !f.hunks.back().lines.empty()) f.hunks.back().lines.back().no_newline = true;
    return f;
  }
  if (S_ISDIR(st.st_mode)) return nested_repo_record(repo, path);
  return read_file_entry(entry, path);
}

}  // namespace

std::optional<FileDiff> read_untracked_file(const git::Repo& repo, const std::string& path) {
  auto opened = open_parent(repo, path);
  if (!opened) return std::nullopt;
  return read_file_entry(opened->entry, path);
}

std::optional<FileDiff> untracked_record(const git::Repo& repo, std::string path) {
  return UntrackedReader(repo).record(std::move(path));
}

UntrackedReader::UntrackedReader(const git::Repo& repo) : repo_(repo) {}
UntrackedReader::~UntrackedReader() = default;

std::optional<FileDiff> UntrackedReader::record(std::string path) {
  if (!path.empty() && path.back() == '/') path.pop_back();
  auto split = split_parent(path);
  if (!split) return std::nullopt;
  // The folder is opened through the same door as for one path, once for
  // all the paths in it that come one after another.
  if (!folder_ || folder_->first != split->first) {
    folder_.reset();
    auto dir = git::open_dir_inside(repo_.top, split->first);
    if (!dir) return std::nullopt;
    folder_.emplace(std::string(split->first), std::move(*dir));
  }
  return entry_record(repo_, Entry{folder_->second.get(), std::string(split->second)}, path);
}

std::optional<FileDiff> nested_repo_record(const git::Repo& repo, const std::string& path) {
  if (!git::is_safe_relative_path(path)) return std::nullopt;
  auto dir = git::open_dir_inside(repo.top, path);
  struct stat st {};
  if (!dir || ::fstatat(dir->get(), ".git", &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  FileDiff f = untracked_file_diff(path, std::string(kNestedRepoLine));
  f.file_type.reset();
  return f;
}

std::vector<BlobSizes> blob_sizes(const git::Repo& repo, const SideSource& new_side,
                                  const std::vector<BlobSizeRequest>& requests) {
  const bool worktree = new_side.is_worktree();
  std::vector<std::string> ids;
  for (const BlobSizeRequest& r : requests) {
    if (r.old_oid) ids.push_back(*r.old_oid);
    if (r.new_oid && !worktree) ids.push_back(*r.new_oid);
  }
  git::BatchSizes sizes;
  if (!ids.empty()) {
    if (auto got = git::object_sizes(repo, ids)) sizes = std::move(*got);
  }
  std::size_t next = 0;
  auto take = [&]() -> std::optional<std::uint64_t> {
    const std::size_t i = next++;
    return i < sizes.size() ? sizes[i] : std::nullopt;
  };
  std::vector<BlobSizes> out;
  out.reserve(requests.size());
  for (const BlobSizeRequest& r : requests) {
    BlobSizes s;
    if (r.old_oid) s.first = take();
    if (worktree) {
      struct stat st {};
      if (r.path && lstat_inside(repo, *r.path, st))
        s.second = static_cast<std::uint64_t>(st.st_size);
    } else if (r.new_oid) {
      s.second = take();
    }
    out.push_back(s);
  }
  return out;
}

}  // namespace diff
