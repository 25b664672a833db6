/*
 * Checks the life of tasks from start to result, cancellation or detachment, then timers, channels
 * and the async mutex that are awaited from them. Tests create an App and drive its loop by hand
 * with block_on or run_until, since a coroutine makes no progress until the loop turns. Many of
 * them record events in a log and compare it as a whole, so both the order and the absence of an
 * event are tested. The 10 s limits only bound a failing run.
 */
#include "framework/task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "framework/async_mutex.h"
#include "framework/channel.h"
#include "framework/timer.h"

namespace fw {
namespace {

using namespace std::chrono_literals;

Task<int> add_later(App& app, int a, int b) {
  // The job gets its own copy of a, as it runs on a worker thread. For a = 4 and b = 2 the result
  // is 4 * 10 + 2 = 42.
  int x = co_await app.background_spawn([a] { return a * 10; });
  co_return x + b;
}

TEST(Task, AwaitsBackgroundJobsAndOtherTasks) {
  App app;
  auto outer = [](App& app) -> Task<std::string> {
    int v = co_await add_later(app, 4, 2);
    Task<int> t = add_later(app, 1, 1);
    int w = co_await t;
    co_return std::to_string(v) + "," + std::to_string(w);
  };
  EXPECT_EQ(app.block_on(outer(app)), "42,11");
}

TEST(Task, StartsOnALaterTurnOfTheLoop) {
  App app;
  bool started = false;
  // The lambda captures nothing and takes its state as a parameter, because the temporary lambda
  // is gone before the coroutine first runs. Parameters are kept in the coroutine's frame;
  // captures would not be.
  auto t = [](bool& s) -> Task<void> {
    s = true;
    co_return;
  }(started);
  EXPECT_FALSE(started);
  app.block_on(std::move(t));
  EXPECT_TRUE(started);
}

// A local of this type logs the moment its coroutine's frame is destroyed or its body ends. The
// log must outlive the frame.
struct Probe {
  std::vector<std::string>* log;
  ~Probe() { log->push_back("frame destroyed"); }
};

TEST(Task, DroppingASuspendedTaskCancelsIt) {
  App app;
  std::vector<std::string> log;
  auto [gate, open] = make_pending<int>();
  // The gate is moved into the frame, so the frame is its sole owner and destroying it drops the
  // gate as well.
  auto t = [](std::vector<std::string>& log, Task<int> gate) -> Task<void> {
    Probe p{&log};
    log.push_back("waiting");
    co_await gate;
    log.push_back("resumed");
  }(log, std::move(gate));
  ASSERT_TRUE(app.run_until([&] { return !log.empty(); }, 10s));
  EXPECT_EQ(log, std::vector<std::string>{"waiting"});
  EXPECT_TRUE(open.is_live());
  // The task is suspended, not running, so its frame is destroyed within this assignment and the
  // log can be checked without another turn of the loop.
  t = {};  // drop
  EXPECT_EQ(log, (std::vector<std::string>{"waiting", "frame destroyed"}));
  // The task it awaited was dropped with the frame.
  EXPECT_FALSE(open.is_live());
  EXPECT_FALSE(open.complete(1));
}

TEST(Task, DroppingATaskBeforeItStartsNeverRunsIt) {
  App app;
  bool ran = false;
  {
    // The start is already posted when t goes out of scope, but it holds just a weak reference to
    // the state and finds nothing to resume. The second task turns the loop, so a wrongly kept
    // start would have had its chance to show.
    auto t = [](bool& r) -> Task<void> {
      r = true;
      co_return;
    }(ran);
  }
  bool later = false;
  app.block_on([](bool& l) -> Task<void> {
    l = true;
    co_return;
  }(later));
  EXPECT_TRUE(later);
  EXPECT_FALSE(ran);
}

TEST(Task, CancelledWhileRunningStopsAtTheNextAwait) {
  App app;
  std::vector<std::string> log;
  Task<void> t;
  t = [](std::vector<std::string>& log, Task<void>& self) -> Task<void> {
    Probe p{&log};
    log.push_back("running");
    // The task is running here, so cancelling only marks it and the code goes on. Its frame is
    // destroyed once it suspends at the timer and control returns to resume_now.
    self = {};  // the owner drops the task while it runs
    log.push_back("still running");
    co_await timer(1ms);
    log.push_back("after await");
  }(log, t);
  ASSERT_TRUE(app.run_until([&] { return log.size() >= 3; }, 10s));
  // Waits past the 1 ms timer, so that a wrong resumption would show up in the log.
  app.block_on(timer(5ms));
  EXPECT_EQ(log, (std::vector<std::string>{"running", "still running", "frame destroyed"}));
}

TEST(Task, DetachKeepsItRunning) {
  App app;
  int done = 0;
  {
    auto t = [](App& app, int& done) -> Task<void> {
      co_await app.background_spawn([] { return 1; });
      co_await timer(1ms);
      done = 1;
    }(app, done);
    // The state now holds a reference to itself, which keeps the coroutine alive after t leaves
    // the block.
    t.detach();
  }
  ASSERT_TRUE(app.run_until([&] { return done == 1; }, 10s));
}

TEST(Task, DetachedTaskStillWaitingWhenTheAppGoesIsDestroyed) {
  std::vector<std::string> log;
  // The log and the sender are declared outside the app's block. The log is written while the app
  // is being destroyed, and a live sender keeps recv() waiting instead of ending because the
  // channel closed.
  auto [tx, rx] = channel<int>();
  {
    App app;
    [](std::vector<std::string>& log, Receiver<int> rx) -> Task<void> {
      Probe p{&log};
      co_await rx.recv();
      log.push_back("received");
    }(log, std::move(rx)).detach();
    // Gives the coroutine a turn to start and reach recv(); before that there would be no Probe to
    // log anything.
    app.block_on(timer(1ms));
  }
  EXPECT_EQ(log, std::vector<std::string>{"frame destroyed"});
}

TEST(Task, DroppedBackgroundTaskSkipsItsJobWhenNotStarted) {
  App app;
  std::atomic<int> ran{0};
  // Keep every worker busy so that the next job is queued, not started.
  std::atomic<bool> release{false};
  std::vector<Task<int>> busy;
  for (std::size_t i = 0; i < app.background().thread_count(); ++i) {
    busy.push_back(app.background_spawn([&] {
      while (!release) std::this_thread::sleep_for(100us);
      return 0;
    }));
  }
  {
    // Dropped at the end of this block while all workers are still held, so the queued job finds
    // its task gone and returns without calling the lambda.
    auto t = app.background_spawn([&] { return ++ran; });
  }
  release = true;
  for (auto& b : busy) app.block_on(std::move(b));
  // One more job goes through the workers before the count is read, giving the dropped one time to
  // be reached.
  app.block_on(app.background_spawn([] { return 0; }));
  EXPECT_EQ(ran.load(), 0);
}

TEST(Timer, NeverEarly) {
  App app;
  for (auto d : {0ms, 1ms, 3ms, 10ms, 25ms}) {
    auto start = Clock::now();
    app.block_on(timer(d));
    EXPECT_GE(Clock::now() - start, d) << d.count();
  }
  // Several timers complete in deadline order.
  std::vector<int> order;
  auto wait = [](std::vector<int>& order, int ms) -> Task<void> {
    co_await timer(std::chrono::milliseconds(ms));
    order.push_back(ms);
  };
  // Started in the order 12, 2, 6, so the expected 2, 6, 12 cannot come from the order of
  // starting.
  auto a = wait(order, 12);
  auto b = wait(order, 2);
  auto c = wait(order, 6);
  ASSERT_TRUE(app.run_until([&] { return order.size() == 3; }, 10s));
  EXPECT_EQ(order, (std::vector<int>{2, 6, 12}));
}

TEST(Timer, DroppedTimerDoesNotFire) {
  App app;
  bool fired = false;
  {
    auto t = [](bool& f) -> Task<void> {
      co_await timer(2ms);
      f = true;
    }(fired);
    app.block_on(timer(1ms));
  }
  // Leaving the block dropped t and the timer its frame awaited. This wait goes past the 2 ms
  // deadline, so a timer still live would set the flag.
  app.block_on(timer(10ms));
  EXPECT_FALSE(fired);
}

TEST(Channel, ManyProducersOneForegroundReceiver) {
  App app;
  auto [tx, rx] = channel<int>();
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([tx, p]() mutable {
      // The value carries its producer and index: 3017 is number 17 from producer 3. With i below
      // 250 the two parts never mix.
      for (int i = 0; i < 250; ++i) tx.send(p * 1000 + i);
    });
  }
  tx = Sender<int>(tx);  // copy-assign keeps it connected
  auto consume = [](Receiver<int> rx) -> Task<std::vector<int>> {
    std::vector<int> got;
    while (auto v = co_await rx.recv()) got.push_back(*v);
    co_return got;
  }(std::move(rx));
  // The loop does not turn during the joins, so the consumer has not started and all 1000 values
  // are queued first. The block below then drops the last sender, which ends the consumer's loop;
  // with a sender left, block_on would keep waiting.
  for (auto& t : producers) t.join();
  { auto last = std::move(tx); }
  std::vector<int> got = app.block_on(std::move(consume));
  ASSERT_EQ(got.size(), 1000u);
  // Each producer's values arrive in its own order.
  std::vector<int> next(4, 0);
  for (int v : got) {
    int p = v / 1000;
    // Counting up per producer catches lost and repeated values as well as wrong order.
    EXPECT_EQ(v % 1000, next[p]++);
  }
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
  App app;
  auto [tx, rx] = channel<std::string>();
  EXPECT_TRUE(tx.send("a"));
  EXPECT_EQ(rx.try_recv(), "a");
  EXPECT_EQ(rx.try_recv(), std::nullopt);
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send("b"));
  EXPECT_TRUE(tx.is_closed());
}

