// End-to-end runs of the vantrel program on a file whose name is not UTF-8:
// `diff --json` shows the name with U+FFFD and gives its bytes in
// hexadecimal, and `comment add` takes the name as its bytes or as it is
// shown; the review log stays UTF-8 and keeps the bytes beside the name.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/commands/e2e_support.h"
#include "testing/temp_repo.h"

namespace {

const std::string kBad = "bad\xff\xfeutf8.txt";
const std::string kShown = "bad\xef\xbf\xbd\xef\xbf\xbdutf8.txt";
const std::string kHex = "626164fffe757466382e747874";

// The lines of the review log of main, each read as JSON.
std::vector<nlohmann::json> log_lines(const e2e::Fixture& f) {
  std::vector<nlohmann::json> out;
  const std::string log = f.repo.read(".git/vantrel/reviews/main.jsonl");
  std::size_t start = 0;
  while (start < log.size()) {
    const std::size_t nl = log.find('\n', start);
    out.push_back(nlohmann::json::parse(log.substr(start, nl - start)));
    start = nl == std::string::npos ? log.size() : nl + 1;
  }
  return out;
}

struct ByteNames : ::testing::Test {
  e2e::Fixture f;
  void SetUp() override {
    f.repo.write(kBad, "one\ntwo\n");
    f.repo.commit_all("base");
    f.repo.write(kBad, "one\nTWO\nthree\n");
  }
};

TEST_F(ByteNames, DiffJsonShowsTheNameAndItsBytes) {
  const e2e::Run run = f.vt({"diff", "-t", "worktree", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const nlohmann::json doc = nlohmann::json::parse(run.out);
  ASSERT_EQ(doc["files"].size(), 1u);
  const nlohmann::json& file = doc["files"][0];
  EXPECT_EQ(file["old_path"], kShown);
  EXPECT_EQ(file["new_path"], kShown);
  EXPECT_EQ(file["old_path_hex"], kHex);
  EXPECT_EQ(file["new_path_hex"], kHex);
}

TEST_F(ByteNames, CommentAddTakesTheBytesOrTheShownName) {
  struct Case {
    std::string file;
    std::string line;
    std::string text;
  };
  const std::vector<Case> cases = {{kBad, "2", "TWO"}, {kShown, "3", "three"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const e2e::Run run = f.vt({"comment", "add", "-t", "worktree", "--file", c.file, "--line", c.line, "--body", "b"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");  // on the changes: no warning
    EXPECT_NE(run.out.find(" on " + kShown + ":" + c.line + ": " + c.text + "\n"), std::string::npos) << run.out;
  }
  const std::vector<nlohmann::json> lines = log_lines(f);
  ASSERT_EQ(lines.size(), 2u);
  for (const nlohmann::json& l : lines) {
    EXPECT_EQ(l["file"], kShown);
    EXPECT_EQ(l["file_hex"], kHex);
  }
  EXPECT_EQ(lines[0]["anchor"]["lines"][0], "TWO");
  EXPECT_EQ(lines[1]["anchor"]["lines"][0], "three");

  // Both comments read back, on the file's current lines.
  const e2e::Run listed = f.vt({"comments", "--json"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const nlohmann::json all = nlohmann::json::parse(listed.out);
  ASSERT_EQ(all.size(), 2u) << listed.out;
}

TEST_F(ByteNames, ABatchLineTakesTheShownName) {
  const std::string input = R"({"file":")" + kShown + R"(","line":2,"body":"b"})" + "\n";
  const e2e::Run run = f.vt({"comment", "add", "-t", "worktree", "--batch", "-"}, {}, input);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<nlohmann::json> lines = log_lines(f);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["file_hex"], kHex);
  EXPECT_EQ(lines[0]["anchor"]["lines"][0], "TWO");
}

}  // namespace
