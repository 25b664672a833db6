/*
 * Runs real git commands in temporary repositories, stops them halfway and checks what
 * repo_operation, operation_kind and name_rev report. Most cases begin with diverged(), which
 * guarantees a conflict in f, and abort one operation before starting the next, because leftover
 * markers would change the later answers. Marker precedence is tested with hand-written files
 * instead, and path_in_git_dir_exists with a plain folder and links.
 */
#include "git/operation.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace fs = std::filesystem;
using git::OperationKind;
using testing_support::TempRepo;

namespace {

using testing_support::repo_of;

// Turns an absent name into visible text, so one EXPECT_EQ covers both cases and a failure shows
// which it was.
std::string opt(const std::optional<std::string>& s) { return s ? *s : "<none>"; }

// main and "other" both change f from a common base; HEAD is on main.
void diverged(const TempRepo& r) {
  r.write("f", "base\n");
  r.write("same", "s\n");
  r.commit_all("base");
  r.git({"checkout", "-q", "-b", "other"});
  r.write("f", "theirs\n");
  r.commit_all("theirs");
  // Ending on main makes it the stage-2 side of the merges and cherry-picks that follow.
  r.git({"checkout", "-q", "main"});
  r.write("f", "ours\n");
  r.commit_all("ours");
}

// The repository must be declared before `repo`: members are initialised in order, and `repo` is
// built from it.
class OperationRepo : public ::testing::Test {
 protected:
  TempRepo r;
  git::Repo repo = repo_of(r);
};

}  // namespace

TEST_F(OperationRepo, NoOperation) {
  diverged(r);
  EXPECT_FALSE(git::repo_operation(repo).has_value());
}

TEST_F(OperationRepo, Merge) {
  diverged(r);
  // Both branches add their own g, so g conflicts as well as f. Staging g below moves it to the
  // resolved list, while f stays conflicted.
  r.write("g", "g\n");
  r.git({"add", "g"});
  r.git({"commit", "-qm", "g"});
  r.git({"checkout", "-q", "other"});
  r.write("g", "g other\n");
  // Only "other" adds h, so it merges without conflict and must appear in neither list.
  r.write("h", "h\n");
  r.commit_all("g other");
  r.git({"checkout", "-q", "main"});
  // The merge stops on conflicts and git exits non-zero. The extra true is passed at each call
  // here that is meant to stop this way.
  r.git({"merge", "other"}, true);
  r.write("g", "merged\n");
  r.git({"add", "g"});

  auto op = git::repo_operation(repo);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->kind, OperationKind::Merge);
  EXPECT_EQ(opt(op->other), "other");
  EXPECT_EQ(opt(op->theirs), "other");
  EXPECT_EQ(opt(op->ours), "main");
  EXPECT_EQ(op->conflicted, (std::vector<std::string>{"f"}));
  EXPECT_EQ(op->resolved, (std::vector<std::string>{"g"}));
}

TEST_F(OperationRepo, MergeOfRemoteTrackingBranchOnDetachedHead) {
  diverged(r);
  // With the local branch deleted next, the remote-tracking ref is the only name left for the
  // commit. git then answers "remotes/origin/feature", which tests the prefix removal.
  r.git({"update-ref", "refs/remotes/origin/feature", "other"});
  r.git({"branch", "-q", "-D", "other"});
  r.git({"checkout", "-q", "--detach", "main"});
  r.git({"merge", "origin/feature"}, true);
  auto op = git::repo_operation(repo);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->kind, OperationKind::Merge);
  EXPECT_EQ(opt(op->other), "origin/feature");
  // A detached HEAD has no branch name, so the first 8 characters of its commit id stand in.
  EXPECT_EQ(opt(op->ours), r.rev("HEAD").substr(0, 8));
  EXPECT_EQ(op->conflicted, (std::vector<std::string>{"f"}));
}

