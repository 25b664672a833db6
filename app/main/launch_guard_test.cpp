/*
 * Checks the starting-tab record by itself, then guard_start, which applies it to a LaunchInput.
 * The record tests go through real files in a temporary folder and through the pure counting
 * functions. The guard test writes a record, runs guard_start and compares the saved tabs, the
 * active index, the file and what is left in the input.
 */
#include "main/launch_guard.h"

#include <gtest/gtest.h>

#include <fstream>

#include "main/launch.h"
#include "testing/temp_repo.h"

namespace fs = std::filesystem;
using app_main::StartingTab;
using testing_support::TempDir;

namespace {

void write(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

TEST(StartingTab, TheFileReadsBackAndAnythingElseIsNone) {
  TempDir dir;
  fs::path file = dir.path() / "starting-tab";
  EXPECT_FALSE(app_main::read_starting_tab(file));
  // The newline inside the path shows that reading splits at the first newline only.
  app_main::write_starting_tab(file, {"/r/with\nnewline", 2});
  EXPECT_EQ(app_main::read_starting_tab(file), (StartingTab{"/r/with\nnewline", 2}));

  struct Case {
    const char* bytes;
    std::optional<StartingTab> read;
  };
  // After the one valid row come an empty file, an empty count, an empty path, a zero count, two
  // counts that are not plain numbers, and one that overflows unsigned.
  const Case cases[] = {
      {"1\n/repo", StartingTab{"/repo", 1}},
      {"", std::nullopt},
      {"\n/repo", std::nullopt},
      {"2\n", std::nullopt},
      {"0\n/repo", std::nullopt},
      {"x\n/repo", std::nullopt},
      {"2x\n/repo", std::nullopt},
      {"99999999999999999999\n/repo", std::nullopt},
  };
  for (const Case& c : cases) {
    write(file, c.bytes);
    EXPECT_EQ(app_main::read_starting_tab(file), c.read) << c.bytes;
  }
  app_main::clear_starting_tab(file);
  EXPECT_FALSE(fs::exists(file));
}

TEST(StartingTab, CountsStartsInARowOnTheSameTab) {
  EXPECT_EQ(app_main::next_starting_tab(std::nullopt, "/a"), (StartingTab{"/a", 1}));
  EXPECT_EQ(app_main::next_starting_tab(StartingTab{"/a", 1}, "/a"), (StartingTab{"/a", 2}));
  EXPECT_EQ(app_main::next_starting_tab(StartingTab{"/a", 1}, "/b"), (StartingTab{"/b", 1}));
  EXPECT_FALSE(app_main::skip_after_crashes(std::nullopt));
  EXPECT_FALSE(app_main::skip_after_crashes(StartingTab{"/a", 1}));
  EXPECT_TRUE(app_main::skip_after_crashes(StartingTab{"/a", 2}));
}

// After two crashed starts on a tab, it leaves the saved list (every copy of
// it), the active index keeps naming its tab, and the file goes.
TEST(StartingTab, GuardLeavesTheCrashingTabOut) {
  TempDir dir;
  fs::path file = dir.path() / "starting-tab";
  struct Case {
    std::vector<fs::path> repos;
    std::size_t active;
    std::optional<StartingTab> left;
    std::vector<fs::path> kept;
    std::size_t kept_active;
  };
  // In the first row, dropping index 1 moves active from 2 to 1, still "/c"; in the second, two
  // copies before index 3 go, which gives 1 again. One start is below the limit, so the third row
  // keeps its tab.
  const Case cases[] = {
      {{"/a", "/bad", "/c"}, 2, StartingTab{"/bad", 2}, {"/a", "/c"}, 1},
      {{"/bad", "/a", "/bad", "/c"}, 3, StartingTab{"/bad", 3}, {"/a", "/c"}, 1},
      {{"/a", "/bad"}, 1, StartingTab{"/bad", 1}, {"/a", "/bad"}, 1},
      {{"/a", "/bad"}, 0, std::nullopt, {"/a", "/bad"}, 0},
  };
  for (const Case& c : cases) {
    // The rows share one file, so a row without a record must remove what the row before left.
    if (c.left) app_main::write_starting_tab(file, *c.left);
    else app_main::clear_starting_tab(file);
    app_main::LaunchInput in;
    in.state.repos = c.repos;
    in.state.active = c.active;
    app_main::guard_start(in, file);
    EXPECT_EQ(in.state.repos, c.kept);
    EXPECT_EQ(in.state.active, c.kept_active);
    const bool skipped = c.left && c.left->starts >= 2;
    EXPECT_EQ(in.left_out_after_crashes.has_value(), skipped);
    EXPECT_EQ(fs::exists(file), c.left && !skipped);
    // After a skip the input carries no previous record either, so the next count begins at 1.
    EXPECT_EQ(in.previous_start, skipped ? std::nullopt : c.left);
  }
}

}  // namespace
