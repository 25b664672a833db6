#include "framework/app.h"

#include <gtest/gtest.h>

namespace fw {
namespace {

struct Counter {
  int value = 0;
};

TEST(App, EntityLifecycle) {
  App app;
  auto e = app.new_entity<Counter>([](Context<Counter>&) { return Counter{1}; });
  EXPECT_NE(e.id(), 0u);
  e.update(app, [](Counter& c, Context<Counter>&) { c.value += 1; });
  EXPECT_EQ(e.read(app).value, 2);
}

}  // namespace
}  // namespace fw
