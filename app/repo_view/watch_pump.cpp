/*
 * Merges bursts of watcher batches into single apply calls, suspending between them.
 */
#include "repo_view/watch_pump.h"

#include "framework/timer.h"

namespace refresh {

fw::Task<void> watch_pump(fw::Receiver<WatchBatch> batches, std::function<bool(WatchBatch)> apply) {
  for (;;) {
    std::optional<WatchBatch> first = co_await batches.recv();
    if (!first) co_return;
    WatchBatch pending = std::move(*first);
    // Batches arriving during this wait stay queued for the merge below.
    co_await fw::timer(BATCH_WINDOW);
    while (auto more = batches.try_recv()) pending.merge(std::move(*more));
    if (!apply(std::move(pending))) co_return;
  }
}

}  // namespace refresh
