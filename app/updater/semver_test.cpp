/*
 * Covers the parsing and ordering of versions, and two functions of the updater itself: the test
 * for a newer version and the time bucket. The cases are tables of short texts, and a failure
 * prints the text concerned, so a new rule usually needs just one more entry.
 */
#include "updater/semver.h"

#include <gtest/gtest.h>

#include "updater/updater.h"

namespace {

using updater::compare_versions;
using updater::parse_version;

// The refused texts cover a prefix, a wrong count of numbers, leading zeros, empty identifiers,
// white space and foreign characters. "1.0.0-alpha-1.0a" is accepted because "0a" is not a number.
TEST(UpdaterVersion, StrictFormOnly) {
  for (const char* good : {"1.2.0", "0.0.0", "1.1.18-beta.1", "1.0.0-alpha-1.0a", "1.1.17+build.2", "1.0.0-rc.1+007",
                           "10.20.30"})
    EXPECT_TRUE(parse_version(good)) << good;
  for (const char* bad : {"v1.2.0", "1.2", "1", "01.2.0", "1.02.0", "1.2.00", "1.2.0-", "1.2.0+", "1.2.0-01",
                          "1.2.0-a..b", " 1.2.0", "1.2.0 ", "1.2.0-a b", "1.2.0+a_b", "", "a.b.c", "1.2.3.4"})
    EXPECT_FALSE(parse_version(bad)) << bad;
  // Build metadata may have leading zeros.
  EXPECT_TRUE(parse_version("1.0.0+001"));
}

// Each pair is compared in the written direction only. "1.0.0-rc.1+z" against "1.0.0" shows that
// the pre-release decides before the build metadata is looked at.
TEST(UpdaterVersion, Order) {
  struct Case {
    const char* a;
    const char* b;
    int order;  // sign of a <=> b
  } cases[] = {
      {"1.1.17", "1.1.17", 0},         {"1.1.16", "1.1.17", -1},         {"1.1.18-beta.1", "1.1.17", 1},
      {"1.1.17-rc.1", "1.1.17", -1},   {"1.1.17+build.2", "1.1.17", 1},  {"1.10.0", "1.9.0", 1},
      {"2.0.0", "1.99.99", 1},         {"1.0.0-alpha", "1.0.0-alpha.1", -1}, {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1}, {"1.0.0-beta.11", "1.0.0-rc.1", -1}, {"1.0.0-1", "1.0.0-a", -1},
      {"1.0.0+2", "1.0.0+10", -1},     {"1.0.0+01", "1.0.0+1", 1},       {"1.0.0+1", "1.0.0+a", -1},
      {"1.0.0+a", "1.0.0+a.1", -1},    {"1.0.0+b", "1.0.0+a", 1},        {"1.0.0-rc.1+z", "1.0.0", -1},
  };
  for (const Case& c : cases) {
    auto a = parse_version(c.a), b = parse_version(c.b);
    // Both must have parsed, as the next lines dereference them.
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    auto r = compare_versions(*a, *b);
    // An ordering has no integer value to compare with `order`, so it is mapped to -1, 0 or 1.
    int sign = r < 0 ? -1 : r > 0 ? 1 : 0;
    EXPECT_EQ(sign, c.order) << c.a << " vs " << c.b;
  }
}

// A manifest version that is not a semantic version fails the check: a broken
// release server must not tell the person they are up to date.
TEST(UpdaterVersion, NewerThanTheRunningVersion) {
  // The value is compared with true or false, since a bare truth test of the result would show
  // only that the call succeeded.
  EXPECT_EQ(updater::is_newer("1.1.18-beta.1", "1.1.17"), true);
  EXPECT_EQ(updater::is_newer("1.1.17", "1.1.17"), false);
  // Build metadata alone makes a version newer, because compare_versions uses it as the last
  // tie-break.
  EXPECT_EQ(updater::is_newer("1.1.17+build.2", "1.1.17"), true);
  for (const char* bad : {"v1.2.0", "1.2", "latest"}) {
    auto r = updater::is_newer(bad, "1.1.17");
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().to_string(),
              std::string("latest.json is malformed: the version \"") + bad + "\" is not a semantic version");
  }
}

// The expected values fit buckets of 300 seconds: 5666667 * 300 is 1700000100, so the second
// before still belongs to 5666666. Five seconds before the epoch gives 0, not a negative bucket.
TEST(UpdaterVersion, TimeBucket) {
  using namespace std::chrono;
  auto at = [](long s) { return system_clock::time_point(seconds(s)); };
  EXPECT_EQ(updater::time_bucket(at(1'700'000'000)), 5666666);
  EXPECT_EQ(updater::time_bucket(at(1'700'000'099)), 5666666);
  EXPECT_EQ(updater::time_bucket(at(1'700'000'100)), 5666667);
  EXPECT_EQ(updater::time_bucket(at(-5)), 0);
}

}  // namespace
