#include "platform/processors.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>
#include <vector>

namespace {

// Under a narrower affinity mask (as taskset or a container's CPU set gives)
// the count is that of the mask, not of the machine.
TEST(UsableProcessors, CountTheAffinityMask) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> allowed;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &all)) allowed.push_back(c);
  EXPECT_EQ(platform::usable_processors(), allowed.size());
  if (allowed.size() < 2) GTEST_SKIP() << "one processor only: no narrower mask to set";

  // A thread of its own, so the test's main thread keeps its mask.
  std::size_t one = 0, two = 0;
  std::thread narrowed([&] {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    CPU_SET(allowed[0], &mask);
    if (::sched_setaffinity(0, sizeof mask, &mask) != 0) return;
    one = platform::usable_processors();
    CPU_SET(allowed[1], &mask);
    if (::sched_setaffinity(0, sizeof mask, &mask) != 0) return;
    two = platform::usable_processors();
  });
  narrowed.join();
  EXPECT_EQ(one, 1u);
  EXPECT_EQ(two, 2u);
}

}  // namespace
