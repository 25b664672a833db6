// End-to-end runs of the vantrel program in repositories whose content or
// configuration is unusual: settings that change git's diff output, folder
// and file names with line ends in them, long branch names, review files
// that are not plain files.
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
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

// ---- folders whose names hold line ends ----

TEST(FolderNames, LineEndsInTheRepositoryFolder) {
  for (const std::string name : {"with\nnewline", "ends-in-cr\r", "ends-in-lf\n"}) {
    testing_support::TempDir place;
    const fs::path top = place.path() / name;
    fs::create_directories(top);
    testing_support::git_in(top, {"init", "-q", "-b", "main"});
    testing_support::write_file(top / "a.txt", "one\n");
    testing_support::git_in(top, {"add", "-A"});
    testing_support::git_in(top, {"-c", "user.name=T", "-c", "user.email=t@e", "commit", "-q", "-m", "one"});
    testing_support::write_file(top / "a.txt", "two\n");
    const e2e::Env env{{"VANTREL_AUTHOR", "tester"}};
    const e2e::Run status = e2e::run({"status", "-t", "worktree"}, top, env);
    ASSERT_EQ(status.status, 0) << status.err;
    EXPECT_THAT(status.out, testing::StartsWith("repo:     " + top.string() + "\nreviewing Uncommitted changes\n"));
    EXPECT_THAT(status.out, HasSubstr("changes:  1 file, +1 -1\n"));
    const e2e::Run stat = e2e::run({"diff", "--stat", "-t", "worktree"}, top, env);
    ASSERT_EQ(stat.status, 0) << stat.err;
    EXPECT_THAT(stat.out, HasSubstr("  a.txt\n1 file, +1 -1\n"));
    // A comment goes into the repository's own review log.
    const e2e::Run add =
        e2e::run({"comment", "add", "-t", "worktree", "--file", "a.txt", "--line", "1", "--body", "why?"}, top, env);
    ASSERT_EQ(add.status, 0) << add.err;
    EXPECT_TRUE(fs::is_regular_file(top / ".git" / "vantrel" / "reviews" / "main.jsonl"));
    EXPECT_THAT(e2e::run({"comments"}, top, env).out, HasSubstr("why?"));
  }
}

// ---- file names with line ends and quotes ----

// Names are written as git writes them, in double quotes with C escapes
// where they hold a control character, a quote or a backslash, so that every
// file keeps one line of its own.
TEST(FileNames, QuotedInTextOutput) {
  e2e::Fixture f;
  f.repo.write("old\tname.txt", "one\ntwo\n");
  f.repo.write("plain.txt", "p\n");
  f.repo.commit_all("init");
  f.repo.git({"mv", "old\tname.txt", "renamed\"q.txt"});
  f.repo.write("new\nline.txt", "n\n");
  f.repo.write("plain.txt", "p2\n");
  const e2e::Run stat = f.vt({"diff", "--stat", "-t", "worktree"});
  ASSERT_EQ(stat.status, 0) << stat.err;
  EXPECT_THAT(stat.out, HasSubstr("  plain.txt\n"));
  EXPECT_THAT(stat.out, HasSubstr("  \"renamed\\\"q.txt\" (renamed from \"old\\tname.txt\")\n"));
  EXPECT_THAT(stat.out, HasSubstr("  \"new\\nline.txt\" (new, untracked)\n"));
  EXPECT_THAT(stat.out, testing::EndsWith("3 files, +2 -1\n"));
  // One line per file, the title and the total.
  EXPECT_EQ(std::count(stat.out.begin(), stat.out.end(), '\n'), 5) << stat.out;

  const e2e::Run full = f.vt({"diff", "-t", "worktree"});
  ASSERT_EQ(full.status, 0) << full.err;
  EXPECT_THAT(full.out, HasSubstr("\n=== \"new\\nline.txt\" (new, untracked)  +1 -0\n"));

  const e2e::Run add =
      f.vt({"comment", "add", "-t", "worktree", "--file", "new\nline.txt", "--line", "1", "--body", "name?"});
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_THAT(add.out, HasSubstr(" on \"new\\nline.txt\":1: "));
  const e2e::Run comments = f.vt({"comments"});
  ASSERT_EQ(comments.status, 0) << comments.err;
  EXPECT_THAT(comments.out, HasSubstr("] \"new\\nline.txt\":1 "));
}

// ---- long branch names ----

TEST(LongBranchNames, CommentsOnABranchOfThirtyJapaneseCharacters) {
  e2e::Fixture f;
  f.repo.write("a.txt", "one\n");
  f.repo.commit_all("init");
  std::string branch;
  for (int i = 0; i < 10; ++i) branch += "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e";
  f.repo.git({"switch", "-q", "-c", branch});
  f.repo.write("a.txt", "two\n");
  const e2e::Run add = f.vt({"comment", "add", "-t", "worktree", "--file", "a.txt", "--line", "1", "--body", "long"});
  ASSERT_EQ(add.status, 0) << add.err;
  const e2e::Run comments = f.vt({"comments"});
  ASSERT_EQ(comments.status, 0) << comments.err;
  EXPECT_THAT(comments.out, HasSubstr("long"));
  // One log, under the shortened name.
  std::vector<std::string> logs;
  for (const auto& e : fs::directory_iterator(f.repo.path() / ".git" / "vantrel" / "reviews"))
    logs.push_back(e.path().filename().string());
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_LE(logs[0].size(), 255u);
  EXPECT_NE(logs[0].find('~'), std::string::npos) << logs[0];
}

}  // namespace
