/*
 * Tests the commit listing against real repositories in temporary folders, and its parsers against
 * hand-written log text. History builds a small graph with a merge, a tag and an unrelated root,
 * and oracle asks git for one field at a time, so the expected records don't depend on the parser
 * under test. Further tests cover refused options, git's own failures, pieces without a record and
 * bytes that are not UTF-8.
 */
#include "git/log_commits.h"

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "git/repo.h"
#include "git/runner.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace fs = std::filesystem;
using history::CommitRecord;
using testing_support::TempRepo;

namespace {

using testing_support::open_repo;

// Empty lines are kept, so an empty subject or a root's empty parent list still holds its place in
// the list.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The records git itself lists for `args`, one field query per field.
std::vector<CommitRecord> oracle(const TempRepo& repo, std::vector<std::string> revs) {
  // Each call prints one line per commit in the same order, so index i means the same commit in
  // all seven lists.
  auto field = [&](const char* f) {
    std::vector<std::string> args{"log", std::string("--format=") + f};
    args.insert(args.end(), revs.begin(), revs.end());
    args.push_back("--");
    return lines(repo.git(args));
  };
  auto id = field("%H"), parents = field("%P"), an = field("%an"), ae = field("%ae"), at = field("%at"),
       ai = field("%ai"), s = field("%s");
  std::vector<CommitRecord> out;
  for (std::size_t i = 0; i < id.size(); ++i) {
    CommitRecord c{id[i], {}, an[i], ae[i], std::stoll(at[i]), ai[i], s[i]};
    // %P separates parents with spaces; a root's empty line yields no parent.
    std::istringstream ps(parents[i]);
    for (std::string p; ps >> p;) c.parents.push_back(p);
    out.push_back(c);
  }
  return out;
}

// main: root -> a -> merge(a, side); side: root -> s1; tag on s1; a second root on "orphan".
struct History {
  TempRepo repo;
  std::string root, a, s1, merge, orphan;
  History() {
    repo.write("f.txt", "1\n");
    root = repo.commit_all("root");
    repo.git({"switch", "-q", "-c", "side"});
    repo.write("s.txt", "s\n");
    // The subject holds the field separator itself, which the parser must leave inside the last
    // field.
    s1 = repo.commit_all("side: with\x1f" "separator");
    repo.git({"tag", "v1"});
    repo.git({"switch", "-q", "main"});
    repo.write("f.txt", "2\n");
    repo.git({"commit", "-q", "-a", "--allow-empty-message", "-m", ""});  // an empty subject
    a = repo.rev("HEAD");
    repo.git({"-c", "commit.gpgsign=false", "merge", "-q", "--no-ff", "-m", "Merge side", "side"});
    merge = repo.rev("HEAD");
    // An orphan branch starts without a parent, so its commit can't be reached from main and shows
    // up only when all branches are listed.
    repo.git({"switch", "-q", "--orphan", "orphan"});
    repo.write("o.txt", "o\n");
    orphan = repo.commit_all("other root");
    repo.git({"switch", "-q", "main"});
  }
};

TEST(LogCommits, MatchesGitsOwnFields) {
  History h;
  auto repo = open_repo(h.repo);
  auto list = git::log_commits(repo, {"HEAD"}, 100);
  ASSERT_TRUE(list) << list.error().to_string();
  // The merge, a, s1 and root; the orphan commit is not reachable from HEAD.
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ(*list, oracle(h.repo, {"HEAD"}));
  EXPECT_EQ(list->front().id, h.merge);
  // The first parent is the branch merged into, the second the tip of side.
  EXPECT_EQ(list->front().parents, (std::vector<std::string>{h.a, h.s1}));
  EXPECT_TRUE(list->back().parents.empty());
  EXPECT_EQ(list->back().id, h.root);
  bool saw_separator = false, saw_empty = false;
  for (const auto& c : *list) {
    if (c.id == h.s1) saw_separator = c.subject == "side: with\x1f" "separator";
    if (c.id == h.a) saw_empty = c.subject.empty();
  }
  EXPECT_TRUE(saw_separator);
  EXPECT_TRUE(saw_empty);
}

TEST(LogCommits, CountsRevisionsAndAllRefs) {
  History h;
  auto repo = open_repo(h.repo);
  auto two = git::log_commits(repo, {"HEAD"}, 2);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), 2u);
  // A count of 0 reaches git as --max-count=0 and means no commits, not "no limit".
  auto none = git::log_commits(repo, {"HEAD"}, 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // side holds s1 and root; "^" takes root out and leaves one commit.
  auto side = git::log_commits(repo, {h.s1, "^" + h.root}, 10);
  ASSERT_TRUE(side);
  ASSERT_EQ(side->size(), 1u);
  EXPECT_EQ(side->front().id, h.s1);

  auto all = git::log_all_refs(repo, 100);
  ASSERT_TRUE(all) << all.error().to_string();
  // The four commits of main plus the orphan root, each listed once although several refs reach
  // them.
  EXPECT_EQ(all->size(), 5u);
  EXPECT_EQ(*all, oracle(h.repo, {"HEAD", "--branches", "--remotes", "--tags"}));
}

