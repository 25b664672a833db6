// End-to-end runs of the vantrel program in repositories whose content or
// configuration is unusual: settings that change git's diff output, folder
// and file names with line ends in them, long branch names, review files
// that are not plain files.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/commands/e2e_support.h"
#include "testing/fixtures.h"

namespace {

namespace fs = std::filesystem;

using testing::HasSubstr;

// ---- configuration that changes git's diff output ----

TEST(DiffCommandConfiguration, SubmoduleFormatsListTheSubmodules) {
  testing_support::TempDir scratch;
  e2e::Fixture f;
  testing_support::changed_submodules(f.repo, scratch);
  const e2e::Run stat = f.vt({"diff", "--stat", "-t", "worktree"});
  ASSERT_EQ(stat.status, 0) << stat.err;
  for (const char* path : {"a.txt", "sub", "sub2", "sub3-uncommitted"})
    EXPECT_THAT(stat.out, HasSubstr(fmt::format("  {}\n", path))) << stat.out;
  EXPECT_THAT(stat.out, HasSubstr("4 files, +4 -4\n"));
  const e2e::Run full = f.vt({"diff", "-t", "worktree"});
  ASSERT_EQ(full.status, 0) << full.err;
  EXPECT_THAT(full.out, HasSubstr("=== sub  +1 -1\n"));
  for (const char* value : {"short", "log", "diff"}) {
    f.repo.git({"config", "diff.submodule", value});
    EXPECT_EQ(f.vt({"diff", "--stat", "-t", "worktree"}).out, stat.out) << value;
    EXPECT_EQ(f.vt({"diff", "-t", "worktree"}).out, full.out) << value;
  }
}

}  // namespace
