/*
 * Runs git on throwaway repositories and checks the top, git dir and common dir that Repo::open
 * finds, the message it refuses with, and what main_folder, name and is_linked_worktree make of
 * the result. Expected paths are built from the temp folder's own path while open resolves links,
 * so the comparisons need a temp path with no link in it. The first-open test depends on state
 * shared by the whole process, the resolved git program, and resets it itself. The last four tests
 * build a handle with Repo::new_ or call the path helpers directly, without asking git.
 */
#include "git/repo.h"

#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "git/program.h"
#include "git/runner.h"
#include "review/store.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace fs = std::filesystem;

namespace {

using testing_support::TempDir;
using testing_support::TempRepo;

// The first open of a process asks git while the program is looked up; when
// the lookup finds the git that the plain name runs, that answer is kept and
// git is not asked again.
TEST(GitRepoOpen, FirstOpenAsksGitOnce) {
  TempRepo t;
  t.commit_all("one");
  // A setting of its own, then the default again: a record not yet resolved.
  git::set_git_path(t.path() / "no-git");
  git::set_git_path(std::nullopt);
  // open takes its early path only while no program is known. With one already resolved, the count
  // below would be 1 without that path having run.
  ASSERT_FALSE(git::known_program());
  testing_support::GitTrace trace;
  auto repo = git::Repo::open(t.path());
  ASSERT_TRUE(repo) << repo.error().to_string();
  EXPECT_EQ(repo->top, fs::canonical(t.path()));
  // Had the early answer been dropped after the lookup, open would have asked the same question
  // again and the count would be 2.
  EXPECT_EQ(trace.count("rev-parse --show-toplevel"), 1);
}

TEST(GitRepoOpen, SameRepoFromTopAndDeepInside) {
  TempRepo t;
  t.write("src/deep/er/f.txt", "x\n");
  t.commit_all("one");
  auto top = git::Repo::open(t.path());
  ASSERT_TRUE(top) << top.error().to_string();
  EXPECT_EQ(top->top, t.path());
  // Opened at the top, git prints the common dir as a relative ".git".
  EXPECT_EQ(t.git({"rev-parse", "--git-common-dir"}), ".git\n");
  // open joins the relative ".git" to the folder it was given and then canonicalizes it, which is
  // why it can equal the git dir that was printed as an absolute path.
  EXPECT_EQ(top->git_dir, t.path() / ".git");
  EXPECT_EQ(top->common_dir, top->git_dir);
  EXPECT_TRUE(top->common_dir.is_absolute());
  EXPECT_FALSE(top->is_linked_worktree());
  EXPECT_EQ(top->main_folder(), t.path());

  auto deep = git::Repo::open(t.path() / "src" / "deep" / "er");
  ASSERT_TRUE(deep) << deep.error().to_string();
  // A relative common dir is relative to the folder git ran in, so open has to join it to "er"
  // here and not to the top.
  EXPECT_EQ(*deep, *top);
}

// Every byte of a folder's name is kept: a line feed inside it, a carriage
// return or a line feed at its end; from the top, from a folder inside, and
// for a linked worktree whose folder is named the same way.
TEST(GitRepoOpen, FolderNamesWithLineEnds) {
  // open expects three lines. For "with\nnewline" opened at its top, the toplevel and the git dir
  // take two lines each and the relative common dir one, five in all, so each path is asked for
  // alone. "ends-in-cr\r" still gives three lines and tests that the carriage return isn't trimmed
  // from them.
  const std::string names[] = {"with\nnewline", "ends-in-cr\r", "ends-in-lf\n", "cr-lf\r\n", "two\n\nlines", "plain"};
  for (const std::string& name : names) {
    TempDir place;
    const fs::path top = place.path() / name;
    fs::create_directories(top / "inner");
    testing_support::git_in(top, {"init", "-q", "-b", "main"});
    testing_support::write_file(top / "inner" / "f.txt", "x\n");
    testing_support::git_in(top, {"add", "-A"});
    // The identity is passed along so that the commit doesn't depend on the user's configuration.
    // A commit has to exist for the HEAD check and for the worktree's new branch below.
    testing_support::git_in(top, {"-c", "user.name=T", "-c", "user.email=t@e", "commit", "-q", "-m", "one"});
    for (const fs::path& from : {top, top / "inner"}) {
      auto r = git::Repo::open(from);
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(r->top, top) << from;
      EXPECT_EQ(r->git_dir, top / ".git") << from;
      EXPECT_EQ(r->common_dir, top / ".git") << from;
      // Commands run in the folder found.
      EXPECT_EQ(git::run_text(*r, {"rev-parse", "--verify", "HEAD"}).has_value(), true) << from;
    }
    const fs::path wt = place.path() / ("wt-" + name);
    testing_support::git_in(top, {"worktree", "add", "-q", "-b", "feature", wt.string()});
    auto linked = git::Repo::open(wt);
    ASSERT_TRUE(linked) << linked.error().to_string();
    EXPECT_EQ(linked->top, wt);
    EXPECT_EQ(linked->common_dir, top / ".git");
    // Git picks the entry's name under "worktrees" itself, so only the parent is compared.
    EXPECT_EQ(linked->git_dir.parent_path(), top / ".git" / "worktrees");
    // The review store finds the worktree's folder by the pointer git wrote.
    const auto dirs = review::worktree_dirs(*linked);
    EXPECT_NE(std::find(dirs.begin(), dirs.end(), wt), dirs.end()) << name;
  }
}

TEST(GitRepoOpen, ThroughALinkedPath) {
  TempRepo t;
  TempDir links;
  fs::create_directory_symlink(t.path(), links.path() / "link");
  // The folder is given by the link's name, but the handle must hold the target's paths, so that
  // one repository reached two ways gives equal handles.
  auto r = git::Repo::open(links.path() / "link");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->top, t.path());
  EXPECT_EQ(r->common_dir, t.path() / ".git");
}

