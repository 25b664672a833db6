// The tab's own copy of the index, in the real window's event loop on
// repositories whose index holds stale stat data (as a clone, a checkout or
// a build leaves it): the tab's status reads and diffs of the work tree
// refresh that copy and never the index, which only what the person asks
// for writes; the copy follows every change of the index before the next
// read, a lock held by another process is neither waited for nor touched,
// and index writers run beside the tab's reads go on at once and keep what
// they wrote.


#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>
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
  // Whether the given index file (the repository's own by default) holds
  // each tracked file's own time, by git's listing.
  bool refreshed(const std::optional<fs::path>& file = std::nullopt) {
    std::optional<testing_support::ScopedEnv> env;
    if (file) env.emplace("GIT_INDEX_FILE", file->string());
    auto held = index_mtimes(repo);
    for (int i = 0; i < FILES; ++i)
      if (held[name_of(i)] != file_mtime(repo, name_of(i))) return false;
    return true;
  }
  fs::path git_dir() const { return repo.path() / ".git"; }
  // The copy of the index beside it, when there is one (and only one; its
  // locks left out).
  std::optional<fs::path> copy() const {
    auto side = testing_support::index_side_files(git_dir());
    std::erase_if(side, [](const std::string& name) { return name.ends_with(".hold") || name.ends_with(".lock"); });
    if (side.size() != 1) return std::nullopt;
    return git_dir() / side[0];
  }
  // The index file as it stands: its bytes and its time.
  std::pair<std::string, fs::file_time_type> index_file() const {
    return {testing_support::read_file(git_dir() / "index"), fs::last_write_time(git_dir() / "index")};
  }
  bool reads_done() {
    return !view().reload_pending && (!view().status_task || view().status_task->is_ready()) &&
           !view().meta_pending;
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
    ASSERT_TRUE(app_testing::run_until(app, [&] { return reads_done(); }, 20s));
  }
  const RepoView& view() { return win->view(); }
  template <class F>
  void update_tab(F&& f) {
    win->tab().update(app, [&](RepoView& v, fw::Context<RepoView>& cx) { f(v, cx); });
    app.flush_effects();
  }
  void idle(std::chrono::milliseconds d) { app_testing::run_until(app, [] { return false; }, d); }
  std::string flash() { return view().flash ? view().flash->str() : std::string(); }
  // A git whose whole status reads take `seconds` first, as the read of a
  // large work tree does, each with a mark of its own in the folder
  // `reading_marks` while it runs; every other command is git's.
  fs::path reading_marks() const { return dirs.path() / "reading"; }
  bool reading() const {
    std::error_code ec;
    return !fs::is_empty(reading_marks(), ec) && !ec;
  }
  void use_slow_status_git(const std::string& seconds) {
    fs::create_directories(reading_marks());
    const std::string mark = "'" + reading_marks().native() + "'/$$";
    const fs::path git = testing_support::write_script(
        dirs.path() / "slow-git",
        "case \"$*\" in *status*--porcelain*-z*)\n"
        "  : > " + mark + "\n"
        "  sleep " + seconds + "\n"
        "  /usr/bin/git \"$@\"; rc=$?\n"
        "  rm -f " + mark + "\n"
        "  exit $rc;;\n"
        "esac\n"
        "exec /usr/bin/git \"$@\"\n");
    git::set_git_path(git);
  }
};

