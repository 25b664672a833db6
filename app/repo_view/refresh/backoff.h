#pragma once
// Paces retries of work that keeps failing for the same reason: the delay
// before the next try doubles from 1 s up to 60 s while the state the work
// depends on stays the same, and starts again at 1 s once that state changes
// (or the work succeeds). The state is whatever key the caller draws from it
// (an index stamp, the repository's folders, ...).

#include <algorithm>
#include <chrono>
#include <optional>

namespace refresh {

template <class Key>
class Backoff {
 public:
  using Delay = std::chrono::milliseconds;
  static constexpr Delay FIRST{1000};
  static constexpr Delay LAST{60000};

  // Records a failure seen in state `key`; returns the wait before the next try.
  Delay failed(const Key& key) {
    if (!key_ || !(*key_ == key)) {
      key_ = key;
      next_ = FIRST;
    }
    Delay now = next_;
    next_ = std::min(next_ * 2, LAST);
    return now;
  }

  // The work succeeded: the next failure waits the first delay again.
  void succeeded() { key_.reset(); }

  // Whether a retry is due at once because the state changed since the last failure.
  bool state_changed(const Key& key) const { return key_ && !(*key_ == key); }

  // Whether a failure is on record.
  bool failing() const { return key_.has_value(); }

 private:
  std::optional<Key> key_;
  Delay next_ = FIRST;
};

}  // namespace refresh
