// The tab's write-back of the index's refreshed stat data, in the real
// window's event loop on repositories whose index holds stale stat data (as a
// clone, a checkout or a build leaves it): the opening leaves the index as
// git's own status would, that write costs the tab no load of any kind, a
// lock held by another process is neither waited for nor touched, and index
// writers started while a refresh runs, the tab's own and others, neither
// wait for it nor fail on git's index lock, and keep what they wrote.


#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "assets/assets.h"
#include "framework/screenshot.h"
#include "git/program.h"
#include "repo_view/branch_ops/picker_slot.h"
#include "repo_view/repo_view.h"
#include "repo_view/sidebar/commit.h"
#include "repo_view/staging/tab.h"
#include "repo_view/tab_meta.h"
#include "repo_view/testing/tab_window.h"
#include "testing/fixtures.h"
#include "testing/run_until.h"
#include "testing/temp_repo.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using repo_view::RepoView;
using testing_support::TempDir;
using testing_support::TempRepo;
using testing_support::file_mtime;
using testing_support::index_mtimes;
using testing_support::set_file_time;

constexpr int FILES = 40;

std::string name_of(int i) { return "src/f" + std::to_string(i) + ".c"; }

class IndexRefreshTab : public ::testing::Test {
 protected:
  TempDir config;
  testing_support::ScopedEnv env{"VANTREL_CONFIG_DIR", config.str()};
  fw::App app;
  TempDir dirs;
  TempRepo repo;
  std::unique_ptr<app_testing::TabWindow> win;

  void SetUp() override {
    repo.write("a.txt", "one\n");
    for (int i = 0; i < FILES; ++i) repo.write(name_of(i), "int f" + std::to_string(i) + ";\n");
    repo.commit_all("first");
    repo.git({"branch", "-M", "main"});
    repo.git({"checkout", "-q", "-b", "topic"});
    repo.write("a.txt", "one\ntwo\n");
    repo.commit_all("second");
    repo.write("a.txt", "one\ntwo\nthree\n");
    make_stale();
  }
  void TearDown() override {
    win.reset();
    app_testing::close_windows(app);
    git::set_git_path(std::nullopt);
  }
  // Times no earlier call gave, so that the index holds none of them.
  void make_stale() {
    static long at = 1'600'000'000;
    at += 1000;
    for (int i = 0; i < FILES; ++i) ASSERT_TRUE(set_file_time(repo, name_of(i), at + i));
  }
  // Whether the index holds each tracked file's own time.
  bool refreshed() {
    auto held = index_mtimes(repo);
    for (int i = 0; i < FILES; ++i)
      if (held[name_of(i)] != file_mtime(repo, name_of(i))) return false;
    return true;
  }
  void open() {
    fw::use_deterministic_fonts();
    app.set_asset_source(std::make_shared<assets::Assets>());
    win = std::make_unique<app_testing::TabWindow>(app, repo.path());
    ASSERT_TRUE(win->loaded());
  }
  // Opened on the committed changes, a diff of two commits: git's diff of
  // the work tree writes stat data it finds stale itself, which is not what
  // these tests are about.
  void open_committed() {
    open();
    update_tab([](RepoView& v, auto& cx) { repo_view::set_scope(v, cx, repo_view::Scope::Changes{repo_view::ChangeScope::Committed}); });
    idle(800ms);  // whatever the opening's writes bring
    ASSERT_TRUE(app_testing::run_until(app, [&] {
      return !view().reload_pending && !view().book.index_refresh_task &&
             (!view().status_task || view().status_task->is_ready());
    }, 20s));
  }
  const RepoView& view() { return win->view(); }
  template <class F>
  void update_tab(F&& f) {
    win->tab().update(app, [&](RepoView& v, fw::Context<RepoView>& cx) { f(v, cx); });
    app.flush_effects();
  }
  void idle(std::chrono::milliseconds d) { app_testing::run_until(app, [] { return false; }, d); }
  std::string flash() { return view().flash ? view().flash->str() : std::string(); }
  // A git whose refresh of the index (the status run with optional locks)
  // takes `before` seconds first, as a refresh of a large index does, with a
  // mark in `refreshing` while it runs, or stays on after its write for
  // `linger`; every other command is git's.
  fs::path refreshing() const { return dirs.path() / "refreshing"; }
  void use_slow_refresh_git(const std::string& before, const std::string& linger) {
    const fs::path git = testing_support::write_script(
        dirs.path() / "slow-git",
        "case \"$*\" in *--untracked-files=no*)\n"
        "  : > '" + refreshing().native() + "'\n"
        "  [ -n \"" + before + "\" ] && sleep " + before + "\n"
        "  /usr/bin/git \"$@\"; rc=$?\n"
        "  [ -n \"" + linger + "\" ] && sleep " + linger + "\n"
        "  rm -f '" + refreshing().native() + "'\n"
        "  exit $rc;;\n"
        "esac\n"
        "exec /usr/bin/git \"$@\"\n");
    git::set_git_path(git);
  }
};

