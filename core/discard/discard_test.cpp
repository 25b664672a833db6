/*
 * Runs the discard operations against real temporary git repositories and checks the work tree,
 * the index and the returned backup. A typical test builds a repository, takes a snapshot with
 * `state`, runs an operation, checks what is left on disk, then passes the backup to
 * `undo_discard` and expects the snapshot to match again. Refusal tests use the same snapshot to
 * show that a failed call left files and index as they were. Some tests also count git runs by
 * command, so an added or repeated git call fails them even when the files come out right. The
 * last group sends the same work through `run_discard_request`, which adds the file's path to the
 * errors and joins the backups of several files.
 */
#include "discard/discard.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "discard/backup.h"
#include "discard/requests.h"
#include "testing/fixtures.h"
#include "testing/picks.h"
#include "testing/temp_repo.h"

namespace fs = std::filesystem;
using diff::LineKind;
using discard::BackupKind;
using discard::DiscardBackup;
using discard::DiscardResult;
using stage::PickedLine;
using testing_support::TempDir;
using testing_support::TempRepo;

namespace {

using testing_support::repo_of;

using testing_support::add;
using testing_support::del;

// Gives assertions a printable text for either outcome. A failed result wraps its `Error` in a
// `DiscardFailure`, next to the backup of what was already done, hence the two levels of `error`.
std::string error_of(const DiscardResult& r) { return r ? std::string("ok") : r.error().error.to_string(); }

// Everything below the top but .git: folders, files with their permission
// bits and bytes, links with their targets; then the index with its stages.
std::map<std::string, std::string> state(const TempRepo& r) {
  // A sorted map of path to description lets two snapshots be compared with a single equality, and
  // a mismatch names the path that differs.
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(r.path()); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), r.path()).string();
    // The repository's own folder is left out, since saving a backup writes objects there and two
    // snapshots would then differ though no file changed. Without `disable_recursion_pending`,
    // skipping the entry would still let the iterator walk into it.
    if (rel == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    // `lstat` describes a link itself; `stat` would describe its target, so a link swapped for a
    // copy of its target would go unnoticed.
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    if (S_ISLNK(st.st_mode)) {
      out[rel] = "link -> " + fs::read_symlink(it->path()).string();
    } else if (S_ISDIR(st.st_mode)) {
      out[rel] = "folder";
    } else {
      // The mask drops the file type bits and keeps the permissions, so mode 0100644 is written as
      // 644.
      out[rel] = fmt::format("file {:o} {}", st.st_mode & 07777, testing_support::read_file(it->path()));
    }
  }
  // The listing carries mode, object id and stage number, so a snapshot also tells staged content
  // from HEAD's and shows whether a conflict's stages 1 to 3 are back.
  out["(index)"] = r.git({"ls-files", "-s"});
  return out;
}

using testing_support::porcelain_status;

void chmod_file(const TempRepo& r, const std::string& rel, mode_t mode) { ::chmod((r.path() / rel).c_str(), mode); }

// The target is stored as given and is resolved from the link's own folder, not from the top:
// "../../nonl.txt" in fresh/deep/ leads to nonl.txt at the top. The ASSERT leaves only this
// helper, so the calling test goes on after a failure here.
void symlink_at(const TempRepo& r, const std::string& target, const std::string& rel) {
  fs::create_directories((r.path() / rel).parent_path());
  ASSERT_EQ(::symlink(target.c_str(), (r.path() / rel).c_str()), 0);
}

using testing_support::GitTrace;

// A repository whose tracked files cover the kinds of content a discard meets.
struct Fixture {
  // The mode and the link are set before the commit, so that the index records tool.sh as 100755
  // and link as 120000. Tests that change either one rely on a discard bringing these recorded
  // values back.
  TempRepo r;
  Fixture() {
    r.write("crlf.txt", "one\r\ntwo\r\nthree\r\n");
    r.write("nonl.txt", "alpha\nbeta");
    r.write("tool.sh", "#!/bin/sh\necho hi\n");
    r.write("gone.txt", "will be deleted\n");
    r.write("staged.txt", "head\n");
    r.write("old/name.txt", "moving\ncontent\n");
    r.write("plain.txt", "a\nb\nc\nd\ne\nf\ng\nh\n");
    chmod_file(r, "tool.sh", 0755);
    symlink_at(r, "plain.txt", "link");
    r.commit_all("base");
  }
};

// ---- Whole files ---------------------------------------------------------------

