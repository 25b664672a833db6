#include "workspace/auto_fetch.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>

#include "testing/fixtures.h"
#include "testing/run_until.h"
#include "testing/temp_repo.h"
#include "testing/workspace_fixture.h"
#include "workspace/workspace.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::TempDir;
using testing_support::TempRepo;
using workspace::Workspace;
using workspace::auto_fetch::Instant;

namespace {

class AutoFetch : public app_testing::WorkspaceFixture {
 protected:
  void set_meta(std::size_t i, std::size_t remotes, std::optional<std::uint64_t> last_fetch) {
    tab(i).update(app, [&](repo_view::RepoView& v, fw::Context<repo_view::RepoView>&) {
      v.meta.remotes.remotes.assign(remotes, "origin");
      v.meta.last_fetch = last_fetch ? std::optional<std::int64_t>(static_cast<std::int64_t>(*last_fetch)) : std::nullopt;
    });
  }
  std::vector<fs::path> due(const state::Settings& s, std::int64_t unix_now, Instant now) {
    return ws.update(app, [&](Workspace& w, fw::Context<Workspace>&) {
      std::vector<fs::path> tops;
      for (auto& j : workspace::auto_fetch::due_jobs(w, s, app, unix_now, now)) tops.push_back(j.repo.top);
      return tops;
    });
  }
  Workspace& state() {
    return *ws.update(app, [](Workspace& w, fw::Context<Workspace>&) { return &w; });
  }
};

constexpr std::int64_t NOW = 1'700'000'000;

TEST_F(AutoFetch, WhichRepositoriesAreDue) {
  TempRepo a, b;
  a.write("f", "x");
  a.commit_all("c");
  a.git({"worktree", "add", "-q", (a.path() / "wt").string(), "-b", "side"});
  open(a.path());
  open(a.path() / "wt");
  open(b.path());
  ASSERT_EQ(state().tabs.size(), 3u);
  fs::path top_a = tab(0).read(app).repo.top, top_b = tab(2).read(app).repo.top;
  fs::path common_a = tab(0).read(app).repo.common_dir, common_b = tab(2).read(app).repo.common_dir;
  ASSERT_EQ(common_a, tab(1).read(app).repo.common_dir);
  state::Settings s;  // every 5 minutes
  Instant t0 = std::chrono::steady_clock::now();

  // Nothing knows a remote yet.
  EXPECT_TRUE(due(s, NOW, t0).empty());
  set_meta(0, 1, std::nullopt);
  set_meta(1, 1, std::nullopt);
  set_meta(2, 2, NOW - 100);  // fetched 100 s ago by someone else
  state::Settings off = s;
  off.auto_fetch = false;
  EXPECT_TRUE(due(off, NOW, t0).empty());
  // One job for the two worktrees, through the first tab.
  EXPECT_EQ(due(s, NOW, t0), (std::vector<fs::path>{top_a}));
  EXPECT_EQ(state().auto_fetched_at.at(common_a), t0);
  // Less than the interval since this loop started a fetch: not due.
  EXPECT_TRUE(due(s, NOW + 199, t0 + 199s).empty());
  EXPECT_EQ(due(s, NOW + 300, t0 + 300s), (std::vector<fs::path>{top_a, top_b}));
  // A start recorded in the future counts as no time elapsed.
  state().auto_fetched_at[common_a] = t0 + 1000s;
  EXPECT_TRUE(due(s, NOW + 300, t0 + 300s).empty());
  // Blocked repositories are left alone.
  state().auto_fetched_at.clear();
  state().auto_fetch_blocked.insert(common_a);
  EXPECT_EQ(due(s, NOW + 300, t0 + 300s), (std::vector<fs::path>{top_b}));
  // A shorter interval.
  state().auto_fetched_at.clear();
  state().auto_fetch_blocked.clear();
  set_meta(0, 1, NOW - 61);
  set_meta(2, 1, NOW - 59);
  state::Settings minute = s;
  minute.fetch_interval = 1;
  EXPECT_EQ(due(minute, NOW, t0), (std::vector<fs::path>{top_a}));
}

// A FETCH_HEAD dated in the future counts as a fetch now: the repository is
// fetched once the interval has passed from then, not never.
TEST_F(AutoFetch, FutureFetchTimeCountsAsNow) {
  TempRepo a;
  open(a.path());
  fs::path common = tab(0).read(app).repo.common_dir;
  set_meta(0, 1, NOW + 365 * 86400);
  state::Settings s;
  Instant t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(due(s, NOW, t0).empty());
  EXPECT_EQ(state().auto_fetched_at.at(common), t0);
  EXPECT_TRUE(due(s, NOW + 299, t0 + 299s).empty());
  EXPECT_EQ(due(s, NOW + 300, t0 + 300s).size(), 1u);
}

// A tab whose folder is gone is passed over; another worktree's tab of the
// same repository is fetched through in its place.
TEST_F(AutoFetch, ATabWhoseFolderIsGoneIsPassedOver) {
  TempRepo a;
  a.write("f", "x");
  a.commit_all("c");
  a.git({"worktree", "add", "-q", (a.path() / "wt").string(), "-b", "side"});
  open(a.path());
  open(a.path() / "wt");
  set_meta(0, 1, std::nullopt);
  set_meta(1, 1, std::nullopt);
  tab(0).update(app, [](repo_view::RepoView& v, fw::Context<repo_view::RepoView>&) { v.folder_gone = "gone"; });
  EXPECT_EQ(due(state::Settings{}, NOW, std::chrono::steady_clock::now()),
            (std::vector<fs::path>{tab(1).read(app).repo.top}));
}

TEST_F(AutoFetch, OutcomesByKind) {
  TempRepo a, b;
  open(a.path());
  open(b.path());
  fs::path common = tab(0).read(app).repo.common_dir;
  Instant t0 = std::chrono::steady_clock::now();
  // Each tab's first metadata load comes with the tab.
  ASSERT_TRUE(app_testing::run_until(app, [&] { return tab(0).read(app).meta_loads > 0 && tab(1).read(app).meta_loads > 0; }));
  const std::uint64_t other = tab(1).read(app).meta_loads;
  // Every outcome reloads the metadata of the repository's tabs, and only theirs.
  auto handle = [&](remote::NetResult<void> r) {
    std::uint64_t loads = tab(0).read(app).meta_loads;
    ws.update(app, [&](Workspace& w, fw::Context<Workspace>& cx) {
      workspace::auto_fetch::handle_result(w, cx.app(), common, r);
    });
    EXPECT_TRUE(app_testing::run_until(app, [&] { return tab(0).read(app).meta_loads == loads + 1; }));
    EXPECT_EQ(tab(1).read(app).meta_loads, other);
  };
  auto fail = [](remote::NetworkErrorKind k) {
    return remote::NetResult<void>(std::unexpected(remote::NetworkError{"no way", k}));
  };
  state().auto_fetched_at[common] = t0;

  testing::internal::CaptureStderr();
  handle(fail(remote::NetworkErrorKind::Auth));
  handle(fail(remote::NetworkErrorKind::Busy));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(state().auto_fetch_blocked.contains(common));
  EXPECT_FALSE(state().auto_fetched_at.contains(common));  // tried again at the next check

  state().auto_fetched_at[common] = t0;
  testing::internal::CaptureStderr();
  handle(fail(remote::NetworkErrorKind::Timeout));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "vantrel: background fetch of " + common.string() + " failed: no way\n");
  EXPECT_EQ(state().auto_fetched_at.at(common), t0);  // waits the full interval

