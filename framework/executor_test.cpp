// Background jobs that can be stopped: dropping their task and the executor
// going ask them to stop, so that a long job does not hold up the app's end.
#include "framework/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stop_token>
#include <thread>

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

}  // namespace
}  // namespace fw