TEST(GitRepoOpen, LinkedWorktree) {
  TempRepo t;
  t.write("a.txt", "a\n");
  t.commit_all("one");
  TempDir place;
  fs::path wt = place.path() / "feature-wt";
  t.git({"worktree", "add", "-q", "-b", "feature", wt.string()});
  auto r = git::Repo::open(wt);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->top, wt);
  EXPECT_EQ(r->common_dir, t.path() / ".git");
  EXPECT_EQ(r->git_dir.parent_path(), t.path() / ".git" / "worktrees");
  EXPECT_TRUE(r->is_linked_worktree());
  EXPECT_EQ(r->main_folder(), t.path());
  // The name comes from the common dir's parent, so a linked worktree carries the main folder's
  // name and not "feature-wt".
  EXPECT_EQ(r->name(), t.path().filename().string());
  EXPECT_TRUE(git::has_dot_git(wt));  // a ".git" file
  auto main = git::Repo::open(t.path());
  ASSERT_TRUE(main);
  EXPECT_FALSE(main->is_linked_worktree());
}

TEST(GitRepoOpen, RefusalsSayWhy) {
  TempRepo bare(true);
  // A bare repository has no toplevel, so the first rev-parse fails and open asks a second
  // question, --is-bare-repository, to choose this message.
  auto b = git::Repo::open(bare.path());
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().to_string(), bare.str() + " is a bare repository; open one of its worktrees instead");
  auto inside_bare = git::Repo::open(bare.path() / "objects");
  ASSERT_FALSE(inside_bare);
  EXPECT_EQ(inside_bare.error().to_string(),
            (bare.path() / "objects").string() + " is a bare repository; open one of its worktrees instead");

  // Inside the git dir of a repository with a work tree git says "not bare".
  TempRepo t;
  // Here the second question is answered "false" and git's text lacks "not a git repository", so
  // open falls through to its last message, which quotes git's trimmed error.
  auto in_git_dir = git::Repo::open(t.path() / ".git");
  ASSERT_FALSE(in_git_dir);
  EXPECT_EQ(in_git_dir.error().to_string(), (t.path() / ".git").string() +
                                                " is not inside a git working tree: fatal: this operation must be "
                                                "run in a work tree");

  // This needs a temp folder that no repository encloses, since git searches the parent folders
  // too.
  TempDir outside;
  auto o = git::Repo::open(outside.path());
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error().to_string(), outside.str() + " isn't a git repository");

  testing_support::write_file(outside.path() / "file.txt", "x");
  // The folder check comes before git is run, so a file and a missing entry get the same words.
  for (const fs::path& p : {outside.path() / "file.txt", outside.path() / "missing"}) {
    auto f = git::Repo::open(p);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().to_string(), p.string() + " doesn't exist or isn't a folder");
  }
  // The folder is shown as given, invalid bytes replaced.
  auto bad = git::Repo::open(outside.path() / "caf\xe9");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), outside.str() + "/caf\xEF\xBF\xBD doesn't exist or isn't a folder");
}

