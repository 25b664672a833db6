// Decisions on watch batches, index stamps, path texts and the retry pacing.

#include "repo_view/refresh/changes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <thread>

#include "repo_view/refresh/backoff.h"
#include "testing/temp_repo.h"

namespace refresh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::TempRepo;
using testing_support::write_file;

// Starts every test from a settled tab: its age is past YOUNG_TAB, its diff is loaded and its
// target includes the work tree. The index stamp stays unrecorded, so an index write counts as a
// change until record_stamp() runs.
struct Tab {
  TempRepo repo;
  ChangeContext cx;
  Tab() {
    repo.write("a.txt", "a\n");
    repo.commit_all("first");
    cx.top = repo.path();
    cx.git_dir = repo.path() / ".git";
    cx.tab_age = 60s;
    cx.loaded = true;
    cx.target_has_work_tree = true;
  }
  // Stamps the index as it is at the call, so a test must run this after the setup's last index
  // write and before the write it wants noticed.
  void record_stamp() { cx.index_stamp = {true, index_stamp(cx.git_dir)}; }
};

WatchBatch edits(std::vector<fs::path> paths) {
  WatchBatch b;
  b.work_tree_paths = std::move(paths);
  b.status_dirty = true;
  return b;
}

// Carries no paths, so whether anything is refreshed has to come from comparing the recorded stamp
// with the index on disk.
WatchBatch index_write() {
  WatchBatch b;
  b.status_dirty = b.index_changed = true;
  return b;
}

TEST(PlanChanges, PlainEditsGiveOnePartialStatusAndAReload) {
  Tab t;
  auto a = plan_changes(edits({t.repo.path() / "a.txt", t.repo.path() / "d/b.txt"}), t.cx);
  EXPECT_EQ(a.status, StatusAsk::Paths);
  EXPECT_EQ(a.status_paths.size(), 2u);
  // d/b.txt was never created: a batch is only a list of paths, and the dirty paths are the texts
  // left after the work tree's prefix, in batch order.
  EXPECT_EQ(a.dirty_paths, (std::vector<std::string>{"a.txt", "d/b.txt"}));
  EXPECT_TRUE(a.next_status_generation);
  EXPECT_FALSE(a.next_worktree_generation || a.load_meta || a.load_review_state || a.rescan_folders);
  EXPECT_EQ(a.reload, Reload::Now);
  // Commits on screen: the status is read, the diff stays.
  t.cx.target_has_work_tree = false;
  a = plan_changes(edits({t.repo.path() / "a.txt"}), t.cx);
  EXPECT_EQ(a.status, StatusAsk::Paths);
  EXPECT_EQ(a.reload, Reload::None);
}

TEST(PlanChanges, TheTabsOwnIndexWriteRefreshesNothing) {
  Tab t;
  t.record_stamp();
  auto a = plan_changes(index_write(), t.cx);
  EXPECT_EQ(a.status, StatusAsk::None);
  EXPECT_EQ(a.reload, Reload::None);
  EXPECT_FALSE(a.rescan_folders);
  EXPECT_FALSE(a.next_status_generation || a.load_meta);
}

TEST(PlanChanges, ARealIndexChangeReadsTheWholeStatus) {
  Tab t;
  t.record_stamp();
  // Gives the rewritten index a later time than the recorded one even where file times advance in
  // coarse steps. The index still holds one entry for the same path, so its size can't be relied
  // on to differ.
  std::this_thread::sleep_for(20ms);
  t.repo.write("a.txt", "changed\n");
  t.repo.git({"add", "a.txt"});
  auto a = plan_changes(index_write(), t.cx);
  EXPECT_EQ(a.status, StatusAsk::Whole);
  ASSERT_TRUE(a.rescan_folders);
  EXPECT_TRUE(a.rescan_folders->empty());  // the whole skipped set
  EXPECT_TRUE(a.next_worktree_generation && a.next_status_generation);
  EXPECT_EQ(a.reload, Reload::Now);
  // Nothing recorded yet counts as a change too.
  t.cx.index_stamp = {};
  // With `recorded` false there is nothing to compare with, which differs from a recorded stamp of
  // none, meaning that no index was readable.
  EXPECT_EQ(plan_changes(index_write(), t.cx).status, StatusAsk::Whole);
}

