#pragma once
// A quit while a discard of files runs. Once the discard has begun to change
// the work tree it is never cut short and never left to run on unseen: the
// quit (or the window's close) waits, with the window and its busy text
// still shown, and goes on when the discard has ended and its backup is
// kept. A discard that has not begun to change anything yet is dropped
// whole, and the quit waits only for it to stop, which it does before its
// first change.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/app.h"

namespace staging {

// One discard job, shared by the job on the pool and the UI thread.
class DiscardRun {
 public:
  // `may_drop`: the job asks `begin_changes` before its first change;
  // otherwise it counts as changing files from its start.
  explicit DiscardRun(bool may_drop) : started_(!may_drop) {}

  // On the pool, right before the first change: false when a quit dropped
  // the discard, which then changes nothing.
  bool begin_changes() {
    std::lock_guard l(m_);
    if (dropped_) return false;
    started_ = true;
    return true;
  }
  // On the UI thread: drops the discard unless it has begun to change files.
  // Returns whether it was dropped (or had been).
  bool drop_unless_started() {
    std::lock_guard l(m_);
    if (!started_) dropped_ = true;
    return dropped_;
  }

  // UI thread: told when a quit waits for this discard (the tab says so).
  std::function<void(fw::App&)> on_hold;

 private:
  std::mutex m_;
  bool started_ = false;
  bool dropped_ = false;
};

// The discards that run in this program, and what waits for them to end
// (a global of the app; UI thread only).
struct RunningDiscards {
  std::vector<std::shared_ptr<DiscardRun>> running;
  std::vector<std::function<void(fw::App&)>> waiting;
};

// Ends a run's registration when the last copy of it goes: the job on the
// pool holds one and the tab's task the other, so a run ends when its job
// has ended and its outcome is applied, or, in a tab closed meanwhile, when
// the job alone has ended. May go on any thread.
class DiscardRunEnd {
 public:
  explicit DiscardRunEnd(std::shared_ptr<DiscardRun> run) : run_(std::move(run)) {}
  ~DiscardRunEnd();
  DiscardRunEnd(const DiscardRunEnd&) = delete;
  DiscardRunEnd& operator=(const DiscardRunEnd&) = delete;
  const std::shared_ptr<DiscardRun>& run() const { return run_; }

 private:
  std::shared_ptr<DiscardRun> run_;
};

// A job that changes the work tree starts: its run, registered until the
// last copy of the result goes.
std::shared_ptr<DiscardRunEnd> begin_discard(fw::App& app, bool may_drop);
// A run has ended: when it was the last, what waited for it runs now (UI thread).
void end_discard(fw::App& app, const std::shared_ptr<DiscardRun>& run);

// Asks to quit or to close a window (`then` does it). With no discard
// running, false: go on at once. Otherwise the discards that have not begun
// to change files are dropped, `then` waits until every discard has ended,
// and the answer is true: the caller does nothing now.
bool hold_for_discards(fw::App& app, std::function<void(fw::App&)> then);

}  // namespace staging
