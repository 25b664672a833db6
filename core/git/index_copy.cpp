#include "git/index_copy.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/hex.h"

namespace git {

namespace fs = std::filesystem;

// The copy of an index file is "index.vantrel-copy-<id>" beside it, the id
// naming that file (its inode, size, time and the end of its checksum), so
// that the name alone tells which index a copy holds and a copy is never
// replaced by one of another index. Beside it:
// - "<copy>.lock", git's own lock name for it: git writes the stat data it
//   refreshed there and renames it over the copy;
// - "<copy>.new-<pid>-<time>-<n>", where a process makes the copy before it
//   puts it in place under the copy's name (never over a copy already
//   there), so a reader finds the copy whole or not at all, never half
//   written; a process killed meanwhile leaves only a name of its own, which
//   no later read waits for, and which goes with the copy's other files;
// - "<copy>.hold", the holders' lock: every process reading the copy keeps a
//   shared lock on it, from before it makes the copy until its last git on
//   the copy ended; whoever removes a copy first takes it exclusively. A
//   lock, unlike a process id, tells a live holder from an ended one in every
//   process namespace on the file system.
// A git killed while it held "<copy>.lock" leaves it there, and no later git
// could write the copy again: a read that finds the lock while no process
// holds the copy removes it (no git of a reader can be writing it), and one
// that finds it standing for long while some process holds the copy reads a
// copy under the next name, "<copy>+<n>", instead.
// The watcher and git pass over files of such names.
//
// A linked worktree's own git dir ("<common dir>/worktrees/<name>") is git's
// to remove whole ("git worktree remove", "git worktree prune"), and a file
// made in it while git removes it stops that removal ("Directory not empty"),
// leaving the worktree half removed. The copies of its index live in the
// common dir instead, as "index.vantrel-copy@<name in hex>-<id>", and go once
// the worktree is gone and no process holds them.

namespace {

using namespace std::chrono_literals;

constexpr std::string_view COPY = "index.vantrel-copy-";
constexpr std::string_view WORKTREE_COPY = "index.vantrel-copy@";
constexpr std::string_view LOCK = ".lock";
constexpr std::string_view HOLD = ".hold";
constexpr std::string_view MAKING = ".new-";
constexpr std::string_view NEXT = "+";
// How long a lock beside a copy that some process holds may stand before a
// read takes it for one a killed git left: far longer than a git status
// holds it.
constexpr auto STUCK_AFTER = 10s;
// The names a read tries for the copy of one index file, stepping around
// stuck locks.
constexpr int NAMES = 16;
// The bytes at the end of an index file that its id holds: the end of the
// checksum of its content that git writes there.
constexpr std::size_t SUM = 8;

// What tells one index file from another, and a rewritten file from the one
// it replaced: git writes an index by renaming a new file over it, so a write
// changes the inode, and the size and time tell most edits in place. A file
// rewritten in place with its size and time put back (`cp -p`, `rsync
// --inplace -a`) is told by its content: the end of the checksum of it that
// the file ends with. The change time is left out: the link made for a copy
// changes it.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  std::array<unsigned char, SUM> sum{};
};

bool operator==(const FileId& a, const FileId& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified.tv_sec == b.modified.tv_sec &&
         a.modified.tv_nsec == b.modified.tv_nsec && a.sum == b.sum;
}

// An open file descriptor, closed when it goes unless released.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

// The id of the open file `fd`; none when it is no regular file or its end
// can't be read.
std::optional<FileId> id_of_open(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FileId id{st.st_dev, st.st_ino, st.st_size, st.st_mtim, {}};
  const std::size_t want = std::min<std::size_t>(SUM, static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < want) {
    const ssize_t n = ::pread(fd, id.sum.data() + got, want - got, st.st_size - static_cast<off_t>(want - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  return id;
}

// The file's id, links not followed; none when it can't be read or is no regular file.
std::optional<FileId> file_id(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.fd < 0) return std::nullopt;
  return id_of_open(fd.fd);
}

// Whether a regular file is at `path`, links not followed.
bool is_file(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The copy's name for an index file, after `prefix` (the place's, below).
// The device is left out: the git dir lies on one file system, which a
// process in a container may see under another number.
std::string copy_name(std::string_view prefix, const FileId& id) {
  return std::string(prefix) + std::to_string(id.inode) + "-" + std::to_string(id.size) + "-" +
         std::to_string(id.modified.tv_sec) + "." + std::to_string(id.modified.tv_nsec) + "-" +
         hex::encode(std::string_view(reinterpret_cast<const char*>(id.sum.data()), id.sum.size()));
}

std::string without_trailing_slashes(const fs::path& p) {
  std::string text = p.lexically_normal().native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Where the copies of a git dir's index live: the folder and the start of
// their names.
struct Place {
  fs::path dir;
  std::string prefix;
  fs::path index;
};

Place place_of(const Repo& repo) {
  const fs::path git_dir(without_trailing_slashes(repo.git_dir));
  const fs::path worktrees = git_dir.parent_path();
  if (worktrees.filename() == "worktrees" && git_dir.has_filename() && !repo.common_dir.empty() &&
      without_trailing_slashes(worktrees.parent_path()) == without_trailing_slashes(repo.common_dir))
    return {worktrees.parent_path(), std::string(WORKTREE_COPY) + hex::encode(git_dir.filename().native()) + "-",
            git_dir / "index"};
  return {git_dir, std::string(COPY), git_dir / "index"};
}

// The linked worktree a copy's name names, when it names one.
std::optional<std::string> worktree_of(std::string_view name) {
  if (!name.starts_with(WORKTREE_COPY)) return std::nullopt;
  const std::string_view rest = name.substr(WORKTREE_COPY.size());
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  std::optional<std::string> worktree = hex::decode(rest.substr(0, dash));
  if (!worktree || worktree->find('/') != std::string::npos || *worktree == "." || *worktree == "..")
    return std::nullopt;
  return worktree;
}

// The index a copy at `copy` was made of.
fs::path index_of_copy(const fs::path& copy) {
  if (auto worktree = worktree_of(copy.filename().native())) return copy.parent_path() / "worktrees" / *worktree / "index";
  return copy.parent_path() / "index";
}

// Whether a copy's name names a linked worktree that is gone from `dir`, the
// common dir.
bool of_gone_worktree(const fs::path& dir, std::string_view name) {
  const std::optional<std::string> worktree = worktree_of(name);
  struct stat st {};
  return worktree && ::lstat((dir / "worktrees" / *worktree).c_str(), &st) != 0 && errno == ENOENT;
}

std::string with(const fs::path& path, std::string_view suffix) { return path.native() + std::string(suffix); }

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

// The copy of the index made in `copy`, new, and the id the index had while
// it was copied; none (and nothing made) when it could not be copied whole or
// changed meanwhile. `taken` tells whether the name was another's already.
std::optional<FileId> copy_into(int in, const struct stat& st, const fs::path& copy, bool& taken) {
  Fd out(::open(copy.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (out.fd < 0) {
    taken = errno == EEXIST;
    return std::nullopt;
  }
  char buffer[1 << 16];
  off_t copied = 0;
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    if (!write_all(out.fd, buffer, static_cast<std::size_t>(n))) return std::nullopt;
    copied += n;
  }
  if (copied != st.st_size) return std::nullopt;
  // The copy keeps the index's time: git takes an entry whose file is as new
  // as the index for one that may have changed unseen, and reads that file
  // again; a copy of a later time would have it trust the entry's stat data.
  const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  if (::futimens(out.fd, times) != 0) return std::nullopt;
  // The index's id, with the end of the content copied.
  std::optional<FileId> made = id_of_open(out.fd);
  if (!made) return std::nullopt;
  return FileId{st.st_dev, st.st_ino, st.st_size, st.st_mtim, made->sum};
}

std::optional<FileId> copy_index(const fs::path& index, const fs::path& copy, bool& taken) {
  taken = false;
  Fd in(::open(index.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (in.fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::optional<FileId> made = copy_into(in.fd, st, copy, taken);
  // Still the same file, unchanged: what was copied is the index as it stands.
  if (made && file_id(index) != made) made.reset();
  if (!made && !taken) ::unlink(copy.c_str());
  return made;
}

// Whether the open file `fd` is still the file at `path`: one removed and
// made again under the name is another file, which the remover's lock did
// not cover.
bool still_at(int fd, const fs::path& path) {
  struct stat held {}, named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// Takes the lock `how` (LOCK_SH or LOCK_EX) on the holders' file `hold`,
// made when missing; the open file that keeps it, or -1. A shared lock is
// waited for while a remover holds the file (a moment), up to a bound; an
// exclusive one is not waited for.
int lock_hold(const fs::path& hold, int how) {
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  for (;;) {
    Fd fd(::open(hold.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (fd.fd < 0) return -1;
    int locked;
    do {
      locked = ::flock(fd.fd, how | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0) {
      if (still_at(fd.fd, hold)) return fd.release();
      // Removed by the one who held it last: the name is another file now.
    } else if (errno != EWOULDBLOCK || how == LOCK_EX) {
      return -1;
    }
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(1ms);
  }
}

// Removes the copies in `dir` of the index files of the place with `prefix`
// other than `current` (a copy's name), and those of linked worktrees that
// are gone, that no process holds, with the files beside them.
void sweep_old_copies(const fs::path& dir, const std::string& prefix, const std::string& current) {
  std::map<std::string, std::vector<std::string>> old;  // a copy's name, the names made for it
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().native();
    const bool own = file.starts_with(prefix);
    if (!own && !file.starts_with(WORKTREE_COPY)) continue;
    std::string name = file;
    for (std::string_view suffix : {LOCK, HOLD})
      if (name.ends_with(suffix)) name.resize(name.size() - suffix.size());
    const std::size_t making = name.find(MAKING);
    if (making != std::string::npos) name.resize(making);
    if (own ? name != current && name.size() > prefix.size() : of_gone_worktree(dir, name)) {
      auto& made = old[name];
      if (making != std::string::npos) made.push_back(file);
    }
  }
  for (const auto& [name, made] : old) {
    const fs::path copy = dir / name;
    Fd hold(lock_hold(with(copy, HOLD), LOCK_EX));
    if (hold.fd < 0) continue;  // read by some process
    ::unlink(copy.c_str());
    ::unlink(with(copy, LOCK).c_str());
    for (const std::string& file : made) ::unlink((dir / file).c_str());
    ::unlink(with(copy, HOLD).c_str());
  }
}

// Sweeps the place when this process meets another index file there than
// the one it met there last.
void sweep_once_for(const Place& place, const std::string& current) {
  static std::mutex lock;
  static auto* swept = new std::unordered_map<std::string, std::string>();  // lives as long as the process
  {
    std::lock_guard guard(lock);
    std::string& last = (*swept)[(place.dir / place.prefix).native()];
    if (last == current) return;
    last = current;
  }
  sweep_old_copies(place.dir, place.prefix, current);
}

enum class Made { Ready, IndexChanged, Failed };

// A name beside `copy` of this process's own to make the copy in.
std::string making_name(const fs::path& copy) {
  static std::atomic<unsigned long> made{0};
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return with(copy, MAKING) + std::to_string(::getpid()) + "-" + std::to_string(now.tv_nsec) + "-" +
         std::to_string(made.fetch_add(1, std::memory_order_relaxed));
}

// Puts the file made at `made` in place under the name `copy`, unless a copy
// is there already (made by another process meanwhile, or refreshed by git);
// the name `made` goes either way. False when it could not be put there.
bool put_in_place(const fs::path& made, const fs::path& copy) {
  if (::renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, copy.c_str(), RENAME_NOREPLACE) == 0) return true;
  bool placed = errno == EEXIST;
  if (!placed && (errno == EINVAL || errno == ENOSYS)) {
    // A file system that can't rename without replacing: a second link
    // fails as well when the name is taken; where no link can be made, the
    // copy goes over the name (a copy of the same index file).
    placed = ::link(made.c_str(), copy.c_str()) == 0 || errno == EEXIST;
    if (!placed && errno != ENOENT && ::rename(made.c_str(), copy.c_str()) == 0) return true;
  }
  ::unlink(made.c_str());
  return placed;
}

// Makes the copy `copy` of the index file `source` (given none, of the index
// `index` as it stands) when it is not there yet. The caller holds it, so no
// remover takes it meanwhile.
Made make_copy(const fs::path& index, const fs::path& copy, const std::optional<FileId>& source) {
  if (is_file(copy)) return Made::Ready;
  std::optional<FileId> made;
  fs::path making;
  // A few names, for one another process took (in another pid namespace).
  for (int turn = 0; turn < 3 && !made; ++turn) {
    making = making_name(copy);
    if (::link(index.c_str(), making.c_str()) == 0) {
      made = file_id(making);  // the very file linked, whatever took the index's place meanwhile
      if (!made) {
        ::unlink(making.c_str());
        break;
      }
    } else if (errno != EEXIST) {
      bool taken = false;
      made = copy_index(index, making, taken);
      if (!made && !taken) break;
    }
  }
  if (!made) return source && file_id(index) != source ? Made::IndexChanged : Made::Failed;
  if (source && !(*made == *source)) {
    ::unlink(making.c_str());
    return Made::IndexChanged;
  }
  return put_in_place(making, copy) ? Made::Ready : Made::Failed;
}

enum class Lock { None, Cleared, Held, Stuck };

// Git's lock beside the copy `copy`, which a git run for a reader of the
// copy takes while it refreshes stat data there. One found while no process
// holds the copy was left by a git killed meanwhile (or by an earlier maker
// killed before it put its copy in place) and would keep every later git
// from writing the copy: it is removed, the holders' lock taken alone
// meanwhile, so that no reader's git takes it anew in between. One that some
// process holds is a live git's, unless it has stood for long (stuck).
Lock lock_beside(const fs::path& copy) {
  const std::string lock = with(copy, LOCK);
  struct stat st {};
  if (::lstat(lock.c_str(), &st) != 0) return Lock::None;
  {
    Fd alone(lock_hold(with(copy, HOLD), LOCK_EX));
    if (alone.fd >= 0) {
      ::unlink(lock.c_str());
      return Lock::Cleared;
    }
  }
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto age = std::chrono::seconds(now.tv_sec - st.st_mtim.tv_sec);
  return age > STUCK_AFTER ? Lock::Stuck : Lock::Held;
}

// The name of the copy of the index file `id` that a read takes: the first
// of the file's names whose lock is not stuck (the last one when all are).
std::string name_to_read(const Place& place, const FileId& id) {
  const std::string first = copy_name(place.prefix, id);
  std::string name = first;
  for (int next = 1; next < NAMES && lock_beside(place.dir / name) == Lock::Stuck; ++next)
    name = first + std::string(NEXT) + std::to_string(next);
  return name;
}

// Puts a copy back under the name `copy` that a read holds, once some other
// hand removed it: a copy of the index as it stands, which is no older than
// the one the read began with (and no later read takes this name for it).
bool renew_copy(const fs::path& copy) { return make_copy(index_of_copy(copy), copy, std::nullopt) == Made::Ready; }

// The reading index of one git dir in this process.
struct Copies {
  std::mutex lock;
  int keeps = 0;                             // handles of keep_reading_index that live
  std::shared_ptr<const IndexName> current;  // the copy kept from read to read, or null
  FileId source;                             // the index file it holds
};

std::mutex& copies_lock() {
  static auto* lock = new std::mutex();  // lives as long as the process
  return *lock;
}

std::unordered_map<std::string, std::shared_ptr<Copies>>& all_copies() {
  static auto* map = new std::unordered_map<std::string, std::shared_ptr<Copies>>();
  return *map;
}

std::string key_of(const fs::path& git_dir) { return without_trailing_slashes(git_dir); }

std::shared_ptr<Copies> copies_of(const fs::path& git_dir) {
  std::lock_guard guard(copies_lock());
  auto& slot = all_copies()[key_of(git_dir)];
  if (!slot) slot = std::make_shared<Copies>();
  return slot;
}

}  // namespace

Repo with_reading_index(const Repo& repo) {
  if (repo.index_name) return repo;
  std::shared_ptr<Copies> copies = copies_of(repo.git_dir);
  const Place place = place_of(repo);
  std::shared_ptr<const IndexName> name;
  // A few turns, for an index replaced while its copy was being made.
  for (int turn = 0; turn < 3 && !name; ++turn) {
    const std::optional<FileId> index = file_id(place.index);
    if (!index) return repo;
    std::lock_guard guard(copies->lock);
    // The kept copy serves while the index is the file it holds, the copy is
    // still there and no stuck lock keeps git from refreshing it.
    if (copies->current && copies->source == *index && is_file(copies->current->path) &&
        lock_beside(copies->current->path) != Lock::Stuck) {
      name = copies->current;
      break;
    }
    copies->current.reset();
    const std::string copy_of_index = name_to_read(place, *index);
    sweep_once_for(place, copy_of_index);
    const fs::path copy = place.dir / copy_of_index;
    Fd hold(lock_hold(with(copy, HOLD), LOCK_SH));
    if (hold.fd < 0) return repo;
    const Made made = make_copy(place.index, copy, *index);
    if (made == Made::Failed) return repo;
    if (made == Made::IndexChanged) continue;
    auto held = std::make_shared<IndexName>(copy, hold.release());
    held->renew = renew_copy;
    name = std::move(held);
    if (copies->keeps > 0) {
      copies->current = name;
      copies->source = *index;
    }
  }
  if (!name) return repo;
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
