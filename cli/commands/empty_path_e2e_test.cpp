// End-to-end runs of the vantrel program with an empty path where a command
// takes paths: git refuses it, and so does vantrel, in git's words, leaving
// the review as it was.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/commands/e2e_support.h"
#include "testing/temp_repo.h"

namespace {

TEST(EmptyPath, RefusedAsGitRefusesIt) {
  e2e::Fixture f;
  f.repo.write("a.txt", "one\n");
  f.repo.write("sub/b.txt", "two\n");
  f.repo.commit_all("first");
  f.repo.write("a.txt", "one\nmore\n");
  ASSERT_EQ(f.vt({"comment", "add", "-t", "worktree", "--file", "a.txt", "--line", "2", "--body", "kept"}).status, 0);
  const std::string log = f.repo.read(".git/vantrel/reviews/main.jsonl");
  // git's own words for the empty path, as it prints them after "fatal: ".
  int code = 0;
  std::string message;
  f.repo.git({"log", "--", ""}, true, &code, &message);
  ASSERT_NE(code, 0);
  ASSERT_TRUE(message.starts_with("fatal: ")) << message;
  const std::string want = "vantrel: " + message.substr(7);
  const std::vector<std::vector<std::string>> runs = {
      {"history", ""},
      {"history", "", "--json"},
      {"-C", "sub", "history", ""},
      {"diff", "-t", "worktree", "--", ""},
      {"diff", "-t", "worktree", "--stat", "--", "a.txt", ""},
      {"diff", "-t", "worktree", "--json", ""},
      {"comments", "--file", ""},
  };
  for (const auto& words : runs) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(words, " ")));
    e2e::Run run = f.vt(words);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, want);
  }
  EXPECT_EQ(f.repo.read(".git/vantrel/reviews/main.jsonl"), log);
}

}  // namespace