TEST(PlanChanges, RefsAYoungTabsFirstLoadSawAreSkipped) {
  Tab t;
  fs::path ref = t.repo.path() / ".git/refs/heads/main";
  WatchBatch b;
  b.refs_changed = true;
  b.ref_paths = {ref};
  auto written = fs::last_write_time(ref);
  // meta_started is on the system clock while file times are on the file clock, so the ref's time
  // is converted before offsets are added to it.
  auto written_sys = std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(written));
  // On a file system that keeps only whole seconds the ref can't be placed before or after the
  // load, so the two expectations below flip with this flag.
  bool whole_seconds = written.time_since_epoch() % 1s == fs::file_time_type::duration::zero();
  t.cx.tab_age = 3s;
  // The load began 2 s after the ref was written and the tab is 3 s old, under the limit of 5 s,
  // so the first load already saw this ref.
  t.cx.meta_started = written_sys + 2s;
  auto a = plan_changes(b, t.cx);
  EXPECT_EQ(a.load_meta, whole_seconds);
  EXPECT_EQ(a.reload == Reload::None, !whole_seconds);
  // Still later than the write, but by only 50 ms: too close to count as seen, so the metadata is
  // loaded again.
  t.cx.meta_started = written_sys + 50ms;
  EXPECT_TRUE(plan_changes(b, t.cx).load_meta);
  t.cx.meta_started = written_sys + 2s;
  // Same 2 s gap as in the skipped case, but at 6 s the tab is no longer young and the file's time
  // stops mattering.
  t.cx.tab_age = 6s;
  a = plan_changes(b, t.cx);
  EXPECT_TRUE(a.load_meta);
  EXPECT_EQ(a.status, StatusAsk::None);  // the metadata load reads the status
  EXPECT_EQ(a.reload, Reload::Now);
  // A whole-second time can't be judged.
  fs::last_write_time(ref, fs::file_time_type(std::chrono::duration_cast<fs::file_time_type::duration>(
                               std::chrono::floor<std::chrono::seconds>(written.time_since_epoch()))));
  // Young again, with meta_started still 2 s after the original write. Flooring only moves the
  // file's time further back, so age and order alone would skip the ref; the whole second is what
  // forces the load.
  t.cx.tab_age = 3s;
  EXPECT_TRUE(plan_changes(b, t.cx).load_meta);
  // A removed ref file counts as changed.
  b.ref_paths = {t.repo.path() / ".git/refs/heads/gone"};
  EXPECT_TRUE(plan_changes(b, t.cx).load_meta);
  // History at a revision never reloads.
  t.cx.scope = ScopeShape::HistoryAtRevision;
  // The batch still names the removed ref, so the metadata load stays due and the missing reload
  // comes from the scope alone.
  a = plan_changes(b, t.cx);
  EXPECT_TRUE(a.load_meta);
  EXPECT_EQ(a.reload, Reload::None);
}

TEST(PlanChanges, HistoryUpToTheWorkTreeReloadsOnlyForItsFile) {
  Tab t;
  t.cx.scope = ScopeShape::HistoryToWorkTree;
  t.cx.history_names = {"src/f.c", "old/f.c"};
  struct {
    const char* path;
    Reload reload;
  } cases[] = {{"other.c", Reload::None}, {"src/f.c", Reload::Now}, {"old/f.c", Reload::Now},
               {"src", Reload::Now},      {"sr", Reload::None}};
  // "src" is a folder above src/f.c and reloads, while "sr" is merely a prefix of its text and
  // must not. The status is read in every case, since the scope limits the diff and not the
  // sidebar's data.
  for (const auto& c : cases) {
    auto a = plan_changes(edits({t.repo.path() / c.path}), t.cx);
    EXPECT_EQ(a.reload, c.reload) << c.path;
    EXPECT_EQ(a.status, StatusAsk::Paths) << c.path;
  }
  // A path outside the work tree has no relative form to compare with the names, so it counts as
  // touching the file.
  EXPECT_EQ(plan_changes(edits({"/outside/x"}), t.cx).reload, Reload::Now);
}

TEST(PlanChanges, ReviewOnlyReloadsTheReviewState) {
  Tab t;
  WatchBatch b;
  b.review_changed = true;
  auto a = plan_changes(b, t.cx);
  EXPECT_TRUE(a.load_review_state && a.refresh_review_status);
  EXPECT_EQ(a.status, StatusAsk::None);
  EXPECT_EQ(a.reload, Reload::None);
  EXPECT_FALSE(a.load_meta || a.next_status_generation || a.rescan_folders);
}

TEST(PlanChanges, AnInactiveTabRemembersTheReload) {
  Tab t;
  t.cx.inactive = true;
  WatchBatch b = edits({t.repo.path() / "a.txt"});
  b.review_changed = true;
  auto a = plan_changes(b, t.cx);
  EXPECT_EQ(a.reload, Reload::OnActivate);
  EXPECT_FALSE(a.load_review_state);  // it comes with the reload
  EXPECT_TRUE(a.refresh_review_status);
}

