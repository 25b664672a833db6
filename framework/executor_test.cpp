// Background jobs that can be stopped: dropping their task and the executor
// going ask them to stop, so that a long job does not hold up the app's end.
#include "framework/executor.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <chrono>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "framework/task.h"

namespace fw {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool wait_for(const std::atomic<bool>& flag, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!flag && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  return flag;
}

// What a long job saw: that it started, and whether it was asked to stop
// before its own limit (-1: not ended yet).
struct Seen {
  std::atomic<bool> started{false};
  std::atomic<int> stopped{-1};
};

// A job of up to `limit` that ends early when asked to stop.
auto long_job(Seen& seen, std::chrono::seconds limit) {
  return [&seen, limit](std::stop_token stop) {
    seen.started = true;
    const auto deadline = Clock::now() + limit;
    while (!stop.stop_requested() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    seen.stopped = stop.stop_requested() ? 1 : 0;
    return 7;
  };
}

TEST(BackgroundExecutor, DroppingTheTaskOfAJobThatCanStopStopsIt) {
  App app;
  Seen seen;
  {
    Task<int> task = app.background_spawn(long_job(seen, 60s));
    ASSERT_TRUE(wait_for(seen.started, 10s));
  }
  EXPECT_TRUE(app.run_until([&] { return seen.stopped.load() != -1; }, 10s));
  EXPECT_EQ(seen.stopped.load(), 1);

  // Kept, the same job runs to its end and gives its result.
  Seen kept;
  Task<int> task = app.background_spawn(long_job(kept, 0s));
  EXPECT_EQ(app.block_on(std::move(task)), 7);
  EXPECT_EQ(kept.stopped.load(), 0);
}

TEST(BackgroundExecutor, GoingAwayStopsItsJobsAndFinishesTheOthers) {
  auto executor = std::make_unique<BackgroundExecutor>(1);
  Seen running;
  std::atomic<bool> queued_ran{false}, plain_ran{false};
  Task<int> a = executor->spawn(long_job(running, 60s));
  ASSERT_TRUE(wait_for(running.started, 10s));
  // Behind the running job on the one worker: one that can stop, one that can't.
  Task<void> b = executor->spawn([&](std::stop_token) { queued_ran = true; });
  Task<void> c = executor->spawn([&] { plain_ran = true; });

  std::atomic<bool> gone{false};
  std::thread ending([&] {
    executor.reset();
    gone = true;
  });
  const bool prompt = wait_for(gone, 20s);
  ending.join();
  EXPECT_TRUE(prompt) << "the executor waited for a job that was asked to stop";
  EXPECT_EQ(running.stopped.load(), 1);
  EXPECT_FALSE(queued_ran) << "a job that can stop started after the executor was told to go";
  EXPECT_TRUE(plain_ran) << "a queued job was dropped";
}

// The pool hands freed memory back once a burst is over: never while jobs
// are queued or running, once after the last one, and not again until more
// jobs have run.
TEST(BackgroundExecutor, ReleasesMemoryOnceAfterEachBurst) {
  std::atomic<int> releases{0};
  BackgroundExecutor executor(4, IdleRelease{20ms, [&] { ++releases; }});
  std::atomic<int> seen_during_burst{0}, ran{0};
  std::vector<Task<void>> burst;
  for (int i = 0; i < 40; ++i)
    burst.push_back(executor.spawn([&] {
      seen_during_burst += releases.load();
      std::this_thread::sleep_for(2ms);
      ++ran;
    }));
  std::atomic<bool> one{false};
  std::thread watch([&] {
    const auto deadline = Clock::now() + 10s;
    while (releases.load() < 1 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    one = releases.load() >= 1;
  });
  watch.join();
  ASSERT_TRUE(one) << "no release after the burst";
  EXPECT_EQ(ran.load(), 40);
  EXPECT_EQ(seen_during_burst.load(), 0) << "released while jobs were queued";
  std::this_thread::sleep_for(200ms);  // ten delays, idle
  EXPECT_EQ(releases.load(), 1);

  Task<void> later = executor.spawn([] {});
  const auto deadline = Clock::now() + 10s;
  while (releases.load() < 2 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(releases.load(), 2);
}

// The resident size in MB, from /proc.
double resident_mb() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  if (!(in >> pages >> resident)) return 0;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// What a thread frees stays with the allocator: 64 MB of small blocks freed
// but for one in 64 (so the heap can't just shrink at its end) keeps the
// pages resident until they are released.
TEST(ReleaseFreeMemory, GivesTheFreedPagesOfAThreadBack) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator keeps freed memory aside itself";
#endif
  double back_after_free = 0, back_after_release = 0;
  std::thread job([&] {
    std::vector<char*> blocks;
    for (int i = 0; i < 16384; ++i) {
      char* b = static_cast<char*>(std::malloc(4000));
      std::memset(b, i, 4000);
      blocks.push_back(b);
    }
    const double full = resident_mb();
    for (std::size_t i = 0; i < blocks.size(); ++i)
      if (i % 64 != 0) std::free(blocks[i]);
    back_after_free = full - resident_mb();
    release_free_memory();
    back_after_release = full - resident_mb();
    for (std::size_t i = 0; i < blocks.size(); i += 64) std::free(blocks[i]);
  });
  job.join();
  // The premise: freeing alone gives little back.
  EXPECT_LT(back_after_free, 16.0);
  EXPECT_GT(back_after_release, 40.0) << "only " << back_after_release << " MB of the 63 MB freed went back";
}

}  // namespace
}  // namespace fw
