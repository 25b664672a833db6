// The watcher on real folders and real repositories, and the classification
// of notifications into batches.

#include "repo_view/refresh/watch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "git/runner.h"
#include "platform/process.h"
#include "testing/temp_repo.h"

namespace refresh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::TempDir;
using testing_support::TempRepo;
using testing_support::write_file;

// Notifications of a watcher, kept for the test thread.
struct Seen {
  // Guards the fields below, which the watcher's callback fills while the test thread reads them.
  std::mutex m;
  std::condition_variable cv;
  std::set<fs::path> paths;
  int rescans_seen = 0;
  int errors = 0;
  std::vector<fs::path> roots_lost;

  Watcher::Callback callback() {
    return [this](const Result<Notification>& r) {
      std::lock_guard l(m);
      if (r) {
        paths.insert(r->paths.begin(), r->paths.end());
        // The flag adds 0 or 1, so this counts the notifications that asked for a rescan.
        rescans_seen += r->rescan;
        if (r->root_lost) roots_lost.insert(roots_lost.end(), r->paths.begin(), r->paths.end());
      } else {
        ++errors;
      }
      cv.notify_all();
    };
  }
  // Waits (with a deadline) until some notification names `p`.
  bool wait_path(const fs::path& p, std::chrono::milliseconds limit = 5s) {
    // Paths are added and not taken out, so one reported before this call counts at once and an
    // early event isn't missed.
    std::unique_lock l(m);
    return cv.wait_for(l, limit, [&] { return paths.contains(p); });
  }
  int rescans() {
    std::lock_guard l(m);
    return rescans_seen;
  }
  std::vector<fs::path> lost() {
    std::lock_guard l(m);
    return roots_lost;
  }
};

// Polls a condition until a deadline.
template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 5s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last try after the deadline, for a test thread that slept past it while the condition came
  // true.
  return f();
}

TEST(Watcher, NewFoldersAreWatchedAndScanned) {
  TempDir dir;
  Seen seen;
  auto w = Watcher::create(seen.callback());
  ASSERT_TRUE(w);
  ASSERT_EQ((*w)->watch(dir.path()), WatchCoverage::Full);
  // Made in one go: the inner file may exist before the folder's watch does.
  fs::create_directories(dir.path() / "a/b/c");
  write_file(dir.path() / "a/b/c/early.txt", "x");
  EXPECT_TRUE(seen.wait_path(dir.path() / "a/b/c/early.txt"));
  // Without this wait late.txt could be found by the scan of the new folder, and the test would
  // say nothing about the folder's own watch.
  ASSERT_TRUE(eventually([&] { return (*w)->is_watched(dir.path() / "a/b/c"); }));
  write_file(dir.path() / "a/b/c/late.txt", "y");
  EXPECT_TRUE(seen.wait_path(dir.path() / "a/b/c/late.txt"));
}

TEST(Watcher, RemovedFoldersGiveTheirWatchesBack) {
  TempDir dir;
  fs::create_directories(dir.path() / "x/y");
  Seen seen;
  auto w = Watcher::create(seen.callback());
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->watch(dir.path()));
  // One watch per folder: the root, x and x/y.
  EXPECT_EQ((*w)->watch_count(), 3u);
  std::size_t app_before = app_watch_count();
  fs::remove_all(dir.path() / "x");
  EXPECT_TRUE(eventually([&] { return (*w)->watch_count() == 1u; }));
  // The application-wide count must fall by the same two, x and x/y, or removed folders would use
  // up the limit.
  EXPECT_EQ(app_watch_count(), app_before - 2);
  // A folder moved away takes its watches with it; moved back in, it is watched again.
  TempDir other;
  fs::create_directories(dir.path() / "m/n");
  ASSERT_TRUE(eventually([&] { return (*w)->is_watched(dir.path() / "m/n"); }));
  fs::rename(dir.path() / "m", other.path() / "m");
  EXPECT_TRUE(eventually([&] { return (*w)->watch_count() == 1u; }));
  // It comes back under another name, so the inner folder must be known by its new path, m2/n.
  fs::rename(other.path() / "m", dir.path() / "m2");
  EXPECT_TRUE(eventually([&] { return (*w)->is_watched(dir.path() / "m2/n"); }));
}