TEST(DiscardFiles, EveryKindOfChangeGoesAndUndoBringsBackEveryByteModeAndLink) {
  // Puts many kinds of change into one discard, so that they also have to work together: edited
  // line endings, a lost execute bit, a deletion, a staged rename, nested untracked files and
  // links.
  Fixture f;
  const TempRepo& r = f.r;
  r.write("crlf.txt", "one\r\nTWO\r\nthree\r\nfour");
  r.write("nonl.txt", "alpha\nbeta\ngamma");
  r.write("tool.sh", "#!/bin/sh\necho changed\n");
  chmod_file(r, "tool.sh", 0644);  // the mode change is part of the discard
  fs::remove(r.path() / "gone.txt");
  // Three versions of the file now exist: "head" in HEAD, "staged" in the index and the longer
  // text in the work tree. A discard has to return to the middle one; landing on "head" would mean
  // that staged work was lost.
  r.write("staged.txt", "staged\n");
  r.git({"add", "staged.txt"});
  r.write("staged.txt", "staged and then changed\n");
  fs::create_directories(r.path() / "new");
  // The rename is staged by `git mv` and the edit after it is not, so the discard must drop the
  // edit and keep the rename. The folder is made first because `git mv` doesn't create it.
  r.git({"mv", "old/name.txt", "new/name.txt"});
  r.write("new/name.txt", "moving\ncontent\nedited after the move\n");
  r.write("fresh/deep/er/new.txt", "untracked\r\nno newline");
  chmod_file(r, "fresh/deep/er/new.txt", 0700);
  symlink_at(r, "../../nonl.txt", "fresh/deep/alias");
  fs::remove(r.path() / "link");
  symlink_at(r, "crlf.txt", "link");
  // This untracked file is not among the paths given, so it has to survive while its untracked
  // neighbours go.
  r.write("keep/other.txt", "stays\n");
  const auto before = state(r);

  // The order matters to the checks below: the backup keeps the order of the given paths, so index
  // 2 is tool.sh, 3 is gone.txt and 7 is the alias link. The path without a file stands last so
  // that the expected list can simply stop one short.
  const std::vector<std::string> paths = {"crlf.txt", "nonl.txt",  "tool.sh",           "gone.txt",
                                          "staged.txt", "new/name.txt", "fresh/deep/er/new.txt",
                                          "fresh/deep/alias", "link", "nothing-here.txt"};
  auto done = discard::discard_files(repo_of(r), paths);
  ASSERT_TRUE(done) << error_of(done);

  // Work tree equals the index for the tracked files; the untracked ones and their folders are gone.
  EXPECT_EQ(r.git({"diff", "--name-only"}), "");
  EXPECT_EQ(porcelain_status(r), "R  old/name.txt -> new/name.txt\nM  staged.txt\n?? keep/other.txt\n");
  EXPECT_EQ(r.read("staged.txt"), "staged\n");
  EXPECT_EQ(r.read("tool.sh"), "#!/bin/sh\necho hi\n");
  EXPECT_FALSE(fs::exists(r.path() / "fresh"));
  EXPECT_EQ(fs::read_symlink(r.path() / "link"), "plain.txt");

  // The missing untracked path has nothing to discard and is left out.
  std::vector<std::string> backed;
  for (const auto& fb : done->files) backed.push_back(fb.path);
  EXPECT_EQ(backed, std::vector<std::string>(paths.begin(), paths.end() - 1));
  EXPECT_TRUE(done->conflicts.empty());
  // A tracked file stays in the backup even when it had no content to save. The empty before state
  // tells undo to remove the file again.
  EXPECT_FALSE(done->files[3].before.has_value());  // gone.txt was deleted in the work tree
  ASSERT_TRUE(done->files[2].before);
  // The saved mode is the one the work tree had, while the after state has the execute bits from
  // the index. Undo needs the first to take the bits away again.
  EXPECT_EQ(done->files[2].before->mode, 0644u);
  EXPECT_TRUE(done->files[2].after->executable());
  EXPECT_EQ(done->files[7].before->kind, BackupKind::Symlink);

  // The returned list names paths that undo left alone, so an empty one means that everything was
  // put back.
  auto undone = discard::undo_discard(repo_of(r), *done);
  ASSERT_TRUE(undone) << undone.error().to_string();
  EXPECT_EQ(*undone, std::vector<std::string>{});
  EXPECT_EQ(state(r), before);
}

// The byte 0xE9 followed by a dot is not valid UTF-8. Index paths are read NUL-separated and
// compared byte for byte; if the name were quoted or converted on the way, the lookup would miss,
// and the file would be taken for untracked and deleted instead of restored. The escape ends at
// the dot because a dot is no hex digit.
TEST(DiscardFiles, ATrackedFileWhoseNameIsNotUtf8ComesBackAndIsNeverDeleted) {
  TempRepo r;
  const std::string name = "caf\xe9.txt";
  r.write(name, "committed\n");
  r.write("other.txt", "o\n");
  r.commit_all("one");
  r.write(name, "changed\n");
  auto done = discard::discard_files(repo_of(r), {name});
  ASSERT_TRUE(done) << error_of(done);
  ASSERT_TRUE(fs::exists(r.path() / name));
  EXPECT_EQ(r.read(name), "committed\n");
  EXPECT_EQ(porcelain_status(r), "");
  auto undone = discard::undo_discard(repo_of(r), *done);
  ASSERT_TRUE(undone) << undone.error().to_string();
  EXPECT_EQ(r.read(name), "changed\n");
}

