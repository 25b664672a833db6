#include "git/listings.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace fs = std::filesystem;
using testing_support::TempRepo;

namespace {

using testing_support::repo_of;

// The answer as paths relative to the top folder ("." for the top itself).
std::vector<std::string> rel(const TempRepo& r, const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.lexically_relative(r.path()).string());
  return out;
}

using testing_support::merge_with_every_conflict;

class ListingsRepo : public ::testing::Test {
 protected:
  TempRepo r;
  git::Repo repo = repo_of(r);

  // tracked t/d/f; untracked u/ with a plain subtree, an ignored folder, a
  // nested repository, a link to a folder; an ignored build/; logs/ holding
  // only ignored files; a nested repository at the top; an empty folder.
  void layout() {
    r.write(".gitignore", "build/\n*.log\nnode_modules/\n");
    r.write("t/d/f", "a\n");
    r.commit_all("base");
    r.write("u/a/b/f", "1\n");
    r.write("u/node_modules/x/f", "1\n");
    r.write("u/nested/f", "1\n");
    testing_support::git_in(r.path() / "u" / "nested", {"init", "-q"});
    fs::create_symlink("../t", r.path() / "u" / "link");
    r.write("logs/a.log", "1\n");
    r.write("build/o", "1\n");
    r.write("nested2/f", "1\n");
    testing_support::git_in(r.path() / "nested2", {"init", "-q"});
    fs::create_directory(r.path() / "emptydir");
  }
};

}  // namespace

TEST_F(ListingsRepo, ListFilesWholeTree) {
  layout();
  auto folders = git::list_files(repo, {});
  EXPECT_EQ(rel(r, folders), (std::vector<std::string>{".", "emptydir", "logs", "t", "t/d", "u", "u/a", "u/a/b"}));
}

TEST_F(ListingsRepo, ListFilesForGivenFolders) {
  layout();
  r.write("t/e/g", "g\n");
  auto folders = git::list_files(repo, {r.path() / "u", r.path() / "t" / "e", r.path() / "build"});
  // The climb from a file stops at a folder already in the set, so the given
  // folders' parents are not added again.
  EXPECT_EQ(rel(r, folders), (std::vector<std::string>{"t/e", "u", "u/a", "u/a/b"}));
  r.write("t/e/h/i", "i\n");
  EXPECT_EQ(rel(r, git::list_files(repo, {r.path() / "t" / "e"})), (std::vector<std::string>{"t/e", "t/e/h"}));
}

TEST_F(ListingsRepo, ListFilesSkipsTopOutsideAndNonUtf8Folders) {
  layout();
  testing_support::TempDir elsewhere;
  EXPECT_TRUE(git::list_files(repo, {r.path()}).empty());
  EXPECT_TRUE(git::list_files(repo, {elsewhere.path(), r.path() / ".." / "x"}).empty());
  EXPECT_TRUE(git::list_files(repo, {r.path() / "bad\xff"}).empty());
  // The same top folder to list_ignored means the whole work tree.
  EXPECT_FALSE(git::list_ignored(repo, {r.path()}).empty());
}

TEST_F(ListingsRepo, ListFilesWhenTheIgnoreCheckFails) {
  layout();
  fs::create_symlink("t", r.path() / "tl");
  // check-ignore refuses a path beyond a link; nothing it was asked about is kept.
  EXPECT_TRUE(git::list_files(repo, {r.path() / "tl" / "d", r.path() / "t"}).empty());
  EXPECT_FALSE(git::ignored_folders(repo, {"tl/d", "t"}).has_value());
  EXPECT_EQ(git::ignored_folders_or_all(repo, {"tl/d", "t"}), (std::set<std::string>{"t", "tl/d"}));
}

TEST_F(ListingsRepo, ListFilesOddNames) {
  r.write("a b/\xC3\xA9t\xC3\xA9/f", "1\n");
  r.write("-dash/[x]*/f", "1\n");
  r.write("tab\tdir/new\nline/f", "1\n");
  r.commit_all("odd");
  r.write("un tracked/in ner/*?/f", "1\n");
  auto folders = git::list_files(repo, {});
  EXPECT_EQ(rel(r, folders), (std::vector<std::string>{".", "-dash", "-dash/[x]*", "a b", "a b/\xC3\xA9t\xC3\xA9",
                                                       "tab\tdir", "tab\tdir/new\nline", "un tracked",
                                                       "un tracked/in ner", "un tracked/in ner/*?"}));
  // A glob-looking folder name is taken literally: -dash/xy does not match.
  r.write("-dash/xy/f", "1\n");
  r.commit_all("xy");
  EXPECT_EQ(rel(r, git::list_files(repo, {r.path() / "-dash" / "[x]*"})), (std::vector<std::string>{"-dash/[x]*"}));
}

TEST_F(ListingsRepo, ListFilesKeepsNonUtf8NamesAsTheyAre) {
  r.write("caf\xe9/f", "1\n");
  r.commit_all("latin1");
  auto folders = git::list_files(repo, {});
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_TRUE(fs::is_directory(folders[1])) << folders[1];
}

TEST_F(ListingsRepo, ListIgnored) {
  layout();
  r.write("t/d/x.log", "1\n");
  auto all = git::list_ignored(repo, {});
  // logs/ is listed by git but no rule covers the folder itself.
  EXPECT_EQ(rel(r, all), (std::vector<std::string>{"build", "u/node_modules", "logs/a.log", "t/d/x.log"}));

  EXPECT_EQ(rel(r, git::list_ignored(repo, {r.path() / "t"})), (std::vector<std::string>{"t/d/x.log"}));
  EXPECT_EQ(rel(r, git::list_ignored(repo, {r.path() / "u", r.path() / "build"})),
            (std::vector<std::string>{"build", "u/node_modules"}));
  EXPECT_EQ(rel(r, git::list_ignored(repo, {r.path() / "u", r.path()})), rel(r, all));
  testing_support::TempDir elsewhere;
  EXPECT_TRUE(git::list_ignored(repo, {elsewhere.path()}).empty());
}

