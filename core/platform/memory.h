#pragma once
// The process's memory: what it holds now, and handing back what the
// allocator keeps free after a big job (a diff's build, its highlighting),
// which it otherwise keeps resident for the life of the process.

#include <cstddef>

namespace platform {

// The resident set of the process now, in bytes (0 when it cannot be read).
std::size_t resident_bytes();

// Returns the memory the allocator holds free, in every thread's heap, to the
// system. Takes a few milliseconds after a large job; call it off the UI
// thread.
void release_free_memory();

}  // namespace platform