// A root removed, or moved away, is reported once and watched no more, down
// to its last folder; another root of the watcher stays watched.
TEST(Watcher, ARootRemovedOrMovedAwayIsReportedOnce) {
  // Both ways of losing a root must end alike, though in the second the folder and its contents
  // live on elsewhere.
  for (bool moved : {false, true}) {
    SCOPED_TRACE(moved ? "moved" : "removed");
    TempDir parent, other, away;
    const fs::path root = parent.path() / "repo";
    fs::create_directories(root / "x/y");
    Seen seen;
    auto w = Watcher::create(seen.callback());
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->watch(root));
    ASSERT_TRUE((*w)->watch(other.path()));
    // Three folders of the root (repo, x and x/y) and the single folder of the other root.
    EXPECT_EQ((*w)->watch_count(), 4u);
    if (moved)
      fs::rename(root, away.path() / "repo");
    else
      fs::remove_all(root);
    ASSERT_TRUE(eventually([&] { return !seen.lost().empty(); })) << "the lost root was not reported";
    // The three watches of the lost root are gone and the other root's one is left.
    EXPECT_TRUE(eventually([&] { return (*w)->watch_count() == 1u; })) << (*w)->watch_count();
    EXPECT_FALSE((*w)->is_watched(root));
    // Made again in its place, the folder is not watched by the old watch.
    fs::create_directories(root / "z");
    // This write serves as a marker: it happens after the folder is made again, so once it is
    // seen, the checks below don't pass merely by running too early.
    write_file(other.path() / "f", "x");
    ASSERT_TRUE(seen.wait_path(other.path() / "f"));
    EXPECT_EQ(seen.lost(), std::vector<fs::path>{root});
    EXPECT_FALSE((*w)->is_watched(root));
  }
}

TEST(Watcher, KeepsBelowTheLimitWithTheMargin) {
  TempDir dir;
  for (auto sub : {"a", "b", "c", "d"}) fs::create_directories(dir.path() / sub);
  Seen seen;
  auto w = Watcher::create(seen.callback());
  ASSERT_TRUE(w);
  // Room for two more watches than the margin allows.
  Watcher::set_limit_for_testing(app_watch_count() + WATCH_MARGIN + 2);
  // The root and its four subfolders want five watches but just two fit, so the root is watched
  // with gaps, not refused.
  auto partial = (*w)->watch(dir.path());
  auto second = Watcher::create(seen.callback());
  ASSERT_TRUE(second);
  TempDir third;
  // Here there is no room even for the root itself, which is an error and not partial coverage.
  auto refused = (*second)->watch(third.path());
  // Lifted before the assertions that follow, since one that fails returns at once and would leave
  // the limit in force for later tests.
  Watcher::set_limit_for_testing(std::nullopt);
  ASSERT_TRUE(partial);
  EXPECT_EQ(*partial, WatchCoverage::Partial);
  EXPECT_EQ((*w)->watch_count(), 2u);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "couldn't watch " + third.str() + ": too many watched folders");
  // Watching again once there is room adds what is missing.
  EXPECT_EQ((*w)->watch(dir.path()), WatchCoverage::Full);
  // The two watches already held count on, and the three missing ones were added.
  EXPECT_EQ((*w)->watch_count(), 5u);
}

TEST(Watcher, AFileIsNoRoot) {
  TempDir dir;
  write_file(dir.path() / "f", "x");
  Seen seen;
  auto w = Watcher::create(seen.callback());
  ASSERT_TRUE(w);
  auto r = (*w)->watch(dir.path() / "f");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "couldn't watch " + (dir.path() / "f").string() + ": not a folder");
  EXPECT_FALSE((*w)->watch(dir.path() / "missing"));
}

