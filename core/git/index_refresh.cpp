#include "git/index_refresh.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace git {

namespace fs = std::filesystem;

namespace {

// What tells one file from another, and a rewritten file from the one it
// replaced: git writes an index by renaming a new file over it, so a write
// changes the inode, and the times and size tell an edit in place.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
};

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool operator==(const FileId& a, const FileId& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size && same_time(a.modified, b.modified) &&
         same_time(a.changed, b.changed);
}

FileId id_of(const struct stat& st) { return FileId{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim}; }

// The file's id, links not followed; none when it can't be read or is no regular file.
std::optional<FileId> file_id(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return id_of(st);
}

// An open file descriptor, closed when it goes.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Copies the index into `copy` (made new) and returns the id the index had
// while it was copied; none when it could not be copied whole or changed
// meanwhile.
std::optional<FileId> copy_index(const fs::path& index, const fs::path& copy) {
  Fd in(::open(index.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (in.fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const FileId before = id_of(st);
  Fd out(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (out.fd < 0) return std::nullopt;
  char buffer[1 << 16];
  off_t copied = 0;
  for (;;) {
    ssize_t n = ::read(in.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    if (!write_all(out.fd, buffer, static_cast<std::size_t>(n))) return std::nullopt;
    copied += n;
  }
  if (copied != before.size) return std::nullopt;
  // The copy keeps the index's time: git takes an entry whose file is as new
  // as the index for one that may have changed unseen, and reads that file
  // again; a copy of a later time would have it trust the entry's stat data.
  const timespec times[2] = {{0, UTIME_OMIT}, before.modified};
  if (::futimens(out.fd, times) != 0) return std::nullopt;
  // Still the same file, unchanged: what was copied is the index as it stands.
  if (file_id(index) != before) return std::nullopt;
  return before;
}

// The names of this process's own files beside the index: "<kind><pid>-<n>".
// They are on the index's file system, so that a copy can be a second link
// to the index file; the watcher and git pass over files of such names.
constexpr std::string_view READING = "index.reading-";     // a second link to the index, for git to read
constexpr std::string_view REFRESHING = "index.stat-refresh-";  // a refreshed copy once put in the index's place
constexpr std::string_view OWN_KINDS[] = {READING, REFRESHING};

fs::path own_name(const fs::path& git_dir, std::string_view kind) {
  static std::atomic<unsigned> counter{0};
  return git_dir / (std::string(kind) + std::to_string(::getpid()) + "-" + std::to_string(counter++));
}

// Whether `name` is one of the index names this program gives its own files
// beside the index ("index.<kind>-<pid>-<n>", perhaps with ".lock"), and of
// a process that no longer runs: one that ended before it could remove them.
bool left_by_an_ended_process(const std::string& name) {
  for (std::string_view kind : OWN_KINDS) {
    if (!name.starts_with(kind)) continue;
    const std::string rest = name.substr(kind.size());
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos || dash > 9) return false;
    pid_t pid = 0;
    for (std::size_t i = 0; i < dash; ++i) {
      if (rest[i] < '0' || rest[i] > '9') return false;
      pid = pid * 10 + (rest[i] - '0');
    }
    if (pid <= 0 || pid == ::getpid()) return false;
    return ::kill(pid, 0) != 0 && errno == ESRCH;
  }
  return false;
}

// Removes, once per git dir in this process, the index names a process of
// this program left behind when it ended before removing them.
void sweep_ended_names(const fs::path& git_dir) {
  static std::mutex lock;
  static std::set<fs::path> swept;
  {
    std::lock_guard guard(lock);
    if (!swept.insert(git_dir).second) return;
  }
  std::error_code ec;
  for (fs::directory_iterator it(git_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (left_by_an_ended_process(name)) ::unlink(it->path().c_str());
  }
}

}  // namespace

namespace {

// Whether the index is still the file a copy was taken from. Its change time
// is left out: the link made for a copy changes it, and git never writes an
// index in place.
bool same_file(const FileId& a, const FileId& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size && same_time(a.modified, b.modified);
}

// The reading index of one git dir.
struct Copies {
  std::mutex lock;
  int keeps = 0;                               // handles of keep_reading_index that live
  std::shared_ptr<const IndexName> current;    // the copy kept from read to read, or null
  FileId source;                               // the index file it was taken from
};

std::mutex& copies_lock() {
  static auto* lock = new std::mutex();  // lives as long as the process
  return *lock;
}

std::unordered_map<std::string, std::shared_ptr<Copies>>& all_copies() {
  static auto* map = new std::unordered_map<std::string, std::shared_ptr<Copies>>();
  return *map;
}

std::string key_of(const fs::path& git_dir) {
  std::string key = git_dir.lexically_normal().native();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

// The copies still kept go with the process: no git runs on them any more.
void remove_kept_copies() {
  std::unique_lock all(copies_lock(), std::try_to_lock);
  if (!all) return;
  for (auto& [key, copies] : all_copies()) {
    std::unique_lock one(copies->lock, std::try_to_lock);
    if (!one || !copies->current) continue;
    ::unlink(copies->current->path.c_str());
    ::unlink((copies->current->path.native() + ".lock").c_str());
  }
}

std::shared_ptr<Copies> copies_of(const fs::path& git_dir) {
  std::lock_guard guard(copies_lock());
  static const bool at_exit = (std::atexit(remove_kept_copies), true);
  (void)at_exit;
  auto& slot = all_copies()[key_of(git_dir)];
  if (!slot) slot = std::make_shared<Copies>();
  return slot;
}

// A new copy of the index under a name of this process's own, and the index
// file it was taken from; none when none could be made.
std::optional<std::pair<std::shared_ptr<const IndexName>, FileId>> take_copy(const fs::path& git_dir) {
  const fs::path index = git_dir / "index";
  fs::path name = own_name(git_dir, READING);
  std::optional<FileId> source;
  if (::link(index.c_str(), name.c_str()) == 0) {
    source = file_id(name);  // the very file linked, whatever took the index's place meanwhile
    if (!source) ::unlink(name.c_str());
  } else {
    source = copy_index(index, name);
    if (!source) ::unlink(name.c_str());
  }
  if (!source) return std::nullopt;
  return std::pair{std::make_shared<const IndexName>(std::move(name)), *source};
}

}  // namespace

Repo with_reading_index(const Repo& repo) {
  if (repo.index_name) return repo;
  sweep_ended_names(repo.git_dir);
  const std::optional<FileId> index = file_id(repo.git_dir / "index");
  if (!index) return repo;
  std::shared_ptr<Copies> copies = copies_of(repo.git_dir);
  std::shared_ptr<const IndexName> name;
  {
    std::lock_guard guard(copies->lock);
    // The kept copy serves while the index is the file it was taken from and
    // the copy is still there (git replaces it when it refreshes it).
    if (copies->current && same_file(copies->source, *index) && file_id(copies->current->path)) {
      name = copies->current;
    } else {
      copies->current.reset();
      // The index that stands now, the one seen above or a later one.
      auto taken = take_copy(repo.git_dir);
      if (!taken) return repo;
      name = taken->first;
      if (copies->keeps > 0) {
        copies->current = name;
        copies->source = taken->second;
      }
    }
  }
  Repo reading = repo;
  reading.index_name = std::move(name);
  return reading;
}

namespace {

// One handle of keep_reading_index.
struct Keep {
  std::shared_ptr<Copies> copies;
  explicit Keep(std::shared_ptr<Copies> c) : copies(std::move(c)) {
    std::lock_guard guard(copies->lock);
    ++copies->keeps;
  }
  Keep(const Keep&) = delete;
  Keep& operator=(const Keep&) = delete;
  ~Keep() {
    std::lock_guard guard(copies->lock);
    if (--copies->keeps == 0) copies->current.reset();
  }
};

}  // namespace

std::shared_ptr<const void> keep_reading_index(const fs::path& git_dir) {
  return std::make_shared<const Keep>(copies_of(git_dir));
}

}  // namespace git