// The lines of git's porcelain status: the changed files git counts.
std::uint64_t lines(const std::string& text) { return static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')); }

// The opening on a stale index: the tab shows what git shows, its reads
// refresh the copy, and the index is the very file it was, bytes and time;
// the copy stays when the tab goes.
TEST_F(IndexRefreshTab, AnOpeningOnAStaleIndexRefreshesTheTabsCopyAndLeavesTheIndexAlone) {
  const auto before = index_file();
  const std::string status = repo.git({"--no-optional-locks", "status", "--porcelain"});
  ASSERT_EQ(status, " M a.txt\n");
  open();
  ASSERT_TRUE(app_testing::run_until(app, [&] { return view().meta.loaded && view().meta.status && reads_done(); }, 20s));
  idle(1200ms);  // whatever the opening's reads would write, and the watcher's report of it
  ASSERT_TRUE(app_testing::run_until(app, [&] { return reads_done(); }, 20s));
  EXPECT_TRUE(index_file() == before) << "the index was written";
  EXPECT_FALSE(refreshed());
  const auto own = copy();
  ASSERT_TRUE(own) << ::testing::PrintToString(testing_support::index_side_files(git_dir()));
  EXPECT_TRUE(refreshed(*own));
  EXPECT_EQ(view().meta.changed_files, lines(status));
  ASSERT_TRUE(view().meta.status->codes);
  EXPECT_TRUE(view().meta.status->codes->contains("a.txt"));
  EXPECT_FALSE(view().meta.has_staged);
  EXPECT_FALSE(fs::exists(git_dir() / "index.lock"));

  win.reset();
  app_testing::close_windows(app);
  idle(300ms);
  // The refreshed copy stays for the next process that reads the index.
  EXPECT_EQ(copy(), own);
  EXPECT_TRUE(refreshed(*own));
  EXPECT_TRUE(index_file() == before) << "the index was written";
}

// A metadata load on an index gone stale after the opening (new times, same
// bytes): its status refreshes the copy, the index stays as it was, and
// nothing else is read or loaded for it.
TEST_F(IndexRefreshTab, AMetadataLoadOnAStaleIndexRefreshesTheCopyAndLoadsNothingMore) {
  open_committed();
  const std::uint64_t touched = view().book.batches_applied;
  make_stale();
  // The new times are a change of the work tree the tab reads first.
  ASSERT_TRUE(app_testing::run_until(app, [&] { return view().book.batches_applied > touched && reads_done(); }, 20s));
  idle(400ms);
  const auto before = index_file();
  const std::string status = repo.git({"--no-optional-locks", "status", "--porcelain"});
  const std::uint64_t metas = view().meta_loads, loads = view().book.load_sequence,
                      batches = view().book.batches_applied;
  update_tab([](RepoView& v, auto& cx) { repo_view::load_meta(v, cx, false); });
  ASSERT_TRUE(app_testing::run_until(app, [&] { return view().meta_loads == metas + 1 && reads_done(); }, 20s));
  idle(1200ms);  // the watcher's report of any write, and what it would start
  EXPECT_TRUE(index_file() == before) << "the index was written";
  const auto own = copy();
  ASSERT_TRUE(own);
  EXPECT_TRUE(refreshed(*own));
  EXPECT_EQ(view().meta_loads, metas + 1);
  EXPECT_EQ(view().book.load_sequence, loads);
  EXPECT_EQ(view().book.batches_applied, batches);
  EXPECT_TRUE(reads_done());
  EXPECT_FALSE(fs::exists(git_dir() / "index.lock"));
  EXPECT_EQ(repo.git({"--no-optional-locks", "status", "--porcelain"}), status);
}

// Files touched after the opening (same bytes, new times) beside an edit the
// tab shows: the tab's diff of the work tree finds their stat data stale and
// git writes it into the tab's copy, never into the index.
TEST_F(IndexRefreshTab, AWorkTreeDiffOverStaleStatDataRefreshesOnlyTheCopy) {
  open();
  ASSERT_TRUE(app_testing::run_until(app, [&] { return reads_done(); }, 20s));
  idle(800ms);
  ASSERT_TRUE(app_testing::run_until(app, [&] { return reads_done(); }, 20s));
  const std::uint64_t loads = view().book.load_sequence;
  make_stale();
  const auto before = index_file();
  repo.write("a.txt", "one\ntwo\nthree\nfour\n");  // a change the tab's diff shows
  ASSERT_TRUE(app_testing::run_until(app, [&] { return view().book.load_sequence > loads && reads_done(); }, 20s))
      << "the reload " << view().book.load_sequence << " " << loads << " " << view().reload_pending;
  idle(1200ms);  // the watcher's report of any write, and what it would start
  const std::uint64_t settled = view().book.load_sequence;
  idle(800ms);
  EXPECT_EQ(view().book.load_sequence, settled);
  EXPECT_TRUE(index_file() == before) << "the index was written";
  const auto own = copy();
  ASSERT_TRUE(own) << ::testing::PrintToString(testing_support::index_side_files(git_dir()));
  EXPECT_TRUE(refreshed(*own));
  EXPECT_FALSE(fs::exists(git_dir() / "index.lock"));
}

// The index changed by a git run in a terminal, after the tab's copy was
// refreshed: the tab's next read sees what that git wrote, each time.
TEST_F(IndexRefreshTab, AnIndexWrittenElsewhereIsWhatTheNextReadSees) {
  open();
  ASSERT_TRUE(app_testing::run_until(app, [&] { return view().meta.status && reads_done(); }, 20s));
  idle(600ms);
  ASSERT_TRUE(copy());
  struct Step {
    const char* name;
    std::vector<std::string> git;
    bool staged;
  };
  const std::vector<Step> steps = {
      {"a file staged", {"add", "a.txt"}, true},
      {"the file unstaged", {"reset", "-q"}, false},
      {"a new file staged", {"add", "src/new.c"}, true},
      {"the new file removed from the index", {"rm", "-q", "--cached", "src/new.c"}, false},
  };
  repo.write("src/new.c", "int n;\n");
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    repo.git(step.git);
    const std::string status = repo.git({"--no-optional-locks", "status", "--porcelain", "--untracked-files=all"});
    auto seen = [&] {
      if (!reads_done() || !view().meta.status || !view().meta.status->codes) return false;
      return view().meta.has_staged == step.staged && view().meta.changed_files == lines(status);
    };
    EXPECT_TRUE(app_testing::run_until(app, seen, 20s))
        << status << " staged " << view().meta.has_staged << " files " << view().meta.changed_files;
  }
}