// A started watcher of a repository and the batches it sends.
struct RepoWatch {
  explicit RepoWatch(const TempRepo& r) : repo(*git::Repo::open(r.path())) {
    auto [tx, rx_] = channel::make<WatchBatch>();
    rx.emplace(std::move(rx_));
    // A std::function needs a callable that can be copied; through the shared_ptr the lambda can
    // be, whatever the sender itself allows.
    auto sender = std::make_shared<channel::Sender<WatchBatch>>(std::move(tx));
    started = start_watcher(repo, skipped, [sender](WatchBatch b) { return sender->send(std::move(b)); });
  }
  // Each call takes one burst: up to `idle` for its first batch, then the default window of 180
  // ms, so a successful call lasts at least that long.
  std::optional<WatchBatch> next(std::chrono::milliseconds idle = 5s) { return collect_burst(*rx, idle); }
  git::Repo repo;
  SharedSkippedDirs skipped = std::make_shared<SkippedDirs>();
  std::optional<channel::Receiver<WatchBatch>> rx;
  // As the last member it is destroyed first, so the watcher goes while the receiver and the
  // skipped set still exist.
  StartedWatcher started;
};

// The batch names this work-tree path (once per event) and nothing else.
void expect_only(const WatchBatch& batch, const fs::path& path) {
  ASSERT_FALSE(batch.work_tree_paths.empty());
  // merge keeps duplicates and one write can raise several events, so the length of the list is
  // left open.
  for (const auto& p : batch.work_tree_paths) EXPECT_EQ(p, path);
}

// Commits a rule for build/ but doesn't make the folder; a test that needs it creates it at the
// moment that matters.
void commit_first(const TempRepo& r) {
  r.write("src/a.txt", "one\n");
  r.write(".gitignore", "build/\n");
  r.commit_all("first");
}

TEST(RepoWatch, OneBurstOfEditsGivesOneBatch) {
  TempRepo r;
  commit_first(r);
  RepoWatch w(r);
  ASSERT_TRUE(w.started.watcher);
  EXPECT_FALSE(w.started.partial);
  fs::path file = r.path() / "src/a.txt";
  // The five writes follow one another directly, so their batches fall into the window opened by
  // the first.
  for (int i = 0; i < 5; ++i) write_file(file, "edit " + std::to_string(i) + "\n");
  auto batch = w.next();
  ASSERT_TRUE(batch);
  EXPECT_TRUE(batch->status_dirty);
  EXPECT_FALSE(batch->index_changed || batch->refs_changed || batch->review_changed || batch->attributes_changed);
  expect_only(*batch, file);
  EXPECT_FALSE(w.next(400ms)) << "the burst was split";
}

TEST(RepoWatch, IgnoredBuildOutputGivesNothing) {
  TempRepo r;
  commit_first(r);
  // Made before the watcher starts, so that the first listing of ignored entries can already keep
  // it from being watched.
  fs::create_directories(r.path() / "build/obj");
  RepoWatch w(r);
  ASSERT_TRUE(w.started.watcher);
  EXPECT_FALSE(w.started.watcher->is_watched(r.path() / "build"));
  EXPECT_FALSE(w.started.watcher->is_watched(r.path() / ".git/objects"));
  write_file(r.path() / "build/obj/a.o", "obj");
  write_file(r.path() / "build/out", "bin");
  EXPECT_FALSE(w.next(500ms));
  // A file outside it still counts.
  write_file(r.path() / "src/b.txt", "b\n");
  auto batch = w.next();
  ASSERT_TRUE(batch);
  // This also shows that no event of the build folder was merely late, as it would be in this
  // batch.
  expect_only(*batch, r.path() / "src/b.txt");
}

