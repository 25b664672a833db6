// Files whose names are not UTF-8: the diff shows the name with U+FFFD and
// keeps its bytes, and staging, unstaging and discarding hand git those bytes.
// Git's own status is the oracle.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diff/load.h"
#include "discard/backup.h"
#include "discard/requests.h"
#include "model/file_model.h"
#include "stage/requests.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

using diff::FileDiff;
using diff::LineKind;
using diff::SideSource;
using stage::FilePicks;
using stage::PickedLine;
using stage::StagingJob;
using testing_support::open_repo;
using testing_support::TempRepo;

namespace {

// The bytes ff and fe never occur in UTF-8, so each is shown as one U+FFFD, which is ef bf bd in
// UTF-8. The letter after a hex escape must not be a hex digit, or the compiler would read it as
// part of the escape.
const std::string kBad = "bad\xff\xfeutf8.txt";
const std::string kShown = "bad\xef\xbf\xbd\xef\xbf\xbdutf8.txt";

// git's status of the work tree, NUL-separated records as git prints them.
std::string status_z(const TempRepo& r) {
  // With -z git prints the path's raw bytes. Without it, names like these are quoted and escaped
  // by default and would not equal kBad.
  return r.git({"status", "--porcelain", "-z", "--untracked-files=all"});
}

// The first letter of the code compares the index with HEAD, the second the work tree with the
// index, so the space in "M " and " M" counts. The NUL is added as a char, since a string literal
// would end at it.
std::string record(std::string_view code, const std::string& path) { return std::string(code) + " " + path + '\0'; }

// The files of one side pair of the diff, as the app's models hold them.
std::vector<model::FileModel> models(const git::Repo& repo, SideSource old_side, SideSource new_side) {
  std::vector<model::FileModel> out;
  diff::LoadParams p{repo, old_side, new_side, 3, false, new_side.is_worktree(), {}};
  // Files are kept in the order the callback gets them; the tests rely on it when they take
  // files[0] for the changed file and files[1] for the untracked one.
  auto loaded = diff::load(p, [&](std::size_t, FileDiff f) { out.push_back(model::build_file(std::move(f), 0, 3, 4)); });
  // An ASSERT can't be used in a function that returns a value. After a failed load the callers'
  // size checks end the test.
  EXPECT_TRUE(loaded) << loaded.error().to_string();
  return out;
}

// A committed file with that name, changed in the work tree.
void changed_bad_name(const TempRepo& r) {
  r.write(kBad, "one\ntwo\n");
  // Committed and never changed, so it must not turn up in any of the diffs.
  r.write("plain.txt", "p\n");
  r.commit_all("base");
  // One line replaced and one added, so that a test can pick the addition and leave the
  // replacement.
  r.write(kBad, "one\nTWO\nthree\n");
}

TEST(ByteNames, TheDiffShowsTheNameAndKeepsItsBytes) {
  TempRepo r;
  changed_bad_name(r);
  r.write("new\xfe.txt", "n\n");
  const git::Repo repo = open_repo(r);
  std::vector<FileDiff> files;
  diff::LoadParams p{repo, SideSource::index(), SideSource::worktree(), 3, false, true, {}};
  ASSERT_TRUE(diff::load(p, [&](std::size_t, FileDiff f) { files.push_back(std::move(f)); }));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].old_path, kShown);
  EXPECT_EQ(files[0].new_path, kShown);
  // The shown paths can't be turned back into bytes; git_path and git_old_path are what git can be
  // given.
  EXPECT_EQ(files[0].git_path(), kBad);
  EXPECT_EQ(files[0].git_old_path(), kBad);
  EXPECT_EQ(files[1].path(), "new\xef\xbf\xbd.txt");
  EXPECT_EQ(files[1].git_path(), "new\xfe.txt");
  EXPECT_TRUE(files[1].untracked);

  // Moves files[0] into the model, so the checks on the FileDiff have to come before this. The
  // model must carry the bytes on.
  const model::FileModel m = model::build_file(std::move(files[0]), 0, 3, 4);
  EXPECT_EQ(m.path, kShown);
  EXPECT_EQ(model::git_path(m), kBad);
}

