/*
 * Checks the base helpers through their public calls: error chains, UTF-8 decoding and trimming, a
 * set-once cell, the channel and the parallel runners. The text cases are mostly tables whose rows
 * pair an input with its expected result, so a new case is a new row. Threaded cases gather
 * results while the work runs and compare the totals after a join, a finish or the return of the
 * call. Where threads must overlap, the waits have a ten-second limit, so work run serially fails
 * the test instead of hanging it.
 */
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/channel.h"
#include "base/error.h"
#include "base/once_cell.h"
#include "base/parallel.h"
#include "base/utf8.h"

namespace {

TEST(Error, ChainJoinsWithColons) {
  Error root = Error::from_errno(ENOENT);
  // Each context() call wraps the error so far, so the message added last is printed first.
  Error e = root.context("reading /x").context("can't load");
  EXPECT_EQ(e.to_string(), "can't load: reading /x: No such file or directory");
  EXPECT_EQ(e.sys_errno(), ENOENT);
  EXPECT_EQ(e.git_error(), nullptr);
}

TEST(Error, GitPayloadSurvivesContext) {
  // The newline at the end is trimmed from the message only; the payload compared below still has
  // it.
  Error g = Error::from_git({{"log", "-1"}, "fatal: bad revision\n"});
  EXPECT_EQ(g.to_string(), "git log -1 failed: fatal: bad revision");
  Error wrapped = g.context("loading history");
  ASSERT_NE(wrapped.git_error(), nullptr);
  EXPECT_EQ(wrapped.git_error()->stderr_text, "fatal: bad revision\n");
  // Told in other words: one message, no cause, the payload and errno kept.
  Error told = wrapped.in_words("no such commit");
  EXPECT_EQ(told.to_string(), "no such commit");
  ASSERT_NE(told.git_error(), nullptr);
  EXPECT_EQ(told.git_error()->args, (std::vector<std::string>{"log", "-1"}));
  // EACCES sits one level down, in the cause under "writing", so in_words() has to search the
  // chain to keep it.
  EXPECT_EQ(Error::from_errno(EACCES, "writing").in_words("denied").sys_errno(), EACCES);
}

Result<int> half(int v) {
  if (v % 2) return fail("odd");
  return v / 2;
}
// Both ways out on failure: 3 fails in the first half() and its error passes through unchanged,
// while 6 gives 3 and fails in the second, which puts "second half" in front.
Result<int> quarter(int v) {
  int h = VT_TRY(half(v));
  return VT_TRY_CTX(half(h), "second half");
}

TEST(Error, TryPropagates) {
  EXPECT_EQ(*quarter(8), 2);
  EXPECT_EQ(quarter(3).error().to_string(), "odd");
  EXPECT_EQ(quarter(6).error().to_string(), "second half: odd");
}

struct LossyCase {
  std::string in;
  std::string out;
};

// One replacement stands for the longest run of bytes that could begin a valid sequence, and a
// byte that fits nowhere gets its own. So E2 82 gives one, but E0 80 AF gives three, because 80
// may not follow E0.
TEST(Utf8, LossyReplacesEachMaximalSubpart) {
  const std::string R = "\xEF\xBF\xBD";
  const std::vector<LossyCase> cases = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\x80", R},
      {"a\xFF" "b", "a" + R + "b"},
      {"\xE2\x82", R},                       // truncated 3-byte sequence: one replacement
      {"\xE2\x82" "A", R + "A"},
      {"\xF0\x9F\x98", R},                   // truncated 4-byte sequence
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC0\xAF", R + R},                   // overlong: C0 never starts a sequence
      {"\xE0\x80\xAF", R + R + R},           // overlong 3-byte: E0 then 80 is out of range
      {"\xED\xA0\x80", R + R + R},           // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},   // above U+10FFFF
      {"\xF5", R},
      {"\xE2\x28\xA1", R + "(" + R},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::lossy(c.in), c.out) << "input bytes: " << c.in.size();
    // Ties the two functions together: input is valid exactly when lossy() leaves it unchanged.
    EXPECT_EQ(utf8::valid(c.in), c.in == c.out);
  }
}

TEST(Utf8, Latin1) {
  EXPECT_EQ(utf8::from_latin1("caf\xE9"), "caf\xC3\xA9");
  // The explicit lengths keep the leading NUL, which would otherwise end the literal. FF becomes
  // two bytes, so three bytes in give four out.
  EXPECT_EQ(utf8::from_latin1(std::string("\x00\x7F\xFF", 3)), std::string("\x00\x7F\xC3\xBF", 4));
}

