#pragma once
// Running independent pieces of work side by side on a few threads.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace parallel {

// Calls work(i) once for every i below n, on at most `threads` threads (the
// caller's own among them), and returns when every call has returned. Each i
// goes to whichever thread is free first, so calls may run in any order and
// at the same time. When no thread can be started the calls run one by one
// on the caller's thread. `work` must not throw.
template <class Work>
void for_each_index(std::size_t n, std::size_t threads, Work&& work) {
  std::atomic<std::size_t> next{0};
  auto drain = [&] {
    for (std::size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) work(i);
  };
  const std::size_t extra = std::min(n, std::max<std::size_t>(threads, 1)) - (n ? 1 : 0);
  std::vector<std::jthread> pool;
  pool.reserve(extra);
  for (std::size_t t = 0; t < extra; ++t) {
    try {
      pool.emplace_back(drain);
    } catch (const std::system_error&) {
      break;  // the threads started so far and this one share the work
    }
  }
  drain();
}

}  // namespace parallel
