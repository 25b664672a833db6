/*
 * Opens each repository on its own detached thread and hands the outcome out through a timed wait
 * or a task. Worker and RepoDiscovery co-own one Shared block, so either may end first. The result
 * is set once and then copied out, so callers may ask repeatedly.
 */
#include "main/discovery.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/panic.h"

namespace app_main {

// `mutex` guards `result` and `waiting`; once `result` is set, `waiting` stays empty.
struct RepoDiscovery::Shared {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Result<git::Repo>> result;
  std::vector<fw::Completer<Result<git::Repo>>> waiting;
};

RepoDiscovery::RepoDiscovery(std::filesystem::path path, const OpenFn& open)
    : path_(std::move(path)), shared_(std::make_shared<Shared>()) {
  // The thread is not joined: a repository on a folder that hangs must not
  // keep the window or the exit waiting. It owns what it touches.
  auto work = [shared = shared_, path = path_, open] {
    Result<git::Repo> r = open ? open(path) : git::Repo::open(path);
    std::vector<fw::Completer<Result<git::Repo>>> waiting;
    {
      std::lock_guard lock(shared->mutex);
      shared->result = r;
      // Taken out under the lock but completed after it, so no completer runs with the mutex held.
      waiting.swap(shared->waiting);
      shared->done.notify_all();
    }
    for (auto& c : waiting) c.complete(r);
  };
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error&) {
    panic("start a repository discovery");
  }
}

std::optional<Result<git::Repo>> RepoDiscovery::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(shared_->mutex);
  // Returns at once when the result is already there; at the deadline the optional is still empty.
  shared_->done.wait_until(lock, deadline, [&] { return shared_->result.has_value(); });
  return shared_->result;
}

fw::Task<Result<git::Repo>> RepoDiscovery::result() {
  auto [task, completer] = fw::make_pending<Result<git::Repo>>();
  std::unique_lock lock(shared_->mutex);
  if (shared_->result) {
    auto r = *shared_->result;
    lock.unlock();
    completer.complete(std::move(r));
  } else {
    // Queued under the same lock as the check, so the worker cannot publish in between and miss
    // this completer.
    shared_->waiting.push_back(std::move(completer));
  }
  return std::move(task);
}

std::vector<RepoDiscovery> spawn_discovery(const std::vector<std::filesystem::path>& paths, OpenFn open) {
  std::vector<RepoDiscovery> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.emplace_back(p, open);
  return out;
}

}  // namespace app_main