// A whole metadata load reads a stale index, then the tab writes its stat
// data back; the watcher's report of that write is the tab's own and
// nothing is read or loaded again for it, also when git's run goes on well
// past the watcher's batch window after its write (the seconds it lingers,
// none for plain git).
class IndexRefreshOpening : public IndexRefreshTab, public ::testing::WithParamInterface<const char*> {};

TEST_P(IndexRefreshOpening, AMetadataLoadOnAStaleIndexRefreshesItAndLoadsNothingMoreForIt) {
  use_slow_refresh_git("", GetParam());
  open_committed();
  const std::uint64_t touched = view().book.batches_applied;
  make_stale();
  ASSERT_FALSE(refreshed());
  // The new times are a change of the work tree the tab reads first.
  ASSERT_TRUE(app_testing::run_until(app, [&] {
    return view().book.batches_applied > touched && !view().reload_pending &&
           (!view().status_task || view().status_task->is_ready());
  }, 20s));
  idle(400ms);
  const std::string staged = repo.git({"ls-files", "-s"});
  const std::string status = repo.git({"--no-optional-locks", "status", "--porcelain"});
  const std::uint64_t metas = view().meta_loads, loads = view().book.load_sequence,
                      batches = view().book.batches_applied, refreshes = view().book.index_refreshes;
  update_tab([](RepoView& v, auto& cx) { repo_view::load_meta(v, cx, false); });
  ASSERT_TRUE(app_testing::run_until(app, [&] { return view().book.index_refreshes == refreshes + 1; }, 20s));
  idle(1200ms);  // the watcher's report of the write, and what it would start
  EXPECT_TRUE(refreshed());
  EXPECT_EQ(repo.git({"ls-files", "-s"}), staged);
  EXPECT_EQ(view().meta_loads, metas + 1);
  EXPECT_EQ(view().book.load_sequence, loads);
  EXPECT_EQ(view().book.batches_applied, batches);
  EXPECT_FALSE(view().status_task && !view().status_task->is_ready());
  EXPECT_FALSE(view().reload_pending);
  EXPECT_FALSE(fs::exists(repo.path() / ".git" / "index.lock"));
  EXPECT_EQ(repo.git({"--no-optional-locks", "status", "--porcelain"}), status);
}

INSTANTIATE_TEST_SUITE_P(Git, IndexRefreshOpening, ::testing::Values("", "0.6"));

// Files touched after the opening (same bytes, new times) beside an edit the
// tab shows: the tab's diff of the work tree finds their stat data stale. Git's diff leaves it to the
// index under the load's own name, so it never takes the index lock; the tab
// writes it back itself afterwards, once, and loads nothing more for that.
TEST_F(IndexRefreshTab, AWorkTreeDiffOverStaleStatDataHasTheTabWriteItBack) {
  open();
  ASSERT_TRUE(app_testing::run_until(app, [&] {
    return !view().reload_pending && !view().book.index_refresh_task &&
           (!view().status_task || view().status_task->is_ready());
  }, 20s));
  idle(800ms);
  ASSERT_TRUE(refreshed());
  const std::uint64_t loads = view().book.load_sequence, refreshes = view().book.index_refreshes;
  make_stale();
  repo.write("a.txt", "one\ntwo\nthree\nfour\n");  // a change the tab's diff shows
  ASSERT_TRUE(app_testing::run_until(app, [&] {
    return view().book.load_sequence > loads && !view().reload_pending && view().book.index_refreshes > refreshes;
  }, 20s)) << "the reload and the tab's refresh after it " << view().book.load_sequence << " " << loads << " "
            << view().reload_pending << " " << view().book.index_refreshes << " " << refreshed();
  idle(1200ms);  // the watcher's report of the write, and what it would start
  EXPECT_TRUE(refreshed());
  EXPECT_EQ(view().book.index_refreshes, refreshes + 1);
  const std::uint64_t settled = view().book.load_sequence;
  idle(800ms);
  EXPECT_EQ(view().book.load_sequence, settled);
  EXPECT_FALSE(fs::exists(repo.path() / ".git" / "index.lock"));
  EXPECT_EQ(testing_support::index_side_files(repo.path() / ".git"), std::vector<std::string>{});
}