TEST_F(OperationRepo, CherryPickAndRevert) {
  diverged(r);
  r.git({"cherry-pick", "other"}, true);
  auto pick = git::repo_operation(repo);
  ASSERT_TRUE(pick);
  EXPECT_EQ(pick->kind, OperationKind::CherryPick);
  EXPECT_EQ(opt(pick->other), "other");
  EXPECT_EQ(opt(pick->theirs), "other");
  EXPECT_EQ(opt(pick->ours), "main");
  EXPECT_EQ(pick->conflicted, (std::vector<std::string>{"f"}));
  // CHERRY_PICK_HEAD is tested before REVERT_HEAD, so this pick has to be cleared before the
  // revert is checked.
  r.git({"cherry-pick", "--abort"});

  // A further change to f makes the revert conflict: undoing "ours" wants to go back to "base",
  // but the line now reads "ours again". The reverted commit is one behind the tip, hence the name
  // "main~1".
  r.write("f", "ours again\n");
  r.commit_all("again");
  r.git({"revert", "--no-edit", "main~1"}, true);
  auto rev = git::repo_operation(repo);
  ASSERT_TRUE(rev);
  EXPECT_EQ(rev->kind, OperationKind::Revert);
  EXPECT_EQ(opt(rev->other), "main~1");
  EXPECT_EQ(opt(rev->theirs), "main~1");
  EXPECT_EQ(opt(rev->ours), "main");
  EXPECT_EQ(rev->conflicted, (std::vector<std::string>{"f"}));
}

TEST_F(OperationRepo, RebaseBothBackends) {
  diverged(r);
  // The slash in the new name shows that only "refs/heads/" is cut from head-name, not everything
  // up to the last slash.
  r.git({"branch", "-q", "-m", "other", "feature/x"});
  for (const char* backend : {"--merge", "--apply"}) {
    SCOPED_TRACE(backend);
    r.git({"checkout", "-q", "feature/x"});
    r.git({"rebase", backend, "main"}, true);
    // Confirms that each backend really uses its own folder; otherwise both passes could test the
    // same one.
    ASSERT_TRUE(git::path_in_git_dir_exists(repo.git_dir, backend == std::string("--merge") ? "rebase-merge"
                                                                                            : "rebase-apply"));
    auto op = git::repo_operation(repo);
    ASSERT_TRUE(op);
    EXPECT_EQ(op->kind, OperationKind::Rebase);
    EXPECT_EQ(opt(op->other), "main");
    // feature/x was checked out, yet "ours" is main: during a rebase HEAD sits on the onto side.
    EXPECT_EQ(opt(op->ours), "main");
    EXPECT_EQ(opt(op->theirs), "feature/x");
    EXPECT_EQ(op->conflicted, (std::vector<std::string>{"f"}));
    // Staging a resolution changes the index while the rebase is still stopped, so the second call
    // has to read the state afresh.
    r.write("f", "merged\n");
    r.git({"add", "f"});
    op = git::repo_operation(repo);
    ASSERT_TRUE(op);
    EXPECT_TRUE(op->conflicted.empty());
    EXPECT_EQ(op->resolved, (std::vector<std::string>{"f"}));  // "ours" is the onto side, HEAD's
    // Aborting puts feature/x back where it was, so the second backend meets the same conflict.
    r.git({"rebase", "--abort"});
    r.git({"checkout", "-q", "main"});
  }
}

TEST_F(OperationRepo, RebaseOfDetachedHeadAndUnnamedOnto) {
  diverged(r);
  // Without a branch, head-name yields no usable name, and repo_operation moves on to REBASE_HEAD,
  // here the commit at the tip of "other".
  r.git({"checkout", "-q", "--detach", "other"});
  r.git({"rebase", "main"}, true);
  auto op = git::repo_operation(repo);
  ASSERT_TRUE(op);
  EXPECT_EQ(opt(op->theirs), "other");  // named after REBASE_HEAD
  r.git({"rebase", "--abort"});

  // Onto a commit no ref names, stopped before applying anything.
  std::string tree = r.rev("main^{tree}");
  // commit-tree creates a commit without moving any ref, so name-rev finds nothing for it. Its
  // output ends in a newline, which has to go before the id is used as an argument.
  std::string dangling = testing_support::git_in(r.path(), {"commit-tree", "-m", "loose", "-p", "main", tree});
  while (!dangling.empty() && dangling.back() == '\n') dangling.pop_back();
  r.git({"checkout", "-q", "--detach", "other"});
  r.git({"-c", "sequence.editor=sed -i -e 1ibreak", "rebase", "-i", "--onto", dangling, "main~1"});
  ASSERT_TRUE(git::path_in_git_dir_exists(repo.git_dir, "rebase-merge"));
  ASSERT_FALSE(git::path_in_git_dir_exists(repo.git_dir, "REBASE_HEAD"));
  op = git::repo_operation(repo);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->kind, OperationKind::Rebase);
  EXPECT_EQ(opt(op->other), dangling.substr(0, 8));
  EXPECT_EQ(opt(op->ours), dangling.substr(0, 8));
  EXPECT_EQ(opt(op->theirs), "<none>");
  r.git({"rebase", "--abort"});
}

