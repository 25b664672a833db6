// The pump on the UI thread: one call per burst, the window counted from the
// burst's first batch.

#include "repo_view/watch_pump.h"

#include <gtest/gtest.h>

#include <thread>

#include "framework/app.h"

namespace refresh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs the pump until it ends, within a deadline.
bool run_to_end(fw::App& app, fw::Task<void> pump) {
  bool done = false;
  auto t = [](fw::Task<void> p, bool& d) -> fw::Task<void> {
    co_await std::move(p);
    d = true;
  }(std::move(pump), done);
  return app.run_until([&] { return done; }, 10s);
}

WatchBatch batch_of(const char* path) {
  WatchBatch b;
  b.work_tree_paths = {path};
  b.status_dirty = true;
  return b;
}

TEST(WatchPump, OneCallPerBurstAndAFourthBatchOpensTheNext) {
  fw::App app;
  auto [tx, rx] = fw::channel<WatchBatch>();
  std::vector<std::pair<WatchBatch, Clock::time_point>> applied;
  auto pump = watch_pump(std::move(rx), [&](WatchBatch b) {
    applied.emplace_back(std::move(b), Clock::now());
    return true;
  });
  Clock::time_point start = Clock::now();
  std::thread sender([tx = std::move(tx)]() mutable {
    for (const char* p : {"/r/a", "/r/b", "/r/c"}) {
      tx.send(batch_of(p));
      std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(400ms);  // well after the first window closed
    tx.send(batch_of("/r/d"));
  });  // the sender goes with the thread: the pump hands on the last burst and ends
  bool ended = run_to_end(app, std::move(pump));
  sender.join();
  ASSERT_TRUE(ended);
  ASSERT_EQ(applied.size(), 2u);
  EXPECT_EQ(applied[0].first.work_tree_paths, (std::vector<fs::path>{"/r/a", "/r/b", "/r/c"}));
  EXPECT_GE(applied[0].second - start, BATCH_WINDOW);
  EXPECT_EQ(applied[1].first.work_tree_paths, std::vector<fs::path>{"/r/d"});
}

TEST(WatchPump, EndsWhenTheTabIsGone) {
  fw::App app;
  auto [tx, rx] = fw::channel<WatchBatch>();
  int calls = 0;
  auto pump = watch_pump(std::move(rx), [&](WatchBatch) {
    ++calls;
    return false;
  });
  tx.send(batch_of("/r/a"));
  ASSERT_TRUE(run_to_end(app, std::move(pump)));  // ends though the sender is still there
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(tx.send(batch_of("/r/b")));
}

}  // namespace
}  // namespace refresh