  handle(remote::NetResult<void>());
  EXPECT_FALSE(state().auto_fetch_blocked.contains(common));

  // A manual fetch that succeeds in a tab lifts the block too.
  state().auto_fetch_blocked.insert(common);
  app.emit(tab(0).id(), repo_view::FetchSucceeded{});
  EXPECT_FALSE(state().auto_fetch_blocked.contains(common));
}

// The clocks of the loop under the test's control: each wait is recorded and
// ends when the test says so; time moves by the wait.
class FakeClock final : public workspace::auto_fetch::Clock {
 public:
  Instant base = std::chrono::steady_clock::now();
  std::int64_t unix_base = 0;
  std::chrono::seconds offset{0};
  std::vector<std::chrono::seconds> waits;
  std::deque<fw::Completer<void>> pending;

  Instant now() override { return base + offset; }
  std::int64_t unix_now() override { return unix_base + offset.count(); }
  fw::Task<void> sleep(std::chrono::seconds d) override {
    waits.push_back(d);
    auto [task, done] = fw::make_pending<void>();
    pending.push_back(std::move(done));
    return std::move(task);
  }
  // Ends the current wait after `extra` more time has passed.
  void wake(std::chrono::seconds extra = 0s) {
    offset += waits.back() + extra;
    auto c = std::move(pending.front());
    pending.pop_front();
    c.complete();
  }
};

