#include "git/index_refresh.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <shared_mutex>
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
// They are on the index's file system, so that a refreshed copy can be
// renamed into its place; the watcher and git pass over files of such names.
constexpr std::string_view READING = "index.reading-";     // a second link to the index, for git to read
constexpr std::string_view REFRESHING = "index.stat-refresh-";  // a copy of the index, for git to refresh
constexpr std::string_view OWN_KINDS[] = {READING, REFRESHING};

fs::path own_name(const fs::path& git_dir, std::string_view kind) {
  static std::atomic<unsigned> counter{0};
  return git_dir / (std::string(kind) + std::to_string(::getpid()) + "-" + std::to_string(counter++));
}

// Removes the copy (and a lock git may have left on it) unless it was put in place.
struct CopyGuard {
  fs::path path;
  bool kept = false;
  ~CopyGuard() {
    if (kept) return;
    ::unlink(path.c_str());
    ::unlink((path.native() + ".lock").c_str());
  }
};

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

Repo with_reading_index(const Repo& repo) {
  if (repo.index_name) return repo;
  sweep_ended_names(repo.git_dir);
  fs::path name = own_name(repo.git_dir, READING);
  const fs::path index = repo.git_dir / "index";
  if (::link(index.c_str(), name.c_str()) != 0) return repo;
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0) {
    ::unlink(name.c_str());
    return repo;
  }
  Repo linked = repo;
  linked.index_name = std::make_shared<const IndexName>(std::move(name), repo.git_dir, st.st_ino);
  return linked;
}

IndexRefresh refresh_index(const Repo& repo, const IndexRefreshHooks& hooks) {
  const fs::path index = repo.git_dir / "index";
  const fs::path lock = repo.git_dir / "index.lock";
  // A lock already there means a writer is at work: skip at once. Git would
  // skip too (it never waits for an optional lock).
  std::error_code ec;
  if (fs::exists(lock, ec)) return IndexRefresh::Skipped;
  sweep_ended_names(repo.git_dir);
  CopyGuard copy{own_name(repo.git_dir, REFRESHING)};
  std::optional<FileId> copied = copy_index(index, copy.path);
  if (!copied) return IndexRefresh::Skipped;
  if (hooks.still_wanted && !hooks.still_wanted()) return IndexRefresh::Skipped;
  const std::optional<FileId> unrefreshed = file_id(copy.path);
  if (!unrefreshed) return IndexRefresh::Failed;

  platform::Command cmd = command(repo);
  // The status that writes the refreshed index back; without untracked files,
  // submodules or renames it does little else.
  for (const char* a : {"status", "--porcelain", "--untracked-files=no", "--ignore-submodules=all", "--no-renames"})
    cmd.args.emplace_back(a);
  cmd.set_env("GIT_OPTIONAL_LOCKS", "1");
  cmd.set_env("GIT_INDEX_FILE", fs::absolute(copy.path, ec).native());
  cmd.out = platform::Stdio::Null;
  cmd.err = platform::Stdio::Piped;
  auto child = platform::spawn(cmd);
  if (!child) return IndexRefresh::Failed;
  auto out = platform::wait_with_output(*child);
  if (!out || !out->status.success()) return IndexRefresh::Failed;
  // Git writes the copy anew, by renaming, only when some stat data was stale.
  const std::optional<FileId> refreshed = file_id(copy.path);
  if (!refreshed) return IndexRefresh::Failed;
  if (*refreshed == *unrefreshed) return IndexRefresh::Unchanged;

  // The copy takes the index's place under the index lock, held only for
  // that, and only while the index is still the file that was copied.
  std::optional<IndexTurn> turn = IndexTurn::refresh(repo);
  if (!turn) return IndexRefresh::Skipped;
  {
    Fd held(::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (held.fd < 0) return errno == EEXIST ? IndexRefresh::Skipped : IndexRefresh::Failed;
  }
  IndexRefresh result = IndexRefresh::Skipped;
  if (file_id(index) == copied) {
    if (::rename(copy.path.c_str(), index.c_str()) == 0) {
      copy.kept = true;
      result = IndexRefresh::Written;
    } else {
      result = IndexRefresh::Failed;
    }
  }
  // Told while the lock is still held: a writer waiting for the lock (a
  // `git add` run right after) can't have replaced the index yet, so what
  // is told is the refreshed index, never the next writer's.
  if (result == IndexRefresh::Written && hooks.written) hooks.written();
  ::unlink(lock.c_str());
  return result;
}

struct IndexTurn::Lock {
  std::shared_timed_mutex turns;  // shared: writers; exclusive: a refresh
};

namespace {

std::shared_ptr<IndexTurn::Lock> index_lock_of(const std::filesystem::path& git_dir) {
  static std::mutex* guard = new std::mutex();  // both live as long as the process
  static auto* locks = new std::unordered_map<std::string, std::shared_ptr<IndexTurn::Lock>>();
  std::string key = git_dir.lexically_normal().native();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  std::lock_guard l(*guard);
  auto& slot = (*locks)[key];
  if (!slot) slot = std::make_shared<IndexTurn::Lock>();
  return slot;
}

}  // namespace

IndexTurn IndexTurn::writer(const Repo& repo) {
  auto lock = index_lock_of(repo.git_dir);
  lock->turns.lock_shared();
  return IndexTurn(std::move(lock), false);
}

std::optional<IndexTurn> IndexTurn::refresh(const Repo& repo) {
  auto lock = index_lock_of(repo.git_dir);
  if (!lock->turns.try_lock()) return std::nullopt;
  return IndexTurn(std::move(lock), true);
}

IndexTurn::IndexTurn(IndexTurn&& other) noexcept
    : lock_(std::exchange(other.lock_, nullptr)), exclusive_(other.exclusive_) {}

IndexTurn::~IndexTurn() {
  if (!lock_) return;
  if (exclusive_) {
    lock_->turns.unlock();
  } else {
    lock_->turns.unlock_shared();
  }
}

bool wait_for_index_refresh(const std::filesystem::path& git_dir, std::chrono::milliseconds limit) {
  auto lock = index_lock_of(git_dir);
  if (!lock->turns.try_lock_shared_for(limit)) return false;
  lock->turns.unlock_shared();
  return true;
}

}  // namespace git
