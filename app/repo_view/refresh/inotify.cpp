/*
 * Keeps folder trees under inotify and turns the kernel's raw events into notifications. Both the
 * caller's watch() and the reader thread in run() add watches through add_tree() and add_one().
 * The maps paths_ and wds_ mirror each other, and they and roots_ change only under mutex_, which
 * isn't recursive: no method may call another that locks it while holding it. The app-wide count
 * has to move together with paths_, since the limit check relies on it.
 */
#include "repo_view/refresh/inotify.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <system_error>

#include "repo_view/refresh/index_stamp.h"

namespace refresh {

namespace fs = std::filesystem;

namespace {

std::atomic<std::size_t> g_watch_count{0};
std::mutex g_limit_mutex;
bool g_limit_overridden = false;
std::optional<std::size_t> g_limit_override;

// The SELF events are what reveal the loss of a root, which has no watched parent to report it.
// IN_ONLYDIR and IN_DONT_FOLLOW make the add fail if a file or a link took the folder's place
// after it was listed.
constexpr std::uint32_t WATCH_MASK = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

std::optional<std::size_t> limit_in_force() {
  {
    std::lock_guard l(g_limit_mutex);
    if (g_limit_overridden) return g_limit_override;
  }
  // Read once: the limit rarely changes, and trees are walked a folder at a time.
  static const std::optional<std::size_t> system = system_watch_limit();
  return system;
}

// A rename inside the tree arrives as two events: IN_MOVED_FROM gives Remove for the old name,
// IN_MOVED_TO gives Create for the new one.
EventKind kind_of(std::uint32_t mask) {
  if (mask & IN_ACCESS) return EventKind::Access;
  if (mask & (IN_CREATE | IN_MOVED_TO)) return EventKind::Create;
  if (mask & (IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE)) return EventKind::Modify;
  if (mask & (IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF)) return EventKind::Remove;
  return EventKind::Other;
}

bool is_real_folder(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

}  // namespace

std::optional<std::size_t> system_watch_limit() {
  std::ifstream in("/proc/sys/fs/inotify/max_user_watches");
  long long v = 0;
  // With no readable positive number there is no app-wide cap, and only the kernel's own refusal
  // stops add_one().
  if (!(in >> v) || v <= 0) return std::nullopt;
  return static_cast<std::size_t>(v);
}

std::size_t app_watch_count() { return g_watch_count.load(); }

void Watcher::set_limit_for_testing(std::optional<std::size_t> limit) {
  std::lock_guard l(g_limit_mutex);
  // Passing none lifts the override, so the system's limit applies again.
  g_limit_overridden = limit.has_value();
  g_limit_override = limit;
}

Result<std::unique_ptr<Watcher>> Watcher::create(Callback callback, SkipFolder skip) {
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return std::unexpected(Error::from_errno(errno, "couldn't start watching files"));
  int stop = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stop < 0) {
    // close() may change errno, so it is saved first.
    int err = errno;
    ::close(fd);
    return std::unexpected(Error::from_errno(err, "couldn't start watching files"));
  }
  return std::unique_ptr<Watcher>(new Watcher(fd, stop, std::move(callback), std::move(skip)));
}

Watcher::Watcher(int fd, int stop_fd, Callback cb, SkipFolder skip)
    : fd_(fd), stop_fd_(stop_fd), callback_(std::move(cb)), skip_(std::move(skip)) {
  thread_ = std::thread([this] { run(); });
}

// Must not run on the reader thread, so not from inside the callback: a thread can't join itself.
// The join comes before the descriptors are closed because run() still polls and reads them.
Watcher::~Watcher() {
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(stop_fd_, &one, sizeof one);
  thread_.join();
  {
    std::lock_guard l(mutex_);
    g_watch_count -= paths_.size();
    paths_.clear();
    wds_.clear();
  }
  ::close(fd_);  // releases every watch
  ::close(stop_fd_);
}

std::size_t Watcher::watch_count() const {
  std::lock_guard l(mutex_);
  return paths_.size();
}

bool Watcher::is_watched(const fs::path& folder) const {
  std::lock_guard l(mutex_);
  return wds_.contains(folder);
}

int Watcher::add_one(const fs::path& folder, bool& limited) {
  std::lock_guard l(mutex_);
  auto known = wds_.find(folder);
  if (known != wds_.end()) return known->second;
  auto limit = limit_in_force();
  // With a limit of 8192, the 7168th watch still fits (7167 + 1 + 1024 = 8192) and the next is
  // refused.
  if (limit && g_watch_count.load() + 1 + WATCH_MARGIN > *limit) {
    limited = true;
    return -1;
  }
  int wd = inotify_add_watch(fd_, folder.c_str(), WATCH_MASK);
  if (wd < 0) {
    // The kernel can refuse earlier than our count does, as other programs of the user draw on the
    // same limit.
    if (errno == ENOSPC) limited = true;
    return -1;
  }
  // inotify returns the existing descriptor when the same folder is added under another path, so a
  // descriptor already in paths_ isn't counted twice.
  auto [it, fresh] = paths_.try_emplace(wd, folder);
  if (fresh) {
    ++g_watch_count;
  } else {
    // The same folder under a new name (moved): the old name is stale.
    wds_.erase(it->second);
    it->second = folder;
  }
  wds_[folder] = wd;
  return wd;
}

bool Watcher::add_tree(const fs::path& root, std::vector<fs::path>* found) {
  bool complete = true;
  std::vector<fs::path> stack{root};
  while (!stack.empty()) {
    fs::path folder = std::move(stack.back());
    stack.pop_back();
    bool limited = false;
    // The watch is set before the folder is listed: an entry made in between shows up in the
    // listing, as an event, or both, but isn't missed.
    if (add_one(folder, limited) < 0) {
      // Other failures, such as a folder deleted meanwhile or one without read permission, leave
      // the coverage complete.
      if (limited) complete = false;
      continue;
    }
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& p = it->path();
      // Takes files and skipped folders too, not just the folders that get a watch.
      if (found) found->push_back(p);
      std::error_code tec;
      if (it->symlink_status(tec).type() != fs::file_type::directory) continue;
      if (skip_ && skip_(p)) continue;
      stack.push_back(p);
    }
  }
  return complete;
}

