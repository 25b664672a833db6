#pragma once
// A tab's watch pump: on the UI thread, it waits for the watcher's batches,
// collects each burst for 180 ms from its first batch, merges what is queued
// then and hands the merged batch on. It ends when the watcher (the only
// sender) is gone, after handing on the burst it was collecting, or when the
// tab no longer takes batches.

#include <functional>

#include "framework/channel.h"
#include "framework/task.h"
#include "repo_view/refresh/watch.h"

namespace refresh {

// `apply` gets each merged batch; it returns false once the tab is gone.
fw::Task<void> watch_pump(fw::Receiver<WatchBatch> batches, std::function<bool(WatchBatch)> apply);

}  // namespace refresh
