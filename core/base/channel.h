#pragma once
// An unbounded multi-producer channel. The receiver learns when every sender
// is gone; receiving can wait with a time-out.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace channel {

enum class RecvStatus { Ok, Timeout, Disconnected };

template <class T>
struct State {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  int senders = 0;
  bool receiver_alive = true;
};

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<State<T>> s) : s_(std::move(s)) {
    std::lock_guard l(s_->mutex);
    ++s_->senders;
  }
  Sender(const Sender& o) : Sender(o.s_) {}
  Sender(Sender&& o) noexcept = default;
  Sender& operator=(const Sender& o) {
    if (this != &o) {
      Sender tmp(o);
      std::swap(s_, tmp.s_);
    }
    return *this;
  }
  Sender& operator=(Sender&& o) noexcept {
    if (this != &o) {
      release();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~Sender() { release(); }

  // Queues a value; false when the receiver is gone (the value is dropped).
  bool send(T value) {
    {
      std::lock_guard l(s_->mutex);
      if (!s_->receiver_alive) return false;
      s_->queue.push_back(std::move(value));
    }
    s_->ready.notify_one();
    return true;
  }

 private:
  void release() {
    if (!s_) return;
    {
      std::lock_guard l(s_->mutex);
      --s_->senders;
    }
    s_->ready.notify_all();
    s_.reset();
  }
  std::shared_ptr<State<T>> s_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<State<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  Receiver(const Receiver&) = delete;
  ~Receiver() {
    if (!s_) return;
    std::lock_guard l(s_->mutex);
    s_->receiver_alive = false;
    s_->queue.clear();
  }

  // Waits for a value; none once every sender is gone and the queue is empty.
  std::optional<T> recv() {
    std::unique_lock l(s_->mutex);
    s_->ready.wait(l, [&] { return !s_->queue.empty() || s_->senders == 0; });
    return pop(l);
  }

  // Waits at most `timeout` for a value.
  template <class Rep, class Period>
  RecvStatus recv_timeout(std::chrono::duration<Rep, Period> timeout, T& out) {
    std::unique_lock l(s_->mutex);
    if (!s_->ready.wait_for(l, timeout, [&] { return !s_->queue.empty() || s_->senders == 0; }))
      return RecvStatus::Timeout;
    auto v = pop(l);
    if (!v) return RecvStatus::Disconnected;
    out = std::move(*v);
    return RecvStatus::Ok;
  }

  // A value when one is queued, without waiting.
  std::optional<T> try_recv() {
    std::unique_lock l(s_->mutex);
    return pop(l);
  }

 private:
  std::optional<T> pop(std::unique_lock<std::mutex>&) {
    if (s_->queue.empty()) return std::nullopt;
    T v = std::move(s_->queue.front());
    s_->queue.pop_front();
    return v;
  }
  std::shared_ptr<State<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make() {
  auto s = std::make_shared<State<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace channel