// To git this is a tracked file that went missing plus an unrelated untracked one. The discard
// therefore restores the first from the index and deletes the second, and undo has to reverse
// both.
TEST(DiscardFiles, UnstagedRenameComesBackAsItWas) {
  Fixture f;
  const TempRepo& r = f.r;
  fs::rename(r.path() / "old", r.path() / "moved");
  const auto before = state(r);

  auto done = discard::discard_files(repo_of(r), {"old/name.txt", "moved/name.txt"});
  ASSERT_TRUE(done) << error_of(done);
  EXPECT_EQ(porcelain_status(r), "");
  EXPECT_EQ(r.read("old/name.txt"), "moving\ncontent\n");
  EXPECT_FALSE(fs::exists(r.path() / "moved"));

  auto undone = discard::undo_discard(repo_of(r), *done);
  ASSERT_TRUE(undone) << undone.error().to_string();
  EXPECT_TRUE(undone->empty());
  EXPECT_EQ(state(r), before);
  EXPECT_FALSE(fs::exists(r.path() / "old"));  // its folder went with the file again
}

TEST(DiscardFiles, RepeatedPathsCountOnceAndNoPathsRunNothing) {
  Fixture f;
  const TempRepo& r = f.r;
  r.write("plain.txt", "changed\n");
  {
    // The trace lives in its own block so that the empty call is counted apart from the one below.
    // An empty list returns before the index is listed, hence zero runs.
    GitTrace trace;
    auto none = discard::discard_files(repo_of(r), {});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(trace.all(), 0);
  }
  GitTrace trace;
  auto done = discard::discard_files(repo_of(r), {"plain.txt", "plain.txt", "plain.txt"});
  ASSERT_TRUE(done) << error_of(done);
  ASSERT_EQ(done->files.size(), 1u);
  // One run for each step: listing the index, saving the content, checking out and hashing the
  // result. Three mentions of the same path must not triple any of them.
  EXPECT_EQ(trace.count("ls-files"), 1);
  EXPECT_EQ(trace.count("fast-import"), 1);
  EXPECT_EQ(trace.count("checkout-index"), 1);
  EXPECT_EQ(trace.count("hash-object"), 1);
  EXPECT_EQ(r.read("plain.txt"), "a\nb\nc\nd\ne\nf\ng\nh\n");
}

TEST(DiscardFiles, RefusesFoldersAndPathsOutsideTheTreeBeforeAnyChange) {
  Fixture f;
  const TempRepo& r = f.r;
  r.write("plain.txt", "changed\n");
  r.write("dir/inner.txt", "x\n");
  // The target folder lies outside the repository and is reached through a link inside it. The
  // path "escape/victim.txt" looks harmless as text, so only a check of the folders on the way can
  // refuse it.
  TempDir outside;
  testing_support::write_file(outside.path() / "victim.txt", "keep me\n");
  symlink_at(r, outside.str(), "escape");
  const auto before = state(r);

  struct Case {
    std::vector<std::string> paths;
    std::string error;
  };
  // Each case starts with plain.txt, which is valid and has a change to discard. If paths were
  // checked one at a time while discarding, it would be reverted before the bad path was met, and
  // the snapshot would differ.
  const std::vector<Case> cases = {
      {{"plain.txt", "dir"}, "dir is a folder, and Vantrel only discards files"},
      {{"plain.txt", "../victim.txt"}, "../victim.txt is outside the work tree"},
      {{"plain.txt", fs::path(outside.path() / "victim.txt").string()},
       fs::path(outside.path() / "victim.txt").string() + " is outside the work tree"},
      {{"plain.txt", "escape/victim.txt"}, "escape/victim.txt is beyond a symbolic link"},
  };
  for (const Case& c : cases) {
    auto done = discard::discard_files(repo_of(r), c.paths);
    ASSERT_FALSE(done) << c.error;
    EXPECT_EQ(done.error().error.to_string(), c.error);
    EXPECT_TRUE(done.error().done.empty());
    EXPECT_EQ(state(r), before) << c.error;
  }
  EXPECT_EQ(testing_support::read_file(outside.path() / "victim.txt"), "keep me\n");
}

