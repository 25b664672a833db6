/*
 * Runs the worktree functions against real git repositories in temporary folders and checks both
 * what they return and what git itself then reports. Remote branches are made by writing the
 * tracking ref directly, so no test needs a network or a second repository. The refusal cases also
 * check that nothing was left behind or moved. Only the reflog parser is tested on hand-written
 * text.
 */
#include "git/worktrees.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "git/refs.h"
#include "git/repo.h"
#include "git/runner.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace fs = std::filesystem;
using testing_support::git_in;
using testing_support::TempDir;
using testing_support::TempRepo;

namespace {

using testing_support::open_repo;

// A repository named `name` inside a projects folder, with one commit.
struct Project {
  // Must stay declared before top, which is initialised from its path.
  TempDir projects{"vantrel-projects"};
  fs::path top;
  explicit Project(const std::string& name = "app") : top(projects.path() / name) {
    fs::create_directories(top);
    git_in(top, {"init", "-q", "-b", "main"});
    // An identity set in the repository lets the commit work on a machine that has none
    // configured.
    git_in(top, {"config", "user.name", "Test User"});
    git_in(top, {"config", "user.email", "test@example.com"});
    testing_support::write_file(top / "a.txt", "a\n");
    git_in(top, {"add", "-A"});
    git_in(top, {"commit", "-q", "-m", "first"});
  }
  std::string git(const std::vector<std::string>& args, bool allow_fail = false) const {
    return git_in(top, args, allow_fail);
  }
};

TEST(WorktreeAdd, NewAndEmptyFoldersAndRemoteTracking) {
  Project p;
  p.git({"branch", "topic"});
  p.git({"remote", "add", "origin", (p.projects.path() / "nowhere").string()});
  // The remote's folder doesn't exist and is never contacted. The remote entry is still needed,
  // because git tracks a ref under refs/remotes only when a configured remote's fetch rule covers
  // it.
  p.git({"update-ref", "refs/remotes/origin/feature/x", "HEAD"});
  auto r = open_repo(p.top);

  // Missing folder with missing parents.
  fs::path nested = p.projects.path() / "deep" / "er" / "topic";
  // Neither "deep" nor "er" exists yet; worktree_add makes them before git runs.
  auto added = git::worktree_add(r, nested, "topic", false);
  ASSERT_TRUE(added) << added.error().to_string();
  EXPECT_EQ(*added, fs::canonical(nested));
  EXPECT_EQ(git::current_branch(open_repo(nested)), "topic");

  // An existing empty folder, with a remote branch to track.
  fs::path empty = p.projects.path() / "empty";
  fs::create_directories(empty);
  auto tracked = git::worktree_add(r, empty, "origin/feature/x", true);
  ASSERT_TRUE(tracked) << tracked.error().to_string();
  // Only the remote's name is taken off: "origin/feature/x" becomes "feature/x", with its slash
  // kept.
  EXPECT_EQ(git::current_branch(open_repo(empty)), "feature/x");
  EXPECT_EQ(p.git({"rev-parse", "--abbrev-ref", "feature/x@{upstream}"}), "origin/feature/x\n");

  std::string list = p.git({"worktree", "list", "--porcelain"});
  // Git lists worktrees by their resolved paths, so the expected ones are made canonical in case
  // the temporary folder is reached through a link.
  EXPECT_NE(list.find("worktree " + fs::canonical(nested).string() + "\n"), std::string::npos) << list;
  EXPECT_NE(list.find("worktree " + fs::canonical(empty).string() + "\n"), std::string::npos) << list;

  // Git's own refusal: the branch is already checked out elsewhere.
  auto twice = git::worktree_add(r, p.projects.path() / "again", "topic", false);
  ASSERT_FALSE(twice);
  // The message is meant for people, so git's "fatal: " prefix must be gone while the branch it
  // complains about is still named.
  EXPECT_FALSE(twice.error().to_string().starts_with("fatal: ")) << twice.error().to_string();
  EXPECT_NE(twice.error().to_string().find("topic"), std::string::npos) << twice.error().to_string();
}

TEST(WorktreeAdd, RefusesFoldersInUseAndOptionLikeBranches) {
  Project p;
  p.git({"branch", "topic"});
  auto r = open_repo(p.top);

  fs::path full = p.projects.path() / "full";
  testing_support::write_file(full / "x.txt", "x");
  auto a = git::worktree_add(r, full, "topic", false);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().to_string(), full.string() + " already exists and isn't empty");

