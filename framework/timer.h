#pragma once
// Foreground timers: a task that completes on the UI thread once the time has
// passed. Never early: completion is checked against the steady clock and
// re-armed when the platform timer fires ahead of the deadline.

#include <chrono>

#include "framework/task.h"

namespace fw {

using Clock = std::chrono::steady_clock;

Task<void> timer_until(Clock::time_point deadline);

template <class Rep, class Period>
Task<void> timer(std::chrono::duration<Rep, Period> d) {
  return timer_until(Clock::now() + std::chrono::duration_cast<Clock::duration>(d));
}

}  // namespace fw
