// The commit choice and the per-commit comment counts on real histories:
// ranges checked against what git lists for them.

#include <gtest/gtest.h>

#include "git/log_commits.h"
#include "graph/graph.h"
#include "testing/cli.h"
#include "repo_view/selection/commit_selection.h"
#include "repo_view/selection/details.h"
#include "testing/temp_repo.h"

namespace {

using testing_support::TempRepo;

// main: A - B - M (merge of topic: T1 - T2 off A) - C; and "side" off B.
struct History {
  TempRepo r;
  std::string a, b, t1, t2, m, c, s;
  selection::Commits commits;
  git::Repo repo;

  // Builds the history in the order the graph needs: topic leaves main before B exists, so the two
  // branches really diverge and the merge has something to join.
  History() {
    r.write("f.txt", "a\n");
    a = r.commit_all("A");
    r.git({"checkout", "-q", "-b", "topic"});
    r.write("t.txt", "1\n");
    t1 = r.commit_all("T1");
    r.write("t.txt", "2\n");
    t2 = r.commit_all("T2");
    r.git({"checkout", "-q", "main"});
    r.write("f.txt", "b\n");
    b = r.commit_all("B");
    r.git({"checkout", "-q", "-b", "side"});
    r.write("s.txt", "s\n");
    s = r.commit_all("S");
    r.git({"checkout", "-q", "main"});
    // Run on main, so the first parent of M is B and the second is T2; "M^" therefore means B.
    r.git({"merge", "-q", "--no-ff", "-m", "M", "topic"});
    m = r.rev("HEAD");
    r.write("f.txt", "c\n");
    c = r.commit_all("C");
    repo = git::Repo::open(r.path()).value();
    auto listed = git::log_all_refs(repo, 100);
    EXPECT_TRUE(listed);
    // The rows used below are this order. All refs were listed, so S has a row although C does not
    // descend from it.
    commits = graph::topo_order(*listed, c);
  }
  // What git lists for the range, as a set of ids.
  std::set<std::string> git_range(const std::string& newest, const std::string& oldest) {
    // Leaves out everything reachable from the oldest commit's first parent. For C back to B that
    // excludes A and lists C, M, T2, T1 and B.
    std::string out = r.git({"rev-list", newest, "^" + oldest + "^"}, true);
    int code = 0;
    // A root commit has no first parent, so the command above fails for A. The exit code shows
    // this, and the whole history of the newest commit is taken instead.
    r.git({"rev-parse", "-q", "--verify", oldest + "^"}, true, &code);
    if (code != 0) out = r.git({"rev-list", newest});
    std::set<std::string> ids;
    std::size_t at = 0;
    while (at < out.size()) {
      std::size_t end = out.find('\n', at);
      ids.insert(out.substr(at, end - at));
      at = end + 1;
    }
    return ids;
  }
};

TEST(CommitRange, MatchesWhatGitListsForTheRange) {
  History h;
  struct Case {
    std::string newest, oldest;
  };
  // Among the pairs are a root as the oldest end, a merge alone, an oldest end on the merged
  // branch, and a single plain commit.
  const std::vector<Case> cases = {{h.c, h.b}, {h.c, h.a}, {h.m, h.m}, {h.c, h.t1}, {h.t2, h.a}, {h.c, h.c}};
  for (const Case& k : cases) {
    auto got = selection::commits_between(h.commits, k.newest, k.oldest);
    ASSERT_TRUE(got) << k.newest << " " << k.oldest;
    EXPECT_EQ(*got, h.git_range(k.newest, k.oldest)) << k.newest << ".." << k.oldest;
  }
  // A merge commit alone takes the commits it merged.
  EXPECT_EQ(selection::commits_between(h.commits, h.m, h.m)->size(), 3u);
}

TEST(CommitRange, RefusesWhatIsNotOneLineOfAncestry) {
  History h;
  EXPECT_FALSE(selection::commits_between(h.commits, h.c, h.s)) << "side is no ancestor of main";
  // Both are on main, but with the ends swapped C would have to be an ancestor of B.
  EXPECT_FALSE(selection::commits_between(h.commits, h.b, h.c)) << "upside down";
  EXPECT_FALSE(selection::commits_between(h.commits, h.c, "0123456")) << "not listed";
}

TEST(CommitChoice, EndsAndMoves) {
  History h;
  const auto& cs = h.commits;
  const std::size_t last = cs.size() - 1;
  // Extending keeps the anchor; a plain pick moves it.
  selection::Ends e = selection::choose_ends(cs, 2, true, cs[0].id);
  EXPECT_EQ(e.newest, 0u);
  EXPECT_EQ(e.oldest, 2u);
  EXPECT_EQ(e.anchor, cs[0].id);
  // The anchor lies below the picked row this time; the ends are still sorted, so row 0 is the
  // newest.
  e = selection::choose_ends(cs, 0, true, cs[2].id);
  EXPECT_EQ((std::pair{e.newest, e.oldest}), (std::pair<std::size_t, std::size_t>{0, 2}));
  e = selection::choose_ends(cs, 1, false, cs[0].id);
  EXPECT_EQ((std::pair{e.newest, e.oldest}), (std::pair<std::size_t, std::size_t>{1, 1}));
  EXPECT_EQ(e.anchor, cs[1].id);
  e = selection::choose_ends(cs, 1, true, cs[1].id);
  EXPECT_EQ(e.newest, e.oldest) << "extending onto the anchor selects it alone";
  // An anchor that is no longer listed is ignored: row 3 is taken alone and becomes the new
  // anchor.
  e = selection::choose_ends(cs, 3, true, std::string("gone"));
  EXPECT_EQ(e.anchor, cs[3].id);

  struct Case {
    std::optional<std::string> cursor;
    long offset;
    std::size_t want;
  };
  // Without a listed cursor the answer is row 0 whatever the offset; with one, a step past either
  // end stays on the end row.
  const std::vector<Case> moves = {{std::nullopt, -1, 0}, {"unlisted", 1, 0}, {cs[0].id, -1, 0},
                                   {cs[0].id, 1, 1},       {cs[last].id, 1, last}};
  for (const Case& m : moves) EXPECT_EQ(selection::move_target(cs, m.cursor, m.offset)->target, m.want);
  // An empty list has no row to go to, so there is no move at all.
  EXPECT_FALSE(selection::move_target({}, std::nullopt, 1));
  EXPECT_EQ(selection::short_id("0123456789"), "0123456");
  EXPECT_EQ(selection::short_id("01"), "01");
}

TEST(CommentCounts, OpenCommitCommentsByFullId) {
  History h;
  auto vt = [&](const std::vector<std::string>& args) { return app_testing::run_vantrel(h.r.path(), args); };
  vt({"comment", "add", "-t", h.c, "--file", "f.txt", "--line", "1", "--body", "one"});
  // The same commit named by nine characters; regrouping must count it together with the full id.
  vt({"comment", "add", "-t", h.c.substr(0, 9), "--file", "f.txt", "--line", "1", "--body", "two"});
  vt({"comment", "add", "-t", h.b, "--file", "f.txt", "--line", "1", "--body", "three", "--json"});
  // This target doesn't start with "commit:", so the count skips it.
  vt({"comment", "add", "-t", "worktree", "--file", "f.txt", "--line", "1", "--body", "not a commit"});
  // Resolve the comment on B: it no longer counts.
  const std::string listed = vt({"comments", "--json"});
  const std::size_t at = listed.find("\"body\":\"three\"");
  ASSERT_NE(at, std::string::npos);
  // Searches backwards from the body for the nearest id, which relies on the id being printed
  // before the body. The 6 added below skips the characters of "id":" and the next six are the id.
  const std::size_t id_at = listed.rfind("\"id\":\"", at);
  vt({"comment", "resolve", listed.substr(id_at + 6, 6)});

  const selection::CommentCounts raw = selection::comment_counts_job(h.repo);
  const selection::CommentCounts counts = selection::counts_by_commit(raw, h.commits);
  // C has its two comments under one key, and B has no entry at all rather than a zero.
  EXPECT_EQ(counts, (selection::CommentCounts{{h.c, 2}})) << "targets as written: " << raw.size();
}

TEST(CommentCounts, ShortAndUnknownKeysStayAsWritten) {
  History h;
  // The empty and the five-character key are under the minimum of seven and stay, though the
  // latter does start C's id. Seven characters of B become its full id, and the last key starts no
  // listed id.
  const selection::CommentCounts raw = {{"", 1}, {h.c.substr(0, 5), 2}, {h.b.substr(0, 7), 3}, {"fffffffff", 1}};
  EXPECT_EQ(selection::counts_by_commit(raw, h.commits),
            (selection::CommentCounts{{"", 1}, {h.c.substr(0, 5), 2}, {h.b, 3}, {"fffffffff", 1}}));
  // With no commits loaded there is nothing to match, so the counts come back unchanged.
  EXPECT_EQ(selection::counts_by_commit(raw, {}), raw);
}

}  // namespace