  fs::path file = p.projects.path() / "file";
  testing_support::write_file(file, "x");
  // A plain file is no directory, so it can't count as empty and gets the same message as a full
  // folder.
  auto b = git::worktree_add(r, file, "topic", false);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().to_string(), file.string() + " already exists and isn't empty");

  fs::path blocked = file / "child";  // its parent is a file
  auto c = git::worktree_add(r, blocked, "topic", false);
  ASSERT_FALSE(c);
  // The message names the parent that couldn't be made, not the folder that was asked for.
  EXPECT_TRUE(c.error().to_string().starts_with("couldn't create " + file.string() + ": ")) << c.error().to_string();

  fs::path fresh = p.projects.path() / "fresh";
  // The first two fail on the branch as given; "origin/-x" passes that check and fails on the
  // local name "-x".
  for (const char* bad : {"-b", "--detach", "origin/-x"}) {
    auto d = git::worktree_add(r, fresh, bad, true);
    ASSERT_FALSE(d) << bad;
    EXPECT_NE(d.error().to_string().find("can't start with \"-\""), std::string::npos) << d.error().to_string();
  }
  // Without tracking no local name is used, but the branch as given is still checked.
  EXPECT_FALSE(git::worktree_add(r, fresh, "--detach", false));
  // The refusals come before git is run, so no worktree was registered at that folder.
  EXPECT_EQ(p.git({"worktree", "list", "--porcelain"}).find("fresh"), std::string::npos);
}

TEST(WorktreeRemove, RunsInCommonDirAndNeedsForceForChanges) {
  Project p;
  p.git({"branch", "one"});
  p.git({"branch", "two"});
  fs::path one = p.projects.path() / "one";
  fs::path two = p.projects.path() / "two";
  p.git({"worktree", "add", "-q", one.string(), "one"});
  p.git({"worktree", "add", "-q", two.string(), "two"});

  // From a Repo of the linked worktree itself.
  auto from_one = open_repo(one);
  // The handle was opened in the very folder that is removed, which works because git runs from
  // the common git folder.
  auto removed = git::worktree_remove(from_one, one, false);
  ASSERT_TRUE(removed) << removed.error().to_string();
  EXPECT_FALSE(fs::exists(one));

  // The file is tracked, so this edit is an uncommitted change that git won't drop unless forced.
  testing_support::write_file(two / "a.txt", "changed\n");
  auto r = open_repo(p.top);
  auto refused = git::worktree_remove(r, two, false);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().to_string().starts_with("fatal: ")) << refused.error().to_string();
  // Git's own hint about the option has to survive into the message.
  EXPECT_NE(refused.error().to_string().find("--force"), std::string::npos) << refused.error().to_string();
  EXPECT_TRUE(fs::exists(two / "a.txt"));

  auto forced = git::worktree_remove(r, two, true);
  ASSERT_TRUE(forced) << forced.error().to_string();
  EXPECT_FALSE(fs::exists(two));
  // Git's record of the worktree must be gone too, not just its folder.
  EXPECT_EQ(p.git({"worktree", "list", "--porcelain"}).find("two"), std::string::npos);
}

TEST(SwitchTracking, WithAndWithoutLocalChanges) {
  Project p;
  // This branch exists only to make a commit with another a.txt. Once the remote ref points at
  // that commit the branch is deleted, with -D because main doesn't contain it.
  p.git({"switch", "-q", "-c", "other"});
  testing_support::write_file(p.top / "a.txt", "other side\n");
  p.git({"commit", "-q", "-am", "other"});
  p.git({"remote", "add", "origin", (p.projects.path() / "nowhere").string()});
  p.git({"update-ref", "refs/remotes/origin/feature/x", "HEAD"});
  p.git({"switch", "-q", "main"});
  p.git({"branch", "-D", "other"});
  auto r = open_repo(p.top);

  // A change the switch would overwrite: git refuses and nothing moves.
  testing_support::write_file(p.top / "a.txt", "local edit\n");
  auto refused = git::switch_tracking(r, "origin/feature/x");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find("a.txt"), std::string::npos) << refused.error().to_string();
  EXPECT_FALSE(refused.error().to_string().starts_with("error: ")) << refused.error().to_string();
  // A refused switch leaves the current branch and the edited file as they were.
  EXPECT_EQ(git::current_branch(r), "main");
  EXPECT_EQ(testing_support::read_file(p.top / "a.txt"), "local edit\n");

  // A change that doesn't touch the switched files comes along.
  git_in(p.top, {"checkout", "--", "a.txt"});
  // Neither commit holds b.txt, so git has no reason to refuse and leaves it in place.
  testing_support::write_file(p.top / "b.txt", "untracked\n");
  auto switched = git::switch_tracking(r, "origin/feature/x");
  ASSERT_TRUE(switched) << switched.error().to_string();
  EXPECT_EQ(*switched, "feature/x");
  EXPECT_EQ(git::current_branch(r), "feature/x");
  EXPECT_EQ(testing_support::read_file(p.top / "a.txt"), "other side\n");
  EXPECT_EQ(testing_support::read_file(p.top / "b.txt"), "untracked\n");
  EXPECT_EQ(p.git({"rev-parse", "--abbrev-ref", "feature/x@{upstream}"}), "origin/feature/x\n");

  // As in the worktree test, the last name is caught only after "origin/" is taken off.
  for (const char* bad : {"-f", "--orphan", "origin/-x"}) {
    auto s = git::switch_tracking(r, bad);
    ASSERT_FALSE(s) << bad;
    EXPECT_NE(s.error().to_string().find("can't start with \"-\""), std::string::npos) << s.error().to_string();
  }
  EXPECT_EQ(git::current_branch(r), "feature/x");
}