TEST(Channel, CancelledReceiverLeavesTheChannelUsable) {
  App app;
  auto [tx, rx] = channel<int>();
  {
    // The receiver is passed by reference, so dropping the task ends the wait but not the
    // receiver. The 7 sent afterwards must reach the second task and not be lost to the first.
    auto t = [](Receiver<int>& rx) -> Task<std::optional<int>> { co_return co_await rx.recv(); }(rx);
    app.block_on(timer(1ms));
  }
  tx.send(7);
  auto t2 = [](Receiver<int>& rx) -> Task<std::optional<int>> { co_return co_await rx.recv(); }(rx);
  EXPECT_EQ(app.block_on(std::move(t2)), 7);
}

TEST(AsyncMutex, SerialisesTasksInArrivalOrder) {
  App app;
  AsyncMutex m;
  std::vector<std::string> log;
  auto worker = [](AsyncMutex& m, std::vector<std::string>& log, std::string name) -> Task<void> {
    auto guard = co_await m.lock();
    log.push_back(name + " in");
    // Suspending with the guard held gives the other workers a chance to run, so a lock that
    // failed to hold them back would mix the entries.
    co_await timer(2ms);
    log.push_back(name + " out");
  };
  auto a = worker(m, log, "a");
  auto b = worker(m, log, "b");
  auto c = worker(m, log, "c");
  ASSERT_TRUE(app.run_until([&] { return log.size() == 6; }, 10s));
  EXPECT_EQ(log, (std::vector<std::string>{"a in", "a out", "b in", "b out", "c in", "c out"}));
  EXPECT_FALSE(m.is_locked());
}