TEST(ByteNames, StageAndUnstageTheWholeFile) {
  TempRepo r;
  changed_bad_name(r);
  const git::Repo repo = open_repo(r);
  const std::vector<model::FileModel> unstaged = models(repo, SideSource::index(), SideSource::worktree());
  ASSERT_EQ(unstaged.size(), 1u);

  // The flag at the end gives the direction: false stages, true unstages. The path is git_path
  // because the shown name matches no file on disk.
  auto staged = stage::run_index_request(repo, StagingJob::Files{{model::git_path(unstaged[0])}, false});
  ASSERT_TRUE(staged) << staged.error().to_string();
  EXPECT_EQ(status_z(r), record("M ", kBad));

  // What is staged is the difference between HEAD and the index, so the file to unstage is looked
  // up there; the work tree no longer differs from the index.
  const std::vector<model::FileModel> in_index = models(repo, SideSource::commit(r.rev("HEAD")), SideSource::index());
  ASSERT_EQ(in_index.size(), 1u);
  auto unstaged_again = stage::run_index_request(repo, StagingJob::Files{{model::git_path(in_index[0])}, true});
  ASSERT_TRUE(unstaged_again) << unstaged_again.error().to_string();
  EXPECT_EQ(status_z(r), record(" M", kBad));
}

TEST(ByteNames, StageAndUnstageLinesAndAnUntrackedFile) {
  TempRepo r;
  changed_bad_name(r);
  const std::string fresh = "fr\xe9sh.txt";
  r.write(fresh, "a\nb\n");
  const git::Repo repo = open_repo(r);
  const std::vector<model::FileModel> files = models(repo, SideSource::index(), SideSource::worktree());
  ASSERT_EQ(files.size(), 2u);

  // Each pick names a line by text, number and kind. Taking only "three" leaves the change of two
  // to TWO out of the index, and taking only "a" leaves b out.
  const StagingJob::Lines lines{{FilePicks{model::git_path(files[0]), {PickedLine{"three", 3, LineKind::add}}, false},
                                 FilePicks{model::git_path(files[1]), {PickedLine{"a", 1, LineKind::add}}, true}},
                                false};
  auto done = stage::run_index_request(repo, lines);
  ASSERT_TRUE(done) << done.error().to_string();
  // Both files are now partly staged: M or A for the index, then M for what remains in the work
  // tree.
  EXPECT_EQ(status_z(r), record("MM", kBad) + record("AM", fresh));
  // A path after a bare colon makes git show the copy in the index.
  EXPECT_EQ(r.git({"show", ":" + kBad}), "one\ntwo\nthree\n");
  EXPECT_EQ(r.git({"show", ":" + fresh}), "a\n");

  // The index now holds one, two, three, so the line to take back out is again number 3.
  const StagingJob::Lines back{{FilePicks{kBad, {PickedLine{"three", 3, LineKind::add}}, false}}, true};
  auto undone = stage::run_index_request(repo, back);
  ASSERT_TRUE(undone) << undone.error().to_string();
  EXPECT_EQ(r.git({"show", ":" + kBad}), "one\ntwo\n");
}

TEST(ByteNames, DiscardTheWholeFileAndItsLines) {
  TempRepo r;
  changed_bad_name(r);
  const git::Repo repo = open_repo(r);
  std::vector<model::FileModel> files = models(repo, SideSource::index(), SideSource::worktree());
  ASSERT_EQ(files.size(), 1u);

  // A hunk's lines first: the added line goes, the changed one stays.
  auto lines = discard::run_discard_request(
      repo, StagingJob::DiscardLines{{FilePicks{model::git_path(files[0]), {PickedLine{"three", 3, LineKind::add}}, false}}});
  ASSERT_TRUE(lines) << lines.error().error.to_string();
  // Only the picked line is gone from the work tree; TWO is still there for the whole-file discard
  // below.
  EXPECT_EQ(r.read(kBad), "one\nTWO\n");
  ASSERT_EQ(lines->files.size(), 1u);

  // Loaded again because the first discard changed the file, and the old models describe lines
  // that are no longer there.
  files = models(repo, SideSource::index(), SideSource::worktree());
  ASSERT_EQ(files.size(), 1u);
  auto whole = discard::run_discard_request(repo, StagingJob::DiscardFiles{{model::git_path(files[0])}});
  ASSERT_TRUE(whole) << whole.error().error.to_string();
  // The discard goes back to the index, which here equals the commit, so git's status is empty as
  // well.
  EXPECT_EQ(r.read(kBad), "one\ntwo\n");
  EXPECT_EQ(status_z(r), "");
  ASSERT_EQ(whole->files.size(), 1u);
  // These checks come before the undo, which moves the backup out of whole.
  EXPECT_EQ(whole->files[0].path, kBad);
  EXPECT_FALSE(discard::same_state(whole->files[0].before, whole->files[0].after));

  // Undo brings the change back under the same name.
  auto skipped = discard::run_discard_request(
      repo, StagingJob::UndoDiscard{std::make_shared<const discard::DiscardBackup>(std::move(*whole))});
  ASSERT_TRUE(skipped) << skipped.error().to_string();
  EXPECT_TRUE(skipped->empty());
  // The undo reverses only the whole-file discard whose backup it got, so "three", dropped by the
  // earlier one, stays gone.
  EXPECT_EQ(r.read(kBad), "one\nTWO\n");
}

}  // namespace
