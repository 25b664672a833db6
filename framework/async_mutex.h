#pragma once
// A mutex for foreground tasks: `auto guard = co_await mutex.lock();` waits
// without blocking the UI thread. Waiters are served in arrival order; a
// waiter whose task is cancelled leaves the queue (or hands the lock on when
// it had just been granted it).

#include <deque>
#include <memory>

#include "framework/task.h"

namespace fw {

class AsyncMutex {
  struct Waiter {
    Job wake;
    bool granted = false;
    bool gone = false;
  };
  struct State {
    bool locked = false;
    std::deque<std::shared_ptr<Waiter>> waiters;

    void unlock() {
      while (!waiters.empty()) {
        auto w = std::move(waiters.front());
        waiters.pop_front();
        if (w->gone) continue;
        w->granted = true;  // the lock passes straight to the waiter
        w->wake();
        return;
      }
      locked = false;
    }
  };

 public:
  AsyncMutex() : s_(std::make_shared<State>()) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  class Guard {
   public:
    Guard() = default;
    explicit Guard(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Guard(Guard&& o) noexcept : s_(std::move(o.s_)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        unlock();
        s_ = std::move(o.s_);
      }
      return *this;
    }
    ~Guard() { unlock(); }
    void unlock() {
      if (auto s = std::move(s_)) s->unlock();
    }
    explicit operator bool() const { return s_ != nullptr; }

   private:
    std::shared_ptr<State> s_;
  };

  struct LockAwaiter {
    std::shared_ptr<State> s;
    std::shared_ptr<Waiter> w;
    bool owned = false;
    bool await_ready() {
      if (s->locked) return false;
      s->locked = true;
      owned = true;
      return true;
    }
    template <class P>
    void await_suspend(std::coroutine_handle<P> h) {
      w = std::make_shared<Waiter>();
      w->wake = detail::resumer(h.promise().state);
      s->waiters.push_back(w);
    }
    Guard await_resume() {
      owned = true;
      w.reset();
      return Guard(s);
    }
    ~LockAwaiter() {
      if (owned || !w) return;
      // Destroyed while waiting: the task was cancelled.
      w->gone = true;
      if (w->granted) s->unlock();
    }
  };

  LockAwaiter lock() { return LockAwaiter{s_, nullptr}; }
  bool is_locked() const { return s_->locked; }

 private:
  std::shared_ptr<State> s_;
};

}  // namespace fw
