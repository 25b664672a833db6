/*
 * Counts the processors set in the calling thread's affinity mask, falling back to the hardware
 * count, then to 1.
 */
#include "platform/processors.h"

#include <sched.h>

#include <thread>

namespace platform {

std::size_t usable_processors() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (::sched_getaffinity(0, sizeof mask, &mask) == 0) {
    const int n = CPU_COUNT(&mask);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  const unsigned hw = std::thread::hardware_concurrency();
  return hw == 0 ? 1 : hw;
}

}  // namespace platform
