// End-to-end runs of `vantrel status` on branches whose base is and isn't an
// ancestor of their tip: the counts are those of git's diff from the merge base.
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/commands/e2e_support.h"

namespace {

struct Counts {
  std::uint64_t files = 0, additions = 0, deletions = 0;
  friend bool operator==(const Counts&, const Counts&) = default;
};

std::ostream& operator<<(std::ostream& os, const Counts& c) {
  return os << c.files << " files +" << c.additions << " -" << c.deletions;
}

// git's counts of the diff between the revisions: from `old` to the work
// tree, untracked files included, or from `old` to `to`.
Counts git_counts(const testing_support::TempRepo& repo, const std::string& old, const std::string& to = {}) {
  Counts c;
  std::vector<std::string> args{"diff", "--numstat", "--find-renames", old};
  if (!to.empty()) args.push_back(to);
  args.push_back("--");
  std::istringstream numstat(repo.git(args));
  for (std::string line; std::getline(numstat, line);) {
    std::istringstream fields(line);
    std::uint64_t add = 0, del = 0;
    fields >> add >> del;
    ++c.files;
    c.additions += add;
    c.deletions += del;
  }
  if (!to.empty()) return c;
  std::istringstream untracked(repo.git({"ls-files", "--others", "--exclude-standard"}));
  for (std::string path; std::getline(untracked, path);) {
    ++c.files;
    std::istringstream text(repo.read(path));
    for (std::string l; std::getline(text, l);) ++c.additions;
  }
  return c;
}

std::string lines(int from, int to, const std::string& word) {
  std::string text;
  for (int i = from; i <= to; ++i) text += fmt::format("{} {}\n", word, i);
  return text;
}

TEST(StatusCounts, FromTheMergeBaseWhetherOrNotTheBaseMovedOn) {
  struct Case {
    const char* name;
    bool main_moves_on;  // main gets commits of its own after the branch starts
  } cases[] = {{"base is an ancestor", false}, {"base moved on", true}};
  for (const auto& c : cases) {
    e2e::Fixture r;
    r.repo.write("a.txt", lines(1, 20, "a"));
    r.repo.write("b.txt", lines(1, 10, "b"));
    r.repo.commit_all("init");
    const std::string fork = r.repo.rev("HEAD");
    r.repo.git({"checkout", "-q", "-b", "topic"});
    r.repo.write("a.txt", lines(1, 20, "a") + "topic line\n");
    r.repo.commit_all("topic");
    if (c.main_moves_on) {
      r.repo.git({"checkout", "-q", "main"});
      // Many lines on main alone: a diff from main's tip would count them too.
      r.repo.write("c.txt", lines(1, 300, "main only"));
      r.repo.write("b.txt", lines(1, 5, "b"));
      r.repo.commit_all("main moves on");
      r.repo.git({"checkout", "-q", "topic"});
    }
    r.repo.write("b.txt", lines(1, 10, "b") + "uncommitted\n");
    r.repo.write("new.txt", "one\ntwo\n");

    const std::string merge_base = r.repo.git({"merge-base", "main", "HEAD"}).substr(0, 40);
    ASSERT_EQ(merge_base, fork) << c.name;
    const Counts expected = git_counts(r.repo, merge_base);
    ASSERT_EQ(expected, (Counts{3, 4, 0})) << c.name;

    e2e::Run json = r.vt({"status", "--json"});
    ASSERT_EQ(json.status, 0) << c.name << json.err;
    auto o = nlohmann::json::parse(json.out);
    EXPECT_EQ((Counts{o["files"], o["additions"], o["deletions"]}), expected) << c.name;
    EXPECT_EQ(o["commits"], 1) << c.name;

    e2e::Run text = r.vt({"status"});
    ASSERT_EQ(text.status, 0) << c.name << text.err;
    EXPECT_NE(text.out.find(fmt::format("\nchanges:  {} files, +{} -{}\n", expected.files, expected.additions,
                                        expected.deletions)),
              std::string::npos)
        << c.name << "\n"
        << text.out;
    EXPECT_NE(text.out.find("\nreviewing topic vs main (1 commit + uncommitted)\n"), std::string::npos) << text.out;

    // A committed-only review counts the commits alone.
    e2e::Run committed = r.vt({"status", "--json", "-t", "branch-committed"});
    ASSERT_EQ(committed.status, 0) << c.name << committed.err;
    auto k = nlohmann::json::parse(committed.out);
    EXPECT_EQ((Counts{k["files"], k["additions"], k["deletions"]}), git_counts(r.repo, merge_base, "HEAD")) << c.name;
    EXPECT_EQ(git_counts(r.repo, merge_base, "HEAD"), (Counts{1, 1, 0})) << c.name;

    // A range counts git's diff between its ends.
    e2e::Run range = r.vt({"status", "--json", "-t", "main..topic"});
    ASSERT_EQ(range.status, 0) << c.name << range.err;
    auto g = nlohmann::json::parse(range.out);
    EXPECT_EQ((Counts{g["files"], g["additions"], g["deletions"]}), git_counts(r.repo, "main", "topic")) << c.name;
    EXPECT_EQ(git_counts(r.repo, "main", "topic"), c.main_moves_on ? (Counts{3, 6, 300}) : (Counts{1, 1, 0})) << c.name;
  }
}

}  // namespace
