/*
 * Checks the stash functions by running git in temporary repositories, and the list parser on
 * literal text. Every test but the parser's starts from a fresh StashRepo, edits files through its
 * TempRepo and calls the stash functions through the Repo opened on the same folder. The outcome
 * is then read back from the files, from git's own output or from the stash list.
 */
#include "git/stash.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "git/repo.h"
#include "git/runner.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace fs = std::filesystem;
using testing_support::TempRepo;

namespace {

using testing_support::open_repo;

// A repository with one commit holding tracked.txt. Members are built in the order they are
// declared, so `repo` and `base` exist by the time init() runs to make `r`; with `r` declared
// first, init() would use members that are not constructed yet.
struct StashRepo {
  TempRepo repo;
  std::string base;  // set by init(), so declared before r
  git::Repo r;
  StashRepo() : r(init()) {}
  git::Repo init() {
    repo.write("tracked.txt", "one\n");
    base = repo.commit_all("base commit");
    return open_repo(repo.path());
  }
};

TEST(Stash, PushListCountAndPopWithUntrackedFiles) {
  StashRepo s;
  s.repo.write("tracked.txt", "changed\n");
  s.repo.write("new/untracked.txt", "new\n");

  auto id = git::stash_push(s.r, "Left here by Vantrel while pulling");
  ASSERT_TRUE(id) << id.error().to_string();
  EXPECT_EQ(*id, s.repo.rev("refs/stash"));
  EXPECT_FALSE(fs::exists(s.repo.path() / "new/untracked.txt"));
  EXPECT_EQ(s.repo.read("tracked.txt"), "one\n");

  auto list = git::stash_list(s.r);
  ASSERT_TRUE(list) << list.error().to_string();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].id, *id);
  EXPECT_EQ((*list)[0].message, "Left here by Vantrel while pulling");
  EXPECT_EQ((*list)[0].branch, "main");
  EXPECT_EQ((*list)[0].index, 0u);
  // Listing leaves the file count at 0; it takes a separate stash_file_count call, as below.
  EXPECT_EQ((*list)[0].files, 0u);
  EXPECT_EQ((*list)[0].time, std::stoll(s.repo.git({"log", "-1", "--format=%ct", *id})));

  EXPECT_EQ(git::stash_file_count(s.r, *id), 2u);  // the untracked file counts too
  // The first id makes git fail, and the second is turned down for its leading "-" before git
  // runs; both count as 0.
  EXPECT_EQ(git::stash_file_count(s.r, "not-a-stash"), 0u);
  EXPECT_EQ(git::stash_file_count(s.r, "--help"), 0u);

  auto popped = git::stash_pop(s.r, *id);
  ASSERT_TRUE(popped) << popped.error().to_string();
  EXPECT_EQ(s.repo.read("tracked.txt"), "changed\n");
  EXPECT_EQ(s.repo.read("new/untracked.txt"), "new\n");
  auto after = git::stash_list(s.r);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->empty());

  // Gone now: refused without running a pop.
  auto again = git::stash_pop(s.r, *id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "that stash is gone (it may have been applied or dropped elsewhere)");
  EXPECT_EQ(s.repo.read("tracked.txt"), "changed\n");
}

// Covers both ways to see that nothing was stashed: at first refs/stash does not exist after the
// push, and later it exists but still names the same commit.
TEST(Stash, CleanTreeMakesNoStash) {
  StashRepo s;
  auto first = git::stash_push(s.r, "nothing");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().to_string(), "there were no changes to stash");

  s.repo.write("tracked.txt", "changed\n");
  auto made = git::stash_push(s.r, "real");
  ASSERT_TRUE(made) << made.error().to_string();
  auto again = git::stash_push(s.r, "nothing again");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "there were no changes to stash");
  auto list = git::stash_list(s.r);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].id, *made);
}

