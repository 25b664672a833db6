#pragma once
// A value set at most once, safe to read and set from several threads.

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

template <class T>
class OnceCell {
 public:
  OnceCell() = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  // Sets the value when none is set yet; returns false (and drops `value`) otherwise.
  bool set(T value) {
    std::lock_guard lock(mutex_);
    if (ready_.load(std::memory_order_relaxed)) return false;
    value_.emplace(std::move(value));
    ready_.store(true, std::memory_order_release);
    return true;
  }

  // The value, or null while unset. The pointer stays valid for the cell's life.
  const T* get() const {
    if (!ready_.load(std::memory_order_acquire)) return nullptr;
    return &*value_;
  }

  // Returns the value, computing it with `f` on first use (once, under the lock).
  template <class F>
  const T& get_or_init(F&& f) {
    if (auto* v = get()) return *v;
    std::lock_guard lock(mutex_);
    if (!ready_.load(std::memory_order_relaxed)) {
      value_.emplace(std::forward<F>(f)());
      ready_.store(true, std::memory_order_release);
    }
    return *value_;
  }

  bool is_set() const { return ready_.load(std::memory_order_acquire); }

 private:
  mutable std::mutex mutex_;
  std::atomic<bool> ready_{false};
  std::optional<T> value_;
};
