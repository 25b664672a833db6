/*
 * Builds the configuration of each table row and checks that exactly the rows listed as lacking a
 * grammar give null, then has four threads ask for all rows at once and expects the same pointers.
 */
#include "highlight/config.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "highlight/grammars.h"
#include "highlight/languages.h"

namespace {

using highlight::config_for;
using highlight::LANGUAGE_COUNT;

// Rows whose grammar has no package this build fetches: uncoloured.
const std::set<std::size_t> kNoGrammar = {25, 38, 39, 40, 42, 43, 44, 45, 46, 47, 48, 51,
                                          53, 54, 55, 57, 58, 59, 61, 62, 63, 65, 67, 69};

TEST(HighlightConfig, EveryShippedQueryCompiles) {
  // Capture has to start before the first config_for(): a failure line is written only by the one
  // call that builds the slot, and later calls return null silently.
  testing::internal::CaptureStderr();
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < LANGUAGE_COUNT; ++i) {
    const bool expected = !kNoGrammar.contains(i);
    const auto* c = config_for(i);
    if ((c != nullptr) != expected) missing.push_back(std::string(highlight::LANGUAGES[i].name()));
    if (c) {
      EXPECT_EQ(c->language_name, highlight::LANGUAGES[i].name());
    }
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "");
  EXPECT_TRUE(missing.empty()) << testing::PrintToString(missing);
}

TEST(HighlightConfig, ThreadsAskingAtOnceShareOneConfiguration) {
  // Sized before the threads start, so the references they hold to its elements stay valid.
  std::vector<std::vector<const highlight::HighlightConfiguration*>> seen(4);
  std::vector<std::thread> threads;
  for (auto& s : seen)
    threads.emplace_back([&s] {
      for (std::size_t i = LANGUAGE_COUNT; i-- > 0;) s.push_back(config_for(i));
    });
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(config_for(LANGUAGE_COUNT), nullptr);  // not a row
  EXPECT_TRUE(highlight::config_built(0));
}

}  // namespace