TEST(GitRepoOpen, RelativeFolderGivesAbsolutePaths) {
  TempRepo t;
  t.write("sub/f.txt", "x\n");
  fs::path old = fs::current_path();
  fs::current_path(t.path() / "sub");
  auto r = git::Repo::open(".");
  auto up = git::Repo::open("..");
  // The current folder belongs to the whole process. It is put back before the assertions, because
  // a failed ASSERT returns at once and would leave later tests in a folder that is about to be
  // deleted.
  fs::current_path(old);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->top, t.path());
  EXPECT_EQ(r->common_dir, t.path() / ".git");
  ASSERT_TRUE(up) << up.error().to_string();
  EXPECT_EQ(up->common_dir, t.path() / ".git");
}

TEST(GitRepoOpen, FolderWithNonUtf8NameKeepsItsBytes) {
  TempDir holder;
  fs::path odd = holder.path() / "r\xe9po";
  fs::create_directory(odd);
  testing_support::git_in(odd, {"init", "-q", "-b", "main"});
  auto r = git::Repo::open(odd);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->top, odd);
  // A re-encoded path would name no folder on disk, so this shows that the bytes survived.
  EXPECT_TRUE(fs::is_directory(r->common_dir));
  // Only the name for display is made valid text: the lone byte E9 becomes the three bytes of
  // U+FFFD.
  EXPECT_EQ(r->name(), "r\xEF\xBF\xBDpo");
}

TEST(GitRepo, NameAndMainFolder) {
  struct Case {
    const char* common;
    const char* main;
    const char* name;
  };
  // "/w/project.git" isn't named exactly ".git", so it is its own main folder and name drops the
  // suffix. "/w/.git/.git" gives the folder ".git", whose four characters are too few to strip.
  // "\xC3\xA9.git" has six bytes but five characters, enough to leave one. For "/.git" the main
  // folder is "/", which has no filename, so the whole path is the name.
  const Case cases[] = {
      {"/w/project/.git", "/w/project", "project"},
      {"/w/project.git", "/w/project.git", "project"},
      {"/w/.git/.git", "/w/.git", ".git"},
      {"/w/.git", "/w", "w"},
      {"/w/x.git", "/w/x.git", "x"},
      {"/w/ab.GIT", "/w/ab.GIT", "ab.GIT"},
      {"/w/\xC3\xA9.git", "/w/\xC3\xA9.git", "\xC3\xA9"},
      {"/.git", "/", "/"},
  };
  for (const auto& c : cases) {
    // new_ stores the paths without looking at the disk, so none of these folders has to exist.
    git::Repo r = git::Repo::new_("/t", "/t/.git", c.common);
    EXPECT_EQ(r.main_folder(), fs::path(c.main)) << c.common;
    EXPECT_EQ(r.name(), c.name) << c.common;
  }
}

TEST(GitCanonicalPath, ResolvesOrKeeps) {
  TempDir d;
  fs::create_directories(d.path() / "a" / "b");
  fs::create_directory_symlink(d.path() / "a", d.path() / "l");
  EXPECT_EQ(git::canonical_path(d.path() / "l" / "b" / ".." / "b"), d.path() / "a" / "b");
  // "nope" doesn't exist, so resolving fails and the path comes back with its ".." still in it,
  // not shortened to the parent.
  EXPECT_EQ(git::canonical_path(d.path() / "nope" / ".."), d.path() / "nope" / "..");
}

TEST(GitHasDotGit, AnyKindOfEntry) {
  TempDir d;
  for (const char* f : {"dir", "file", "link", "none"}) fs::create_directory(d.path() / f);
  fs::create_directory(d.path() / "dir" / ".git");
  testing_support::write_file(d.path() / "file" / ".git", "gitdir: /elsewhere\n");
  // The link's target is missing. A check that followed links would report no entry here.
  fs::create_symlink(d.path() / "nowhere", d.path() / "link" / ".git");
  EXPECT_TRUE(git::has_dot_git(d.path() / "dir"));
  EXPECT_TRUE(git::has_dot_git(d.path() / "file"));
  EXPECT_TRUE(git::has_dot_git(d.path() / "link"));
  EXPECT_FALSE(git::has_dot_git(d.path() / "none"));
  EXPECT_FALSE(git::has_dot_git(d.path() / "missing"));
}

TEST(GitRepo, LinkedWorktreeNeedsACommondirFile) {
  TempDir d;
  git::Repo r = git::Repo::new_(d.path(), d.path() / "gd", d.path() / "gd");
  fs::create_directories(d.path() / "gd" / "commondir");  // a folder doesn't count
  EXPECT_FALSE(r.is_linked_worktree());
  fs::remove(d.path() / "gd" / "commondir");
  testing_support::write_file(d.path() / "real", "../..\n");
  fs::create_symlink(d.path() / "real", d.path() / "gd" / "commondir");  // followed through the link
  EXPECT_TRUE(r.is_linked_worktree());
}

}  // namespace
