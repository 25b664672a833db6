// A tab's fetch, pull and push against real bare remotes reached by path:
// what git ends up holding, the flash, notice or question the person sees,
// the answers of the questions, cancel, and the busy rule.

#include "repo_view/remote/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "assets/assets.h"
#include "framework/screenshot.h"
#include "repo_view/remote/sync_bar.h"
#include "repo_view/testing/tab_window.h"
#include "testing/fixtures.h"
#include "testing/run_until.h"
#include "testing/temp_repo.h"

namespace {

using namespace std::chrono_literals;
using repo_view::PullMode;
using repo_view::RepoView;
using testing_support::git_in;
using testing_support::TempDir;
using testing_support::TempRepo;

// A yielded answer, as the window's prompt gives it.
fw::Task<std::optional<std::size_t>> answer_now(std::optional<std::size_t> a) { co_return a; }

class Sync : public ::testing::Test {
 protected:
  TempDir config;
  testing_support::ScopedEnv env{"VANTREL_CONFIG_DIR", config.str()};
  fw::App app;
  TempDir dirs;
  TempRepo repo;  // the tab's repository
  std::filesystem::path bare, other;
  std::unique_ptr<app_testing::TabWindow> win;
  struct Asked {
    std::string title;
    std::vector<std::string> buttons;
  };
  std::vector<Asked> asked;
  std::vector<std::optional<std::size_t>> answers;  // given in order; none left: no answer

