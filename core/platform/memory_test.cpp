#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Blocks written on another thread (so in that thread's own heap) and freed
// there, each with a small block kept after it, so that the heap cannot
// shrink from its end: the allocator keeps their pages until they are
// released.
TEST(Memory, FreedMemoryOfAnotherThreadIsHandedBack) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator keeps freed memory aside itself";
#endif
  constexpr std::size_t blocks = 1024, size = 32 * 1024;  // 32 MiB
  std::vector<std::unique_ptr<char[]>> kept;
  std::thread worker([&] {
    std::vector<std::unique_ptr<char[]>> freed;
    freed.reserve(blocks);
    kept.reserve(blocks);
    for (std::size_t i = 0; i < blocks; ++i) {
      freed.emplace_back(new char[size]);
      std::memset(freed.back().get(), 1, size);
      kept.emplace_back(new char[64]);
    }
    freed.clear();
  });
  worker.join();
  const std::size_t before = platform::resident_bytes();
  ASSERT_GT(before, blocks * size);
  platform::release_free_memory();
  const std::size_t after = platform::resident_bytes();
  EXPECT_LT(after + blocks * size / 2, before) << "before " << before << ", after " << after;
}

}  // namespace