// However many paths there are, git runs a fixed number of times: git's
// pathspec matching takes each pathspec against every index entry, so
// batches of pathspecs cost the square of the file count.
TEST(DiscardFiles, ManyLongPathsTakeAFixedNumberOfGitRuns) {
  TempRepo r;
  // About 2.3 MB of paths: more than one command line can carry on Linux.
  const std::string part(240, 'd');
  // Four parts of 240 characters stay below the 255 bytes a file name may have. The folder takes
  // 963 bytes and each tracked path 995, so 2300 of them make 2,288,500 bytes.
  const std::string folder = fmt::format("{0}/{0}/{0}/{0}", part);
  std::vector<std::string> paths;
  for (int i = 0; i < 2300; ++i) paths.push_back(fmt::format("{}/file-with-a-long-name-{:05}.txt", folder, i));
  for (const auto& p : paths) r.write(p, "committed\n");
  r.commit_all("many");
  // Odd files get a CRLF ending and even ones no final newline, so the bulk save and undo are also
  // checked for exact bytes.
  for (std::size_t i = 0; i < paths.size(); ++i) r.write(paths[i], i % 2 ? "changed\r\n" : "changed, no newline");
  for (int i = 0; i < 50; ++i) r.write(fmt::format("{}/untracked-{:03}.txt", folder, i), "new\n");
  const auto before = state(r);
  std::vector<std::string> all = paths;
  for (int i = 0; i < 50; ++i) all.push_back(fmt::format("{}/untracked-{:03}.txt", folder, i));

  // Kept outside the traced block, so that the backup outlives the trace and the git runs of the
  // undo below are not counted.
  DiscardBackup backup;
  {
    GitTrace trace;
    auto done = discard::discard_files(repo_of(r), all);
    ASSERT_TRUE(done) << error_of(done);
    EXPECT_EQ(trace.count("ls-files"), 1);
    // `restore` is run for conflicted paths alone, and none of these is in conflict.
    EXPECT_EQ(trace.count("restore"), 0);
    EXPECT_EQ(trace.count("checkout-index"), 1);
    EXPECT_EQ(trace.count("fast-import"), 1);
    EXPECT_EQ(trace.count("hash-object"), 1);
    // fast-import may hand a small pack to unpack-objects of its own.
    EXPECT_EQ(trace.all() - trace.count("unpack-objects"), 4);
    backup = std::move(*done);
  }
  EXPECT_EQ(porcelain_status(r), "");
  EXPECT_EQ(backup.files.size(), all.size());

  auto undone = discard::undo_discard(repo_of(r), backup);
  ASSERT_TRUE(undone) << undone.error().to_string();
  EXPECT_TRUE(undone->empty());
  EXPECT_EQ(state(r), before);
}

// A conflicted file among many: git's restore refuses it, and the discard
// stops before any file changes, whichever batch of paths it is in.
TEST(DiscardFiles, AConflictedFileAmongManyStopsTheDiscardBeforeAnythingChanges) {
  TempRepo r;
  r.write("c.txt", "base\n");
  std::vector<std::string> paths;
  // Padding the number to 90 digits makes a path of 106 bytes, so 200 of them come to 21,200
  // bytes. That has to exceed one batch, which the assertion on `pathspec_batches` below confirms;
  // if the batch limit grows, these paths must grow too.
  for (int i = 0; i < 200; ++i) paths.push_back(fmt::format("first-batch/{:0>90}.txt", i));
  for (const auto& p : paths) r.write(p, "committed\n");
  r.commit_all("base");
  r.git({"checkout", "-q", "-b", "other"});
  r.write("c.txt", "theirs\n");
  r.commit_all("theirs");
  r.git({"checkout", "-q", "main"});
  r.write("c.txt", "ours\n");
  r.commit_all("ours");
  // A merge that stops on a conflict exits with a failure status, and here that conflict is the
  // aim.
  r.git({"merge", "other"}, true);
  for (const auto& p : paths) r.write(p, "changed\n");
  const auto before = state(r);
  paths.push_back("c.txt");
  ASSERT_GT(git::pathspec_batches(paths).size(), 1u);

  // The callback must not be asked: conflicted files are refused before the planned backup is
  // handed over, so a caller never hears of a discard that can't happen.
  bool asked = false;
  auto done = discard::discard_files(repo_of(r), paths, [&](const DiscardBackup&) -> Result<void> {
    asked = true;
    return {};
  });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().error.to_string(), "path 'c.txt' is unmerged");
  // The refusal comes after the files were saved, yet the failure carries no backup, since files
  // that still match their saved state are dropped from it.
  EXPECT_TRUE(done.error().done.empty());
  EXPECT_FALSE(asked);
  EXPECT_EQ(state(r), before);
}