TEST(RepoWatch, AnotherGitChangingTheIndexIsAnIndexChange) {
  TempRepo r;
  commit_first(r);
  RepoWatch w(r);
  ASSERT_TRUE(w.started.watcher);
  write_file(r.path() / "src/a.txt", "two\n");
  // Taking the edit's batch first leaves the next one with nothing but the effects of git add.
  ASSERT_TRUE(w.next());  // the edit
  r.git({"add", "src/a.txt"});
  auto batch = w.next();
  ASSERT_TRUE(batch);
  EXPECT_TRUE(batch->index_changed);
  EXPECT_TRUE(batch->status_dirty);
  EXPECT_FALSE(batch->refs_changed || batch->review_changed);
  // git add writes below .git alone: the index counts, while its lock file and the object store
  // record nothing.
  EXPECT_TRUE(batch->work_tree_paths.empty());
}

TEST(RepoWatch, AReviewLogAppendedByTheCliIsTheReviewStoreOnly) {
  TempRepo r;
  commit_first(r);
  r.git({"checkout", "-q", "-b", "feature"});
  r.write("src/a.txt", "one\ntwo\n");
  r.commit_all("second");
  // Started after the branch and its commit were made, so their changes to refs and index can't
  // appear in the batch under test.
  RepoWatch w(r);
  ASSERT_TRUE(w.started.watcher);
  // A separate process writes the comment, so the change can reach this watcher only through the
  // file system.
  platform::Command cmd(VANTREL_EXE);
  for (auto a : {"comment", "add", "--file", "src/a.txt", "--line", "2", "--body", "look here"}) cmd.arg(a);
  cmd.cwd = r.str();
  cmd.out = platform::Stdio::Null;
  cmd.err = platform::Stdio::Null;
  auto child = platform::spawn(cmd);
  ASSERT_TRUE(child);
  auto st = child->wait();
  ASSERT_TRUE(st);
  ASSERT_EQ(st->code, 0);
  auto batch = w.next();
  ASSERT_TRUE(batch);
  EXPECT_TRUE(batch->review_changed);
  EXPECT_FALSE(batch->status_dirty || batch->index_changed || batch->refs_changed || batch->attributes_changed);
  EXPECT_TRUE(batch->work_tree_paths.empty() && batch->ref_paths.empty());
}

TEST(RepoWatch, NewFoldersOfTheWorkTreeAreWatched) {
  TempRepo r;
  commit_first(r);
  RepoWatch w(r);
  ASSERT_TRUE(w.started.watcher);
  fs::create_directories(r.path() / "new/deep");
  // Waits out the burst that making the folders causes; left in the channel, it would join the
  // next batch and expect_only would find foreign paths.
  ASSERT_TRUE(w.next());
  ASSERT_TRUE(w.started.watcher->is_watched(r.path() / "new/deep"));
  write_file(r.path() / "new/deep/f.txt", "f\n");
  auto batch = w.next();
  ASSERT_TRUE(batch);
  expect_only(*batch, r.path() / "new/deep/f.txt");
}

