#pragma once
// Repository discovery at start-up: one thread per path opens the repository
// while the UI framework starts, and the launch collects the results.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.h"
#include "framework/task.h"
#include "git/runner.h"

namespace app_main {

using OpenFn = std::function<Result<git::Repo>(const std::filesystem::path&)>;

// One discovery in flight: the path as passed and its worker's result.
class RepoDiscovery {
 public:
  RepoDiscovery(std::filesystem::path path, const OpenFn& open);
  const std::filesystem::path& path() const { return path_; }
  // The result when the worker finishes before `deadline`; none after it.
  std::optional<Result<git::Repo>> wait_until(std::chrono::steady_clock::time_point deadline);
  // A task that completes on the UI thread with the result (at once when it
  // is there already). Call on the UI thread.
  fw::Task<Result<git::Repo>> result();

 private:
  struct Shared;
  std::filesystem::path path_;
  std::shared_ptr<Shared> shared_;
};

// Starts one worker thread per path, in order; each runs git::Repo::open
// (or `open` when given).
std::vector<RepoDiscovery> spawn_discovery(const std::vector<std::filesystem::path>& paths, OpenFn open = {});

}  // namespace app_main