// The backup a discard is to leave is handed over before the first file
// changes, with the after states the discard then leaves; refused there,
// the discard changes nothing.
TEST(DiscardFiles, ThePlannedBackupComesBeforeAnyChangeAndMatchesTheResult) {
  Fixture f;
  TempRepo& r = f.r;
  r.write("plain.txt", "edited\n");
  r.write("tool.sh", "#!/bin/sh\necho changed\n");
  r.write("staged.txt", "staged\n");
  r.git({"add", "staged.txt"});
  r.write("staged.txt", "staged, then edited\n");
  fs::remove(r.path() / "gone.txt");
  fs::remove(r.path() / "link");
  symlink_at(r, "nonl.txt", "link");
  r.write("new/untracked.txt", "new\n");
  const std::vector<std::string> paths = {"plain.txt", "tool.sh", "staged.txt", "gone.txt", "link", "new/untracked.txt"};
  const auto before = state(r);

  auto refused = discard::discard_files(repo_of(r), paths, [&](const DiscardBackup& planned) -> Result<void> {
    // Runs inside the callback, when the content is saved but the work tree is untouched.
    // Comparing only after the call could miss a change that was made and then reverted.
    EXPECT_EQ(state(r), before) << "nothing changes before the backup is handed over";
    EXPECT_EQ(planned.files.size(), paths.size());
    return fail("not now");
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().error.to_string(), "not now");
  EXPECT_TRUE(refused.error().done.empty());
  EXPECT_EQ(state(r), before);

  // Stays empty unless the callback runs, so the later assertion also proves that it was called.
  std::optional<DiscardBackup> planned;
  auto done = discard::discard_files(repo_of(r), paths, [&](const DiscardBackup& p) -> Result<void> {
    planned = p;
    return {};
  });
  ASSERT_TRUE(done) << error_of(done);
  ASSERT_TRUE(planned);
  // Compares predicted after states with hashed ones, so content ids, kinds and modes must agree.
  // Modes are worked out from the creation mask: with 022, tool.sh gets 0777 without 022, which is
  // 0755, and plain.txt gets 0644. The link has mode 0, and the untracked file has no after state.
  EXPECT_EQ(*planned, *done);
  EXPECT_EQ(porcelain_status(r), "M  staged.txt\n");
}

// ---- Picked lines --------------------------------------------------------------

TEST(DiscardLines, TrackedFilesLoseOnlyThePickedChangesAndUndoPutsThemBack) {
  struct Case {
    std::string name, committed, changed;
    mode_t mode;
    std::vector<PickedLine> picks;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"crlf", "one\r\ntwo\r\nthree\r\n", "one\r\nnew a\r\ntwo\r\nnew b\r\nthree\r\n", 0644,
       {add(2, "new a")}, "one\r\ntwo\r\nnew b\r\nthree\r\n"},
      {"removed line back", "a\nb\nc\n", "a\nc\n", 0644, {del(2, "b")}, "a\nb\nc\n"},
      {"no final newline", "a\nlast", "a\nlast changed", 0644, {del(2, "last"), add(2, "last changed")}, "a\nlast"},
      {"newline added at end", "a\nlast", "a\nlast\nmore\n", 0644, {add(3, "more")}, "a\nlast\n"},
      {"executable", "#!/bin/sh\nx\n", "#!/bin/sh\nx\ny\nz\n", 0755, {add(4, "z")}, "#!/bin/sh\nx\ny\n"},
      {"latin-1", "caf\xe9\n", "caf\xe9\nna\xefve\n", 0644, {add(2, "na\xc3\xafve")}, "caf\xe9\n"},
  };
  for (const Case& c : cases) {
    TempRepo r;
    r.write("f.txt", c.committed);
    chmod_file(r, "f.txt", c.mode);
    r.commit_all("base");
    r.write("f.txt", c.changed);
    const auto before = state(r);

    auto done = discard::discard_lines(repo_of(r), "f.txt", false, c.picks);
    ASSERT_TRUE(done) << c.name << ": " << error_of(done);
    EXPECT_EQ(r.read("f.txt"), c.expected) << c.name;
    struct stat st {};
    ::stat((r.path() / "f.txt").c_str(), &st);
    // Only the presence of an execute bit is compared, as the remaining bits depend on the
    // creation mask.
    EXPECT_EQ((st.st_mode & 0111) != 0, (c.mode & 0111) != 0) << c.name;
    ASSERT_EQ(done->files.size(), 1u);
    EXPECT_TRUE(done->conflicts.empty());

    auto undone = discard::undo_discard(repo_of(r), *done);
    ASSERT_TRUE(undone) << c.name << ": " << undone.error().to_string();
    EXPECT_TRUE(undone->empty()) << c.name;
    EXPECT_EQ(state(r), before) << c.name;
  }
}

TEST(DiscardLines, UntrackedFilesAreEditedOrDeletedAndComeBack) {
  struct Case {
    std::string name, content;
    std::vector<PickedLine> picks;
    std::optional<std::string> expected;  // none: the file and its new folders are gone
  };
  const std::vector<Case> cases = {
      {"some lines, endings kept", "one\r\ntwo\r\nthree\r\nlast", {add(2, "two"), add(2, "two")},
       "one\r\nthree\r\nlast"},
      {"last line without a line feed stays so", "a\nb\nc", {add(1, "a")}, "b\nc"},
      {"every line", "a\nb\n", {add(2, "b"), add(1, "a"), del(1, "a")}, std::nullopt},
  };
  for (const Case& c : cases) {
    TempRepo r;
    r.write("tracked.txt", "x\n");
    r.commit_all("base");
    r.write("new/deeper/f.txt", c.content);
    // An unusual mode shows whether editing and undo keep the permissions, which the snapshot
    // compares.
    chmod_file(r, "new/deeper/f.txt", 0750);
    const auto before = state(r);

    auto done = discard::discard_lines(repo_of(r), "new/deeper/f.txt", true, c.picks);
    ASSERT_TRUE(done) << c.name << ": " << error_of(done);
    if (c.expected) {
      EXPECT_EQ(r.read("new/deeper/f.txt"), *c.expected) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(r.path() / "new")) << c.name;
      EXPECT_FALSE(done->files[0].after.has_value());
    }
    auto undone = discard::undo_discard(repo_of(r), *done);
    ASSERT_TRUE(undone) << c.name << ": " << undone.error().to_string();
    EXPECT_EQ(state(r), before) << c.name;
  }
}

