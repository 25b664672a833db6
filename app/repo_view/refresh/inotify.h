#pragma once
// Our own recursive file-system watcher over inotify. One reader thread per
// watcher calls the callback, never twice at once, with either an error or a
// notification (the kind, the affected paths, the rescan flag). Folders that
// appear below a watched root are watched in turn and scanned, so files made
// in them before their watch existed are reported too. A lost event stream
// (the kernel's queue overflowed) is reported with the rescan flag set, after
// the watched roots were walked again for folders that lack a watch. A root
// removed or moved away is dropped, with every watch below it, and reported
// once (root_lost).
//
// Every watcher of the process counts its watches against one app-wide count,
// kept below the system's limit (max_user_watches) by a margin of 1024, so
// other programs of the user keep some.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/error.h"

namespace refresh {

enum class EventKind : std::uint8_t { Any, Access, Create, Modify, Remove, Other };

struct Notification {
  EventKind kind = EventKind::Any;
  std::vector<std::filesystem::path> paths;  // absolute, in the order seen
  bool rescan = false;                       // events were lost: assume anything changed
  // A watched root itself was removed or moved away (`paths` holds it): its
  // watches are gone, and nothing below its name is watched any more.
  bool root_lost = false;
};

// What a watch of one root achieved.
enum class WatchCoverage : std::uint8_t {
  Full,     // the root and every folder below it (but the skipped ones)
  Partial,  // the root, but not every folder below it (the watch limit)
};

// The watches the system allows this user, from /proc/sys/fs/inotify/max_user_watches.
std::optional<std::size_t> system_watch_limit();
// Watches held by every watcher of this process.
std::size_t app_watch_count();
// Room kept free below the system's limit.
inline constexpr std::size_t WATCH_MARGIN = 1024;

class Watcher {
 public:
  using Callback = std::function<void(const Result<Notification>&)>;
  // Whether a folder (absolute) is left unwatched, with everything below it.
  using SkipFolder = std::function<bool(const std::filesystem::path&)>;

  // Starts the reader thread. Fails when inotify is unavailable.
  static Result<std::unique_ptr<Watcher>> create(Callback callback, SkipFolder skip = {});
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Watches `root` and every folder below it that `skip` leaves (links are not
  // followed). Watching a folder again adds only the watches it lacks. Fails
  // when the root itself can't be watched.
  Result<WatchCoverage> watch(const std::filesystem::path& root);

  // Watches held by this watcher.
  std::size_t watch_count() const;
  // Whether this folder has a watch.
  bool is_watched(const std::filesystem::path& folder) const;

  // The app-wide limit in force; tests lower it to check the limit's handling.
  static void set_limit_for_testing(std::optional<std::size_t> limit);

 private:
  Watcher(int fd, int stop_fd, Callback cb, SkipFolder skip);
  void run();
  // Adds watches below `root`; the folders newly watched are appended to
  // `added` when given. Returns false when some folder hit the limit.
  bool add_tree(const std::filesystem::path& root, std::vector<std::filesystem::path>* found);
  // One watch; -1 when it failed (`limited` set when the limit was the cause).
  int add_one(const std::filesystem::path& folder, bool& limited);
  void forget_tree(const std::filesystem::path& folder);
  // Stops watching a root that is gone; false when `folder` is no root.
  bool drop_root(const std::filesystem::path& folder);
  void forget_wd(int wd);

  int fd_;
  int stop_fd_;
  Callback callback_;
  SkipFolder skip_;
  mutable std::mutex mutex_;
  std::unordered_map<int, std::filesystem::path> paths_;  // watch descriptor -> folder
  std::map<std::filesystem::path, int> wds_;              // folder -> watch descriptor
  std::vector<std::filesystem::path> roots_;
  std::thread thread_;
};

}  // namespace refresh