TEST_F(OperationRepo, MarkerPrecedenceAndHeadNames) {
  diverged(r);
  fs::path gd = repo.git_dir;
  std::string main_id = r.rev("main");
  std::string other_id = r.rev("other");
  // All the markers are written by hand and no operation really runs. MERGE_HEAD lies beside both
  // rebase folders, and the rebase must win, with rebase-merge read before rebase-apply.
  testing_support::write_file(gd / "MERGE_HEAD", other_id + "\n");
  testing_support::write_file(gd / "rebase-merge" / "onto", main_id + "\n");
  // The prefix is removed repeatedly, so this doubled one leaves "x".
  testing_support::write_file(gd / "rebase-merge" / "head-name", "refs/heads/refs/heads/x\n");
  testing_support::write_file(gd / "rebase-apply" / "onto", other_id + "\n");
  testing_support::write_file(gd / "rebase-apply" / "head-name", "refs/heads/y\n");
  auto op = git::repo_operation(repo);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->kind, OperationKind::Rebase);
  EXPECT_EQ(opt(op->other), "main");
  EXPECT_EQ(opt(op->theirs), "x");

  // An unreadable head-name in rebase-merge falls back to rebase-apply's;
  // a missing onto there falls back too.
  fs::remove(gd / "rebase-merge" / "head-name");
  fs::remove(gd / "rebase-merge" / "onto");
  op = git::repo_operation(repo);
  ASSERT_TRUE(op);
  EXPECT_EQ(opt(op->other), "other");
  EXPECT_EQ(opt(op->theirs), "y");

  // An onto that looks like an option is never handed to git.
  testing_support::write_file(gd / "rebase-apply" / "onto", "--help\n");
  op = git::repo_operation(repo);
  ASSERT_TRUE(op);
  // name_rev refuses the leading dash, so the fallback takes the first 8 characters; "--help" has
  // 6 and is kept whole.
  EXPECT_EQ(opt(op->other), "--help");

  // MERGE_HEAD has been there since the start, and only now, with both rebase folders gone, does
  // it decide the kind.
  fs::remove_all(gd / "rebase-merge");
  fs::remove_all(gd / "rebase-apply");
  op = git::repo_operation(repo);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->kind, OperationKind::Merge);
  EXPECT_EQ(opt(op->other), "other");
  EXPECT_EQ(opt(op->ours), "main");
}

// The kind alone comes from the marker files, without starting git, and is
// always the kind of the whole answer.
TEST_F(OperationRepo, KindWithoutRunningGit) {
  diverged(r);
  auto kind_now = [&](const char* what) {
    SCOPED_TRACE(what);
    // The trace has to be checked before repo_operation is called, because that call does run git
    // and would spoil the zero count.
    testing_support::GitTrace trace;
    const auto kind = git::operation_kind(repo);
    EXPECT_EQ(trace.all(), 0);
    const auto op = git::repo_operation(repo);
    EXPECT_EQ(kind, op ? std::optional(op->kind) : std::nullopt);
    return kind;
  };
  EXPECT_EQ(kind_now("none"), std::nullopt);
  r.git({"merge", "other"}, true);
  EXPECT_EQ(kind_now("merge"), OperationKind::Merge);
  r.git({"merge", "--abort"});
  r.git({"cherry-pick", "other"}, true);
  EXPECT_EQ(kind_now("cherry-pick"), OperationKind::CherryPick);
  r.git({"cherry-pick", "--abort"});
  r.git({"revert", "--no-edit", "main~1"}, true);
  EXPECT_EQ(kind_now("revert"), OperationKind::Revert);
  r.git({"revert", "--abort"});
  // The rebase replays "other" onto main, so "other" must be checked out first. It is the last
  // operation and needs no abort.
  r.git({"checkout", "-q", "other"});
  r.git({"rebase", "main"}, true);
  EXPECT_EQ(kind_now("rebase"), OperationKind::Rebase);
}