TEST(PlanChanges, IgnoreRulesRescanTheirFolderAndReadTheWholeStatus) {
  Tab t;
  WatchBatch b = edits({t.repo.path() / "lib/.gitignore"});
  // The edited path alone would ask for a partial status. A changed rule can alter the state of
  // files the batch doesn't name, hence the whole read, while the rescan stays limited to lib.
  b.ignore_dirs = {t.repo.path() / "lib"};
  auto a = plan_changes(b, t.cx);
  ASSERT_TRUE(a.rescan_folders);
  EXPECT_EQ(*a.rescan_folders, std::vector<fs::path>{t.repo.path() / "lib"});
  EXPECT_EQ(a.status, StatusAsk::Whole);
  EXPECT_TRUE(a.next_worktree_generation);
}

TEST(PlanChanges, ABatchForAClosedTabIsDroppedAndAVanishedFolderIsLookedFor) {
  Tab t;
  WatchBatch b = edits({t.repo.path() / "a.txt"});
  // Sets several kinds of change at once, so that any action slipping past the early exits shows
  // up in the checks below.
  b.review_changed = b.refs_changed = true;
  t.cx.tab_open = false;
  auto a = plan_changes(b, t.cx);
  EXPECT_TRUE(a.dropped);
  EXPECT_FALSE(a.folder_lost);
  EXPECT_EQ(a.status, StatusAsk::None);
  EXPECT_FALSE(a.load_meta || a.load_review_state || a.refresh_review_status || a.rescan_folders);
  t.cx.tab_open = true;
  // The work tree is gone; or it is there, but its watch lost its root (a
  // folder made again in its place).
  WatchBatch lost = WatchBatch::everything();
  lost.root_lost = true;
  const struct {
    fs::path top;
    WatchBatch batch;
  } cases[] = {{t.repo.path() / "vanished", b}, {t.repo.path(), lost}};
  // The first case has no folder at `top`; in the second the folder exists, so only root_lost can
  // be the cause, and it must outweigh a batch that otherwise asks for everything.
  for (const auto& c : cases) {
    t.cx.top = c.top;
    a = plan_changes(c.batch, t.cx);
    EXPECT_TRUE(a.folder_lost) << c.top;
    EXPECT_FALSE(a.dropped);
    EXPECT_EQ(a.status, StatusAsk::None);
    EXPECT_EQ(a.reload, Reload::None);
    EXPECT_FALSE(a.load_meta || a.load_review_state || a.refresh_review_status || a.rescan_folders);
  }
}

TEST(IndexStamps, MissingIndexAndNewTimes) {
  TempRepo r;
  fs::path git_dir = r.path() / ".git";
  EXPECT_FALSE(index_stamp(git_dir));  // a new repository has no index yet
  write_file(git_dir / "index", "12345");
  auto first = index_stamp(git_dir);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size, 5u);
  fs::remove(git_dir / "index");
  write_file(git_dir / "index", "54321");
  // Two quick writes can share a time, and the new file may reuse the removed one's inode. With
  // equal sizes, moving the time by 1 s is what makes the stamps surely differ.
  fs::last_write_time(git_dir / "index", first->modified + 1s);
  auto second = index_stamp(git_dir);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->size, 5u);
  EXPECT_NE(*first, *second);
}

TEST(PathSets, DuplicatesAndNoList) {
  EXPECT_EQ(path_set(std::vector<std::string>{"a", "b", "a"})->size(), 2u);
  EXPECT_TRUE(path_set(std::nullopt)->empty());
}

// /rx/a shares the text "/r" but not the component, the tree itself leaves no relative part, and
// the byte 0xff is not valid UTF-8; each gives none.
TEST(RelativePaths, InsideOutsideAndTheTreeItself) {
  struct {
    const char* top;
    const char* path;
    std::optional<std::string> want;
  } cases[] = {
      {"/r", "/r/a/b.txt", "a/b.txt"}, {"/r/", "/r/a", "a"},       {"/r", "/r", std::nullopt},
      {"/r", "/rx/a", std::nullopt},   {"/r", "/other", std::nullopt}, {"/r", "/r/\xff", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(relative_path(c.top, c.path), c.want) << c.top << " " << c.path;
}

TEST(Backoff, DoublesToAMinuteUntilTheStateChanges) {
  Backoff<int> b;
  std::vector<long> waits;
  for (int i = 0; i < 8; ++i) waits.push_back(b.failed(7).count());
  // The wait doubles from 1000 ms; after 32000 the next would be 64000, which the cap holds at
  // 60000.
  EXPECT_EQ(waits, (std::vector<long>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000}));
  EXPECT_FALSE(b.state_changed(7));
  EXPECT_TRUE(b.state_changed(8));
  // The new state 8 starts over at 1000 although state 7 had reached the cap.
  EXPECT_EQ(b.failed(8).count(), 1000);
  EXPECT_EQ(b.failed(8).count(), 2000);
  b.succeeded();
  EXPECT_FALSE(b.failing());
  // Success clears the run of failures, so even the unchanged state 8 begins at 1000 again instead
  // of going on to 4000.
  EXPECT_EQ(b.failed(8).count(), 1000);
}

}  // namespace
}  // namespace refresh
