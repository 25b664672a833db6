#pragma once
// A few threads kept for splitting one frame's paint work: `run` hands items
// out to them and to the calling thread and returns when every item is done.
// The threads sleep between runs; a run costs one wake-up of each.
//
//   fw::PaintWorkers::instance().run(rows.size(), [&](std::size_t i) { make_image(rows[i]); });
//
// Items must not call `run` themselves.

#include <cstddef>
#include <functional>
#include <memory>

namespace fw {

class PaintWorkers {
 public:
  // The process's workers, started on first use: one thread fewer than the
  // machine's processors, at most 7. They live as long as the process.
  static PaintWorkers& instance();
  // The process's workers when they have been started; null before.
  static PaintWorkers* started();

  explicit PaintWorkers(std::size_t threads);
  ~PaintWorkers();
  PaintWorkers(const PaintWorkers&) = delete;
  PaintWorkers& operator=(const PaintWorkers&) = delete;

  // The pool's own threads (the caller comes on top).
  std::size_t thread_count() const;
  // Runs item(i) for every i below n, on the pool's threads and on the
  // calling thread. `caller_first`, when given, runs on the calling thread
  // before it takes items: work that must stay on that thread, done while
  // the pool works on the items.
  void run(std::size_t n, const std::function<void(std::size_t)>& item, const std::function<void()>& caller_first = {});
  // Runs `fn` once on each of the pool's threads (never on the caller's) and
  // returns when every one has: work that belongs to each thread itself,
  // such as letting go of what it made for its own use.
  void run_on_each_thread(const std::function<void()>& fn);
  // Wakes sleeping threads ahead of a run expected soon (a few milliseconds),
  // so that it finds them awake; cheap when they are awake already.
  void wake_ahead();
  // True on one of the pool's threads.
  static bool on_worker();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fw
