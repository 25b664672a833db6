#pragma once
// Running independent pieces of work side by side on a few threads.

#include <algorithm>
#include <functional>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>
#include <system_error>
#include <thread>
#include <vector>

#include "base/channel.h"

namespace parallel {

// Calls work(i) once for every i below n, on at most `threads` threads (the
// caller's own among them), and returns when every call has returned. Each i
// goes to whichever thread is free first, so calls may run in any order and
// at the same time. When no thread can be started the calls run one by one
// on the caller's thread. `work` must not throw.
template <class Work>
void for_each_index(std::size_t n, std::size_t threads, Work&& work) {
  std::atomic<std::size_t> next{0};
  auto drain = [&] {
    for (std::size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) work(i);
  };
  const std::size_t extra = std::min(n, std::max<std::size_t>(threads, 1)) - (n ? 1 : 0);
  std::vector<std::jthread> pool;
  pool.reserve(extra);
  for (std::size_t t = 0; t < extra; ++t) {
    try {
      pool.emplace_back(drain);
    } catch (const std::system_error&) {
      break;  // the threads started so far and this one share the work
    }
  }
  drain();
}

// Makes make(i) for every i below n on `threads` threads of its own, and
// calls take(i, value) on the caller's thread in the order of i as the values
// come in. At most `ahead` values are made and not yet taken, so that a long
// run holds only a few at a time. When no thread can be started everything
// runs on the caller's thread. Neither function may throw.
template <class Make, class Take>
void in_order(std::size_t n, std::size_t threads, std::size_t ahead, Make&& make, Take&& take) {
  using Value = std::invoke_result_t<Make&, std::size_t>;
  ahead = std::max<std::size_t>(ahead, 1);
  std::vector<std::optional<Value>> slots(std::min(ahead, n));
  std::mutex mu;
  std::condition_variable made, taken;
  std::size_t next = 0, done = 0;  // the next index to claim; the number taken
  auto work = [&] {
    std::unique_lock lock(mu);
    while (true) {
      taken.wait(lock, [&] { return next >= n || next < done + ahead; });
      if (next >= n) return;
      const std::size_t i = next++;
      lock.unlock();
      Value v = make(i);
      lock.lock();
      slots[i % slots.size()].emplace(std::move(v));
      made.notify_all();
    }
  };
  std::vector<std::jthread> pool;
  pool.reserve(std::min(threads, n));
  for (std::size_t t = 0; t < std::min(threads, n); ++t) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  if (pool.empty()) {
    for (std::size_t i = 0; i < n; ++i) take(i, make(i));
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    std::unique_lock lock(mu);
    auto& slot = slots[i % slots.size()];
    made.wait(lock, [&] { return slot.has_value(); });
    Value v = std::move(*slot);
    slot.reset();
    ++done;
    taken.notify_all();
    lock.unlock();
    take(i, std::move(v));
  }
}

// A value worked out on a thread of its own while the caller goes on: get()
// waits for it. Dropping it waits too. When no thread can be started the
// work is done at once, on the caller's thread. `work` must not throw.
template <class Work>
class Later {
 public:
  using Value = std::invoke_result_t<Work&>;

  explicit Later(Work work) : work_(std::move(work)) {
    try {
      thread_ = std::jthread([this] { value_.emplace(work_()); });
    } catch (const std::system_error&) {
      value_.emplace(work_());
    }
  }
  Later(const Later&) = delete;
  Later& operator=(const Later&) = delete;

  Value get() {
    if (thread_.joinable()) thread_.join();
    return std::move(*value_);
  }

 private:
  Work work_;
  std::optional<Value> value_;
  std::jthread thread_;  // last: joined before the value goes
};

// Calls work(value) for each pushed value, in the order pushed, on a thread
// of its own, so that the pusher can go on with the next one meanwhile.
// finish() (also called when dropped) waits until every value is done. When
// no thread can be started, push() does the work at once. `work` must not throw.
template <class T>
class Worker {
 public:
  explicit Worker(std::function<void(T)> work) : work_(std::move(work)) {
    auto [tx, rx] = channel::make<T>();
    try {
      thread_ = std::jthread([this, rx = std::move(rx)]() mutable {
        while (auto v = rx.recv()) work_(std::move(*v));
      });
      sender_.emplace(std::move(tx));
    } catch (const std::system_error&) {
      // no thread to spare: the work is done by push()
    }
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() { finish(); }

  void push(T value) {
    if (sender_)
      sender_->send(std::move(value));
    else
      work_(std::move(value));
  }
  void finish() {
    sender_.reset();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::function<void(T)> work_;
  std::jthread thread_;
  std::optional<channel::Sender<T>> sender_;
};

}  // namespace parallel