TEST(Stash, PositionsShiftAndDropRemovesTheRightOne) {
  StashRepo s;
  s.repo.write("tracked.txt", "first\n");
  auto older = git::stash_push(s.r, "older: with colon");
  ASSERT_TRUE(older) << older.error().to_string();
  EXPECT_EQ(git::stash_ref(s.r, *older), "stash@{0}");
  s.repo.write("tracked.txt", "second\n");
  auto newer = git::stash_push(s.r, "newer");
  ASSERT_TRUE(newer) << newer.error().to_string();
  // The newer stash took place 0 and moved the older one to 1, so a place remembered from before
  // the second push would now name the wrong stash.
  EXPECT_EQ(git::stash_ref(s.r, *older), "stash@{1}");
  EXPECT_EQ(git::stash_ref(s.r, *newer), "stash@{0}");

  auto list = git::stash_list(s.r);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].message, "newer");
  EXPECT_EQ((*list)[1].message, "older: with colon");
  EXPECT_EQ((*list)[1].index, 1u);

  // Drops the entry at place 1; a drop that fell back to git's default, the newest stash, would
  // leave the wrong id in the list.
  ASSERT_TRUE(git::stash_drop(s.r, *older));
  auto left = git::stash_list(s.r);
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].id, *newer);
  // The id is no longer listed, so this fails in stash_ref and no drop is run.
  EXPECT_FALSE(git::stash_drop(s.r, *older));
  EXPECT_FALSE(git::stash_ref(s.r, "not-a-stash"));
}

TEST(Stash, NoMessageAndDetachedHead) {
  StashRepo s;
  s.repo.write("tracked.txt", "changed\n");
  // Run through git directly because stash_push always passes a message; this gives the "WIP on
  // main: ..." subject that the parser must also read.
  s.repo.git({"stash", "push", "-q"});
  s.repo.git({"switch", "-q", "--detach", "HEAD"});
  s.repo.write("tracked.txt", "detached change\n");
  auto detached = git::stash_push(s.r, "while detached");
  ASSERT_TRUE(detached) << detached.error().to_string();

  auto list = git::stash_list(s.r);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  // Git writes "(no branch)" where the branch would stand for a detached HEAD, and the parser
  // turns that into no branch at all.
  EXPECT_EQ((*list)[0].branch, std::nullopt);
  EXPECT_EQ((*list)[0].message, "while detached");
  EXPECT_EQ((*list)[1].branch, "main");
  // Without a message git uses the short id and subject of the commit the stash was based on, and
  // that is what remains after the first ": ".
  EXPECT_EQ((*list)[1].message, s.base.substr(0, 7) + " base commit");
}

TEST(Stash, PopConflictReportsGitsMessage) {
  StashRepo s;
  s.repo.write("tracked.txt", "stashed\n");
  auto id = git::stash_push(s.r, "conflicting");
  ASSERT_TRUE(id);
  // An uncommitted edit to the file the stash also changes makes git refuse the pop instead of
  // overwriting it.
  s.repo.write("tracked.txt", "local\n");
  auto popped = git::stash_pop(s.r, *id);
  ASSERT_FALSE(popped);
  EXPECT_FALSE(popped.error().to_string().starts_with("error: ")) << popped.error().to_string();
  EXPECT_NE(popped.error().to_string().find("tracked.txt"), std::string::npos) << popped.error().to_string();
  // The stash stays.
  EXPECT_TRUE(git::stash_ref(s.r, *id));
}

// What `git status --porcelain` says of the work tree, line by line.
std::string porcelain(const TempRepo& repo) { return repo.git({"status", "--porcelain", "--untracked-files=all"}); }

TEST(Stash, PopBringsStagedChangesBackStaged) {
  StashRepo s;
  s.repo.write("tracked.txt", "staged\n");
  s.repo.git({"add", "tracked.txt"});
  // tracked.txt now differs between HEAD, index and work tree, which shows as "MM"; a pop without
  // the index could not bring back that middle version.
  s.repo.write("tracked.txt", "staged\nand more, not staged\n");
  s.repo.write("added.txt", "added\n");
  s.repo.git({"add", "added.txt"});
  const std::string before = porcelain(s.repo);
  ASSERT_EQ(before, "A  added.txt\nMM tracked.txt\n");
  const std::string staged = s.repo.git({"diff", "--cached"});
  auto id = git::stash_push(s.r, "with the index");
  ASSERT_TRUE(id) << id.error().to_string();
  auto popped = git::stash_pop(s.r, *id);
  ASSERT_TRUE(popped) << popped.error().to_string();
  EXPECT_TRUE(popped->index_restored);
  EXPECT_EQ(porcelain(s.repo), before);
  // The status letters alone would not show which content is staged, so the staged diff is
  // compared as well.
  EXPECT_EQ(s.repo.git({"diff", "--cached"}), staged);
}