TEST(AsyncMutex, CancelledWaiterDoesNotKeepTheLock) {
  App app;
  AsyncMutex m;
  std::vector<std::string> log;
  auto worker = [](AsyncMutex& m, std::vector<std::string>& log, std::string name) -> Task<void> {
    auto guard = co_await m.lock();
    log.push_back(name);
    co_await timer(2ms);
  };
  auto a = worker(m, log, "a");
  auto b = worker(m, log, "b");
  auto c = worker(m, log, "c");
  ASSERT_TRUE(app.run_until([&] { return log.size() == 1; }, 10s));
  b = {};  // waiting for the lock
  ASSERT_TRUE(app.run_until([&] { return log.size() == 2; }, 10s));
  EXPECT_EQ(log, (std::vector<std::string>{"a", "c"}));
  ASSERT_TRUE(app.run_until([&] { return !m.is_locked(); }, 10s));
  // Granted to a waiter that is cancelled before it resumes: passed on.
  AsyncMutex::Guard held = app.block_on([](AsyncMutex& m) -> Task<AsyncMutex::Guard> { co_return co_await m.lock(); }(m));
  EXPECT_TRUE(m.is_locked());
  auto d = worker(m, log, "d");
  auto e = worker(m, log, "e");
  app.block_on(timer(1ms));  // both are waiting now
  held.unlock();             // grants d and queues its resumption
  d = {};                    // cancelled before it resumed
  ASSERT_TRUE(app.run_until([&] { return log.size() == 3; }, 10s));
  EXPECT_EQ(log.back(), "e");
}

}  // namespace
}  // namespace fw