// The reader is held in its callback while more events are made than the
// kernel queues, so the queue overflows.
TEST(RepoWatch, SurvivesAnOverflowWithOneRescan) {
  // Stands when the file below can't be opened, because extracting from a stream that has already
  // failed leaves the value untouched.
  std::size_t queue = 16384;
  {
    std::ifstream in("/proc/sys/fs/inotify/max_queued_events");
    in >> queue;
  }
  TempDir dir;
  Seen seen;
  std::mutex gate;
  // Locked before the watcher exists, so the first notification is sure to block.
  std::unique_lock hold(gate);
  std::atomic<bool> entered{false};
  auto cb = seen.callback();
  auto w = Watcher::create([&](const Result<Notification>& r) {
    // exchange returns the old value, so only the first notification waits. The guard belongs to
    // the if alone and is released again before cb runs.
    if (!entered.exchange(true)) std::lock_guard wait_here(gate);
    cb(r);
  });
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->watch(dir.path()));
  write_file(dir.path() / "first", "x");
  // Until the reader is known to be stuck, it could drain the queue as fast as the writes below
  // fill it.
  ASSERT_TRUE(eventually([&] { return entered.load(); }));
  // Alternating names, so the kernel can't fold them into one event.
  {
    std::ofstream a(dir.path() / "a"), b(dir.path() / "b");
    // Each flush makes one character a write of its own, and so an event of its own; the loop
    // makes 100 more than the queue holds.
    for (std::size_t i = 0; i < queue + 100; ++i) (i % 2 ? a : b) << 'y' << std::flush;
  }
  // The queue is already full, so the events for these folders are lost and only a rescan can find
  // them.
  fs::create_directories(dir.path() / "made/while/lost");
  hold.unlock();
  ASSERT_TRUE(eventually([&] { return seen.rescans() >= 1; }, 20s));
  // Folders made while events were lost are watched after the rescan.
  EXPECT_TRUE(eventually([&] { return (*w)->is_watched(dir.path() / "made/while/lost"); }));
  write_file(dir.path() / "made/while/lost/after", "z");
  EXPECT_TRUE(seen.wait_path(dir.path() / "made/while/lost/after", 10s));
  // Checked after the later write was seen, so a second rescan caused by the same overflow would
  // have had time to show.
  EXPECT_EQ(seen.rescans(), 1);
  std::lock_guard l(seen.m);
  EXPECT_EQ(seen.errors, 0);
}

// The same overflow reaches the tab as one batch asking for everything.
TEST(Classify, RescanAsksForEverythingAndDropsRefPaths) {
  auto skipped = std::make_shared<SkippedDirs>();
  ClassifierState st{"/r", "/r/.git", "/r/.git", skipped, {}};
  // The last value asks for a rescan. The paths that came with it are still classified, so the
  // work-tree path stays in the batch while the ref path is dropped.
  Notification lost{EventKind::Other, {"/r/.git/refs/heads/main", "/r/src/a"}, true};
  auto b = classify(st, lost);
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->status_dirty && b->refs_changed && b->review_changed);
  EXPECT_TRUE(b->ref_paths.empty());
  EXPECT_EQ(b->work_tree_paths, std::vector<fs::path>{"/r/src/a"});
  auto err = classify(st, std::unexpected(Error("boom")));
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, WatchBatch::everything());
}

// One path and what classify must make of it, written in the letters that flags_of and lists_of
// produce.
struct Case {
  const char* path;
  const char* flags;  // letters: s status, i index, r refs, v review, a attributes; "" = nothing sent
  const char* list;   // w work tree, f refs, g ignore dirs (with the folder after ':')
};

// Letters come in the fixed order s, i, r, v, a, so a table must say "si" and not "is". An empty
// string means no batch, because classify doesn't return one without a flag among status, refs and
// review.
std::string flags_of(const std::optional<WatchBatch>& b) {
  if (!b) return "";
  std::string f;
  if (b->status_dirty) f += 's';
  if (b->index_changed) f += 'i';
  if (b->refs_changed) f += 'r';
  if (b->review_changed) f += 'v';
  if (b->attributes_changed) f += 'a';
  return f;
}

// The path lists show only that they hold something, but ignore folders are spelled out: a changed
// /r/build/.gitignore gives "wg:/r/build".
std::string lists_of(const std::optional<WatchBatch>& b) {
  if (!b) return "";
  std::string f;
  if (!b->work_tree_paths.empty()) f += 'w';
  if (!b->ref_paths.empty()) f += 'f';
  for (const auto& g : b->ignore_dirs) f += "g:" + g.string();
  return f;
}