TEST(LiteralPathspecs, ProducesOnlyFoldersInsideTheTop) {
  fs::path top = "/w/repo";
  std::vector<fs::path> folders = {"/w/repo", "/w/repo/a b", "/w/other", "/w/repo/x\xff", "/w/repo/c/d/",
                                   "/w/repository", "/w/repo/../x", "/w/repo/back\\slash"};
  std::vector<std::string> specs;
  for (const auto& s : git::literal_pathspecs(top, folders)) specs.push_back(s);
  EXPECT_EQ(specs, (std::vector<std::string>{":(literal)a b", ":(literal)c/d", ":(literal)back\\slash"}));
  std::vector<fs::path> none = {"/w/repo", "/elsewhere"};
  EXPECT_TRUE(git::literal_pathspecs(top, none).empty());
  EXPECT_FALSE(git::literal_pathspecs(top, folders).empty());
}

TEST_F(ListingsRepo, IgnoredFolders) {
  r.write(".gitignore", "build/\ncache*/\n/top-only/\n");
  r.commit_all("rules");
  EXPECT_EQ(git::ignored_folders(repo, {}), std::set<std::string>{});
  // Nothing ignored: git exits 1, which is an answer, not a failure.
  EXPECT_EQ(git::ignored_folders(repo, {"src", "a b"}), std::set<std::string>{});
  EXPECT_EQ(git::ignored_folders(repo, {"src", "build", "x/cache 1", "top-only", "x/top-only", "-n"}),
            (std::set<std::string>{"build", "top-only", "x/cache 1"}));
}

TEST_F(ListingsRepo, TrackedFiles) {
  merge_with_every_conflict(r);
  r.write("new\nline", "1\n");
  r.write("-dash *", "1\n");
  r.git({"add", "--", ":(literal)new\nline", ":(literal)-dash *"});
  auto files = git::tracked_files(repo);
  ASSERT_TRUE(files) << files.error().to_string();
  EXPECT_EQ(*files, (std::vector<std::string>{"-dash *", "f", "g", "h", "k", "new\nline", "r", "r1", "r2"}));

  testing_support::TempDir plain;
  auto err = git::tracked_files(git::Repo::new_(plain.path(), plain.path(), plain.path()));
  ASSERT_FALSE(err);
  EXPECT_NE(err.error().git_error(), nullptr);
}

TEST_F(ListingsRepo, ConflictedPaths) {
  merge_with_every_conflict(r);
  EXPECT_EQ(git::conflicted_paths(repo), (std::vector<std::string>{"f", "g", "h", "k", "r", "r1", "r2"}));
  testing_support::TempDir plain;
  EXPECT_TRUE(git::conflicted_paths(git::Repo::new_(plain.path(), plain.path(), plain.path())).empty());
}

TEST_F(ListingsRepo, ResolvedConflicts) {
  merge_with_every_conflict(r);
  EXPECT_TRUE(git::resolved_conflicts(repo).empty());

  r.write("f", "resolved\n");
  r.git({"add", "f"});          // ours = HEAD's blob
  r.git({"rm", "-q", "k"});     // no "ours" side, HEAD lacks it
  r.git({"add", "r2"});         // added by them only
  r.git({"add", "r1"});         // ours = HEAD's blob
  EXPECT_EQ(git::resolved_conflicts(repo), (std::vector<std::string>{"f", "k", "r1", "r2"}));

  // Without the operation's marker nothing is reported, records or not.
  fs::rename(r.path() / ".git" / "MERGE_HEAD", r.path() / ".git" / "MERGE_HEAD.away");
  EXPECT_TRUE(git::resolved_conflicts(repo).empty());
  fs::rename(r.path() / ".git" / "MERGE_HEAD.away", r.path() / ".git" / "MERGE_HEAD");

  // A record whose "ours" side is not HEAD's version is not reported: move
  // HEAD back to the base commit under the merge.
  r.git({"update-ref", "HEAD", "HEAD~1"});
  EXPECT_EQ(git::resolved_conflicts(repo), (std::vector<std::string>{"r2"}));
}

TEST_F(ListingsRepo, ResolvedConflictsOddNames) {
  const std::vector<std::string> names = {"sp ace", "new\nline", "-dash", "caf\xC3\xA9", "*?[x]"};
  for (const auto& n : names) r.write(n, "base\n");
  r.commit_all("base");
  r.git({"checkout", "-q", "-b", "other"});
  for (const auto& n : names) r.write(n, "theirs\n");
  r.commit_all("theirs");
  r.git({"checkout", "-q", "main"});
  for (const auto& n : names) r.write(n, "ours\n");
  r.commit_all("ours");
  r.git({"merge", "other"}, true);
  ASSERT_EQ(git::conflicted_paths(repo).size(), names.size());
  for (const auto& n : names) {
    r.write(n, "merged\n");
    r.git({"add", "--", ":(literal)" + n});
  }
  auto resolved = git::resolved_conflicts(repo);
  std::sort(resolved.begin(), resolved.end());
  // The name with a line feed can't be asked about and is left out.
  EXPECT_EQ(resolved, (std::vector<std::string>{"*?[x]", "-dash", "caf\xC3\xA9", "sp ace"}));
}