// Another process's lock on the index: the tab loads as ever, and the index
// and the lock are left as they were.
TEST_F(IndexRefreshTab, ALockHeldByAnotherProcessIsLeftAloneWithTheIndex) {
  const fs::path lock = git_dir() / "index.lock";
  testing_support::write_file(lock, "held by another writer");
  const auto before = index_file();
  open();
  ASSERT_TRUE(app_testing::run_until(app, [&] { return view().meta.status && reads_done(); }, 20s));
  idle(600ms);
  EXPECT_TRUE(index_file() == before) << "the index was written";
  EXPECT_EQ(testing_support::read_file(lock), "held by another writer");
  EXPECT_FALSE(refreshed());
  ASSERT_TRUE(view().meta.status->codes);
  EXPECT_TRUE(view().meta.status->codes->contains("a.txt"));
}

// Index writers started while the tab's whole status read runs through its
// copy: each of the tab's own writers and another process's git goes on at
// once and succeeds, and the tab's next read shows what they wrote.
TEST_F(IndexRefreshTab, IndexWritersBesideATabsReadGoOnAtOnceAndKeepTheirWork) {
  use_slow_status_git("4");
  open_committed();
  const fs::path lock = git_dir() / "index.lock";
  // A whole metadata load on a stale index, whose status read now runs.
  auto read_running = [&] {
    ASSERT_TRUE(app_testing::run_until(app, [&] { return !reading() && reads_done(); }, 30s));
    make_stale();
    update_tab([](RepoView& v, auto& cx) { repo_view::load_meta(v, cx, false); });
    ASSERT_TRUE(app_testing::run_until(app, [&] { return reading(); }, 20s));
    EXPECT_FALSE(fs::exists(lock));
  };
  // Done before the read's git ends: nothing waited for it.
  auto done = [&](auto&& finished) {
    bool ok = app_testing::run_until(app, finished, 30s);
    EXPECT_TRUE(reading());
    return ok;
  };
  auto read_ended = [&] {
    ASSERT_TRUE(app_testing::run_until(app, [&] { return !reading() && reads_done(); }, 30s));
    EXPECT_FALSE(fs::exists(lock));
  };

  read_running();
  update_tab([](RepoView& v, auto& cx) { repo_view::run_staging_job(v, cx, stage::StagingJob::Files{{"a.txt"}, false}); });
  ASSERT_TRUE(done([&] { return !view().staging_task; }));
  read_ended();
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "a.txt\n") << flash();

  read_running();
  update_tab([](RepoView& v, auto& cx) { sidebar::start_commit(v, cx, "third", false, true, false); });
  ASSERT_TRUE(done([&] { return !view().commit_box.commit_task; }));
  read_ended();
  EXPECT_EQ(repo.git({"log", "-1", "--format=%s"}), "third\n") << flash();
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "") << flash();

  // Another process's git, as in a terminal.
  read_running();
  repo.write("b.txt", "bee\n");
  repo.git({"add", "b.txt"});
  EXPECT_TRUE(reading());
  read_ended();
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "b.txt\n");
  EXPECT_TRUE(app_testing::run_until(app, [&] { return view().meta.has_staged && reads_done(); }, 30s));
  repo.git({"reset", "-q", "b.txt"});

  repo.write("a.txt", "one\ntwo\nthree\nfour\n");
  repo.git({"add", "a.txt"});
  repo.write("a.txt", "one\ntwo\nthree\nfour\nfive\n");
  const std::string before = repo.git({"status", "--porcelain", "--untracked-files=no"});
  ASSERT_EQ(before, "MM a.txt\n");
  read_running();
  update_tab([](RepoView& v, auto& cx) { branch_ops::switch_branch(v, cx, "main", true, false); });
  ASSERT_TRUE(done([&] { return !view().op_task; }));
  read_ended();
  EXPECT_EQ(repo.git({"rev-parse", "--abbrev-ref", "HEAD"}), "main\n") << flash();

  update_tab([](RepoView& v, auto& cx) { branch_ops::switch_branch(v, cx, "topic", false, false); });
  ASSERT_TRUE(app_testing::run_until(app, [&] { return !view().op_task; }, 30s));
  ASSERT_EQ(repo.git({"rev-parse", "--abbrev-ref", "HEAD"}), "topic\n") << flash();
  const std::string stash = repo.rev("refs/stash");
  read_running();
  update_tab([&](RepoView& v, auto& cx) { branch_ops::restore_stash(v, cx, stash); });
  ASSERT_TRUE(done([&] { return !view().op_task; }));
  const std::string restored = flash();  // the flash fades while the read goes on
  read_ended();
  EXPECT_EQ(repo.git({"status", "--porcelain", "--untracked-files=no"}), before) << restored;
  EXPECT_EQ(restored, "Restored the stashed changes");
}

}  // namespace