TEST(Stash, WhereTheIndexNoLongerAppliesTheChangesComeBackWithoutIt) {
  StashRepo s;
  s.repo.write("tracked.txt", "1\n2\n3\n");
  s.repo.write("other.txt", "a\n");
  s.repo.commit_all("three lines");
  // A line staged and then undone in the work tree, and another file changed.
  s.repo.write("tracked.txt", "1\nX\n3\n");
  // The stash records "X" in its index but "2" in its work tree, so for tracked.txt only the index
  // part holds a change.
  s.repo.git({"add", "tracked.txt"});
  s.repo.write("tracked.txt", "1\n2\n3\n");
  s.repo.write("other.txt", "b\n");
  auto id = git::stash_push(s.r, "index that will clash");
  ASSERT_TRUE(id) << id.error().to_string();
  // The staged line changed otherwise since: the index can't come back,
  // the work tree can.
  s.repo.write("tracked.txt", "1\nY\n3\n");
  s.repo.commit_all("the line changed");
  // The staged change from "2" to "X" finds "Y" on that line, so the pop with --index is refused
  // and the one without it runs.
  auto popped = git::stash_pop(s.r, *id);
  ASSERT_TRUE(popped) << popped.error().to_string();
  EXPECT_FALSE(popped->index_restored);
  // tracked.txt is absent here: its stashed work tree version equals the stash's base, so the
  // merge keeps the committed "Y" and only other.txt is changed.
  EXPECT_EQ(porcelain(s.repo), " M other.txt\n");
  EXPECT_EQ(s.repo.read("other.txt"), "b\n");
  EXPECT_FALSE(git::stash_ref(s.r, *id)) << "the stash is dropped once applied";
}

TEST(ParseStashList, SubjectsBranchesAndBadLines) {
  // Each "\x1f" is a literal of its own because a hex escape takes in every hex digit after it:
  // "\x1f100" would be read as one oversized character.
  std::string text =
      "id0\x1f" "100\x1f" "WIP on main: abc1234 subject: with colon\n"
      "bad line without separators\n"
      "id1\x1f" "x\x1f" "On feature/x: my message\r\n"
      "id2\x1f" "-5\x1f" "On (no branch): detached\n"
      "id3\x1f" "1\x1f" "just a subject\n"
      "id4\x1f" "1\x1f" "extra\x1f" "field\n"
      "id5\x1f" "+7\x1f" ": empty branch";
  auto l = git::parse_stash_list(text);
  // Seven lines give five entries: the line without separators and id4 with its four fields are
  // skipped. Skipped lines take no number, so id5 on the last line has index 4.
  ASSERT_EQ(l.size(), 5u);
  EXPECT_EQ(l[0], (git::StashEntry{"id0", "abc1234 subject: with colon", "main", 0, 100, 0}));
  // The time "x" is no number and becomes 0, and the "\r" before the line end is not part of the
  // message.
  EXPECT_EQ(l[1], (git::StashEntry{"id1", "my message", "feature/x", 1, 0, 0}));
  EXPECT_EQ(l[2], (git::StashEntry{"id2", "detached", std::nullopt, 2, -5, 0}));
  EXPECT_EQ(l[3], (git::StashEntry{"id3", "just a subject", std::nullopt, 3, 1, 0}));
  // An empty branch is stored as none, "+7" is read as 7, and the last line counts without a line
  // end.
  EXPECT_EQ(l[4], (git::StashEntry{"id5", "empty branch", std::nullopt, 4, 7, 0}));
}

}  // namespace
