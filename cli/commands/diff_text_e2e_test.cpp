// End-to-end runs of `vantrel diff` as text on a diff long enough to be read
// by several gits and formatted on several threads, checked against git's own
// diff of the same sides.
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/commands/e2e_support.h"

namespace {

// One file of a text diff: its path, and its hunks' headers and lines, each
// line as its mark and text (" text", "+text", "-text").
struct FileText {
  std::string path;
  std::vector<std::string> lines;
  friend bool operator==(const FileText&, const FileText&) = default;
};

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// "@@ -a,b +c,d @@": the numbers, with git's omitted counts of 1 written out.
std::string hunk_numbers(const std::string& header) {
  static const std::regex re(R"(^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@)");
  std::smatch m;
  if (!std::regex_search(header, m, re)) return "bad hunk header: " + header;
  auto count = [&](int i) { return m[i].matched ? m[i].str() : std::string("1"); };
  return fmt::format("@@ -{},{} +{},{} @@", m[1].str(), count(2), m[3].str(), count(4));
}

// git's diff output, file by file (the path is the new one, else the old one).
std::vector<FileText> git_files(const std::string& text) {
  std::vector<FileText> files;
  bool in_hunk = false;
  for (const std::string& line : split_lines(text)) {
    if (line.starts_with("diff --git ")) {
      files.emplace_back();
      in_hunk = false;
      continue;
    }
    if (files.empty()) continue;
    if (!in_hunk) {
      if (line.starts_with("--- a/") && files.back().path.empty()) files.back().path = line.substr(6);
      if (line.starts_with("+++ b/")) files.back().path = line.substr(6);
      if (line.starts_with("rename to ")) files.back().path = line.substr(10);
    }
    if (line.starts_with("@@ ")) {
      in_hunk = true;
      files.back().lines.push_back(hunk_numbers(line));
    } else if (in_hunk && !line.empty() && (line[0] == ' ' || line[0] == '+' || line[0] == '-')) {
      files.back().lines.push_back(line);
    }
  }
  return files;
}

// vantrel's text diff, file by file: "=== path ..." starts a file, and each
// line is "OLD   NEW |" followed by its mark and text.
std::vector<FileText> vantrel_files(const std::string& text) {
  std::vector<FileText> files;
  for (const std::string& line : split_lines(text)) {
    if (line.starts_with("=== ")) {
      files.push_back({line.substr(4, line.find(' ', 4) - 4), {}});
    } else if (files.empty()) {
      continue;
    } else if (line.starts_with("@@ ")) {
      files.back().lines.push_back(hunk_numbers(line));
    } else if (line.size() > 13 && line[12] == '|') {
      files.back().lines.push_back(line.substr(13));
    }
  }
  return files;
}

std::string numbered(int count, const std::string& word, int changed_every) {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    if (changed_every && i % changed_every == 0) text += fmt::format("{} {} changed\n", word, i);
    else text += fmt::format("{} {}\n", word, i);
  }
  return text;
}

// A branch that changes many files of main: the first ones long, the rest
// short, so that the later files of the diff are ready before the first ones;
// some added, deleted and renamed, some uncommitted, one untracked.
struct LongDiff : e2e::Fixture {
  static constexpr int kFiles = 160;
  static std::string name(int i) { return fmt::format("src/f{:03}.txt", i); }
  static int length(int i) { return i < 8 ? 4000 : 30 + i % 17; }

  LongDiff() {
    for (int i = 0; i < kFiles; ++i) repo.write(name(i), numbered(length(i), "line", 0));
    repo.write("moved/old.txt", numbered(60, "kept", 0));
    repo.commit_all("base");
    repo.git({"checkout", "-q", "-b", "topic"});
    for (int i = 0; i < kFiles; ++i) {
      if (i % 41 == 40) {
        std::filesystem::remove(repo.path() / name(i));
        continue;
      }
      repo.write(name(i), numbered(length(i), "line", 3 + i % 5));
    }
    for (int i = 0; i < 5; ++i) repo.write(fmt::format("added/n{}.txt", i), numbered(12 + i, "new", 0));
    repo.git({"mv", "moved/old.txt", "moved/new.txt"});
    repo.commit_all("topic");
    // Uncommitted: one more change, and a file git doesn't know.
    repo.write(name(100), numbered(length(100), "edited", 2));
    repo.write("zz-untracked.txt", "u1\nu2\n");
  }
};

TEST(DiffTextLong, MatchesGitFileByFileInGitsOrder) {
  LongDiff r;
  const std::string base = r.repo.rev("main");
  // A comment on a line of the long first file, shown under its line.
  e2e::Run added = r.vt({"comment", "add", "--base", "main", "--file", LongDiff::name(0), "--line", "6", "--body",
                         "look here"});
  ASSERT_EQ(added.status, 0) << added.err;

  e2e::Run run = r.vt({"diff", "--base", "main"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, testing::StartsWith("# topic vs main (1 commit + uncommitted)\n"));

  std::vector<FileText> expected =
      git_files(r.repo.git({"-c", "core.quotepath=off", "diff", "--no-color", "--find-renames", "--full-index", "-U3",
                            base, "--"}));
  expected.push_back({"zz-untracked.txt", {"@@ -0,0 +1,2 @@", "+u1", "+u2"}});
  ASSERT_GT(expected.size(), 150u);
  const std::vector<FileText> got = vantrel_files(run.out);
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].path, expected[i].path) << "file " << i;
    EXPECT_TRUE(got[i].lines == expected[i].lines) << "file " << i << " (" << expected[i].path << ")";
  }

  // The comment follows line 6 of the new side of its file, and nowhere else.
  const std::string shown = "            >> [";
  const std::size_t at = run.out.find(shown);
  ASSERT_NE(at, std::string::npos) << run.out.substr(0, 2000);
  EXPECT_EQ(run.out.find(shown, at + 1), std::string::npos);
  const std::size_t line_start = run.out.rfind('\n', at - 2) + 1;
  EXPECT_EQ(run.out.substr(line_start, at - line_start), "          6 |+line 6 changed\n");
  EXPECT_LT(run.out.rfind("=== " + LongDiff::name(0), at), at);
  EXPECT_EQ(run.out.rfind("=== ", at), run.out.rfind("=== " + LongDiff::name(0), at));

  // The same diff again gives the same bytes.
  EXPECT_EQ(r.vt({"diff", "--base", "main"}).out, run.out);
}

}  // namespace
