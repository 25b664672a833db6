#pragma once
// How many processors this process may run on: the processors of its
// affinity mask (a process started under taskset or in a container with a
// CPU set has fewer than the machine), for sizing work that runs side by side.

#include <cstddef>

namespace platform {

// The processors the calling thread may run on; the machine's count when the
// mask can't be read, and 1 at least.
std::size_t usable_processors();

}  // namespace platform
