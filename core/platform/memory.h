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

// Has all threads of the process share a few allocator heaps, instead of the
// allocator's default of up to eight per processor. A heap keeps the pages its
// threads freed among the blocks still in use, where release_free_memory()
// cannot take them back: with a heap for each thread of the background pool
// and for each thread that reads a git pipe, a long-running program grew by
// tens of megabytes over a day of fetches and git commands. A count given in
// the environment (MALLOC_ARENA_MAX) is kept. Call it first thing in main,
// before any thread starts.
void share_allocator_heaps();

}  // namespace platform