TEST(Utf8, WhiteSpaceIsTheUnicodeSet) {
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', char32_t{0x85}, char32_t{0xA0}, char32_t{0x1680},
                     char32_t{0x2000}, char32_t{0x200A}, char32_t{0x2028}, char32_t{0x2029}, char32_t{0x202F},
                     char32_t{0x205F}, char32_t{0x3000}})
    EXPECT_TRUE(utf8::is_white_space(c)) << static_cast<std::uint32_t>(c);
  // 08 and 0E lie just outside the range 09 to 0D; 200B, 180E, FEFF and 2060 are invisible but
  // lack the White_Space property.
  for (char32_t c : {U'a', U'\0', char32_t{0x08}, char32_t{0x0E}, char32_t{0x1F}, char32_t{0x200B}, char32_t{0x180E},
                     char32_t{0xFEFF}, char32_t{0x2060}})
    EXPECT_FALSE(utf8::is_white_space(c)) << static_cast<std::uint32_t>(c);
}

TEST(Utf8, TrimAndSplitAtWhiteSpace) {
  struct Case {
    std::string in, start, both;
    std::vector<std::string> words;
  };
  // These spaces take two and three bytes, so trimming must step by whole characters. The last row
  // cuts nbsp after its first byte, and that byte then counts as text.
  const std::string nbsp = "\xC2\xA0", ideo = "\xE3\x80\x80";
  const std::vector<Case> cases = {
      {"", "", "", {}},
      {" \t\n ", "", "", {}},
      {" \t\n x y \r\n", "x y \r\n", "x y", {"x", "y"}},
      {nbsp + "x" + ideo, "x" + ideo, "x", {"x"}},
      {"a" + nbsp + nbsp + "b" + ideo + "c", "a" + nbsp + nbsp + "b" + ideo + "c",
       "a" + nbsp + nbsp + "b" + ideo + "c", {"a", "b", "c"}},
      {"\xC3\xA9", "\xC3\xA9", "\xC3\xA9", {"\xC3\xA9"}},
      // Invalid bytes are kept and count as part of a word.
      {"\xff ", "\xff ", "\xff", {"\xff"}},
      {" \x80 x\xA0", "\x80 x\xA0", "\x80 x\xA0", {"\x80", "x\xA0"}},
      {"a " + nbsp.substr(0, 1), "a " + nbsp.substr(0, 1), "a " + nbsp.substr(0, 1), {"a", nbsp.substr(0, 1)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::trim_start(c.in), c.start) << c.in;
    EXPECT_EQ(utf8::trim(c.in), c.both) << c.in;
    std::vector<std::string> words;
    for (auto w : utf8::split_white_space(c.in)) words.emplace_back(w);
    EXPECT_EQ(words, c.words) << c.in;
  }
}

TEST(OnceCell, FirstSetWinsAcrossThreads) {
  OnceCell<int> cell;
  EXPECT_EQ(cell.get(), nullptr);
  std::vector<std::thread> ts;
  std::atomic<int> wins{0};
  // i is captured by value because the loop changes it while the threads run.
  for (int i = 0; i < 8; ++i) ts.emplace_back([&, i] { wins += cell.set(i) ? 1 : 0; });
  for (auto& t : ts) t.join();
  EXPECT_EQ(wins.load(), 1);
  ASSERT_NE(cell.get(), nullptr);
  EXPECT_FALSE(cell.set(99));
}

TEST(Channel, ManyProducersAndDisconnect) {
  auto [tx, rx] = channel::make<int>();
  std::vector<std::thread> ts;
  for (int p = 0; p < 4; ++p) {
    // The copy is counted as a sender before its thread starts, so the count can't fall to zero
    // while a producer has yet to send.
    ts.emplace_back([tx = tx, p]() mutable {
      for (int i = 0; i < 1000; ++i) tx.send(p * 1000 + i);
    });
  }
  { auto drop = std::move(tx); }
  long sum = 0;
  int count = 0;
  // Ends once the queue is empty and no sender is left. That is why the original sender is dropped
  // first: while it lived, this loop would wait forever.
  while (auto v = rx.recv()) {
    sum += *v;
    ++count;
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(count, 4000);
  // The producers send 0 to 3999 once each, which adds up to 7998000.
  EXPECT_EQ(sum, 3999L * 4000 / 2);
}

TEST(Channel, ReceiveTimesOut) {
  auto [tx, rx] = channel::make<int>();
  int v = 0;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rx.recv_timeout(std::chrono::milliseconds(30), v), channel::RecvStatus::Timeout);
  // Only a lower bound is checked, since a busy machine may wake the thread late.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  tx.send(7);
  EXPECT_EQ(rx.recv_timeout(std::chrono::milliseconds(30), v), channel::RecvStatus::Ok);
  EXPECT_EQ(v, 7);
  { auto drop = std::move(tx); }
  // Returns without using the five seconds, as the wait also ends when the sender count is zero.
  EXPECT_EQ(rx.recv_timeout(std::chrono::seconds(5), v), channel::RecvStatus::Disconnected);
}

}  // namespace

