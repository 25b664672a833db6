/*
 * Keeps the running discards in an app global, where a quit's continuation waits until the last
 * run is erased on the UI thread.
 */
#include "repo_view/staging/quit.h"

#include <algorithm>

#include "framework/executor.h"

namespace staging {

namespace {

RunningDiscards& discards(fw::App& app) {
  if (!app.has_global<RunningDiscards>()) app.set_global(RunningDiscards{});
  return app.global<RunningDiscards>();
}

}  // namespace

DiscardRunEnd::~DiscardRunEnd() {
  // On the UI thread, after whatever runs there now.
  fw::ForegroundExecutor::post_to_current([run = std::move(run_)] {
    if (auto* app = fw::App::current()) end_discard(*app, run);
  });
}

std::shared_ptr<DiscardRunEnd> begin_discard(fw::App& app, bool may_drop) {
  auto run = std::make_shared<DiscardRun>(may_drop);
  discards(app).running.push_back(run);
  return std::make_shared<DiscardRunEnd>(std::move(run));
}

void end_discard(fw::App& app, const std::shared_ptr<DiscardRun>& run) {
  RunningDiscards& d = discards(app);
  std::erase(d.running, run);
  // With two runs and one quit waiting, the first end returns here and the second runs the quit.
  if (!d.running.empty() || d.waiting.empty()) return;
  // Emptied before the calls, so a continuation that asks to hold again does not grow the list
  // being walked.
  auto waiting = std::move(d.waiting);
  d.waiting.clear();
  for (auto& then : waiting) then(app);
}

bool hold_for_discards(fw::App& app, std::function<void(fw::App&)> then) {
  RunningDiscards& d = discards(app);
  if (d.running.empty()) return false;
  // A dropped run stays registered until it ends; only one already changing files gets its on_hold
  // call.
  for (const auto& run : d.running)
    if (!run->drop_unless_started() && run->on_hold) run->on_hold(app);
  d.waiting.push_back(std::move(then));
  return true;
}

}  // namespace staging
