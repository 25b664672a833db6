#pragma once
// The bookkeeping of a tab's repository state: the generation counters that
// tell what a finished load may be reused for, what the last load built, the
// requests remembered for the cache and the one being prefetched, the status
// owed, the sequence numbers that let only the newest load of each kind be
// applied, and the pacing of work that keeps failing.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/task.h"
#include "model/review_load.h"
#include "repo_view/load/request.h"
#include "repo_view/refresh/backoff.h"
#include "repo_view/refresh/changes.h"
#include "repo_view/refresh/status_rules.h"
#include "target/resolve.h"

namespace refresh {
class Watcher;
}

namespace repo_view {

struct StateBook {
  // Why the review's comments could not be read at the last review load.
  std::optional<std::string> review_error;
  // Incremented by every metadata request; the applied one's value is kept.
  std::uint64_t meta_generation = 0;
  std::uint64_t meta_applied_generation = 0;
  // Moves when more than single work-tree files changed.
  std::uint64_t worktree_generation = 0;

  // The resolved target of the last finished load, with the meta generation it started with.
  struct Resolved {
    target::ResolvedTarget target;
    std::uint64_t meta_generation = 0;
  };
  std::optional<Resolved> resolved_cache;
  // The diff load started together with the tab's first full metadata load,
  // and what it was started for: the metadata's own reload is left out while
  // it stands.
  struct OpeningLoad {
    std::uint64_t sequence = 0;
    std::uint64_t meta_generation = 0;
    model::ChangeScope change = model::ChangeScope::All;
    std::optional<std::string> chosen_base;
    // Set when it is no longer wanted: a job still waiting for the metadata's
    // answers then ends without building anything.
    std::shared_ptr<std::atomic<bool>> dropped = std::make_shared<std::atomic<bool>>(false);
  };
  std::optional<OpeningLoad> opening_load;
  // Tells the opening load's job that it is not wanted any more, and forgets it.
  void drop_opening_load() {
    if (opening_load) opening_load->dropped->store(true);
    opening_load.reset();
  }
  std::weak_ptr<const model::DiffModel> loaded_model;
  std::uint64_t loaded_worktree_generation = 0;
  std::optional<model::DiffOptions> loaded_options;
  std::optional<load::LoadRequest> last_all_request;
  std::optional<std::string> last_all_base;  // the base the branch's request was made for
  std::optional<load::LoadRequest> last_uncommitted_request;

  // Prefetching.
  std::optional<load::LoadRequest> prefetch_request;
  std::optional<std::string> pending_commit;  // the commit row under the pointer
  std::optional<fw::Task<void>> prefetch_delay_task;
  // Commit prefetches that failed, and when each may be tried again.
  struct FailedPrefetch {
    load::LoadRequest request;
    std::chrono::steady_clock::time_point retry_at;
    refresh::Backoff<std::uint64_t> backoff;  // keyed by the status generation
  };
  std::vector<FailedPrefetch> failed_prefetches;

  // Only the newest of each kind of result is applied.
  std::uint64_t load_sequence = 0;
  std::uint64_t prefetch_sequence = 0;
  std::uint64_t status_sequence = 0;

  // The status refresh: what is owed, and the pacing of a whole read that keeps failing.
  refresh::StatusOwed status_owed;
  refresh::Backoff<refresh::RepoStateKey> status_backoff;

  // The index stamp recorded after the tab's own last staging job.
  refresh::RecordedStamp index_stamp;
  // Keeps the tab's hold on the copy of the index that its status reads and
  // diffs of the work tree read, with the stat data git refreshed in it, from
  // one read to the next (see git::keep_reading_index).
  std::shared_ptr<const void> reading_index;
  // True only while applying metadata runs the reload that follows its own change of the scope.
  bool meta_fresh = false;
  // Review states placed on the diff on screen so far.
  std::uint64_t review_loads = 0;
  // Watch batches acted on so far.
  std::uint64_t batches_applied = 0;
  // The watcher, while it runs.
  std::shared_ptr<refresh::Watcher> watcher;
  // The watcher started while the first metadata was still being read: what
  // git changed before the watch ran reached no one, so HEAD and the index
  // are probed once that metadata is in.
  bool probe_when_meta_in = false;
  // The look for the tab's folder after its watch lost it (folder_gone.h).
  std::optional<fw::Task<void>> folder_look_task;
};

}  // namespace repo_view
