#pragma once
// The background fetch: while the window is open, the remotes of the open
// repositories are fetched one at a time when the fetch interval of the
// settings has passed, and the tabs of each fetched repository reload their
// metadata. The first check comes 5 s after the start, each later one 30 s
// after the previous check and its fetches have finished.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <vector>

#include "framework/app.h"
#include "framework/task.h"
#include "git/runner.h"
#include "remote/remote.h"
#include "state/settings.h"

namespace workspace {
class Workspace;
}

namespace workspace::auto_fetch {

using Instant = std::chrono::steady_clock::time_point;

// The clocks and the waits of the loop (a fake one in tests).
class Clock {
 public:
  virtual ~Clock() = default;
  // The monotonic clock.
  virtual Instant now() = 0;
  // Whole Unix seconds of the system clock (0 before 1970).
  virtual std::int64_t unix_now() = 0;
  // Completes on the UI thread once `d` has passed.
  virtual fw::Task<void> sleep(std::chrono::seconds d) = 0;
};

// The real clocks and the framework's timers.
std::shared_ptr<Clock> system_clock();

inline constexpr std::chrono::seconds FIRST_WAIT{5};
inline constexpr std::chrono::seconds NEXT_WAIT{30};

// One repository to fetch: its common git folder and the repository of its
// first tab.
struct Job {
  std::filesystem::path folder;
  git::Repo repo;
};

// The repositories due at this check, in tab order, each once; the start of
// each fetch is recorded in the Workspace's auto_fetched_at right away.
std::vector<Job> due_jobs(Workspace& ws, const state::Settings& settings, const fw::App& app, std::int64_t unix_now,
                          Instant now);

// The fetch of one repository: never prompts, gives up after 300 s, and fails
// at once when another network command runs on the repository. A stop of
// either token ends it at once (Canceled), git with everything it started.
remote::NetResult<void> fetch_job(const git::Repo& repo, std::stop_token stop = {}, std::stop_token closed = {});

// Whether a tab of the Workspace shows a repository of this common git folder.
bool has_tab_of(const Workspace& ws, const fw::App& app, const std::filesystem::path& folder);

// Applies one fetch's outcome to the Workspace and reloads the metadata of
// every tab of the repository.
void handle_result(Workspace& ws, fw::App& app, const std::filesystem::path& folder,
                   const remote::NetResult<void>& result);

// The loop; ends when the Workspace is gone. A fetch whose repository's last
// tab closes is stopped then, and its outcome dropped.
fw::Task<void> run(fw::WeakEntity<Workspace> workspace, fw::App& app,
                   std::shared_ptr<Clock> clock = system_clock());

}  // namespace workspace::auto_fetch