TEST(SuggestWorktreeFolder, BesideTheMainFolderWithCounter) {
  Project p("app");
  auto r = open_repo(p.top);
  fs::path container = p.projects.path() / "app.worktrees";
  EXPECT_EQ(git::suggest_worktree_folder(r, "feature/login"), container / "feature-login");
  // Colons and backslashes are replaced as slashes are, so the name stays a single folder.
  EXPECT_EQ(git::suggest_worktree_folder(r, "a:b\\c"), container / "a-b-c");
  fs::create_directories(container / "feature-login");
  // The plain name is taken, so counting starts at 2.
  EXPECT_EQ(git::suggest_worktree_folder(r, "feature/login"), container / "feature-login-2");
  testing_support::write_file(container / "feature-login-2", "a file counts too");
  EXPECT_EQ(git::suggest_worktree_folder(r, "feature/login"), container / "feature-login-3");
  // Suggesting a folder must not create it.
  EXPECT_FALSE(fs::exists(container / "feature-login-3"));

  // From a linked worktree the main folder still decides.
  fs::path linked = p.projects.path() / "linked";
  p.git({"worktree", "add", "-q", "-b", "side", linked.string()});
  // The linked folder has the same parent as the main one, so the container's name shows which was
  // used: "app.worktrees", not "linked.worktrees".
  EXPECT_EQ(git::suggest_worktree_folder(open_repo(linked), "x"), container / "x");

  // A name that would leave the container stays inside it.
  EXPECT_EQ(git::suggest_worktree_folder(r, "..").parent_path(), container);
}

TEST(RecentBranches, FromTheReflog) {
  Project p;
  auto r = open_repo(p.top);
  p.git({"switch", "-q", "-c", "feature"});
  p.git({"switch", "-q", "main"});
  p.git({"switch", "-q", "--detach", "HEAD"});
  p.git({"switch", "-q", "-c", "topic/deep"});
  // Read newest first, the reflog gives topic/deep, then the detached commit id, which is skipped,
  // then main and feature; the oldest entry adds nothing new.
  EXPECT_EQ(git::recent_branches(r, 8), (std::vector<std::string>{"topic/deep", "main", "feature"}));
  EXPECT_EQ(git::recent_branches(r, 1), (std::vector<std::string>{"topic/deep"}));

  TempRepo unborn;
  // Without commits HEAD has no reflog to show, which gives an empty list and not an error.
  EXPECT_TRUE(git::recent_branches(open_repo(unborn.path()), 8).empty());
}

TEST(ParseRecentBranches, DetachedIdsDuplicatesAndLimit) {
  // Forty hex digits stand in for a full commit id.
  std::string id(40, 'a');
  std::string text = "checkout: moving from main to " + id + "\n" +  // main only
                     "checkout: moving from feature to main\r\n" +      // main is known: feature
                     "commit: something else\n" +
                     "checkout: moving from nowhere\n" +               // no " to "
                     "checkout: moving from a to b to c\n" +           // last " to " splits
                     "checkout: moving from abcdef to abcdef0\n" +     // 6 hex digits kept, 7 skipped
                     "checkout: moving from HEAD to \n";               // detached by name, empty
  // Within a line the target comes before the source, so "c" precedes "a to b". From the sixth
  // line only "abcdef" is kept, as "abcdef0" is long enough to be an id.
  EXPECT_EQ(git::parse_recent_branches(text, 8),
            (std::vector<std::string>{"main", "feature", "c", "a to b", "abcdef"}));

  std::string twelve;
  // Entries run from 11 down to 0, newest first as in a reflog. The "x" names are not hex digits,
  // and each line gives two new names, so four lines fill the limit of eight.
  for (int i = 11; i >= 0; --i) twelve += "checkout: moving from b" + std::to_string(i) + " to x" + std::to_string(i) + "\n";
  auto eight = git::parse_recent_branches(twelve, 8);
  EXPECT_EQ(eight, (std::vector<std::string>{"x11", "b11", "x10", "b10", "x9", "b9", "x8", "b8"}));
  // With a limit of zero the loop stops before reading a line.
  EXPECT_TRUE(git::parse_recent_branches(twelve, 0).empty());
}

}  // namespace
