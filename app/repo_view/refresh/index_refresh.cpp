#include "repo_view/refresh/index_refresh.h"

#include <map>
#include <mutex>

#include "git/index_refresh.h"

namespace refresh {

namespace fs = std::filesystem;

namespace {

struct Written {
  IndexStamp from;
  IndexStamp to;
};

std::mutex& written_lock() {
  static std::mutex* lock = new std::mutex();  // lives as long as the process
  return *lock;
}

// The last refresh written per git dir.
std::map<fs::path, Written>& written() {
  static auto* map = new std::map<fs::path, Written>();
  return *map;
}

}  // namespace

std::optional<IndexStamp> refresh_index_after_read(const git::Repo& repo, const std::optional<IndexStamp>& read) {
  if (!read) return std::nullopt;
  // Changed since the read: that change is the tab's to see, not to be
  // covered by a refresh written on top of it. Asked again once the index
  // was copied, so that the copy refreshed is the index the tab read.
  auto as_read = [&] { return index_stamp(repo.git_dir) == read; };
  if (!as_read()) return std::nullopt;
  std::optional<IndexStamp> now;
  git::IndexRefreshHooks hooks;
  hooks.still_wanted = as_read;
  // Remembered while the refresh still holds its turn: the watcher waits for
  // that turn before it reports an index change, so the tab knows its own
  // write when the report comes.
  hooks.written = [&] {
    now = index_stamp(repo.git_dir);
    if (!now || *now == *read) {
      now.reset();
      return;
    }
    std::lock_guard guard(written_lock());
    written()[repo.git_dir] = Written{*read, *now};
  };
  if (git::refresh_index(repo, hooks) != git::IndexRefresh::Written) return std::nullopt;
  return now;
}

bool only_refreshed_since(const fs::path& git_dir, const std::optional<IndexStamp>& known,
                          const std::optional<IndexStamp>& now) {
  if (!known || !now) return false;
  std::lock_guard guard(written_lock());
  auto it = written().find(git_dir);
  return it != written().end() && it->second.to == *now && (it->second.from == *known || it->second.to == *known);
}

}  // namespace refresh