TEST_F(OperationRepo, LinkedWorktreeHasItsOwnOperation) {
  diverged(r);
  testing_support::TempDir holder;
  fs::path wt = holder.path() / "wt";
  r.git({"worktree", "add", "-q", "-b", "side", wt.string(), "main"});
  // A linked worktree keeps its markers in a git dir of its own, not directly in the main .git
  // folder. git prints that path with a newline, which is stripped before use.
  std::string wt_git = testing_support::git_in(wt, {"rev-parse", "--absolute-git-dir"});
  while (!wt_git.empty() && wt_git.back() == '\n') wt_git.pop_back();
  git::Repo linked = git::Repo::new_(wt, wt_git, r.path() / ".git");
  testing_support::git_in(wt, {"merge", "other"}, true);

  auto in_linked = git::repo_operation(linked);
  ASSERT_TRUE(in_linked);
  EXPECT_EQ(opt(in_linked->ours), "side");
  EXPECT_EQ(in_linked->conflicted, (std::vector<std::string>{"f"}));
  // The merge stopped in the linked worktree must not show up as an operation of the main one.
  EXPECT_FALSE(git::repo_operation(repo).has_value());
}

TEST_F(OperationRepo, NameRev) {
  diverged(r);
  r.git({"update-ref", "refs/remotes/origin/feature", "other"});
  r.git({"branch", "-q", "-D", "other"});
  EXPECT_EQ(opt(git::name_rev(repo, r.rev("refs/remotes/origin/feature"))), "origin/feature");
  EXPECT_EQ(opt(git::name_rev(repo, "main")), "main");
  EXPECT_EQ(opt(git::name_rev(repo, "no-such-rev")), "<none>");
  // Refused by name_rev itself for its leading dash, as the empty string below is for being empty.
  // "no-such-rev" above does reach git, which finds nothing.
  EXPECT_EQ(opt(git::name_rev(repo, "--all")), "<none>");
  EXPECT_EQ(opt(git::name_rev(repo, "")), "<none>");
  std::string tree = r.rev("main^{tree}");
  // A commit with no parent and no ref pointing to it, so name-rev has no path to it from any
  // branch.
  std::string loose = testing_support::git_in(r.path(), {"commit-tree", "-m", "loose", tree});
  while (!loose.empty() && loose.back() == '\n') loose.pop_back();
  EXPECT_EQ(opt(git::name_rev(repo, loose)), "<none>");
}

TEST(PathInGitDir, FollowsLinks) {
  testing_support::TempDir d;
  testing_support::write_file(d.path() / "MERGE_HEAD", "x\n");
  fs::create_directory(d.path() / "rebase-merge");
  // This link points to nothing, so it must count as absent although the link itself exists. The
  // next one leads to a real file and counts as present.
  fs::create_symlink(d.path() / "nowhere", d.path() / "REVERT_HEAD");
  fs::create_symlink(d.path() / "MERGE_HEAD", d.path() / "CHERRY_PICK_HEAD");
  EXPECT_TRUE(git::path_in_git_dir_exists(d.path(), "MERGE_HEAD"));
  EXPECT_TRUE(git::path_in_git_dir_exists(d.path(), "rebase-merge"));
  EXPECT_TRUE(git::path_in_git_dir_exists(d.path(), "CHERRY_PICK_HEAD"));
  EXPECT_FALSE(git::path_in_git_dir_exists(d.path(), "REVERT_HEAD"));
  EXPECT_FALSE(git::path_in_git_dir_exists(d.path(), "rebase-apply"));
}