// The loop against a real bare remote reached by path: the first check after
// 5 s fetches, the next checks come 30 s after, nothing is fetched again
// before the interval, and then it is.
TEST_F(AutoFetch, LoopTimingWithARealRemote) {
  TempRepo remote(true), source;
  TempDir clone_dir;
  source.write("f", "1");
  source.commit_all("one");
  source.git({"push", "-q", remote.str(), "main"});
  fs::path clone = clone_dir.path() / "clone";
  testing_support::git_in(clone_dir.path(), {"clone", "-q", remote.str(), clone.string()});
  std::string two = (source.write("f", "2"), source.commit_all("two"));
  source.git({"push", "-q", remote.str(), "main"});
  auto origin_main = [&] { return testing_support::git_in(clone, {"rev-parse", "origin/main"}); };
  std::string before = origin_main();
  ASSERT_NE(before, two + "\n");

  open(clone);
  repo_view::load_meta(tab(0), false, app);
  ASSERT_TRUE(app_testing::run_until(app, [&] { return tab(0).read(app).meta_loads == 1; }));
  ASSERT_EQ(tab(0).read(app).meta.remotes.remotes.size(), 1u);

  auto clock = std::make_shared<FakeClock>();
  clock->unix_base = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto loop = app.spawn([weak = ws.downgrade(), clock](fw::App& app) -> fw::Task<void> {
    co_await workspace::auto_fetch::run(weak, app, clock);
  });
  auto waiting = [&](std::size_t n) { return app_testing::run_until(app, [&] { return clock->waits.size() == n; }); };

  ASSERT_TRUE(waiting(1));
  EXPECT_EQ(clock->waits[0], 5s);
  EXPECT_EQ(origin_main(), before);  // nothing before the first check
  clock->wake();
  ASSERT_TRUE(waiting(2));
  EXPECT_EQ(clock->waits[1], 30s);
  EXPECT_EQ(origin_main(), two + "\n");
  ASSERT_TRUE(app_testing::run_until(app, [&] { return tab(0).read(app).meta_loads == 2; }));
  EXPECT_TRUE(tab(0).read(app).meta.last_fetch.has_value());

  std::string three = (source.write("f", "3"), source.commit_all("three"));
  source.git({"push", "-q", remote.str(), "main"});
  clock->wake();  // 35 s in: within the interval
  ASSERT_TRUE(waiting(3));
  EXPECT_EQ(clock->waits[2], 30s);
  EXPECT_EQ(origin_main(), two + "\n");

  clock->wake(300s);  // past the interval on both clocks
  ASSERT_TRUE(waiting(4));
  EXPECT_EQ(origin_main(), three + "\n");

  // The loop ends with the Workspace.
  ws = fw::Entity<Workspace>();
  clock->wake();
  EXPECT_TRUE(app_testing::run_until(app, [&] { return loop.is_ready(); }));
}

// Whether the process runs (a zombie waiting for its parent runs no more).
bool process_runs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// The ssh that a fetch starts, and the git that started it, once the fake ssh
// has written them down.
struct HangingFetch {
  pid_t ssh = 0, git = 0;
};

// A clone whose origin is reached over ssh through a script that writes its
// own process id and its parent's, then sleeps as a remote that never answers.
struct HangingRemote {
  TempRepo repo;
  TempDir bin;
  fs::path pids = bin.path() / "pids";