namespace fw {
namespace {

struct Doc {
  int loads = 0;
  // The entity owns its task, so destroying the Doc cancels the load.
  Task<void> loading;
};

TEST(Task, SpawnKeepsLambdaCapturesAlive) {
  App app;
  auto doc = app.insert_entity(Doc{});
  doc.update(app, [](Doc& d, Context<Doc>& cx) {
    std::string big(100, 'x');  // captured by value in a temporary lambda
    d.loading = cx.spawn([big](WeakEntity<Doc> self, App& app) -> Task<void> {
      std::size_t n = co_await app.background_spawn([] { return 2; });
      co_await timer(std::chrono::milliseconds(1));
      // Reads big after two awaits, long after the temporary lambda has gone: 100 characters plus
      // the job's 2 make 102.
      self.update(app, [&](Doc& d, Context<Doc>&) { d.loads = static_cast<int>(big.size() + n); });
    });
  });
  ASSERT_TRUE(app.run_until([&] { return doc.read(app).loads != 0; }, 10s));
  EXPECT_EQ(doc.read(app).loads, 102);
  int r = app.block_on(app.spawn([k = 5](App&) -> Task<int> { co_return k; }));
  EXPECT_EQ(r, 5);
}

TEST(Task, ReleasingTheOwnerCancelsItsTask) {
  App app;
  std::vector<std::string> log;
  auto doc = app.insert_entity(Doc{});
  doc.update(app, [&](Doc& d, Context<Doc>& cx) {
    d.loading = cx.spawn([&log](WeakEntity<Doc>, App&) -> Task<void> {
      Probe p{&log};
      co_await timer(std::chrono::seconds(5));
      log.push_back("timer done");
    });
  });
  // Lets the task start and reach its 5 s timer, so that there is a frame to destroy.
  app.block_on(timer(std::chrono::milliseconds(1)));
  doc = {};
  // The check comes after pending effects are flushed, by which time the released Doc and its task
  // must be gone.
  app.flush_effects();
  EXPECT_EQ(log, std::vector<std::string>{"frame destroyed"});
}

}  // namespace
}  // namespace fw

namespace fw {
namespace {
TEST(Task, DetachedBackgroundJobStillRuns) {
  App app;
  std::atomic<int> ran{0};
  // Detaching keeps the task's state alive, so the job does not take itself for dropped and runs
  // even with no handle left.
  app.background_spawn([&] { return ++ran; }).detach();
  auto [gate, open] = make_pending<int>();
  gate.detach();  // a detached pending task is kept until it completes
  EXPECT_TRUE(open.is_live());
  EXPECT_TRUE(open.complete(1));
  ASSERT_TRUE(app.run_until([&] { return ran.load() == 1; }, 10s));
}
}  // namespace
}  // namespace fw
