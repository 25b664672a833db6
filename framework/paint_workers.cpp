#include "framework/paint_workers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace fw {

namespace {
thread_local bool is_worker = false;

// How long an idle thread spins before it sleeps: long enough for the runs
// of one frame, short enough not to hold a core between frames.
constexpr int SPIN_US = 150;
// How long a thread woken ahead of a run (wake_ahead) waits for it.
constexpr int AHEAD_SPIN_US = 3000;
}

// A run publishes its job and moves the generation on. Idle threads spin on
// the generation for a short while before they sleep, so the second run of a
// frame finds them awake; sleeping ones are woken one by one, each waking the
// next, so the caller pays for one wake-up only.
struct PaintWorkers::Impl {
  struct Job {
    const std::function<void(std::size_t)>* item;
    std::size_t n;
    std::atomic<std::size_t> next{0};
  };
  std::mutex run_mutex;  // one run at a time
  std::atomic<std::uint32_t> generation{0};  // 32 bits: waited on directly
  std::atomic<Job*> job{nullptr};
  // A function every thread runs once (run_on_each_thread): each call has a
  // serial of its own, so that a thread woken again meanwhile runs it once.
  std::atomic<const std::function<void()>*> each{nullptr};
  std::atomic<std::uint64_t> each_serial{0};
  std::atomic<std::size_t> each_done{0};
  std::atomic<int> busy{0};      // threads inside a job
  std::atomic<int> sleepers{0};  // threads asleep on the generation
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;

  static void take(Job& j) {
    for (std::size_t i; (i = j.next.fetch_add(1, std::memory_order_relaxed)) < j.n;) (*j.item)(i);
  }

  void wake_ahead() {
    if (sleepers.load() == 0) return;
    generation.fetch_add(1);
    generation.notify_one();
  }

  void wake_one() {
    if (sleepers.load() > 0) generation.notify_one();
  }

  void loop() {
    is_worker = true;
    std::uint32_t seen = 0;  // every thread starts before the first run
    std::uint64_t each_seen = 0;
    bool long_spin = false;
    while (true) {
      // Spin a little, then sleep.
      const auto spin_until =
          std::chrono::steady_clock::now() + std::chrono::microseconds(long_spin ? AHEAD_SPIN_US : SPIN_US);
      for (int spin = 1; generation.load() == seen && !stop.load(std::memory_order_relaxed); ++spin) {
        pause();
        if (spin % 64 == 0 && std::chrono::steady_clock::now() > spin_until) break;
      }
      if (generation.load() == seen && !stop.load()) {
        sleepers.fetch_add(1);
        while (generation.load() == seen && !stop.load()) generation.wait(seen);
        sleepers.fetch_sub(1);
      }
      if (stop.load()) return;
      seen = generation.load();
      wake_one();  // the next sleeper joins too
      busy.fetch_add(1);
      if (const std::function<void()>* fn = each.load()) {
        const std::uint64_t serial = each_serial.load();
        if (serial != each_seen) {
          each_seen = serial;
          (*fn)();
          each_done.fetch_add(1);
        }
      }
      long_spin = job.load() == nullptr;  // woken ahead of a run: wait for it longer
      if (Job* j = job.load()) take(*j);
      busy.fetch_sub(1);
    }
  }

  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
  }
};

namespace {
std::atomic<PaintWorkers*> the_workers{nullptr};
}

PaintWorkers& PaintWorkers::instance() {
  static PaintWorkers* workers = [] {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    auto* w = new PaintWorkers(std::min<std::size_t>(cores - 1, 7));
    the_workers.store(w);
    return w;
  }();
  return *workers;
}

PaintWorkers* PaintWorkers::started() { return the_workers.load(); }

PaintWorkers::PaintWorkers(std::size_t threads) : impl_(std::make_unique<Impl>()) {
  for (std::size_t i = 0; i < threads; ++i) impl_->threads.emplace_back([this] { impl_->loop(); });
}

PaintWorkers::~PaintWorkers() {
  impl_->stop.store(true);
  impl_->generation.fetch_add(1);
  impl_->generation.notify_all();
  for (std::thread& t : impl_->threads) t.join();
}

std::size_t PaintWorkers::thread_count() const { return impl_->threads.size(); }

bool PaintWorkers::on_worker() { return is_worker; }

void PaintWorkers::wake_ahead() { impl_->wake_ahead(); }

void PaintWorkers::run_on_each_thread(const std::function<void()>& fn) {
  Impl& s = *impl_;
  std::lock_guard run_lock(s.run_mutex);
  if (s.threads.empty()) return;
  s.each_done.store(0);
  s.each_serial.fetch_add(1);
  s.each.store(&fn);
  s.generation.fetch_add(1);
  s.generation.notify_all();  // every thread must come, not only the first few
  while (s.each_done.load() < s.threads.size()) std::this_thread::yield();
  s.each.store(nullptr);
  while (s.busy.load() != 0) Impl::pause();
}

void PaintWorkers::run(std::size_t n, const std::function<void(std::size_t)>& item,
                       const std::function<void()>& caller_first) {
  Impl& s = *impl_;
  std::lock_guard run_lock(s.run_mutex);
  if (s.threads.empty() || n < 2) {
    if (caller_first) caller_first();
    for (std::size_t i = 0; i < n; ++i) item(i);
    return;
  }
  Impl::Job job{&item, n};
  s.job.store(&job);
  s.generation.fetch_add(1);
  s.wake_one();
  if (caller_first) caller_first();
  Impl::take(job);
  // Every item is taken. Withdraw the job, then wait for the threads still in
  // it: one that comes later finds no job, or the next run's.
  s.job.store(nullptr);
  while (s.busy.load() != 0) Impl::pause();
}

}  // namespace fw