TEST(DiscardLines, UntrackedLinkIsOneLineAndItsTargetIsNeverWritten) {
  TempRepo r;
  r.write("tracked.txt", "x\ny\n");
  r.commit_all("base");
  symlink_at(r, "tracked.txt", "alias");
  const auto before = state(r);

  auto done = discard::discard_lines(repo_of(r), "alias", true, {add(1, "tracked.txt")});
  ASSERT_TRUE(done) << error_of(done);
  EXPECT_FALSE(fs::is_symlink(r.path() / "alias"));
  EXPECT_EQ(r.read("tracked.txt"), "x\ny\n");
  auto undone = discard::undo_discard(repo_of(r), *done);
  ASSERT_TRUE(undone) << undone.error().to_string();
  EXPECT_EQ(state(r), before);
}

TEST(DiscardLines, RefusalsChangeNothing) {
  TempRepo r;
  r.write("t.txt", "a\nb\n");
  r.write("same.txt", "same\n");
  r.commit_all("base");
  r.write("t.txt", "a\nb\nc\n");
  r.write("u.txt", "one\ntwo\n");
  struct Case {
    std::string path;
    bool untracked;
    std::vector<PickedLine> picks;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"t.txt", false, {add(3, "not c")}, "The file changed since it was shown; try again"},
      {"t.txt", false, {add(2, "b")}, "The file changed since it was shown; try again"},
      {"t.txt", false, {PickedLine{"a", 1, LineKind::context}}, "None of the picked lines are changes"},
      {"same.txt", false, {add(1, "same")}, "same.txt has nothing to discard any more"},
      {"u.txt", true, {add(0, "one")}, "The file changed since it was shown; try again"},
      {"u.txt", true, {add(3, "")}, "The file changed since it was shown; try again"},
      {"u.txt", true, {add(1, "ONE")}, "The file changed since it was shown; try again"},
      {"u.txt", true, {del(1, "one"), PickedLine{"two", 2, LineKind::context}}, "None of the picked lines are changes"},
      {"missing.txt", true, {add(1, "x")}, "couldn't read missing.txt: No such file or directory"},
  };
  const auto before = state(r);
  for (const Case& c : cases) {
    auto done = discard::discard_lines(repo_of(r), c.path, c.untracked, c.picks);
    ASSERT_FALSE(done) << c.error;
    EXPECT_EQ(done.error().error.to_string(), c.error);
    EXPECT_TRUE(done.error().done.empty());
    EXPECT_EQ(state(r), before) << c.error;
  }
}

// ---- Conflicts -----------------------------------------------------------------

// A merge of "other" into main that leaves conflicts: a file both sides
// changed, one that theirs deleted and ours changed, and one in a folder.
struct Conflicted {
  // Both branches change the same line of three files, giving those stages 1, 2 and 3. The file
  // deleted.txt has no stage 3, as theirs has no version of it. The script is made executable
  // before the first commit, so both sides carry that mode.
  TempRepo r;
  Conflicted() {
    r.write("both.txt", "base\r\n");
    r.write("deleted.txt", "base\n");
    r.write("dir/inner.txt", "base\n");
    r.write("script.sh", "base\n");
    chmod_file(r, "script.sh", 0755);
    r.commit_all("base");
    r.git({"checkout", "-q", "-b", "other"});
    r.write("both.txt", "theirs\r\n");
    fs::remove(r.path() / "deleted.txt");
    r.write("dir/inner.txt", "theirs\n");
    r.write("script.sh", "theirs\n");
    r.commit_all("theirs");
    r.git({"checkout", "-q", "main"});
    r.write("both.txt", "ours\r\n");
    r.write("deleted.txt", "ours\n");
    r.write("dir/inner.txt", "ours\n");
    r.write("script.sh", "ours\n");
    r.commit_all("ours");
    r.git({"merge", "other"}, true);
  }
};

