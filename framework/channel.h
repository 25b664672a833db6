#pragma once
// An unbounded multi-producer channel whose receiver is awaited by a
// foreground task. Senders may live on any thread; `send` never blocks. The
// receiver gets nothing (nullopt) once every sender is gone and the queue is
// drained.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "framework/task.h"

namespace fw {

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mutex;
  std::deque<T> queue;
  int senders = 0;
  bool receiver_alive = true;
  Job waiter;  // resumes the task awaiting recv()

  // The front value, with the mutex held.
  std::optional<T> pop_locked() {
    if (queue.empty()) return std::nullopt;
    T v = std::move(queue.front());
    queue.pop_front();
    return v;
  }
};
}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {
    std::lock_guard l(s_->mutex);
    ++s_->senders;
  }
  Sender(const Sender& o) : Sender(o.s_) {}
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { release(); }

  // Queues a value; false (value dropped) when the receiver is gone.
  bool send(T value) {
    Job wake;
    {
      std::lock_guard l(s_->mutex);
      if (!s_->receiver_alive) return false;
      s_->queue.push_back(std::move(value));
      wake = std::exchange(s_->waiter, nullptr);
    }
    if (wake) wake();
    return true;
  }
  bool is_closed() const {
    std::lock_guard l(s_->mutex);
    return !s_->receiver_alive;
  }

 private:
  void release() {
    if (!s_) return;
    Job wake;
    {
      std::lock_guard l(s_->mutex);
      if (--s_->senders == 0) wake = std::exchange(s_->waiter, nullptr);
    }
    if (wake) wake();
    s_.reset();
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  ~Receiver() { close(); }

  struct RecvAwaiter {
    std::shared_ptr<detail::ChannelState<T>> s;
    bool registered = false;
    bool await_ready() {
      std::lock_guard l(s->mutex);
      return !s->queue.empty() || s->senders == 0;
    }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> h) {
      std::lock_guard l(s->mutex);
      if (!s->queue.empty() || s->senders == 0) return false;
      s->waiter = detail::resumer(h.promise().state);
      registered = true;
      return true;
    }
    std::optional<T> await_resume() {
      registered = false;
      std::lock_guard l(s->mutex);
      return s->pop_locked();
    }
    ~RecvAwaiter() {
      // Destroyed while suspended (its task was cancelled): forget the waiter.
      if (registered) {
        std::lock_guard l(s->mutex);
        s->waiter = nullptr;
      }
    }
  };

  // Awaits the next value; nullopt once every sender is gone and nothing is
  // queued. One awaiting task at a time.
  RecvAwaiter recv() { return RecvAwaiter{s_}; }

  // A queued value, without waiting.
  std::optional<T> try_recv() {
    std::lock_guard l(s_->mutex);
    return s_->pop_locked();
  }
  bool is_disconnected() const {
    std::lock_guard l(s_->mutex);
    return s_->senders == 0 && s_->queue.empty();
  }

 private:
  void close() {
    if (!s_) return;
    std::deque<T> rest;
    {
      std::lock_guard l(s_->mutex);
      s_->receiver_alive = false;
      rest.swap(s_->queue);
      s_->waiter = nullptr;
    }
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto s = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace fw