  HangingRemote() {
    repo.write("f", "1");
    repo.commit_all("one");
    fs::path ssh = bin.path() / "fake-ssh";
    testing_support::write_file(ssh, "#!/bin/sh\necho $$ $PPID >> '" + pids.string() + "'\nexec sleep 120\n");
    ::chmod(ssh.c_str(), 0755);
    repo.git({"remote", "add", "origin", "ssh://nowhere.invalid/repo.git"});
    repo.git({"config", "core.sshCommand", ssh.string()});
  }
  std::optional<HangingFetch> started() const {
    std::ifstream in(pids);
    HangingFetch f;
    if (!(in >> f.ssh >> f.git)) return std::nullopt;
    return f;
  }
};

// A background fetch stops with the last tab of its repository, git and the
// ssh under it too; a tab of the repository that stays open keeps it going.
TEST_F(AutoFetch, ClosingTheLastTabOfTheRepositoryEndsItsFetch) {
  HangingRemote remote;
  remote.repo.git({"worktree", "add", "-q", (remote.repo.path() / "wt").string(), "-b", "side"});
  open(remote.repo.path());
  open(remote.repo.path() / "wt");
  ASSERT_TRUE(app_testing::run_until(app, [&] {
    return tab(0).read(app).meta.remotes.remotes.size() == 1 && tab(1).read(app).meta.remotes.remotes.size() == 1;
  }));

  auto clock = std::make_shared<FakeClock>();
  clock->unix_base = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto loop = app.spawn([weak = ws.downgrade(), clock](fw::App& app) -> fw::Task<void> {
    co_await workspace::auto_fetch::run(weak, app, clock);
  });
  ASSERT_TRUE(app_testing::run_until(app, [&] { return clock->waits.size() == 1; }));
  clock->wake();
  ASSERT_TRUE(app_testing::run_until(app, [&] { return remote.started().has_value(); }));
  HangingFetch fetch = *remote.started();
  ASSERT_TRUE(process_runs(fetch.ssh));
  ASSERT_TRUE(process_runs(fetch.git));

  auto close_first = [&] {
    ws.update(app, [&](Workspace& w, fw::Context<Workspace>& cx) { workspace::close_tab(w, cx, 0); });
  };
  close_first();
  // The worktree's tab still shows the repository.
  app_testing::run_until(app, [] { return false; }, 500ms);
  EXPECT_TRUE(process_runs(fetch.ssh));
  EXPECT_TRUE(process_runs(fetch.git));

  testing::internal::CaptureStderr();
  close_first();
  auto both_gone = [&] { return !process_runs(fetch.ssh) && !process_runs(fetch.git); };
  EXPECT_TRUE(app_testing::run_until(app, both_gone, 5s));
  // The loop goes on to its next wait without a word about the stopped fetch.
  EXPECT_TRUE(app_testing::run_until(app, [&] { return clock->waits.size() == 2; }, 5s));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Forgotten: a tab opened on it again is fetched at the next check.
  EXPECT_TRUE(state().auto_fetched_at.empty());
}

// A repository whose tab closed while an earlier fetch of the same check ran
// is not fetched at all.
TEST_F(AutoFetch, ARepositoryClosedBeforeItsTurnIsNotFetched) {
  HangingRemote first, second;
  open(first.repo.path());
  open(second.repo.path());
  ASSERT_TRUE(app_testing::run_until(app, [&] {
    return tab(0).read(app).meta.remotes.remotes.size() == 1 && tab(1).read(app).meta.remotes.remotes.size() == 1;
  }));
  auto clock = std::make_shared<FakeClock>();
  clock->unix_base = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto loop = app.spawn([weak = ws.downgrade(), clock](fw::App& app) -> fw::Task<void> {
    co_await workspace::auto_fetch::run(weak, app, clock);
  });
  ASSERT_TRUE(app_testing::run_until(app, [&] { return clock->waits.size() == 1; }));
  clock->wake();
  ASSERT_TRUE(app_testing::run_until(app, [&] { return first.started().has_value(); }));
  auto close = [&](std::size_t i) {
    ws.update(app, [&](Workspace& w, fw::Context<Workspace>& cx) { workspace::close_tab(w, cx, i); });
  };
  close(1);
  close(0);
  EXPECT_TRUE(app_testing::run_until(app, [&] { return clock->waits.size() == 2; }, 5s)) << "the loop hangs in a fetch";
  EXPECT_FALSE(second.started()) << "the closed repository was fetched";
  EXPECT_TRUE(state().auto_fetched_at.empty());
}

}  // namespace