// Another process's lock on the index: the tab loads as ever, and the index
// and the lock are left as they were.
TEST_F(IndexRefreshTab, ALockHeldByAnotherProcessIsSkippedAndLeftAlone) {
  const fs::path index = repo.path() / ".git" / "index";
  const fs::path lock = repo.path() / ".git" / "index.lock";
  testing_support::write_file(lock, "held by another writer");
  const std::string bytes = testing_support::read_file(index);
  open();
  ASSERT_TRUE(app_testing::run_until(app, [&] { return !view().book.index_refresh_task; }, 20s));
  idle(600ms);
  EXPECT_EQ(testing_support::read_file(index), bytes);
  EXPECT_EQ(testing_support::read_file(lock), "held by another writer");
  EXPECT_EQ(view().book.index_refreshes, 0u);
  EXPECT_FALSE(refreshed());
  EXPECT_TRUE(view().meta.status && view().meta.status->codes && view().meta.status->codes->contains("a.txt"));
}

// Index writers started while the tab's refresh has git read the files
// again: git's index lock is not held meanwhile, so each of the tab's own
// writers and another process's git goes on at once and succeeds, and the
// refresh, finding the index changed, leaves it as they wrote it.
TEST_F(IndexRefreshTab, IndexWritersBesideARefreshGoOnAtOnceAndKeepTheirWork) {
  use_slow_refresh_git("2.5", "");
  open_committed();
  const fs::path lock = repo.path() / ".git" / "index.lock";
  // A whole metadata load on a stale index, and the refresh after it, whose git now runs.
  auto refresh_running = [&] {
    ASSERT_TRUE(app_testing::run_until(app, [&] { return !view().book.index_refresh_task; }, 20s));
    make_stale();
    update_tab([](RepoView& v, auto& cx) { repo_view::load_meta(v, cx, false); });
    ASSERT_TRUE(app_testing::run_until(app, [&] { return fs::exists(refreshing()); }, 20s));
    EXPECT_FALSE(fs::exists(lock));
  };
  // Done before the refresh's git ends: nothing waited for it.
  auto done = [&](auto&& finished) {
    bool ok = app_testing::run_until(app, finished, 30s);
    EXPECT_TRUE(fs::exists(refreshing()));
    return ok;
  };
  auto refresh_ended = [&] {
    ASSERT_TRUE(app_testing::run_until(app, [&] { return !view().book.index_refresh_task; }, 20s));
    EXPECT_FALSE(fs::exists(lock));
  };

  refresh_running();
  update_tab([](RepoView& v, auto& cx) { repo_view::run_staging_job(v, cx, stage::StagingJob::Files{{"a.txt"}, false}); });
  ASSERT_TRUE(done([&] { return !view().staging_task; }));
  refresh_ended();
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "a.txt\n") << flash();

  refresh_running();
  update_tab([](RepoView& v, auto& cx) { sidebar::start_commit(v, cx, "third", false, true, false); });
  ASSERT_TRUE(done([&] { return !view().commit_box.commit_task; }));
  refresh_ended();
  EXPECT_EQ(repo.git({"log", "-1", "--format=%s"}), "third\n") << flash();
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "") << flash();

  // Another process's git, as in a terminal.
  refresh_running();
  repo.write("b.txt", "bee\n");
  repo.git({"add", "b.txt"});
  EXPECT_TRUE(fs::exists(refreshing()));
  refresh_ended();
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "b.txt\n");
  repo.git({"reset", "-q", "b.txt"});

  repo.write("a.txt", "one\ntwo\nthree\nfour\n");
  repo.git({"add", "a.txt"});
  repo.write("a.txt", "one\ntwo\nthree\nfour\nfive\n");
  const std::string before = repo.git({"status", "--porcelain", "--untracked-files=no"});
  ASSERT_EQ(before, "MM a.txt\n");
  refresh_running();
  update_tab([](RepoView& v, auto& cx) { branch_ops::switch_branch(v, cx, "main", true, false); });
  ASSERT_TRUE(done([&] { return !view().op_task; }));
  refresh_ended();
  EXPECT_EQ(repo.git({"rev-parse", "--abbrev-ref", "HEAD"}), "main\n") << flash();

  update_tab([](RepoView& v, auto& cx) { branch_ops::switch_branch(v, cx, "topic", false, false); });
  ASSERT_TRUE(app_testing::run_until(app, [&] { return !view().op_task; }, 30s));
  ASSERT_EQ(repo.git({"rev-parse", "--abbrev-ref", "HEAD"}), "topic\n") << flash();
  const std::string stash = repo.rev("refs/stash");
  refresh_running();
  update_tab([&](RepoView& v, auto& cx) { branch_ops::restore_stash(v, cx, stash); });
  ASSERT_TRUE(done([&] { return !view().op_task; }));
  refresh_ended();
  EXPECT_EQ(repo.git({"status", "--porcelain", "--untracked-files=no"}), before) << flash();
  EXPECT_EQ(flash(), "Restored the stashed changes");
}

}  // namespace