namespace {
TEST(Error, GitDisplayDecodesArgumentsLossily) {
  Error g = Error::from_git({{"show", "caf\xE9"}, "fatal: bad\n"});
  EXPECT_EQ(g.to_string(), "git show caf\xEF\xBF\xBD failed: fatal: bad");
}
TEST(Parallel, EveryIndexOnce) {
  for (std::size_t n : {0u, 1u, 5u, 300u}) {
    // Covers zero threads, which must still do the work, and more threads than indexes, such as 16
    // for 5.
    for (std::size_t threads : {0u, 1u, 3u, 16u}) {
      std::vector<std::atomic<int>> calls(n);
      parallel::for_each_index(n, threads, [&](std::size_t i) { calls[i].fetch_add(1); });
      for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(calls[i].load(), 1) << n << " " << threads << " " << i;
    }
  }
}

TEST(Parallel, RunsSideBySide) {
  // Three calls that each wait for all three to have begun: only threads side by side get through.
  std::mutex mu;
  std::condition_variable cv;
  int begun = 0;
  std::atomic<int> met{0};
  parallel::for_each_index(3, 3, [&](std::size_t) {
    std::unique_lock lock(mu);
    ++begun;
    cv.notify_all();
    // Waiting releases the mutex, which lets the other calls in. Run one after another, the first
    // two would time out and only the third would see begun at 3, leaving met at 1.
    if (cv.wait_for(lock, std::chrono::seconds(10), [&] { return begun == 3; })) met.fetch_add(1);
  });
  EXPECT_EQ(met.load(), 3);
}

TEST(Parallel, LaterRunsBesideTheCaller) {
  std::mutex mu;
  std::condition_variable cv;
  bool caller_here = false;
  // The work waits for the caller to get past the start: it must run elsewhere.
  parallel::Later later([&] {
    std::unique_lock lock(mu);
    // Run inside the constructor, the work would hold up the caller, the flag would stay false and
    // the result would be "blocked".
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return caller_here; }) ? std::string("beside")
                                                                                    : std::string("blocked");
  });
  {
    // Setting the flag under the mutex keeps the wake-up from falling between the worker's test of
    // it and its sleep.
    std::lock_guard lock(mu);
    caller_here = true;
  }
  cv.notify_all();
  EXPECT_EQ(later.get(), "beside");
}

TEST(Parallel, InOrderHandsEveryValueInOrderWithFewHeld) {
  for (std::size_t n : {0u, 1u, 7u, 200u}) {
    for (std::size_t threads : {0u, 1u, 4u}) {
      for (std::size_t ahead : {1u, 3u}) {
        // held counts values made but not yet fully consumed; most is its peak.
        std::atomic<int> held{0}, most{0};
        std::vector<std::size_t> seen;
        parallel::in_order(
            n, threads, ahead,
            [&](std::size_t i) {
              int now = held.fetch_add(1) + 1;
              // Raises the peak without a lock: a failed exchange reloads m, and the loop stops
              // once another thread has stored a value at least as large.
              for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
              }
              return i * 10;
            },
            [&](std::size_t i, std::size_t v) {
              EXPECT_EQ(v, i * 10);
              // seen has no lock, so this relies on the consumer never running twice at once.
              seen.push_back(i);
              held.fetch_sub(1);
            });
        ASSERT_EQ(seen.size(), n);
        for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(seen[i], i);
        // A value still counts while the consumer has it, as held drops at the end of that
        // callback. With ahead at 3 the peak may therefore be 4.
        EXPECT_LE(most.load(), static_cast<int>(ahead) + 1) << n << " " << threads << " " << ahead;
      }
    }
  }
}

TEST(Parallel, WorkerDoesEachValueInOrderBesideThePusher) {
  std::vector<int> done;
  std::thread::id pusher = std::this_thread::get_id(), worker;
  {
    // The callback writes done and worker without a lock; they are read only after finish() has
    // waited for it.
    parallel::Worker<int> w([&](int v) {
      done.push_back(v);
      worker = std::this_thread::get_id();
    });
    for (int i = 0; i < 1000; ++i) w.push(i);
    w.finish();
    ASSERT_EQ(done.size(), 1000u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(done[i], i);
    EXPECT_NE(worker, pusher);
    w.finish();  // again: nothing left to wait for
  }
  // Dropped without finish(): the values pushed are still done.
  done.clear();
  {
    // done is declared outside this block because the callback still writes to it while w is being
    // destroyed.
    parallel::Worker<int> w([&](int v) { done.push_back(v); });
    w.push(1);
    w.push(2);
  }
  EXPECT_EQ(done, (std::vector<int>{1, 2}));
}

}  // namespace