TEST(LogCommits, GitFailuresPassOnUnchanged) {
  History h;
  auto repo = open_repo(h.repo);
  auto r = git::log_commits(repo, {"no-such-branch"}, 10);
  ASSERT_FALSE(r);
  const git::GitError* g = r.error().git_error();
  ASSERT_TRUE(g);
  // Pins the exact argument list: options first, then the revisions, then "--".
  EXPECT_EQ(g->args, (std::vector<std::string>{"log", "-z", "--max-count=10",
                                               "--format=%H%x1f%P%x1f%an%x1f%ae%x1f%at%x1f%ai%x1f%s",
                                               "no-such-branch", "--"}));
}

TEST(LogCommits, RevisionsCannotBecomeOptions) {
  History h;
  auto repo = open_repo(h.repo);
  // --output would make git write this file, so its absence afterwards shows that the option never
  // reached git.
  const fs::path target = h.repo.path() / "written-by-git";
  for (const std::string& rev : std::vector<std::string>{"--output=" + target.string(), "--output", "-o", "-p", "--exec=x"}) {
    auto r = git::log_commits(repo, {"HEAD", rev}, 10);
    ASSERT_FALSE(r) << rev;
    EXPECT_FALSE(r.error().git_error()) << "git must not run for " << rev;
    EXPECT_NE(r.error().to_string().find(rev), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(target));
  // The ref-selection options stay usable.
  for (std::string opt : {"--all", "--branches", "--tags=v*", "--remotes=origin/*"})
    EXPECT_TRUE(git::log_commits(repo, {opt}, 10)) << opt;
  auto not_side = git::log_commits(repo, {"HEAD", "--not", "side"}, 10);
  ASSERT_TRUE(not_side);
  EXPECT_EQ(not_side->size(), 2u);  // merge and a
}

TEST(LogCommits, ParsingPieces) {
  EXPECT_TRUE(git::parse_commit_records("").empty());
  // The explicit length keeps the leading NUL in the string. The six bytes cut into "", "\n\n", ""
  // and "\n", none of which holds a record.
  EXPECT_TRUE(git::parse_commit_records(std::string("\0\n\n\0\0\n", 6)).empty());
  // The literals are split where a hex digit follows, since "\x1fe" would be read as one longer
  // escape.
  const std::string text = std::string("\n\nid1\x1fp1 p2\x1f" "n\x1f" "e\x1f" "12a\x1f" "d\x1fs\x1fx") + '\0' +
                           "short\x1f" "a" + '\0' + "id2\x1f\x1f" "n\x1f" "e\x1f" "-7\x1f" "d\x1f" + '\0';
  auto recs = git::parse_commit_records(text);
  ASSERT_EQ(recs.size(), 2u);
  // "12a" is not a number: the time becomes 0 and the record is kept.
  EXPECT_EQ(recs[0], (CommitRecord{"id1", {"p1", "p2"}, "n", "e", 0, "d", "s\x1fx"}));
  EXPECT_EQ(recs[1], (CommitRecord{"id2", {}, "n", "e", -7, "d", ""}));
  // The last piece counts even without a final NUL.
  EXPECT_EQ(git::parse_commit_records("a\x1f\x1f\x1f\x1f\x1f\x1f").size(), 1u);
  // Read in place, the same records, their fields inside the text.
  auto views = git::parse_record_views(text);
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].owned(), recs[0]);
  EXPECT_EQ(views[1].owned(), recs[1]);
  EXPECT_EQ(views[0].parents, "p1 p2");
  // Comparing addresses shows that the view points into the text and is no copy.
  EXPECT_EQ(views[0].subject.data(), text.data() + text.find("s\x1fx"));
  EXPECT_TRUE(git::parse_record_views(std::string("\0\n\n\0\0\n", 6)).empty());
}

TEST(LogCommits, InvalidUtf8IsReplaced) {
  // A commit object written byte for byte, with no encoding header, so git
  // hands the Latin-1 subject and author over unchanged.
  TempRepo t;
  t.write("f", "x\n");
  t.git({"add", "f"});
  // Takes the 40 hex digits of the SHA-1 id without the line feed git prints after it.
  const std::string tree = t.git({"write-tree"}).substr(0, 40);
  t.write("raw-commit", "tree " + tree +
                            "\nauthor Jos\xe9 <j@x> 1700000000 +0000\ncommitter Jos\xe9 <j@x> 1700000000 +0000\n\n"
                            "caf\xe9\n");
  // --literally lets git store the object without its usual format checks.
  const std::string id = t.git({"hash-object", "-w", "-t", "commit", "--literally", "raw-commit"}).substr(0, 40);
  t.git({"update-ref", "HEAD", id});
  auto repo = open_repo(t);
  auto list = git::log_commits(repo, {"HEAD"}, 1);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front().id, id);
  // The single byte 0xE9 has become U+FFFD, which is three bytes in UTF-8.
  EXPECT_EQ(list->front().subject, "caf\xef\xbf\xbd");
  EXPECT_EQ(list->front().author_name, "Jos\xef\xbf\xbd");
}

}  // namespace
