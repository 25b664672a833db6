// A tab whose repository folder is removed, and made again, on real
// repositories with the tab's real watcher: what it says, what it refuses,
// and how it picks the folder up again.

#include "repo_view/folder_gone.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "assets/assets.h"
#include "diff_view/diff_view.h"
#include "framework/screenshot.h"
#include "repo_view/sidebar/commit.h"
#include "repo_view/testing/tab_window.h"
#include "testing/fixtures.h"
#include "testing/run_until.h"
#include "testing/temp_repo.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using repo_view::RepoView;
using testing_support::git_in;
using testing_support::TempDir;
using testing_support::TempRepo;
using testing_support::write_file;

class FolderGone : public ::testing::Test {
 protected:
  TempDir config;
  testing_support::ScopedEnv env{"VANTREL_CONFIG_DIR", config.str()};
  fw::App app;
  TempDir dirs;
  TempRepo repo;
  fs::path bare = dirs.path() / "copy.git";
  std::unique_ptr<app_testing::TabWindow> win;

  void SetUp() override {
    repo.write("a.txt", "one\n");
    repo.write("b.txt", "bee\n");
    repo.commit_all("first");
    git_in(dirs.path(), {"clone", "-q", "--bare", repo.str(), bare.string()});
    repo.write("a.txt", "one\ntwo\n");
    fw::use_deterministic_fonts();
    app.set_asset_source(std::make_shared<assets::Assets>());
    win = std::make_unique<app_testing::TabWindow>(app, repo.path());
    ASSERT_TRUE(win->loaded());
    ASSERT_TRUE(app_testing::run_until(app, [&] { return view().book.watcher != nullptr; }, 10s));
    ASSERT_TRUE(app_testing::run_until(app, [&] { return changed_files_shown() == 1u; }, 10s)) << changed_files_shown();
  }
  void TearDown() override {
    win.reset();
    app_testing::close_windows(app);
  }
  const RepoView& view() { return win->view(); }
  template <class F>
  void update_tab(F&& f) {
    win->tab().update(app, [&](RepoView& v, fw::Context<RepoView>& cx) { f(v, cx); });
    app.flush_effects();
  }
  std::string flash() { return view().flash ? view().flash->str() : std::string(); }
  // The files of the diff on screen (none without a diff).
  std::size_t changed_files_shown() {
    const auto& model = view().diff_view.read(app).model;
    return model ? model->files.size() : 0;
  }
  // What git counts as changed in the work tree.
  std::size_t changed_files_by_git() {
    std::istringstream lines(repo.git({"status", "--porcelain", "--untracked-files=all"}));
    std::size_t n = 0;
    for (std::string line; std::getline(lines, line);) n += !line.empty();
    return n;
  }
  // The folder made again as a clone, with three changed files.
  void make_again() {
    git_in(dirs.path(), {"clone", "-q", bare.string(), repo.str()});
    repo.git({"config", "user.name", "Test User"});
    repo.git({"config", "user.email", "test@example.com"});
    repo.write("a.txt", "one\nagain\n");
    repo.write("b.txt", "bee\nagain\n");
    repo.write("c.txt", "new\n");
  }
  // Git counts `n` changed files: waits until the tab shows them.
  bool shows_changed_files(std::size_t n) {
    EXPECT_EQ(changed_files_by_git(), n);
    return app_testing::run_until(app, [&] {
      return !view().folder_gone && changed_files_shown() == n && !view().reload_pending;
    }, 15s);
  }
};

// Removed: the tab says so, in its notice and in place of its diff, and
// refuses what it would run git for with the same words; made again, it
// reads everything again and follows the changes made there from then on.
TEST_F(FolderGone, ARemovedFolderIsSaidAndRefusedUntilItIsBack) {
  const std::string gone = repo.str() + " doesn't exist or isn't a folder";
  fs::remove_all(repo.path());
  ASSERT_TRUE(app_testing::run_until(app, [&] { return view().folder_gone.has_value(); }, 10s))
      << "the removal was not noticed";
  EXPECT_EQ(view().folder_gone.value_or(""), gone);
  EXPECT_EQ(view().notice.value_or(""), gone);
  EXPECT_FALSE(view().diff_view.read(app).model) << "the old diff stayed on screen";
  EXPECT_EQ(view().diff_view.read(app).empty_text.view(), gone);
  EXPECT_EQ(sidebar::blocked_reason(view(), app), gone) << "Commit stays live";

  struct Case {
    const char* what;
    std::function<void(RepoView&, fw::Context<RepoView>&)> call;
  };
  const Case cases[] = {
      {"stage all", [](RepoView& v, auto& cx) { repo_view::stage_all(v, cx); }},
      {"undo discard", [](RepoView& v, auto& cx) { repo_view::undo_discard(v, cx); }},
      {"fetch", [](RepoView& v, auto& cx) { repo_view::fetch(v, cx); }},
      {"pull", [](RepoView& v, auto& cx) { repo_view::pull(v, cx, repo_view::PullMode::Default, false); }},
      {"push", [](RepoView& v, auto& cx) { repo_view::push(v, cx); }},
  };
  for (const Case& c : cases) {
    update_tab([](RepoView& v, auto&) { v.flash.reset(); });
    update_tab(c.call);
    EXPECT_EQ(flash(), gone) << c.what;
    EXPECT_FALSE(view().staging_task) << c.what;
    EXPECT_FALSE(view().op_task) << c.what;
  }
  // The key of Stage all, through the window.
  update_tab([](RepoView& v, auto&) { v.flash.reset(); });
  win->key("ctrl-shift-s");
  EXPECT_EQ(flash(), gone);
  EXPECT_FALSE(view().staging_task);
  // A refresh reads nothing: it says why rather than "Refreshed".
  update_tab([](RepoView& v, auto&) { v.flash.reset(); });
  win->key("ctrl-r");
  EXPECT_EQ(flash(), gone);

  // A folder that is there again but no repository yet is no repository.
  fs::create_directories(repo.path());
  ASSERT_TRUE(app_testing::run_until(app, [&] {
    return view().folder_gone == repo.str() + " isn't a git repository";
  }, 10s)) << view().folder_gone.value_or("(back)");
  fs::remove_all(repo.path());

  make_again();
  ASSERT_TRUE(shows_changed_files(3)) << changed_files_shown() << " files shown";
  EXPECT_FALSE(view().notice) << *view().notice;
  EXPECT_FALSE(sidebar::blocked_reason(view(), app) == gone);
  ASSERT_TRUE(app_testing::run_until(app, [&] { return view().book.watcher != nullptr; }, 10s));
  // Watched again: a change made now is seen.
  repo.write("d.txt", "later\n");
  EXPECT_TRUE(shows_changed_files(4)) << changed_files_shown() << " files shown";
}

// Removed and made again at once, before the tab looked: the watch of the
// old folder ended with it, and the new one is watched in its place.
TEST_F(FolderGone, AFolderMadeAgainAtOnceIsWatchedAgain) {
  fs::remove_all(repo.path());
  make_again();
  ASSERT_TRUE(shows_changed_files(3)) << changed_files_shown() << " files shown";
  EXPECT_FALSE(view().folder_gone);
  ASSERT_TRUE(app_testing::run_until(app, [&] { return view().book.watcher != nullptr; }, 10s));
  repo.write("d.txt", "later\n");
  EXPECT_TRUE(shows_changed_files(4)) << changed_files_shown() << " files shown";
}

}  // namespace
