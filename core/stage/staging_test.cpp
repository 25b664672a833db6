/*
 * Exercises the index operations against real git in temporary repositories. Each test prepares a
 * work tree and index, calls the operation, then reads the index back through git show, ls-files,
 * diff or porcelain status; several also check that the work tree kept its content. Failures are
 * compared by their full text, and GitTrace counts the commands that were run where the choice of
 * command matters. Later steps in a test often depend on the index left by earlier ones, so their
 * order counts.
 */
#include "stage/staging.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/fixtures.h"
#include "testing/picks.h"
#include "testing/temp_repo.h"

namespace fs = std::filesystem;
using diff::LineKind;
using stage::PickedLine;
using testing_support::TempDir;
using testing_support::TempRepo;

namespace {

using testing_support::repo_of;

using testing_support::add;
using testing_support::del;

// Folding success and failure into one string makes a failed comparison print git's reason.
std::string error_of(const Result<void>& r) { return r ? std::string("ok") : r.error().to_string(); }

// The index entry's mode and, for a path, "missing" when the index has none.
std::string index_mode(const TempRepo& r, const std::string& path) {
  std::string out = r.git({"ls-files", "-s", "--", path});
  // Each line of "ls-files -s" begins with a six-digit mode such as 100644. A conflicted path has
  // several lines, and the first one counts.
  return out.empty() ? "missing" : out.substr(0, 6);
}

// Status codes as git prints them ("XY path" lines), sorted by git.
using testing_support::porcelain_status;

using testing_support::GitTrace;

void make_executable(const TempRepo& r, const std::string& rel, bool on) {
  ::chmod((r.path() / rel).c_str(), on ? 0755 : 0644);
}

// main and other both change f; the merge stops with f in conflict and g merged cleanly.
void conflicting_merge(const TempRepo& r) {
  // f goes from "base" to "theirs" on one branch and to "ours" on the other, so git can't merge
  // it. g changes on other only and is taken over and staged, which is why it shows as "M  g" in
  // the tests below.
  r.write("f", "base\n");
  r.write("g", "g\n");
  r.commit_all("base");
  r.git({"checkout", "-q", "-b", "other"});
  r.write("f", "theirs\n");
  r.write("g", "g theirs\n");
  r.commit_all("other");
  r.git({"checkout", "-q", "main"});
  r.write("f", "ours\n");
  r.commit_all("ours");
  // git merge exits with an error when it stops at a conflict, which is the wanted outcome here.
  r.git({"merge", "-q", "other"}, /*allow_fail=*/true);
}

// ---- Picked lines of untracked files ----------------------------------------

TEST(StageUntrackedLines, StoresThePickedLinesInFileOrder) {
  TempRepo r;
  // Carriage returns and a last line without a line feed: the picks name the text without its
  // ending, yet the stored content must keep each ending as it is.
  r.write("new.txt", "one\r\ntwo\r\nthree\r\nfour");
  ASSERT_EQ(error_of(stage::stage_lines(repo_of(r), "new.txt", true, {add(4, "four"), add(1, "one"), add(4, "four")},
                                        false)),
            "ok");
  EXPECT_EQ(r.git({"show", ":new.txt"}), "one\r\nfour");
  EXPECT_EQ(index_mode(r, "new.txt"), "100644");
  EXPECT_EQ(r.read("new.txt"), "one\r\ntwo\r\nthree\r\nfour");
  // What is left shows as the unstaged rest.
  EXPECT_NE(r.git({"diff", "--", "new.txt"}).find("\n+two\r\n+three\r\n"), std::string::npos);
}

TEST(StageUntrackedLines, Refusals) {
  TempRepo r;
  r.write("n", "a\nb\n");
  // A pipe with no writer: opening it to read would wait forever.
  ASSERT_EQ(::mkfifo((r.path() / "pipe").c_str(), 0644), 0);
  const git::Repo repo = repo_of(r);
  struct Case {
    std::string path;
    std::vector<PickedLine> picks;
    bool unstage;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"n", {add(1, "a")}, true, "n isn't staged"},
      {"n", {add(3, "")}, false, "The file changed since it was shown; try again"},
      {"n", {add(0, "a")}, false, "The file changed since it was shown; try again"},
      {"n", {add(2, "B")}, false, "The file changed since it was shown; try again"},
      {"n", {del(1, "a"), PickedLine{"b", 2, LineKind::context}}, false, "None of the picked lines are changes"},
      {"gone", {add(1, "a")}, false, "couldn't read gone: No such file or directory"},
      {"pipe", {add(1, "a")}, false, "couldn't read pipe: it isn't a regular file"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(stage::stage_lines(repo, c.path, true, c.picks, c.unstage)), c.want);
  // None of the refusals may leave an entry behind.
  EXPECT_EQ(index_mode(r, "n"), "missing");
}

TEST(StageUntrackedLines, AFileStagedMeanwhileKeepsWhatIsStaged) {
  TempRepo r;
  r.write("n", "a\nb\n");
  r.git({"add", "n"});
  // The caller still takes n for untracked although it was added in the meantime. Writing the
  // entry from the pick would cut the staged "a\nb\n" down to "b\n".
  EXPECT_EQ(error_of(stage::stage_lines(repo_of(r), "n", true, {add(2, "b")}, false)),
            "The file changed since it was shown; try again");
  EXPECT_EQ(r.git({"show", ":n"}), "a\nb\n");
}

TEST(StageUntrackedLines, ModesFollowTheExecuteBitAsGitDoes) {
  TempRepo r;
  const git::Repo repo = repo_of(r);
  r.write("plain", "a\n");
  r.write("script", "#!/bin/sh\necho hi\n");
  make_executable(r, "script", true);
  ASSERT_EQ(error_of(stage::stage_lines(repo, "plain", true, {add(1, "a")}, false)), "ok");
  // One line is picked, but the mode comes from the file itself.
  ASSERT_EQ(error_of(stage::stage_lines(repo, "script", true, {add(1, "#!/bin/sh")}, false)), "ok");
  EXPECT_EQ(index_mode(r, "plain"), "100644");
  EXPECT_EQ(index_mode(r, "script"), "100755");

  // Where git is told not to trust execute bits, it records none.
  r.git({"config", "core.fileMode", "false"});
  r.write("script2", "x\n");
  make_executable(r, "script2", true);
  ASSERT_EQ(error_of(stage::stage_lines(repo, "script2", true, {add(1, "x")}, false)), "ok");
  EXPECT_EQ(index_mode(r, "script2"), "100644");
}

TEST(StageUntrackedLines, ASymbolicLinkIsStagedAsALink) {
  TempRepo r;
  r.write("target.txt", "content\n");
  fs::create_symlink("target.txt", r.path() / "link");
  ASSERT_EQ(error_of(stage::stage_lines(repo_of(r), "link", true, {add(1, "target.txt")}, false)), "ok");
  EXPECT_EQ(index_mode(r, "link"), "120000");
  // A link's blob is the bare target, with no line feed added.
  EXPECT_EQ(r.git({"show", ":link"}), "target.txt");
  // An empty diff shows that the entry equals the link in the work tree.
  EXPECT_EQ(r.git({"diff", "--", "link"}), "");
  // The link's content is its target, not the file it points at.
  EXPECT_EQ(error_of(stage::stage_lines(repo_of(r), "link", true, {add(1, "content")}, false)),
            "The file changed since it was shown; try again");
}

TEST(StageUntrackedLines, UsesTheCleanFiltersOfTheFilesPath) {
  TempRepo r;
  r.write(".gitattributes", "*.txt text eol=crlf\n");
  r.commit_all("attributes");
  r.write("w.txt", "a\r\nb\r\n");
  ASSERT_EQ(error_of(stage::stage_lines(repo_of(r), "w.txt", true, {add(2, "b")}, false)), "ok");
  // The attribute has git store line feeds and write CRLF on checkout, so the picked "b\r\n" must
  // pass the filter before it is hashed. Hashing the raw bytes would show the line as changed.
  EXPECT_EQ(r.git({"show", ":w.txt"}), "b\n");
}

// ---- Picked lines of tracked files ------------------------------------------

TEST(StageTrackedLines, NothingLeftToStageOrUnstage) {
  TempRepo r;
  r.write("f", "a\n");
  r.commit_all("base");
  const git::Repo repo = repo_of(r);
  // An empty diff is reported before the picks are looked at, in both directions.
  EXPECT_EQ(error_of(stage::stage_lines(repo, "f", false, {add(1, "a")}, false)), "f has nothing to stage any more");
  EXPECT_EQ(error_of(stage::stage_lines(repo, "f", false, {add(1, "a")}, true)), "f has nothing to unstage any more");
  r.write("f", "a\nb\n");
  // Now there is a diff, but an empty list picks none of it.
  EXPECT_EQ(error_of(stage::stage_lines(repo, "f", false, {}, false)), "None of the picked lines are changes");
}

TEST(StageTrackedLines, ExecutableFilesKeepTheirModeAndModeChangesStayOutOfPartialPatches) {
  TempRepo r;
  r.write("run.sh", "#!/bin/sh\na\n");
  make_executable(r, "run.sh", true);
  r.write("mode", "1\n2\n");
  r.commit_all("base");
  const git::Repo repo = repo_of(r);

  r.write("run.sh", "#!/bin/sh\na\nb\nc\n");
  ASSERT_EQ(error_of(stage::stage_lines(repo, "run.sh", false, {add(4, "c")}, false)), "ok");
  EXPECT_EQ(index_mode(r, "run.sh"), "100755");
  EXPECT_EQ(r.git({"show", ":run.sh"}), "#!/bin/sh\na\nc\n");

  r.write("mode", "1\n2\n3\n4\n");
  // The file now differs in its mode and in two lines, so picking one line leaves part of the
  // change behind.
  make_executable(r, "mode", true);
  ASSERT_EQ(error_of(stage::stage_lines(repo, "mode", false, {add(3, "3")}, false)), "ok");
  EXPECT_EQ(index_mode(r, "mode"), "100644");
  EXPECT_EQ(r.git({"show", ":mode"}), "1\n2\n3\n");
  // The last change picked carries the mode with it.
  ASSERT_EQ(error_of(stage::stage_lines(repo, "mode", false, {add(4, "4")}, false)), "ok");
  EXPECT_EQ(index_mode(r, "mode"), "100755");
  EXPECT_EQ(r.git({"diff", "--", "mode"}), "");
}

TEST(StageTrackedLines, DeletedAndNewFilesSurvivePartialCuts) {
  TempRepo r;
  r.write("gone", "1\n2\n3\n");
  r.commit_all("base");
  const git::Repo repo = repo_of(r);
  fs::remove(r.path() / "gone");
  // Deleted lines are numbered as in the old side, here the index. The file is gone from the work
  // tree, yet the entry must survive with the lines that weren't picked.
  ASSERT_EQ(error_of(stage::stage_lines(repo, "gone", false, {del(2, "2")}, false)), "ok");
  EXPECT_EQ(r.git({"show", ":gone"}), "1\n3\n");
  ASSERT_EQ(error_of(stage::stage_lines(repo, "gone", false, {del(1, "1"), del(2, "3")}, false)), "ok");
  EXPECT_EQ(index_mode(r, "gone"), "missing");

  r.write("added", "x\ny\nz\n");
  r.git({"add", "added"});
  // The same cut in the other direction: the file is new in the index, and taking y out must leave
  // it added with x and z.
  ASSERT_EQ(error_of(stage::stage_lines(repo, "added", false, {add(2, "y")}, true)), "ok");
  EXPECT_EQ(r.git({"show", ":added"}), "x\nz\n");
  ASSERT_EQ(error_of(stage::stage_lines(repo, "added", false, {add(1, "x"), add(2, "z")}, true)), "ok");
  EXPECT_EQ(index_mode(r, "added"), "missing");
  EXPECT_EQ(r.read("added"), "x\ny\nz\n");
}

TEST(StageTrackedLines, IntentToAddFilesAndRepositoriesWithoutCommits) {
  TempRepo r;
  const git::Repo repo = repo_of(r);
  r.write("ita", "a\nb\nc\n");
  // -N enters the path in the index without its content, so the file counts as tracked and goes
  // through the patch, not through the blob made for untracked files.
  r.git({"add", "-N", "ita"});
  ASSERT_EQ(error_of(stage::stage_lines(repo, "ita", false, {add(2, "b")}, false)), "ok");
  EXPECT_EQ(r.git({"show", ":ita"}), "b\n");
  // No commit yet: unstaging compares the index with the empty tree.
  ASSERT_EQ(error_of(stage::stage_lines(repo, "ita", false, {add(1, "b")}, true)), "ok");
  EXPECT_EQ(index_mode(r, "ita"), "missing");
  EXPECT_EQ(r.read("ita"), "a\nb\nc\n");
}

TEST(StageTrackedLines, UnstagingLinesOfARenamedFile) {
  TempRepo r;
  r.write("old.txt", "a\nb\nc\nd\ne\nf\n");
  r.commit_all("base");
  r.git({"mv", "old.txt", "new.txt"});
  r.write("new.txt", "a\nb\nc\nd\ne\nf\ng\n");
  r.git({"add", "new.txt"});
  // The staged diff is a rename plus one added line, and only the line may be taken back.
  ASSERT_EQ(error_of(stage::stage_lines(repo_of(r), "new.txt", false, {add(7, "g")}, true)), "ok");
  EXPECT_EQ(r.git({"show", ":new.txt"}), "a\nb\nc\nd\ne\nf\n");
  // R100 means a rename with identical content: the rename is still staged and g is not.
  EXPECT_EQ(r.git({"diff", "--cached", "-M", "--name-status"}), "R100\told.txt\tnew.txt\n");
  EXPECT_EQ(r.git({"diff", "--", "new.txt"}).find("+g\n") != std::string::npos, true);
}

TEST(StageTrackedLines, ConflictsBinariesAndLinksAreStagedWhole) {
  TempRepo r;
  conflicting_merge(r);
  const git::Repo repo = repo_of(r);
  EXPECT_EQ(error_of(stage::stage_lines(repo, "f", false, {add(1, "ours")}, false)),
            "This file has conflicts; stage it whole once they're resolved");
  EXPECT_EQ(error_of(stage::stage_lines(repo, "f", false, {add(1, "ours")}, true)),
            "This file has conflicts; stage it whole once they're resolved");
  // Both refusals left the conflict and the cleanly merged g as they were.
  EXPECT_EQ(porcelain_status(r), "UU f\nM  g\n");

  TempRepo b;
  // The length is given because the string would otherwise end at the NUL byte, and that byte is
  // what makes git treat the file as binary.
  b.write("bin", std::string("a\0b\n", 4));
  b.write("t", "x\n");
  fs::create_symlink("t", b.path() / "l");
  b.commit_all("base");
  b.write("bin", std::string("a\0c\n", 4));
  fs::remove(b.path() / "l");
  fs::create_symlink("u", b.path() / "l");
  EXPECT_EQ(error_of(stage::stage_lines(repo_of(b), "bin", false, {add(1, "a")}, false)),
            "A binary file can only be staged whole");
  // Changing a link replaces one target by another. Picking only the new target would be half of
  // that change, so it is refused; the call below picks both halves and passes.
  EXPECT_EQ(error_of(stage::stage_lines(repo_of(b), "l", false, {add(1, "u")}, false)),
            "A symbolic link can only be staged whole");
  ASSERT_EQ(error_of(stage::stage_lines(repo_of(b), "l", false, {del(1, "t"), add(1, "u")}, false)), "ok");
  EXPECT_EQ(b.git({"show", ":l"}), "u");
  EXPECT_EQ(index_mode(b, "l"), "120000");
}

TEST(StageTrackedLines, AwkwardNames) {
  // Tabs, quotes, line feeds, backslashes and non-ASCII bytes are names git may quote in diff
  // headers, and "-dash" could be read as an option. Each name gets a repository of its own.
  for (const std::string name : {"sp ace.txt", "t\tab", "quo\"te", "\xc3\xbc.txt", "-dash", "new\nline", "d/\\x"}) {
    SCOPED_TRACE(name);
    TempRepo r;
    const git::Repo repo = repo_of(r);
    r.write(name, "1\n2\n3\n");
    r.commit_all("base");
    r.write(name, "1\n2\n2b\n3\n4\n");
    ASSERT_EQ(error_of(stage::stage_lines(repo, name, false, {add(5, "4")}, false)), "ok");
    EXPECT_EQ(r.git({"show", ":" + name}), "1\n2\n3\n4\n");
    ASSERT_EQ(error_of(stage::stage_lines(repo, name, false, {add(4, "4")}, true)), "ok");
    EXPECT_EQ(r.git({"show", ":" + name}), "1\n2\n3\n");
    // A deleted file, partly staged: its header is rebuilt around the name.
    fs::remove(r.path() / name);
    ASSERT_EQ(error_of(stage::stage_lines(repo, name, false, {del(2, "2")}, false)), "ok");
    EXPECT_EQ(r.git({"show", ":" + name}), "1\n3\n");
  }
}

TEST(StageTrackedLines, PathsAreLiteral) {
  TempRepo r;
  r.write("*.txt", "a\n");
  r.write("x.txt", "a\n");
  r.commit_all("base");
  r.write("*.txt", "a\nb\n");
  r.write("x.txt", "a\nb\n");
  ASSERT_EQ(error_of(stage::stage_lines(repo_of(r), "*.txt", false, {add(2, "b")}, false)), "ok");
  // As a pattern "*.txt" would match x.txt too, which must stay unstaged.
  EXPECT_EQ(porcelain_status(r), "M  *.txt\n M x.txt\n");
}

// ---- Whole files ------------------------------------------------------------

TEST(StageFiles, StagesChangesDeletionsAndUntrackedFoldersLiterally) {
  TempRepo r;
  r.write("a", "1\n");
  r.write("b", "1\n");
  r.write("[ab]", "1\n");
  r.commit_all("base");
  r.write("a", "2\n");
  fs::remove(r.path() / "b");
  r.write("dir/sub/n1", "n\n");
  r.write("dir/n2", "n\n");
  r.write("[ab]", "2\n");
  const git::Repo repo = repo_of(r);
  // Read as a pattern, "[ab]" would match a and b instead of the file with that name.
  ASSERT_EQ(error_of(stage::stage_files(repo, {"[ab]"})), "ok");
  EXPECT_EQ(porcelain_status(r), "M  [ab]\n M a\n D b\n?? dir/n2\n?? dir/sub/n1\n");
  // b exists only as a deletion, and dir is a folder whose files are staged at every depth.
  ASSERT_EQ(error_of(stage::stage_files(repo, {"b", "dir"})), "ok");
  EXPECT_EQ(porcelain_status(r), "M  [ab]\n M a\nD  b\nA  dir/n2\nA  dir/sub/n1\n");
  // The prefix that makes the path literal shows up in git's own message.
  EXPECT_EQ(error_of(stage::stage_files(repo, {"nope"})), "pathspec ':(literal)nope' did not match any files");
}

// Paths whose total length passes the system's limit on a command line.
TEST(StageFiles, ManyFilesPastTheCommandLineLimitGoInBatches) {
  TempRepo r;
  r.write("keep", "k\n");
  r.commit_all("base");
  const long arg_max = ::sysconf(_SC_ARG_MAX);
  const std::string stem(200, 'p');
  std::vector<std::string> paths;
  std::size_t total = 0;
  // Paths are added until their total passes the limit by 4096 bytes, so a single command could
  // not hold them. With a limit of 2 MiB that takes some 9,300 files.
  for (int i = 0; total <= static_cast<std::size_t>(arg_max) + 4096; ++i) {
    paths.push_back(fmt::format("d{}/{}{}", i % 10, stem, i));
    // Each argument costs its path, the 10 characters of ":(literal)" and one pointer in the
    // argument array.
    total += paths.back().size() + 10 + sizeof(char*);
    testing_support::write_file(r.path() / paths.back(), "x\n");
  }
  const git::Repo repo = repo_of(r);
  ASSERT_EQ(error_of(stage::stage_files(repo, paths)), "ok");
  const std::string staged = r.git({"diff", "--cached", "--name-only"});
  // The names contain no line feeds, so the number of lines is the number of staged files.
  EXPECT_EQ(static_cast<std::size_t>(std::count(staged.begin(), staged.end(), '\n')), paths.size());
  // The first commit above gives the repository a HEAD, so this runs restore in batches.
  ASSERT_EQ(error_of(stage::unstage_files(repo, paths)), "ok");
  EXPECT_EQ(r.git({"diff", "--cached", "--name-only"}), "");
}

TEST(UnstageFiles, RestoresFromHeadOrRemovesWithoutACommit) {
  TempRepo r;
  r.write("a", "1\n");
  r.write("b", "1\n");
  const git::Repo repo = repo_of(r);
  r.git({"add", "a", "b"});
  // No commit yet: the files leave the index and stay in the work tree.
  ASSERT_EQ(error_of(stage::unstage_files(repo, {"a", "missing"})), "ok");
  EXPECT_EQ(porcelain_status(r), "A  b\n?? a\n");
  EXPECT_EQ(r.read("a"), "1\n");

  r.commit_all("base");
  r.write("a", "2\n");
  r.write("c", "3\n");
  r.git({"add", "a", "c"});
  ASSERT_EQ(error_of(stage::unstage_files(repo, {"a", "c"})), "ok");
  // a goes back to HEAD's "1" in the index while the work tree keeps "2". c is not in HEAD, so it
  // leaves the index altogether.
  EXPECT_EQ(porcelain_status(r), " M a\n?? c\n");
  EXPECT_EQ(r.read("a"), "2\n");
}

TEST(UnstageFiles, AResolvedConflictComesBack) {
  TempRepo r;
  conflicting_merge(r);
  r.write("f", "resolved\n");
  // Adding the file is what marks the conflict as resolved; git keeps the conflict stages aside in
  // the index, and unresolve brings them back.
  r.git({"add", "f"});
  EXPECT_EQ(porcelain_status(r), "M  f\nM  g\n");
  ASSERT_EQ(error_of(stage::unstage_files(repo_of(r), {"f", "g"})), "ok");
  // The two paths take different routes: f gets its conflict stages back, g returns to HEAD's
  // version and so differs from the merged file on disk.
  EXPECT_EQ(porcelain_status(r), "UU f\n M g\n");
  // The text of the resolution is not lost when the conflict reopens.
  EXPECT_EQ(r.read("f"), "resolved\n");
}

TEST(Unresolve, NamesThatLookLikeOptionsOrPatterns) {
  TempRepo r;
  for (const char* name : {"-x", "*"}) r.write(name, "base\n");
  r.commit_all("base");
  r.git({"checkout", "-q", "-b", "other"});
  for (const char* name : {"-x", "*"}) r.write(name, "theirs\n");
  r.commit_all("other");
  r.git({"checkout", "-q", "main"});
  for (const char* name : {"-x", "*"}) r.write(name, "ours\n");
  r.commit_all("ours");
  r.git({"merge", "-q", "other"}, /*allow_fail=*/true);
  r.write("-x", "resolved\n");
  // Here "*" does act as a pattern and the add resolves both files, so the call below can show
  // that unresolve reopens just the one it was given.
  r.git({"add", "--", "-x", "*"});
  ASSERT_EQ(error_of(stage::unresolve(repo_of(r), std::vector<std::string>{"-x"})), "ok");
  EXPECT_EQ(porcelain_status(r), "M  *\nUU -x\n");
  // No paths means no command and no error.
  EXPECT_EQ(error_of(stage::unresolve(repo_of(r), std::vector<std::string>{})), "ok");
}

TEST(StageAll, StagesEverythingButConflictedFiles) {
  TempRepo r;
  conflicting_merge(r);
  const git::Repo repo = repo_of(r);
  {
    // Only the conflicted file changed since the merge: nothing to add.
    GitTrace trace;
    ASSERT_EQ(error_of(stage::stage_all(repo)), "ok");
    // f is the only candidate and is filtered out as conflicted. Had the empty list reached git,
    // the add would have taken the whole tree and marked f as resolved.
    EXPECT_EQ(trace.count("add"), 0);
  }
  r.write("g", "changed\n");
  r.write("new/deep/n", "n\n");
  r.write("f", "edited while in conflict\n");
  r.write("n\xe9w", "a name that is not UTF-8\n");
  {
    GitTrace trace;
    ASSERT_EQ(error_of(stage::stage_all(repo)), "ok");
    // The three remaining paths fit into one batch.
    EXPECT_EQ(trace.count("add"), 1);
  }
  // f stays in conflict despite the edit. Git prints the byte 0xe9 as octal \351 inside quotes,
  // and the file was staged, so its name reached git unchanged.
  EXPECT_EQ(porcelain_status(r), "UU f\nM  g\nA  new/deep/n\nA  \"n\\351w\"\n");

  TempRepo plain;
  plain.write("a", "1\n");
  plain.commit_all("base");
  fs::remove(plain.path() / "a");
  plain.write("u/v/w", "w\n");
  ASSERT_EQ(error_of(stage::stage_all(repo_of(plain))), "ok");
  // Without conflicts the plain "add -A" runs, which covers deletions and new folders alike.
  EXPECT_EQ(porcelain_status(plain), "D  a\nA  u/v/w\n");
}

TEST(UnstageAll, WithoutACommitEvenWhenNothingIsStaged) {
  TempRepo r;
  r.write("a", "1\n");
  const git::Repo repo = repo_of(r);
  // The index is empty here and there is no HEAD: neither may turn into an error.
  ASSERT_EQ(error_of(stage::unstage_all(repo)), "ok");
  r.git({"add", "a"});
  ASSERT_EQ(error_of(stage::unstage_all(repo)), "ok");
  EXPECT_EQ(porcelain_status(r), "?? a\n");
  EXPECT_EQ(r.read("a"), "1\n");
}

TEST(UnstageAll, ResetsOrTakesTheCarefulPath) {
  TempRepo r;
  r.write("a", "1\n");
  r.commit_all("base");
  r.write("a", "2\n");
  r.write("b", "2\n");
  r.git({"add", "a", "b"});
  const git::Repo repo = repo_of(r);
  {
    GitTrace trace;
    ASSERT_EQ(error_of(stage::unstage_all(repo)), "ok");
    // No conflict and no operation in progress, so one reset is enough.
    EXPECT_EQ(trace.count("reset -q --"), 1);
  }
  EXPECT_EQ(porcelain_status(r), " M a\n?? b\n");

  // A merge message alone (no MERGE_HEAD) still means a merge may be under way.
  r.git({"add", "a", "b"});
  r.write(".git/MERGE_MSG", "Merge\n");
  {
    GitTrace trace;
    ASSERT_EQ(error_of(stage::unstage_all(repo)), "ok");
    // A reset would clear the merge message along with the index changes.
    EXPECT_EQ(trace.count("reset"), 0);
    EXPECT_EQ(trace.count("restore --staged"), 1);
  }
  // Both routes must leave the same status.
  EXPECT_EQ(porcelain_status(r), " M a\n?? b\n");
}

TEST(UnstageAll, ReopensResolvedConflictsAndLeavesOpenOnesAlone) {
  TempRepo r;
  conflicting_merge(r);
  r.write("f", "resolved\n");
  r.git({"add", "f"});
  r.write("h", "h\n");
  r.git({"add", "h"});
  ASSERT_EQ(error_of(stage::unstage_all(repo_of(r))), "ok");
  // One call, three outcomes: f is in conflict again, g returns to HEAD's version in the index,
  // and h, which HEAD doesn't have, becomes untracked.
  EXPECT_EQ(porcelain_status(r), "UU f\n M g\n?? h\n");

  TempRepo open;
  conflicting_merge(open);
  ASSERT_EQ(error_of(stage::unstage_all(repo_of(open))), "ok");
  // f was never resolved, so it is kept out of the list given to restore; only g is unstaged.
  EXPECT_EQ(porcelain_status(open), "UU f\n M g\n");
}

TEST(ApplyToIndex, FailsWithGitsText) {
  TempRepo r;
  r.write("f", "a\n");
  r.commit_all("base");
  // The patch removes "zzz", a line f doesn't have, so git must refuse it.
  auto done = stage::apply_to_index(repo_of(r), "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1,1 +1,1 @@\n-zzz\n+b\n",
                                    false);
  // The text comes without the "error: " that git puts before each line.
  EXPECT_EQ(error_of(done), "patch failed: f:1\nf: patch does not apply");
}

TEST(SplitNul, Pieces) {
  // The explicit length keeps the NUL bytes, which would otherwise end the string at "a". The two
  // in a row enclose an empty piece, which is dropped.
  EXPECT_EQ(stage::split_nul(std::string("a\0\0b c\0", 7)), (std::vector<std::string>{"a", "b c"}));
  EXPECT_EQ(stage::split_nul(""), std::vector<std::string>{});
  // git's bytes, so a name that is not UTF-8 is still found on disk and in git.
  EXPECT_EQ(stage::split_nul(std::string("\xff\0caf\xe9", 6)), (std::vector<std::string>{"\xff", "caf\xe9"}));
}

TEST(WithoutPaths, KeepsOrderDropsExcludedAndRepeats) {
  // x is excluded, and the second c and a are repeats, so the first appearance decides the order:
  // c, a, b.
  EXPECT_EQ(stage::without_paths({"c", "a", "x", "c", "b", "a"}, {"x"}), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(stage::without_paths({}, {"x"}), std::vector<std::string>{});
}

}  // namespace
