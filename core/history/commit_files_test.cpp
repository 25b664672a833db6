/*
 * Tests commit_files against real temporary repositories and parse_name_status on handwritten
 * input. Each test builds its own repository or uses none, so they don't depend on one another.
 */
#include "history/commit_files.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "git/repo.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace fs = std::filesystem;
using history::CommitFile;
using testing_support::TempRepo;

namespace {

using testing_support::open_repo;

TEST(CommitFiles, RootRenamesAndDeletes) {
  TempRepo t;
  t.write("a.txt", "one\ntwo\nthree\nfour\n");
  t.write("dir/b.txt", "b\n");
  t.write("gone.txt", "g\n");
  const std::string root = t.commit_all("root");
  // The content stays the same, so git pairs the deleted and the added path and reports one 'R'
  // entry under the new name.
  t.git({"mv", "a.txt", "renamed.txt"});
  t.git({"rm", "-q", "gone.txt"});
  t.write("dir/b.txt", "b2\n");
  const std::string second = t.commit_all("second");
  auto repo = open_repo(t);

  auto files = history::commit_files(repo, root, std::nullopt);
  ASSERT_TRUE(files) << files.error().to_string();
  EXPECT_EQ(*files, (std::vector<CommitFile>{{'A', "a.txt"}, {'A', "dir/b.txt"}, {'A', "gone.txt"}}));

  files = history::commit_files(repo, second, root);
  ASSERT_TRUE(files) << files.error().to_string();
  EXPECT_EQ(*files, (std::vector<CommitFile>{{'M', "dir/b.txt"}, {'D', "gone.txt"}, {'R', "renamed.txt"}}));
}

TEST(CommitFiles, ParsesStatusFields) {
  using namespace std::string_literals;
  EXPECT_TRUE(history::parse_name_status("").empty());
  // The s suffix keeps the embedded NULs; a plain literal would end at the first one. The empty
  // token after "copy" is skipped, and the last status, "T", has no path and is dropped.
  EXPECT_EQ(history::parse_name_status("R100\0old\0new\0C75\0src\0copy\0\0M\0p\xff.txt\0T\0"s),
            (std::vector<CommitFile>{{'R', "new"}, {'C', "copy"}, {'M', "p\xef\xbf\xbd.txt"}}));
  EXPECT_TRUE(history::parse_name_status("R100\0old\0"s).empty());
}

TEST(CommitFiles, NonUtf8PathFromGit) {
  TempRepo t;
  t.write("x", "x\n");
  const std::string root = t.commit_all("root");
  // The byte \xe9 alone isn't valid UTF-8, so the expected path holds U+FFFD (ef bf bd) in its
  // place.
  t.write("caf\xe9.txt", "y\n");
  const std::string c = t.commit_all("latin-1 name");
  auto repo = open_repo(t);
  auto files = history::commit_files(repo, c, root);
  ASSERT_TRUE(files);
  EXPECT_EQ(*files, (std::vector<CommitFile>{{'A', "caf\xef\xbf\xbd.txt"}}));
}

TEST(CommitFiles, Failures) {
  TempRepo t;
  t.write("x", "x\n");
  const std::string root = t.commit_all("root");
  auto repo = open_repo(t);
  auto missing = history::commit_files(repo, "0123456789012345678901234567890123456789", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().git_error());

  const fs::path out = t.path() / "out.txt";
  // Passed on to git, this option would create the file. The error must not be a git error, and
  // the file must not exist at the end.
  auto opt = history::commit_files(repo, root, "--output=" + out.string());
  ASSERT_FALSE(opt);
  EXPECT_FALSE(opt.error().git_error());
  EXPECT_FALSE(history::commit_files(repo, "--output=" + out.string(), std::nullopt));
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
