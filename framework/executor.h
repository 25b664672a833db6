#pragma once
// The two executors: the foreground executor runs jobs on the UI thread (the
// Qt event loop); the background executor is a pool of worker threads.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <vector>

namespace fw {

template <class T>
class Task;

using Job = std::move_only_function<void()>;

namespace detail {
// What a background job gives: f() or, for a job that can be stopped, f(stop).
template <class F, bool Stoppable = std::is_invocable_v<std::decay_t<F>&, std::stop_token>>
struct JobResult {
  using type = std::invoke_result_t<std::decay_t<F>>;
};
template <class F>
struct JobResult<F, true> {
  using type = std::invoke_result_t<std::decay_t<F>&, std::stop_token>;
};
}  // namespace detail

class ForegroundExecutor {
 public:
  // Binds to the thread that creates it, which must run the Qt event loop.
  ForegroundExecutor();
  ~ForegroundExecutor();
  ForegroundExecutor(const ForegroundExecutor&) = delete;
  ForegroundExecutor& operator=(const ForegroundExecutor&) = delete;

  // Queues a job for the UI thread; safe from any thread. Jobs run in the
  // order they were posted. Jobs still queued when the executor goes are
  // dropped.
  void post(Job job);
  // True on the UI thread.
  bool on_thread() const;
  // Jobs run so far (UI thread); an idle application runs none.
  std::uint64_t jobs_run() const;

  // The executor of the process, or null (there is one while the App lives).
  static ForegroundExecutor* current();
  // Posts to the process's executor; false when there is none. Safe from any
  // thread, also while the executor is going away.
  static bool post_to_current(Job job);
  // True on the thread of the process's executor (false when there is none).
  static bool is_ui_thread();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Hands the memory the allocator holds free, in every thread's arena, back to
// the system. The allocator keeps what a thread frees for that thread's later
// use; a pool's threads each keep the peak of the jobs they ran, for ever.
void release_free_memory();

// What the pool does once a burst of jobs is over.
struct IdleRelease {
  // How long no job must have run, after the last one ended.
  std::chrono::milliseconds delay{1000};
  // Runs on a worker: by default gives the memory the allocator holds free
  // back to the system (empty: nothing).
  std::function<void()> release = release_free_memory;
};

class BackgroundExecutor {
 public:
  // `threads` == 0: one per processor.
  explicit BackgroundExecutor(std::size_t threads = 0, IdleRelease idle = {});
  // Asks every job that can be stopped to stop, finishes the queued jobs
  // (skipping those that can be stopped), then joins.
  ~BackgroundExecutor();
  BackgroundExecutor(const BackgroundExecutor&) = delete;
  BackgroundExecutor& operator=(const BackgroundExecutor&) = delete;

  void submit(Job job);
  std::size_t thread_count() const { return workers_.size(); }

  // Runs f() on the pool; the returned task completes on the UI thread with
  // f's result. Dropping the task before the job starts skips the job; a job
  // that has started runs to its end and its result is dropped.
  //
  // A job that can be stopped takes a std::stop_token: f(stop). A stop is
  // requested when its task is dropped and when the executor goes, so that a
  // long job (a network command, a transfer) can end early; such a job is
  // skipped when the stop came before it started.
  template <class F>
  auto spawn(F&& f) -> Task<typename detail::JobResult<F>::type>;

 private:
  void worker();
  IdleRelease idle_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::size_t running_ = 0;
  // A job ended since the last release, and when the last one ended.
  bool release_owed_ = false;
  std::chrono::steady_clock::time_point last_end_{};
  std::stop_source shutdown_;  // requested when the executor goes
  std::vector<std::thread> workers_;
};

}  // namespace fw
