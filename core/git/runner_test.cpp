#include "git/runner.h"

#include <gtest/gtest.h>

#include "git/errors.h"
#include "git/repo.h"
#include "testing/temp_repo.h"

namespace {

using testing_support::TempRepo;

TEST(GitRun, ReturnsOutputAndGitErrors) {
  TempRepo t;
  t.write("a.txt", "a\n");
  std::string head = t.commit_all("first");
  auto repo = git::Repo::open(t.path());
  ASSERT_TRUE(repo) << repo.error().to_string();
  auto out = git::run_text(*repo, {"rev-parse", "HEAD"});
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(*out, head + "\n");
  auto bad = git::run(*repo, {"rev-parse", "--verify", "nope"});
  ASSERT_FALSE(bad);
  ASSERT_NE(bad.error().git_error(), nullptr);
  EXPECT_EQ(bad.error().git_error()->args, (std::vector<std::string>{"rev-parse", "--verify", "nope"}));
}

}  // namespace