Result<WatchCoverage> Watcher::watch(const fs::path& root) {
  if (!is_real_folder(root)) return std::unexpected(Error("couldn't watch " + root.string() + ": not a folder"));
  bool limited = false;
  // The root is added on its own first because add_tree() doesn't tell which folder failed;
  // add_tree() then finds it known and goes on to list it.
  if (add_one(root, limited) < 0) {
    if (limited) return std::unexpected(Error("couldn't watch " + root.string() + ": too many watched folders"));
    return std::unexpected(Error::from_errno(errno, "couldn't watch " + root.string()));
  }
  {
    std::lock_guard l(mutex_);
    bool known = false;
    for (const auto& r : roots_) known = known || r == root;
    if (!known) roots_.push_back(root);
  }
  return add_tree(root, nullptr) ? WatchCoverage::Full : WatchCoverage::Partial;
}

void Watcher::forget_wd(int wd) {
  std::lock_guard l(mutex_);
  auto it = paths_.find(wd);
  // A descriptor already forgotten must not lower the count a second time.
  if (it == paths_.end()) return;
  wds_.erase(it->second);
  paths_.erase(it);
  --g_watch_count;
}

void Watcher::forget_tree(const fs::path& folder) {
  std::lock_guard l(mutex_);
  // Paths sort by component, so a folder and all below it are neighbours in the map: "a/b" comes
  // before "a-b", though "-" is the smaller byte.
  for (auto it = wds_.lower_bound(folder); it != wds_.end() && path_within(it->first, folder);) {
    inotify_rm_watch(fd_, it->second);
    paths_.erase(it->second);
    --g_watch_count;
    it = wds_.erase(it);
  }
}

bool Watcher::drop_root(const fs::path& folder) {
  {
    std::lock_guard l(mutex_);
    auto it = std::find(roots_.begin(), roots_.end(), folder);
    if (it == roots_.end()) return false;
    roots_.erase(it);
  }
  // A moved root keeps its watches under the old names; a removed one has
  // lost them already (their IN_IGNORED then finds nothing).
  forget_tree(folder);
  return true;
}

void Watcher::run() {
  alignas(inotify_event) char buf[64 * 1024];
  pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      callback_(std::unexpected(Error::from_errno(errno, "watching files failed")));
      return;
    }
    // Stopping wins over waiting events, which are then not reported.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    // Reads until the non-blocking descriptor is empty (EAGAIN), then goes back to poll.
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) break;
        callback_(std::unexpected(Error::from_errno(errno, "watching files failed")));
        return;
      }
      for (char* p = buf; p < buf + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        // Records vary in length: ev->len covers the name with its padding, and is 0 when there is
        // no name.
        p += sizeof(inotify_event) + ev->len;
        // Tested before the lookup below, because an overflow event carries the descriptor -1,
        // which belongs to no folder.
        if (ev->mask & IN_Q_OVERFLOW) {
          // Folders made while events were lost have no watch yet.
          std::vector<fs::path> roots;
          {
            std::lock_guard l(mutex_);
            // Copied so that the lock is free again when add_tree() takes it.
            roots = roots_;
          }
          for (const auto& r : roots) add_tree(r, nullptr);
          Notification lost{EventKind::Other, {}, true};
          callback_(lost);
          continue;
        }
        fs::path folder;
        {
          std::lock_guard l(mutex_);
          auto it = paths_.find(ev->wd);
          // Events still queued for a folder that was forgotten end here.
          if (it == paths_.end()) continue;
          folder = it->second;
        }
        if (ev->mask & IN_IGNORED) {
          forget_wd(ev->wd);
          continue;
        }
        // For a folder that is no root, drop_root() returns false and the event is reported like
        // any other.
        if ((ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) && drop_root(folder)) {
          Notification lost{EventKind::Remove, {folder}, false, true};
          callback_(lost);
          continue;
        }
        fs::path path = ev->len > 0 ? folder / ev->name : folder;
        Notification note{kind_of(ev->mask), {path}, false};
        if (ev->mask & IN_ISDIR) {
          // A watch follows the folder, not its name, so it would go on reporting under the old
          // path. If the folder moved within the tree, its IN_MOVED_TO sets new watches.
          if (ev->mask & IN_MOVED_FROM) forget_tree(path);
          if ((ev->mask & (IN_CREATE | IN_MOVED_TO)) && !(skip_ && skip_(path))) {
            // What was made inside before the watch existed is reported with it.
            add_tree(path, &note.paths);
          }
        }
        // Called with no lock held, so the callback may use methods such as watch() or
        // is_watched().
        callback_(note);
      }
    }
  }
}

}  // namespace refresh