template <std::size_t N>
void check_cases(const ClassifierState& st, const Case (&cases)[N], EventKind kind) {
  // Each row is a notification of its own, so a flag set by one path can't hide that another
  // failed to set it.
  for (const auto& c : cases) {
    Notification n{kind, {c.path}, false};
    auto b = classify(st, n);
    EXPECT_EQ(flags_of(b), c.flags) << c.path;
    EXPECT_EQ(lists_of(b), c.list) << c.path;
  }
}

TEST(Classify, PlainRepository) {
  auto skipped = std::make_shared<SkippedDirs>();
  // The table pairs this entry with /r/builder/x, which shares the text but not the folder and
  // must still count.
  skipped->paths.insert("/r/build");
  ClassifierState st{"/r", "/r/.git", "/r/.git", skipped, {}};
  const Case cases[] = {
      {"/r/.git/index", "si", ""},
      {"/r/.git/index.lock", "", ""},
      {"/r/.git/FETCH_HEAD", "", ""},
      {"/r/.git/ORIG_HEAD", "r", "f"},
      {"/r/.git/MERGE_HEAD", "r", "f"},
      {"/r/.git/HEAD", "r", "f"},
      {"/r/.git/refs/heads/main", "r", "f"},
      {"/r/.git/refsx", "r", "f"},
      {"/r/.git/packed-refs", "r", "f"},
      {"/r/.git/rebase-merge/done", "r", "f"},
      {"/r/.git/objects/ab/cdef", "", ""},
      {"/r/.git/logs/HEAD", "", ""},
      {"/r/.git/vantrel/reviews/main.jsonl", "v", ""},
      {"/r/.git/info/exclude", "s", "g:/r"},
      {"/r/.git/info/attributes", "sa", ""},
      {"/r/.git/config", "sr", "f"},
      {"/r/.git/config.lock", "", ""},
      {"/r/.vantrel/spool/x", "v", ""},
      {"/r/.vantrel", "v", ""},
      {"/r/sub/.git/config", "", ""},
      {"/r/a/.DS_Store", "", ""},
      {"/r/build/x.o", "", ""},
      {"/r/build", "", ""},
      {"/r/build/.gitignore", "s", "wg:/r/build"},
      {"/r/src/.gitattributes", "sa", "w"},
      {"/r/builder/x", "s", "w"},
      {"/r", "s", "w"},
      {"/elsewhere/file", "", ""},
  };
  check_cases(st, cases, EventKind::Modify);
  // The kind alone drops it, before its path is looked at; as a Modify the same path would give
  // "s" and "w".
  Notification access{EventKind::Access, {"/r/src/a"}, false};
  EXPECT_FALSE(classify(st, access));
}

TEST(Classify, LinkedWorktree) {
  auto skipped = std::make_shared<SkippedDirs>();
  // The git dir lies inside the common dir and both lie outside the top. Files of this worktree
  // are therefore judged by their names in its own git dir, while worktrees/other/HEAD is seen
  // from the common dir and matches nothing.
  ClassifierState st{"/w", "/r/.git/worktrees/w", "/r/.git", skipped, {}};
  const Case cases[] = {
      {"/r/.git/worktrees/w/HEAD", "r", "f"},
      {"/r/.git/worktrees/w/index", "si", ""},
      {"/r/.git/worktrees/other/HEAD", "", ""},
      {"/r/.git/refs/heads/topic", "r", "f"},
      {"/r/.git/config", "sr", "f"},
      {"/r/.git/worktrees/w/config.worktree", "sr", "f"},
      {"/r/.git/vantrel/reviews/topic.jsonl", "v", ""},
      {"/w/src/a", "s", "w"},
  };
  check_cases(st, cases, EventKind::Create);
}