TEST(TakeSide, EachSideResolvesAndUndoBringsTheConflictBack) {
  struct Case {
    std::string path;
    bool theirs;
    std::optional<std::string> content;  // none: the side deleted the file
  };
  // Taking theirs for deleted.txt finds no stage 3 and so goes through `git rm`; the other cases
  // check the chosen side out and then add it.
  const std::vector<Case> cases = {
      {"both.txt", false, "ours\r\n"},
      {"both.txt", true, "theirs\r\n"},
      {"deleted.txt", false, "ours\n"},
      {"deleted.txt", true, std::nullopt},
      {"script.sh", true, "theirs\n"},
  };
  for (const Case& c : cases) {
    Conflicted cf;
    const TempRepo& r = cf.r;
    const auto before = state(r);
    const std::string where = c.path + (c.theirs ? " theirs" : " ours");

    auto done = discard::take_side(repo_of(r), c.path, c.theirs);
    ASSERT_TRUE(done) << where << ": " << error_of(done);
    EXPECT_EQ(r.git({"ls-files", "--unmerged", "--", c.path}), "") << where;
    if (c.content) {
      EXPECT_EQ(r.read(c.path), *c.content) << where;
      // No difference between work tree and index shows that the chosen content was staged too,
      // and not just written to the file.
      EXPECT_EQ(r.git({"diff", "--name-only", "--", c.path}), "") << where;
    } else {
      EXPECT_FALSE(fs::exists(r.path() / c.path)) << where;
      EXPECT_EQ(r.git({"ls-files", "--", c.path}), "") << where;
      EXPECT_FALSE(done->files[0].after.has_value()) << where;
    }
    EXPECT_EQ(done->conflicts, std::vector<std::string>{c.path}) << where;

    auto undone = discard::undo_discard(repo_of(r), *done);
    ASSERT_TRUE(undone) << where << ": " << undone.error().to_string();
    EXPECT_TRUE(undone->empty()) << where;
    // The snapshot includes index stages, so this fails if undo restores the file's text but
    // leaves the conflict marked as resolved.
    EXPECT_EQ(state(r), before) << where;
  }
}

TEST(TakeSide, UndoLeavesAConflictAloneWhenItsFileChangedSince) {
  Conflicted cf;
  const TempRepo& r = cf.r;
  auto done = discard::take_side(repo_of(r), "both.txt", false);
  ASSERT_TRUE(done) << error_of(done);
  // The file no longer matches the after state in the backup. Undo must then keep the newer edit,
  // name the path in its result and leave the index resolved, since bringing the conflict back
  // without its file would leave the two at odds.
  r.write("both.txt", "edited after taking ours\n");
  auto undone = discard::undo_discard(repo_of(r), *done);
  ASSERT_TRUE(undone) << undone.error().to_string();
  EXPECT_EQ(*undone, std::vector<std::string>{"both.txt"});
  EXPECT_EQ(r.read("both.txt"), "edited after taking ours\n");
  EXPECT_EQ(r.git({"ls-files", "--unmerged", "--", "both.txt"}), "");
}

TEST(RedoConflict, WritesTheMarkersAgainAndUndoRestoresThePersonsEdit) {
  Conflicted cf;
  const TempRepo& r = cf.r;
  // Hand edits are what a redo throws away, so the backup must hold this text and not the markers
  // that the merge wrote.
  r.write("both.txt", "half resolved by hand\n");
  const auto before = state(r);

  auto done = discard::redo_conflict(repo_of(r), "both.txt");
  ASSERT_TRUE(done) << error_of(done);
  EXPECT_EQ(r.read("both.txt"), "<<<<<<< ours\r\nours\r\n=======\r\ntheirs\r\n>>>>>>> theirs\r\n");
  // The index stays unmerged throughout a redo, so there is no conflict for undo to bring back,
  // just the file's content.
  EXPECT_TRUE(done->conflicts.empty());
  EXPECT_NE(r.git({"ls-files", "--unmerged", "--", "both.txt"}), "");

  auto undone = discard::undo_discard(repo_of(r), *done);
  ASSERT_TRUE(undone) << undone.error().to_string();
  EXPECT_EQ(state(r), before);
}

TEST(ConflictEntries, FilesNotInConflictAreRefusedUnchanged) {
  Conflicted cf;
  const TempRepo& r = cf.r;
  ASSERT_TRUE(discard::take_side(repo_of(r), "both.txt", true));
  const auto before = state(r);
  // The folder is the subtle case: as a pathspec "dir" also matches dir/inner.txt, which is still
  // in conflict. The exact path comparison in `unmerged_stages` keeps those entries from being
  // taken for the folder's own.
  for (const std::string& path : {std::string("both.txt"), std::string("dir"), std::string("nowhere.txt")}) {
    auto redo = discard::redo_conflict(repo_of(r), path);
    ASSERT_FALSE(redo);
    EXPECT_EQ(redo.error().error.to_string(), path + " isn't in conflict any more");
    auto take = discard::take_side(repo_of(r), path, false);
    ASSERT_FALSE(take);
    EXPECT_EQ(take.error().error.to_string(), path + " isn't in conflict any more");
  }
  EXPECT_EQ(state(r), before);
}