  void SetUp() override {
    app.set_global(repo_view::TabPrompt{[this](fw::MessagePrompt p) {
      asked.push_back({p.message, p.buttons});
      std::optional<std::size_t> a;
      if (!answers.empty()) {
        a = answers.front();
        answers.erase(answers.begin());
      }
      return answer_now(a);
    }});
    bare = dirs.path() / "origin.git";
    git_in(dirs.path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
    repo.write("a.txt", "one\ntwo\nthree\n");
    repo.commit_all("first");
    repo.git({"remote", "add", "origin", bare.string()});
    repo.git({"push", "-q", "-u", "origin", "main"});
    other = dirs.path() / "other";
    git_in(dirs.path(), {"clone", "-q", bare.string(), other.string()});
    git_in(other, {"config", "user.name", "Other"});
    git_in(other, {"config", "user.email", "other@example.com"});
  }
  void TearDown() override {
    win.reset();
    app_testing::close_windows(app);
  }
  void open() {
    fw::use_deterministic_fonts();
    app.set_asset_source(std::make_shared<assets::Assets>());
    win = std::make_unique<app_testing::TabWindow>(app, repo.path());
    ASSERT_TRUE(win->loaded());
  }
  const RepoView& view() { return win->view(); }
  template <class F>
  void update_tab(F&& f) {
    win->tab().update(app, [&](RepoView& v, fw::Context<RepoView>& cx) { f(v, cx); });
    app.flush_effects();
  }
  // Runs until the tab's operation has ended and the metadata after it is in.
  bool finished() {
    return app_testing::run_until(app, [&] {
      const RepoView& v = view();
      return !v.op_task && (!v.meta_task || v.meta_task->is_ready()) && !v.reload_pending;
    }, 30s);
  }
  std::string flash() { return view().flash ? view().flash->str() : std::string(); }
  std::string notice() { return view().notice.value_or(""); }
  // A commit in the other clone, pushed to the remote.
  std::string remote_commit(const std::string& file, const std::string& text) {
    testing_support::write_file(other / file, text);
    git_in(other, {"add", "-A"});
    git_in(other, {"commit", "-q", "-m", "from other"});
    git_in(other, {"push", "-q", "origin", "main"});
    return git_in(other, {"rev-parse", "HEAD"});
  }
  std::string bare_ref(const std::string& ref) {
    std::string id = git_in(bare, {"rev-parse", ref});
    if (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
  }
};

TEST_F(Sync, FetchMovesTheRemoteBranchAndTheBarShowsTheCountBehind) {
  open();
  const std::string theirs = remote_commit("b.txt", "bee\n");
  update_tab([](RepoView& v, auto& cx) { repo_view::fetch(v, cx); });
  EXPECT_EQ(view().op_text.value_or(""), "Fetching\u2026");
  ASSERT_TRUE(view().sync_op);
  ASSERT_TRUE(finished());
  EXPECT_EQ(flash(), "Fetched");
  EXPECT_EQ(repo.git({"rev-parse", "origin/main"}), theirs);
  EXPECT_FALSE(view().op_text);
  EXPECT_FALSE(view().sync_op);
  ASSERT_TRUE(app_testing::run_until(app, [&] { return view().meta.behind == 1; }));
  repo_view::SyncButton b = repo_view::sync_button(view());
  EXPECT_EQ(b.action, repo_view::SyncBarAction::Pull);
  EXPECT_TRUE(b.accent);
  ASSERT_EQ(b.parts.size(), 1u);
  EXPECT_EQ(b.parts[0].label.value_or(""), "1");
  EXPECT_EQ(b.tip, "Pull 1 commit from origin/main");
  EXPECT_TRUE(asked.empty());
}

// Each mode brings the remote's commits; the flash counts them and the diff
// is reloaded.
TEST_F(Sync, PullInEachModeBringsTheCommits) {
  open();
  for (PullMode mode : {PullMode::Default, PullMode::Rebase, PullMode::Merge}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const std::string theirs = remote_commit("b.txt", "bee " + std::to_string(static_cast<int>(mode)) + "\n");
    update_tab([mode](RepoView& v, auto& cx) { repo_view::pull(v, cx, mode, false); });
    EXPECT_EQ(view().op_text.value_or(""), "Pulling from origin/main\u2026");
    ASSERT_TRUE(finished());
    EXPECT_EQ(flash(), "Pulled 1 commit from origin/main");
    EXPECT_EQ(repo.git({"rev-parse", "HEAD"}), theirs);
  }
  update_tab([](RepoView& v, auto& cx) { repo_view::pull(v, cx, PullMode::Default, false); });
  ASSERT_TRUE(finished());
  EXPECT_EQ(flash(), "Already up to date");
}

// Local changes in the way: the question, and its answer stashes, pulls and
// restores; the stash list is empty again and the change is back.
TEST_F(Sync, ChangesInTheWayAskAndTheAnswerStashesPullsAndRestores) {
  open();
  const std::string theirs = remote_commit("a.txt", "one\ntwo\nthree\nfour\n");
  repo.write("a.txt", "ONE\ntwo\nthree\n");
  answers = {0};
  update_tab([](RepoView& v, auto& cx) { repo_view::pull(v, cx, PullMode::Rebase, false); });
  ASSERT_TRUE(app_testing::run_until(app, [&] { return flash() == "Pulled 1 commit from origin/main"; }, 30s))
      << notice();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, "Your uncommitted changes are in the way");
  EXPECT_EQ(asked[0].buttons, (std::vector<std::string>{"Stash, Pull and Restore", "Cancel"}));
  ASSERT_TRUE(finished());
  EXPECT_EQ(repo.git({"rev-parse", "HEAD"}), theirs);
  EXPECT_EQ(repo.read("a.txt"), "ONE\ntwo\nthree\nfour\n");
  EXPECT_EQ(repo.git({"stash", "list"}), "");
}

// The pull brings the staged line's own file changed otherwise: the stash
// comes back to the work tree alone, and the flash says the staged part is
// unstaged now.
TEST_F(Sync, APullWhoseStashLostItsIndexSaysTheStagedChangesAreUnstaged) {
  open();
  remote_commit("a.txt", "one\nTHEIRS\nthree\n");
  // A line staged and then undone in the work tree, and a new file.
  repo.write("a.txt", "one\nSTAGED\nthree\n");
  repo.git({"add", "a.txt"});
  repo.write("a.txt", "one\ntwo\nthree\n");
  repo.write("b.txt", "local, more\n");
  update_tab([](RepoView& v, auto& cx) { repo_view::pull(v, cx, PullMode::Rebase, true); });
  ASSERT_TRUE(finished());
  EXPECT_EQ(notice(), "");
  EXPECT_EQ(flash(),
            "Pulled 1 commit from origin/main. Your changes are back; what was staged is unstaged now, since it no "
            "longer applied to the pulled files");
  EXPECT_EQ(repo.read("a.txt"), "one\nTHEIRS\nthree\n");
  EXPECT_EQ(repo.read("b.txt"), "local, more\n");
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "");
  EXPECT_EQ(repo.git({"stash", "list"}), "");
}

TEST_F(Sync, PullStashFirstWithNothingToStashFailsWithoutPulling) {
  open();
  const std::string before = repo.git({"rev-parse", "HEAD"});
  remote_commit("b.txt", "bee\n");
  update_tab([](RepoView& v, auto& cx) { repo_view::pull(v, cx, PullMode::Default, true); });
  ASSERT_TRUE(finished());
  EXPECT_FALSE(notice().empty());
  EXPECT_EQ(flash(), "");
  EXPECT_EQ(repo.git({"rev-parse", "HEAD"}), before);
}

// A pull that stops with conflicts after stashing keeps the stash and says so.
TEST_F(Sync, PullThatStopsWithConflictsKeepsTheStash) {
  open();
  remote_commit("a.txt", "one\nTHEIRS\nthree\n");
  repo.write("a.txt", "one\nMINE\nthree\n");
  repo.commit_all("mine");
  repo.write("c.txt", "local\n");
  update_tab([](RepoView& v, auto& cx) { repo_view::pull(v, cx, PullMode::Rebase, true); });
  ASSERT_TRUE(finished());
  EXPECT_EQ(notice(),
            "The pull stopped with conflicts. Resolve them, then run git rebase --continue in a terminal. Your "
            "uncommitted changes are in a stash, shown in the sidebar, to restore afterwards.");
  EXPECT_NE(repo.git({"stash", "list"}).find("Left here by Vantrel while pulling"), std::string::npos);
}

// Diverged branches ask how to combine them; Merge pulls with a merge commit.
TEST_F(Sync, DivergedBranchesAskAndMergeJoinsThem) {
  open();
  remote_commit("b.txt", "bee\n");
  repo.write("c.txt", "sea\n");
  repo.commit_all("mine");
  repo.git({"config", "pull.rebase", "false"});
  repo.git({"config", "pull.ff", "only"});
  answers = {1};
  update_tab([](RepoView& v, auto& cx) { repo_view::pull(v, cx, PullMode::Default, false); });
  ASSERT_TRUE(app_testing::run_until(app, [&] { return asked.size() == 1 && !view().op_task && flash() != ""; }, 30s))
      << notice();
  EXPECT_EQ(asked[0].title, "How should the branches be combined?");
  EXPECT_EQ(asked[0].buttons, (std::vector<std::string>{"Rebase", "Merge", "Cancel"}));
  ASSERT_TRUE(finished());
  EXPECT_EQ(repo.git({"rev-list", "--count", "--merges", "HEAD"}), "1\n");
}

// Reads the metadata again after git work outside the tab.
#define RELOAD_META()                                                   \
  do {                                                                  \
    repo_view::load_meta(win->tab(), false, app);                       \
    ASSERT_TRUE(finished());                                            \
  } while (0)

TEST_F(Sync, PushSendsTheCommitAndPushingTwiceStartsOnePush) {
  open();
  repo.write("b.txt", "bee\n");
  const std::string mine = repo.commit_all("unpushed");
  RELOAD_META();
  ASSERT_EQ(view().meta.ahead, 1u);
  EXPECT_EQ(repo_view::sync_button(view()).action, repo_view::SyncBarAction::Push);
  update_tab([](RepoView& v, auto& cx) {
    repo_view::push(v, cx);
    const auto* first = &*v.op_task;
    repo_view::push(v, cx);
    EXPECT_EQ(first, &*v.op_task);
    repo_view::fetch(v, cx);
    EXPECT_EQ(v.sync_op->kind, repo_view::SyncOp::Kind::Push);
  });
  EXPECT_EQ(view().op_text.value_or(""), "Pushing to origin/main\u2026");
  ASSERT_TRUE(finished());
  EXPECT_EQ(flash(), "Pushed main to origin/main");
  EXPECT_EQ(bare_ref("main"), mine);
}

// A branch without upstream is published to the only remote without a
// question; with two remotes and nothing configured the person picks one.
TEST_F(Sync, PublishGoesToTheOnlyRemoteOrAsksWhichOne) {
  repo.git({"checkout", "-q", "-b", "topic"});
  repo.write("t.txt", "t\n");
  const std::string topic = repo.commit_all("topic");
  open();
  update_tab([](RepoView& v, auto& cx) { repo_view::push(v, cx); });
  EXPECT_EQ(view().op_text.value_or(""), "Publishing topic to origin\u2026");
  ASSERT_TRUE(finished());
  EXPECT_EQ(flash(), "Published topic");
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(bare_ref("topic"), topic);
  EXPECT_EQ(repo.git({"rev-parse", "--abbrev-ref", "topic@{upstream}"}), "origin/topic\n");

  const std::filesystem::path second = dirs.path() / "second.git";
  git_in(dirs.path(), {"init", "-q", "--bare", "-b", "main", second.string()});
  repo.git({"remote", "add", "second", second.string()});
  repo.git({"checkout", "-q", "-b", "next"});
  RELOAD_META();
  answers = {std::nullopt, 1};
  update_tab([](RepoView& v, auto& cx) { repo_view::push(v, cx); });
  ASSERT_TRUE(app_testing::run_until(app, [&] { return asked.size() == 1; }));
  EXPECT_EQ(asked[0].title, "Publish next to which remote?");
  EXPECT_EQ(asked[0].buttons, (std::vector<std::string>{"origin", "second", "Cancel"}));
  EXPECT_FALSE(view().op_task) << "closing the question starts nothing";
  update_tab([](RepoView& v, auto& cx) { repo_view::push(v, cx); });
  ASSERT_TRUE(app_testing::run_until(app, [&] { return asked.size() == 2 && view().op_task; }));
  ASSERT_TRUE(finished());
  EXPECT_EQ(flash(), "Published next");
  EXPECT_EQ(git_in(second, {"rev-parse", "next"}), topic + "\n");
}

// A push the remote refuses asks to pull first; Pull starts a plain pull.
TEST_F(Sync, RefusedPushAsksToPullFirst) {
  open();
  remote_commit("b.txt", "bee\n");
  repo.write("c.txt", "sea\n");
  repo.commit_all("mine");
  repo.git({"config", "pull.ff", "only"});
  RELOAD_META();
  answers = {0, std::nullopt};
  update_tab([](RepoView& v, auto& cx) { repo_view::push(v, cx); });
  ASSERT_TRUE(app_testing::run_until(app, [&] { return asked.size() >= 1; }, 30s)) << notice();
  EXPECT_EQ(asked[0].title, "The push was refused");
  EXPECT_EQ(asked[0].buttons, (std::vector<std::string>{"Pull", "Cancel"}));
  // The answer started a pull of mode Default without a stash.
  // The answer started a plain pull, which finds the branches diverged.
  ASSERT_TRUE(app_testing::run_until(app, [&] { return asked.size() == 2; }, 30s)) << notice();
  EXPECT_EQ(asked[1].title, "How should the branches be combined?");
  ASSERT_TRUE(finished());
}

// A fetch that git reports with a rejected ref is no refused push: it shows
// git's message as the notice and asks nothing.
TEST_F(Sync, FetchWithARejectedRefShowsTheNoticeNotThePushQuestion) {
  // A fetch refspec without "+" refuses to move a rewritten remote branch.
  repo.git({"config", "remote.origin.fetch", "refs/heads/*:refs/remotes/origin/*"});
  open();
  testing_support::write_file(other / "a.txt", "rewritten\n");
  git_in(other, {"commit", "-q", "-a", "--amend", "-m", "rewritten"});
  git_in(other, {"push", "-q", "-f", "origin", "main"});
  update_tab([](RepoView& v, auto& cx) { repo_view::fetch(v, cx); });
  ASSERT_TRUE(finished());
  EXPECT_TRUE(asked.empty()) << asked[0].title;
  EXPECT_NE(notice().find("non-fast-forward"), std::string::npos) << notice();
}

// Against a remote that never answers, a fetch and a pull can both be
// canceled; the bar's cancel control is there for both.
TEST_F(Sync, CancelStopsAFetchAndAPullOfAStalledRemote) {
  remote_commit("b.txt", "bee\n");
  repo.git({"config", "remote.origin.uploadpack", "sleep 30; git-upload-pack"});
  open();
  for (bool is_pull : {false, true}) {
    SCOPED_TRACE(is_pull ? "pull" : "fetch");
    const auto start = std::chrono::steady_clock::now();
    update_tab([is_pull](RepoView& v, auto& cx) {
      if (is_pull)
        repo_view::pull(v, cx, PullMode::Default, false);
      else
        repo_view::fetch(v, cx);
    });
    ASSERT_TRUE(view().sync_cancel) << "the operation can be canceled";
    ASSERT_TRUE(win->bounds("sync-cancel"));
    EXPECT_TRUE(win->bounds("sync-busy"));
    app_testing::run_until(app, [] { return false; }, 300ms);
    ASSERT_TRUE(win->click("sync-cancel"));
    EXPECT_EQ(view().op_text.value_or(""), "Canceling\u2026");
    EXPECT_FALSE(win->bounds("sync-cancel")) << "the control goes once canceled";
    ASSERT_TRUE(finished());
    EXPECT_EQ(flash(), "Canceled");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  }
  // The repository's network lock is free again: a plain fetch works.
  repo.git({"config", "--unset", "remote.origin.uploadpack"});
  update_tab([](RepoView& v, auto& cx) { repo_view::fetch(v, cx); });
  ASSERT_TRUE(finished());
  EXPECT_EQ(flash(), "Fetched");
}

// A remote whose upload-pack prints megabytes of progress before it serves:
// the tab is handed the newest line at most once a frame, not every line.
TEST_F(Sync, MuchProgressReachesTheTabAtMostOnceAFrame) {
  constexpr int LINES = 300000;
  const std::filesystem::path noisy = dirs.path() / "noisy-upload-pack";
  testing_support::write_file(
      noisy, "#!/bin/sh\n"
             "awk 'BEGIN { for (i = 0; i < " + std::to_string(LINES) +
                 "; i++) printf \"Receiving objects: %d%% (%d/" + std::to_string(LINES) +
                 ")\\r\", i % 100, i; printf \"Resolving deltas: 100%% (1/1), done.\\n\" }' 1>&2\n"
             "exec git-upload-pack \"$@\"\n");
  std::filesystem::permissions(noisy, std::filesystem::perms::owner_all);
  repo.git({"config", "remote.origin.uploadpack", noisy.string()});
  open();
  std::vector<std::string> shown;
  app.set_global(repo_view::ProgressShown{[&](const std::string& line) { shown.push_back(line); }});
  const auto start = std::chrono::steady_clock::now();
  update_tab([](RepoView& v, auto& cx) { repo_view::fetch(v, cx); });
  ASSERT_TRUE(finished());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(flash(), "Fetched");
  ASSERT_FALSE(shown.empty());
  // Each line shown is followed by a frame's wait before the next.
  const auto frames = std::chrono::duration_cast<std::chrono::milliseconds>(took) / repo_view::ProgressMailbox::FRAME;
  EXPECT_LE(shown.size(), static_cast<std::size_t>(frames) + 2) << "of " << LINES << " lines in " << frames << " frames";
  // The newest line is the one that stays.
  EXPECT_EQ(shown.back(), "Resolving deltas 100%");
}

TEST(ProgressMailbox, KeepsTheNewestLineAndWakesOncePerTake) {
  repo_view::ProgressMailbox box;
  EXPECT_EQ(box.take(), std::nullopt);
  EXPECT_TRUE(box.put("a 1%"));
  EXPECT_FALSE(box.put("a 2%"));
  EXPECT_FALSE(box.put("a 3%"));
  EXPECT_EQ(box.take(), std::optional<std::string>("a 3%"));
  EXPECT_EQ(box.take(), std::nullopt);
  EXPECT_TRUE(box.put("b 1%"));
  EXPECT_EQ(box.take(), std::optional<std::string>("b 1%"));

  // From another thread: every wake finds a line, and the last one put in is
  // the last one taken.
  std::atomic<int> wakes{0};
  std::thread writer([&] {
    for (int i = 0; i < 100000; ++i)
      if (box.put("c " + std::to_string(i))) wakes.fetch_add(1);
  });
  std::string last;
  int taken = 0;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (last != "c 99999" && std::chrono::steady_clock::now() < deadline) {
    if (auto line = box.take()) {
      last = *line;
      ++taken;
    }
  }
  writer.join();
  EXPECT_EQ(last, "c 99999");
  EXPECT_EQ(wakes.load(), taken);
}

TEST_F(Sync, RefusalsFlashAndStartNothing) {
  TempRepo lonely;
  lonely.write("a.txt", "a\n");
  lonely.commit_all("first");
  fw::use_deterministic_fonts();
  app.set_asset_source(std::make_shared<assets::Assets>());
  win = std::make_unique<app_testing::TabWindow>(app, lonely.path());
  ASSERT_TRUE(win->loaded());
  struct Case {
    std::function<void(RepoView&, fw::Context<RepoView>&)> call;
    std::string flash;
  };
  const std::vector<Case> cases = {
      {[](RepoView& v, auto& cx) { repo_view::fetch(v, cx); }, "This repository has no remotes to fetch from"},
      {[](RepoView& v, auto& cx) { repo_view::push(v, cx); }, "This repository has no remotes to push to"},
      {[](RepoView& v, auto& cx) { repo_view::pull(v, cx, PullMode::Default, false); },
       "main has no upstream to pull from. Push it to publish it first."},
  };
  for (const Case& c : cases) {
    update_tab(c.call);
    EXPECT_EQ(flash(), c.flash);
    EXPECT_FALSE(view().op_task);
    EXPECT_FALSE(view().op_text);
  }
  EXPECT_FALSE(win->bounds("sync-main")) << "no bar without remotes";
  lonely.git({"checkout", "-q", "--detach"});
  RELOAD_META();
  update_tab([](RepoView& v, auto& cx) { repo_view::push(v, cx); });
  EXPECT_EQ(flash(), "Check out a branch to push it");
}

// A remote added in a terminal reaches the tab through its watcher, as any
// other change made outside does: Fetch then fetches from it.
TEST_F(Sync, ARemoteAddedOutsideIsSeenWithoutARefresh) {
  TempRepo lonely;
  lonely.write("a.txt", "a\n");
  lonely.commit_all("first");
  fw::use_deterministic_fonts();
  app.set_asset_source(std::make_shared<assets::Assets>());
  win = std::make_unique<app_testing::TabWindow>(app, lonely.path());
  ASSERT_TRUE(win->loaded());
  ASSERT_TRUE(app_testing::run_until(app, [&] { return view().book.watcher != nullptr; }, 10s));
  update_tab([](RepoView& v, auto& cx) { repo_view::fetch(v, cx); });
  ASSERT_EQ(flash(), "This repository has no remotes to fetch from");

  lonely.git({"remote", "add", "origin", bare.string()});
  ASSERT_TRUE(app_testing::run_until(app, [&] { return !view().meta.remotes.remotes.empty(); }, 10s))
      << "the new remote was not seen";
  EXPECT_EQ(view().meta.remotes.remotes, (std::vector<std::string>{"origin"}));
  update_tab([](RepoView& v, auto& cx) { repo_view::fetch(v, cx); });
  EXPECT_EQ(view().op_text.value_or(""), "Fetching\u2026");
  ASSERT_TRUE(finished());
  EXPECT_EQ(flash(), "Fetched");
  EXPECT_EQ(lonely.rev("origin/main"), bare_ref("main"));
}

TEST(SyncTexts, RestoreClashKeepsTheConflictLinesAndLinksAreLabelled) {
  repo_view::Pulled p{"Auto-merging a.txt\r\nCONFLICT (content): Merge conflict in a.txt\nother\nCONFLICT (add/add): b\n", 2};
  EXPECT_EQ(repo_view::restore_clash_text(p, "origin/main"),
            "Pulled 2 commits from origin/main, but your uncommitted changes clash with it. They're back in the "
            "working tree with conflict markers to resolve, and the stash is kept (in the sidebar) in case you need "
            "it.\n\nCONFLICT (content): Merge conflict in a.txt\nCONFLICT (add/add): b");
  p = {"no such lines", 0};
  EXPECT_EQ(repo_view::restore_clash_text(p, "origin/main").substr(0, 19), "Already up to date,");
  EXPECT_TRUE(repo_view::restore_clash_text(p, "x").ends_with("\n\nno such lines"));
  EXPECT_EQ(repo_view::link_label("https://example.com/o/r/pull/new/topic"), "Create a pull request \u2197");
  EXPECT_EQ(repo_view::link_label("https://example.com/o/r/-/merge_requests/new?x"), "Create a pull request \u2197");
  EXPECT_EQ(repo_view::link_label("https://example.com/o/r/compare/a...b"), "Create a pull request \u2197");
  EXPECT_EQ(repo_view::link_label("https://example.com/o/r"), "Open link \u2197");
}

TEST(SyncTexts, LastFetchText) {
  EXPECT_EQ(repo_view::last_fetch_text(std::nullopt, 1000), "Not fetched yet");
  EXPECT_EQ(repo_view::last_fetch_text(10000 - 59, 10000), "Fetched just now");
  EXPECT_EQ(repo_view::last_fetch_text(10000 - 60, 10000), "Fetched 1m ago");
  EXPECT_EQ(repo_view::last_fetch_text(10000 - 7200, 10000), "Fetched 2h ago");
}

}  // namespace
