// The app's memory over time, measured by the memory benchmark in the app's
// own window: the background fetch keeps nothing from one fetch to the next,
// and what a burst of file changes needed goes back once it is over.

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

#include "platform/process.h"

namespace {

// A sanitized build's memory is the sanitizer's (shadow memory, freed blocks
// held back, an allocator of its own) more than the program's: there the run
// is still made and judged, its figures are not.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryMeasured = false;
#else
constexpr bool kMemoryMeasured = true;
#endif

struct Sample {
  double heap = 0;
  double resident = 0;
};

// The benchmark's samples by name ("fetch 3", "before the storm", ...).
std::map<std::string, Sample> samples(const std::string& out) {
  std::map<std::string, Sample> found;
  const std::regex line(R"(memory-bench: ([^:\n]+): heap in use ([0-9.]+) MB, free but kept [0-9.]+ MB, resident ([0-9.]+) MB)");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
    found[(*it)[1].str()] = Sample{std::stod((*it)[2].str()), std::stod((*it)[3].str())};
  return found;
}

TEST(MemoryOverTime, FetchesKeepNothingAndAFileStormsMemoryComesBack) {
  platform::Command cmd(VANTREL_MEMORY_BENCH_EXE);
  cmd.arg("--fetches").arg("10").arg("--files").arg("600").arg("--commits").arg("3000");
  cmd.arg("--storm-seconds").arg("12").arg("--idle-seconds").arg("4");
  cmd.set_env("QT_QPA_PLATFORM", "offscreen");
  auto out = platform::output(cmd);
  ASSERT_TRUE(out) << out.error().to_string();
  ASSERT_TRUE(out->status.success()) << out->err;
  const auto s = samples(out->err);
  for (const char* name : {"opened", "fetch 10", "before the storm", "idle after the storm"})
    ASSERT_TRUE(s.contains(name)) << name << " missing from:\n" << out->err;
  // The tab shows what git shows: the six files left changed.
  EXPECT_NE(out->err.find("the tab shows 6 changed files"), std::string::npos) << out->err;
  if (!kMemoryMeasured) return;

  // Each fetch reloads the metadata (3,000 commits) on one of the pool's
  // threads; kept by each thread's allocator arena, that came to 2.5 MB a
  // fetch until every thread had held one.
  const Sample& opened = s.at("opened");
  const Sample& tenth = s.at("fetch 10");
  EXPECT_LT(tenth.resident - opened.resident, 5.0) << out->err;
  EXPECT_LT(tenth.heap - opened.heap, 1.0) << out->err;

  // The storm's diffs of 600 files are gone with it: six small files shown.
  // (Kept, they were over 100 MB of heap, and 170 MB resident.)
  const Sample& before = s.at("before the storm");
  const Sample& after = s.at("idle after the storm");
  EXPECT_LT(after.heap - before.heap, 20.0) << out->err;
  EXPECT_LT(after.resident - before.resident, 50.0) << out->err;
}

// A figure the benchmark prints on a line of its own ("the allocator's
// heaps: 2"); -1 when missing.
double figure(const std::string& out, const std::string& name) {
  const std::regex line("memory-bench: " + name + ": ([0-9.]+)");
  std::smatch m;
  return std::regex_search(out, m, line) ? std::stod(m[1].str()) : -1;
}

// Two tabs fetching in the background from a remote that gains a commit
// before every fetch, then a git loop beside the app (add, commit, switch,
// stash, rebase, reset) that the app follows round by round: once the first
// rounds are over the resident size stays where it is. Each thread that ran
// a job or read a git pipe used to get a heap of its own, which kept the
// pages freed in it: over fifty heaps here, and the size rose with every
// round (about 25 MB an hour in a working day).
TEST(MemoryOverTime, BackgroundFetchesAndAGitLoopBesideTheAppLeaveTheSizeLevel) {
  platform::Command cmd(VANTREL_MEMORY_BENCH_EXE);
  cmd.arg("--tabs").arg("2").arg("--push").arg("--fetches").arg("20").arg("--fetch-pause").arg("0.05");
  cmd.arg("--git-rounds").arg("20").arg("--round-pause").arg("0.05").arg("--settle-rounds").arg("5");
  cmd.arg("--files").arg("200").arg("--commits").arg("500").arg("--storm-seconds").arg("0");
  cmd.set_env("QT_QPA_PLATFORM", "offscreen");
  cmd.unset_env("MALLOC_ARENA_MAX");
  auto out = platform::output(cmd);
  ASSERT_TRUE(out) << out.error().to_string();
  // The benchmark fails when a fetch or a round is not followed by the tab
  // (the commit git reports as HEAD) within its deadline.
  ASSERT_TRUE(out->status.success()) << out->err;
  const auto s = samples(out->err);
  for (const char* name : {"opened", "fetch 5", "fetch 20", "git round 5", "git round 20"})
    ASSERT_TRUE(s.contains(name)) << name << " missing from:\n" << out->err;
  if (!kMemoryMeasured) return;

  const Sample& opened = s.at("opened");
  const Sample& last = s.at("git round 20");
  EXPECT_LT(s.at("fetch 20").resident - s.at("fetch 5").resident, 3.0) << out->err;
  EXPECT_LT(last.resident - s.at("git round 5").resident, 3.0) << out->err;
  // From the opening on, both loops together; it was 9 MB and more.
  EXPECT_LT(last.resident - opened.resident, 6.0) << out->err;
  const double heaps = figure(out->err, "the allocator's heaps");
  EXPECT_GE(heaps, 1) << out->err;
  EXPECT_LE(heaps, 4) << out->err;
}

}  // namespace