TEST(ConflictEntries, UnmergedStagesInGitsOrder) {
  Conflicted cf;
  auto both = discard::unmerged_stages(repo_of(cf.r), "both.txt");
  ASSERT_TRUE(both) << both.error().to_string();
  // Stage 1 is the common base, 2 is ours and 3 is theirs. A missing digit is how `take_side`
  // learns that a side has no version of the file.
  EXPECT_EQ(*both, "123");
  auto deleted = discard::unmerged_stages(repo_of(cf.r), "deleted.txt");
  ASSERT_TRUE(deleted);
  EXPECT_EQ(*deleted, "12");
  auto inner = discard::unmerged_stages(repo_of(cf.r), "dir/inner.txt");
  ASSERT_TRUE(inner);
  EXPECT_EQ(*inner, "123");
}

TEST(ConflictEntries, DiscardingLinesOfAConflictedFileIsRefused) {
  Conflicted cf;
  const auto before = state(cf.r);
  auto done = discard::discard_lines(repo_of(cf.r), "both.txt", false, {add(2, "ours")});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().error.to_string(), "This file has conflicts; stage it whole once they're resolved");
  EXPECT_EQ(state(cf.r), before);
}

// ---- Requests ------------------------------------------------------------------

TEST(DiscardRequests, LinesOverSeveralFilesStopAtTheFirstFailureWithWhatWasDone) {
  TempRepo r;
  r.write("1.txt", "a\n");
  r.write("2.txt", "a\n");
  r.write("3.txt", "a\n");
  r.commit_all("base");
  for (const char* p : {"1.txt", "2.txt", "3.txt"}) r.write(p, "a\nb\n");
  const auto before = state(r);

  // The middle file has a pick whose text doesn't match. The first is finished by then and the
  // third not begun, so the failure's backup has to name 1.txt alone.
  stage::StagingJob::DiscardLines job{{
      {"1.txt", {add(2, "b")}, false},
      {"2.txt", {add(2, "stale")}, false},
      {"3.txt", {add(2, "b")}, false},
  }};
  auto done = discard::run_discard_request(repo_of(r), job);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().error.to_string(), "2.txt: The file changed since it was shown; try again");
  ASSERT_EQ(done.error().done.files.size(), 1u);
  EXPECT_EQ(done.error().done.files[0].path, "1.txt");
  EXPECT_EQ(r.read("1.txt"), "a\n");
  EXPECT_EQ(r.read("3.txt"), "a\nb\n");  // never reached

  // The partial backup from a failure is accepted by undo just like that of a finished discard.
  auto undone = discard::run_discard_request(
      repo_of(r), stage::StagingJob::UndoDiscard{std::make_shared<const DiscardBackup>(done.error().done)});
  ASSERT_TRUE(undone) << undone.error().to_string();
  EXPECT_TRUE(undone->empty());
  EXPECT_EQ(state(r), before);

  // All files go: one backup of all three.
  job.files[1].lines = {add(2, "b")};
  // The same job can run again because undo gave 1.txt its added line back; only the stale pick
  // had to be corrected.
  auto all = discard::run_discard_request(repo_of(r), job);
  ASSERT_TRUE(all) << error_of(all);
  ASSERT_EQ(all->files.size(), 3u);
  EXPECT_EQ(all->files[2].path, "3.txt");
}

TEST(DiscardRequests, FirstFileFailingLeavesNothingToUndo) {
  TempRepo r;
  r.write("1.txt", "a\n");
  r.commit_all("base");
  stage::StagingJob::DiscardLines job{{{"1.txt", {add(1, "a")}, false}}};
  auto done = discard::run_discard_request(repo_of(r), job);
  ASSERT_FALSE(done);
  // The path appears twice because the request puts it in front of a message that already names
  // the file.
  EXPECT_EQ(done.error().error.to_string(), "1.txt: 1.txt has nothing to discard any more");
  EXPECT_TRUE(done.error().done.empty());

  // A request made without a backup is answered with an error.
  auto undo = discard::run_discard_request(repo_of(r), stage::StagingJob::UndoDiscard{});
  ASSERT_FALSE(undo);
  EXPECT_EQ(undo.error().to_string(), "There's no discard to undo");
}

TEST(DiscardRequests, SideAndRedoRunTheirOperation) {
  Conflicted cf;
  auto taken = discard::run_discard_request(repo_of(cf.r), stage::StagingJob::TakeSide{"both.txt", true});
  ASSERT_TRUE(taken) << error_of(taken);
  EXPECT_EQ(cf.r.read("both.txt"), "theirs\r\n");
  // Uses the folder's file because both.txt was resolved just above and would be refused as no
  // longer in conflict.
  auto redone = discard::run_discard_request(repo_of(cf.r), stage::StagingJob::RedoConflict{"dir/inner.txt"});
  ASSERT_TRUE(redone) << error_of(redone);
  // A path that is neither tracked nor present counts as success with an empty backup, not as an
  // error.
  auto files = discard::run_discard_request(repo_of(cf.r), stage::StagingJob::DiscardFiles{{"nowhere.txt"}});
  ASSERT_TRUE(files) << error_of(files);
  EXPECT_TRUE(files->empty());
}

}  // namespace