TEST(Batches, MergeAppendsInOrderAndOrsFlags) {
  WatchBatch a;
  a.work_tree_paths = {"/r/a"};
  a.status_dirty = true;
  WatchBatch b;
  b.work_tree_paths = {"/r/b", "/r/a"};
  b.ref_paths = {"/r/.git/HEAD"};
  b.refs_changed = true;
  a.merge(b);
  // The receiver's paths come first and the later batch's follow in their own order; the second
  // /r/a stays.
  EXPECT_EQ(a.work_tree_paths, (std::vector<fs::path>{"/r/a", "/r/b", "/r/a"}));
  EXPECT_EQ(a.ref_paths, std::vector<fs::path>{"/r/.git/HEAD"});
  EXPECT_TRUE(a.status_dirty && a.refs_changed);
  EXPECT_FALSE(a.review_changed || a.index_changed);
}

TEST(Batches, ABurstIsCollectedFromItsFirstBatch) {
  auto [tx, rx] = channel::make<WatchBatch>();
  // The sender moves into the thread's function and goes away with it, so after the join no sender
  // is left for the last check.
  std::thread sender([tx = std::move(tx)]() mutable {
    for (int i = 0; i < 3; ++i) {
      WatchBatch b;
      b.work_tree_paths = {fs::path("/r") / std::to_string(i)};
      tx.send(b);
      std::this_thread::sleep_for(10ms);
    }
    // The three batches leave about 10 ms apart, inside the 180 ms window. The late one leaves
    // some 280 ms after the first (three waits of 10 ms and this one), so it must open a burst of
    // its own.
    std::this_thread::sleep_for(250ms);
    WatchBatch late;
    late.work_tree_paths = {"/r/late"};
    tx.send(late);
  });
  auto first = collect_burst(rx, 5s);
  auto second = collect_burst(rx, 5s);
  sender.join();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->work_tree_paths, (std::vector<fs::path>{"/r/0", "/r/1", "/r/2"}));
  EXPECT_EQ(second->work_tree_paths, std::vector<fs::path>{"/r/late"});
  EXPECT_FALSE(collect_burst(rx, 100ms));  // every sender gone
}

TEST(SkippedSet, RefreshedPerFolderAndWhole) {
  TempRepo r;
  commit_first(r);
  fs::create_directories(r.path() / "build");
  fs::create_directories(r.path() / "lib/gen");
  write_file(r.path() / "lib/gen/x", "x");
  auto repo = *git::Repo::open(r.path());
  SkippedDirs set;
  update_skipped_dirs(set, repo, {});
  write_file(r.path() / "build/o", "o");
  // Listed again now that build holds a file; the checks on it rest on this listing, not on the
  // one made while it was empty.
  update_skipped_dirs(set, repo, {});
  EXPECT_TRUE(set.paths.contains((r.path() / "build").string()));
  EXPECT_FALSE(set.paths.contains((r.path() / "lib/gen").string()));
  // A rule added in lib: refreshing lib finds it, and keeps build.
  write_file(r.path() / "lib/.gitignore", "gen/\n");
  update_skipped_dirs(set, repo, {r.path() / "lib"});
  EXPECT_TRUE(set.paths.contains((r.path() / "lib/gen").string()));
  EXPECT_TRUE(set.paths.contains((r.path() / "build").string()));
  // The set holds lib/gen alone; the deep path is covered through that ancestor and needs no
  // entry.
  EXPECT_TRUE(set.covers_locked(r.path(), r.path() / "lib/gen/deep/file"));
  EXPECT_FALSE(set.covers_locked(r.path(), r.path() / "lib/other"));
  // The rule removed: the folder's entries go, and are handed back.
  fs::remove(r.path() / "lib/.gitignore");
  auto removed = update_skipped_dirs(set, repo, {r.path() / "lib"});
  EXPECT_FALSE(set.paths.contains((r.path() / "lib/gen").string()));
  // build is absent here because it lies outside the refreshed folder and was not up for removal.
  EXPECT_EQ(removed, std::vector<fs::path>{r.path() / "lib/gen"});
}

}  // namespace
}  // namespace refresh
