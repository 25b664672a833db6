// A tab whose repository folder is removed, and made again, on real
// repositories with the tab's real watcher: what it says, what it refuses,
// and how it picks the folder up again.

#include "repo_view/folder_gone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "assets/assets.h"
#include "framework/platform_services.h"
#include "git/program.h"
#include "repo_view/handoff.h"
#include "diff_view/diff_view.h"
#include "framework/screenshot.h"
#include "diff_view/comments/composer.h"
#include "repo_view/sidebar/commit.h"
#include "repo_view/testing/tab_window.h"
#include "testing/fixtures.h"
#include "testing/run_until.h"
#include "testing/temp_repo.h"
#include "text_input/text_input.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using repo_view::RepoView;
using testing_support::git_in;
using testing_support::TempDir;
using testing_support::TempRepo;
using testing_support::write_file;

// A tab in the real window, on a repository folder made in a temporary folder.
class TabOnFolder : public ::testing::Test {
 protected:
  TempDir config;
  testing_support::ScopedEnv env{"VANTREL_CONFIG_DIR", config.str()};
  fw::App app;
  TempDir dirs;
  TempRepo repo;
  std::unique_ptr<app_testing::TabWindow> win;

  // Opens the folder's tab and waits until it is loaded and watched.
  void open(const fs::path& folder) {
    fw::use_deterministic_fonts();
    app.set_asset_source(std::make_shared<assets::Assets>());
    win = std::make_unique<app_testing::TabWindow>(app, folder);
    ASSERT_TRUE(win->loaded());
    ASSERT_TRUE(app_testing::run_until(app, [&] { return view().book.watcher != nullptr; }, 10s));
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
};

class FolderGone : public TabOnFolder {
 protected:
  fs::path bare = dirs.path() / "copy.git";

  void SetUp() override {
    repo.write("a.txt", "one\n");
    repo.write("b.txt", "bee\n");
    repo.commit_all("first");
    git_in(dirs.path(), {"clone", "-q", "--bare", repo.str(), bare.string()});
    repo.write("a.txt", "one\ntwo\n");
    ASSERT_NO_FATAL_FAILURE(open(repo.path()));
    ASSERT_TRUE(app_testing::run_until(app, [&] { return changed_files_shown() == 1u; }, 10s)) << changed_files_shown();
  }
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

// A repository and its linked worktree, with two changed files, open in a tab.
class WorktreeGone : public TabOnFolder {
 protected:
  fs::path wt = dirs.path() / "feature";

  void SetUp() override {
    repo.write("README.md", "one\ntwo\nthree\n");
    repo.write("a.txt", "a\n");
    repo.commit_all("first");
    repo.git({"worktree", "add", "-q", "-b", "feature", wt.string()});
    write_file(wt / "README.md", "one\nTWO\nthree\n");
    write_file(wt / "b.txt", "bee\n");
    ASSERT_NO_FATAL_FAILURE(open(wt));
    ASSERT_TRUE(app_testing::run_until(app, [&] { return view().meta.changed_files == 2u; }, 10s));
  }
  const diff_view::DiffView& pane() { return view().diff_view.read(app); }
  // The worktree's folder removed, and the worktree pruned, as git's users do.
  void remove_and_prune() {
    fs::remove_all(wt);
    repo.git({"worktree", "prune"});
    ASSERT_EQ(repo.git({"worktree", "list", "--porcelain"}).find(wt.string()), std::string::npos);
  }
  // Runs the app for a while; false as soon as the tab says anything but
  // `reason` in its notice or shows a load's error.
  bool says_only(const std::string& reason, std::chrono::milliseconds span) {
    bool clean = true;
    app_testing::run_until(app, [&] {
      if (view().notice.value_or(reason) != reason || view().load_error) clean = false;
      return !clean;
    }, span);
    return clean;
  }
};

// Removed and pruned, or only its git dir gone (pruned after the folder was
// moved away and brought back): the tab says so in its own words, never in
// git's, reads nothing more, and holds nothing of the reads that failed.
TEST_F(WorktreeGone, ARemovedOrPrunedWorktreeIsSaidInItsOwnWords) {
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string reason;
  };
  const fs::path git_dir = view().repo.git_dir;
  ASSERT_TRUE(fs::is_directory(git_dir));
  const Case cases[] = {
      {"removed and pruned", [&] { remove_and_prune(); }, wt.string() + " doesn't exist or isn't a folder"},
      {"its git dir gone", [&] { fs::remove_all(git_dir); }, wt.string() + " isn't a git repository"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (&c != &cases[0]) {
      // Made again as it was, and picked up again.
      fs::remove_all(wt);
      repo.git({"worktree", "prune"});
      repo.git({"worktree", "add", "-q", wt.string(), "feature"});
      write_file(wt / "README.md", "one\nTWO\nthree\n");
      ASSERT_TRUE(app_testing::run_until(app, [&] {
        return !view().folder_gone && pane().model && !view().reload_pending && view().book.watcher;
      }, 15s)) << view().folder_gone.value_or("(back)");
    }
    c.make();
    ASSERT_TRUE(app_testing::run_until(app, [&] { return view().folder_gone == c.reason; }, 10s))
        << view().folder_gone.value_or("(not noticed)") << " / " << view().notice.value_or("") << " / "
        << view().load_error.value_or("");
    EXPECT_EQ(view().notice.value_or(""), c.reason);
    EXPECT_EQ(pane().empty_text.view(), c.reason);
    EXPECT_FALSE(view().load_error) << *view().load_error;
    EXPECT_FALSE(view().book.watcher) << "the gone folder is still watched";
    // Looked for once a second, it stays said in the same words.
    EXPECT_TRUE(says_only(c.reason, 2500ms)) << view().notice.value_or("") << " / " << view().load_error.value_or("");
    EXPECT_EQ(view().folder_gone.value_or(""), c.reason);
    EXPECT_TRUE(view().changed_paths.empty()) << view().changed_paths.size() << " paths kept";
    EXPECT_FALSE(view().load_task || view().status_task || view().meta_task) << "reads still run";
  }
}

// The tab strip, the commit bar, the branch picker, and the diff under an
// open composer (kept with its text) all say the folder is gone; the old diff
// goes once the composer is closed.
TEST_F(WorktreeGone, EveryPartOfTheTabSaysTheFolderIsGone) {
  const std::string branch = "tab-branch#" + std::to_string(win->tab().id());
  win->frame();
  ASSERT_TRUE(win->bounds(branch)) << "the strip showed no branch";
  ASSERT_TRUE(win->bounds("tab-dot")) << "the strip showed no changed dot";
  ASSERT_EQ(sidebar::folded_label(view()), "Commit all 2 changed files");
  update_tab([&](RepoView& v, auto& cx) { repo_view::set_scope(v, cx, repo_view::Scope::Changes{repo_view::ChangeScope::Uncommitted}); });
  ASSERT_TRUE(win->loaded());
  win->frame();
  win->view().diff_view.update(app, [&](diff_view::DiffView& d, fw::Context<diff_view::DiffView>& cx) {
    diff_view::comments::open_composer(
        d, diff_view::ComposerDraft{diff_view::ComposerDraft::New{"README.md", false, 2, 2, model::DiffSource::unstaged()}},
        win->window(), cx);
  });
  win->frame();
  win->type("Why upper case");
  ASSERT_TRUE(pane().composer);
  ASSERT_FALSE(pane().staging_busy);

  const std::string gone = wt.string() + " doesn't exist or isn't a folder";
  remove_and_prune();
  ASSERT_TRUE(app_testing::run_until(app, [&] { return view().folder_gone == gone; }, 10s))
      << view().folder_gone.value_or("(not noticed)");
  win->frame();
  EXPECT_FALSE(win->bounds(branch)) << "the strip still shows the old branch";
  EXPECT_FALSE(win->bounds("tab-dot")) << "the strip still shows the changed dot";
  EXPECT_EQ(sidebar::folded_label(view()), gone);
  EXPECT_EQ(sidebar::button_label(view()), "Commit");

  // The branch picker lists nothing of a folder that is gone: it says why.
  update_tab([](RepoView& v, auto&) { v.flash.reset(); });
  update_tab([](RepoView& v, auto& cx) {
    repo_view::open_branch_picker(v, cx, repo_view::PickerMode::Switch, repo_view::PickerMode::Switch);
  });
  EXPECT_FALSE(view().branch_picker) << "the picker opened on the old folder's branches";
  EXPECT_EQ(flash(), gone);

  // The composer keeps its text over the old diff, whose staging is off.
  ASSERT_TRUE(pane().composer) << "the comment being written was lost";
  EXPECT_TRUE(pane().staging_busy) << "Stage and Discard stay live over a folder that is gone";
  update_tab([](RepoView& v, auto&) { v.flash.reset(); });
  win->frame();
  win->key("ctrl-enter");
  ASSERT_TRUE(app_testing::run_until(app, [&] { return !flash().empty(); }, 10s)) << "Ctrl+Enter said nothing";
  EXPECT_EQ(flash(), gone);
  ASSERT_TRUE(pane().composer) << "the comment being written was lost";
  EXPECT_FALSE(pane().composer->submitting);
  EXPECT_EQ(std::string(pane().composer->input.downcast<text_input::TextInput>()->read(app).buffer), "Why upper case");

  // Closed, the composer leaves no old diff behind.
  win->key("escape");
  ASSERT_FALSE(pane().composer);
  EXPECT_TRUE(app_testing::run_until(app, [&] { return !pane().model; }, 5s)) << "the old diff stayed";
  EXPECT_EQ(pane().empty_text.view(), gone);
}

// The file system's answer for a folder, without git: why it is no
// repository, or none when every part of one is there.
TEST(LookAtFolder, SaysWhichFoldersAreNoRepositoryWithoutGit) {
  TempDir dirs;
  TempRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("first");
  const fs::path wt = dirs.path() / "feature";
  repo.git({"worktree", "add", "-q", "-b", "feature", wt.string()});
  const fs::path plain = dirs.path() / "plain";
  fs::create_directories(plain);
  const fs::path odd = dirs.path() / "odd";
  fs::create_directories(odd);
  write_file(odd / ".git", "not a git file\n");
  const fs::path named_elsewhere = dirs.path() / "elsewhere";
  fs::create_directories(named_elsewhere);
  write_file(named_elsewhere / ".git", "gitdir: " + (dirs.path() / "no-such-git-dir").string() + "\n");
  struct Case {
    fs::path top;
    std::optional<std::string> missing;
  };
  const Case cases[] = {
      {repo.path(), std::nullopt},
      {wt, std::nullopt},
      {dirs.path() / "none", (dirs.path() / "none").string() + " doesn't exist or isn't a folder"},
      {plain, plain.string() + " isn't a git repository"},
      {odd, odd.string() + " isn't a git repository"},
      {named_elsewhere, named_elsewhere.string() + " isn't a git repository"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.top.string());
    EXPECT_EQ(repo_view::look_at_folder(c.top).missing, c.missing);
  }
  // The worktree once its repository's common git folder is gone: its `.git`
  // file stays, naming a git folder that went with it.
  const std::string parts = repo_view::look_at_folder(wt).parts;
  fs::rename(repo.path() / ".git", dirs.path() / "away");
  EXPECT_EQ(repo_view::look_at_folder(wt).missing, wt.string() + " isn't a git repository");
  fs::rename(dirs.path() / "away", repo.path() / ".git");
  EXPECT_FALSE(repo_view::look_at_folder(wt).missing);
  EXPECT_EQ(repo_view::look_at_folder(wt).parts, parts) << "the same parts read as others";
  // A rewritten `.git` file is another part: git is asked about it again.
  const std::string dot_git = testing_support::read_file(wt / ".git");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  write_file(wt / ".git", dot_git);
  EXPECT_NE(repo_view::look_at_folder(wt).parts, parts);
}

// A git that logs each of its runs, the app's git program while it lives.
class LoggingGit {
 public:
  explicit LoggingGit(const fs::path& dir) : log_(dir / "runs.log") {
    fs::path git = "/usr/bin/git";
    const char* path = std::getenv("PATH");
    for (std::string_view rest = path ? path : ""; !rest.empty();) {
      std::string_view d = rest.substr(0, rest.find(':'));
      rest.remove_prefix(std::min(rest.size(), d.size() + 1));
      std::error_code ec;
      if (!d.empty() && fs::is_regular_file(fs::path(d) / "git", ec)) {
        git = fs::path(d) / "git";
        break;
      }
    }
    write_file(dir / "git", "#!/bin/sh\necho \"$*\" >> '" + log_.string() + "'\nexec '" + git.string() + "' \"$@\"\n");
    fs::permissions(dir / "git", fs::perms::owner_all, fs::perm_options::add);
    git::set_git_path(dir / "git");
  }
  ~LoggingGit() { git::set_git_path(std::nullopt); }
  std::size_t runs() const {
    std::ifstream in(log_);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

 private:
  fs::path log_;
};

// The repository of the worktree moved away, and removed: the worktree's
// folder stays, with its `.git` file naming a git folder that is no more.
// The tab says it is no repository, runs no git while that stays so, and its
// commit bar, its commit box and its Send to agent say so and do nothing;
// moved back, the repository is picked up again.
TEST_F(WorktreeGone, ARepositoryMovedOrRemovedIsLookedForWithoutGit) {
  TempDir bin;
  LoggingGit git(bin.path());
  const std::string reason = wt.string() + " isn't a git repository";
  const fs::path moved = dirs.path() / "moved";
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"moved", [&] { fs::rename(repo.path(), moved); }},
      {"removed", [&] { fs::remove_all(repo.path()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    // The watch hears nothing of a move above the repository: a change in
    // the worktree shows it.
    write_file(wt / "c.txt", "sea\n");
    ASSERT_TRUE(app_testing::run_until(app, [&] { return view().folder_gone == reason; }, 10s))
        << view().folder_gone.value_or("(not noticed)") << " / " << view().notice.value_or("");
    EXPECT_EQ(view().notice.value_or(""), reason);
    EXPECT_EQ(pane().empty_text.view(), reason) << "the tab says something else in place of its diff";
    app_testing::run_until(app, [] { return false; }, 1s);
    const std::size_t before = git.runs();
    app_testing::run_until(app, [] { return false; }, 3500ms);
    EXPECT_EQ(git.runs(), before) << "git ran while the repository is gone";
    EXPECT_EQ(view().folder_gone.value_or(""), reason);

    // The commit bar, however narrow, offers no commit; it opens no box.
    EXPECT_EQ(sidebar::folded_label_within(view(), 40, 1), reason);
    update_tab([](RepoView& v, auto&) { v.flash.reset(); });
    update_tab([&](RepoView& v, auto& cx) { sidebar::open_commit_box(v, win->window(), cx); });
    EXPECT_FALSE(view().commit_box.open) << "the commit box opened on a folder that is gone";
    EXPECT_EQ(flash(), reason);
    // Send to agent sends nothing and puts no prompt on the clipboard.
    fw::write_to_clipboard("left alone");
    update_tab([](RepoView& v, auto&) { v.flash.reset(); });
    update_tab([](RepoView& v, auto& cx) { repo_view::handoff::send(v, cx); });
    app_testing::run_until(app, [&] { return !flash().empty() && !view().handoff_gate.sending(); }, 10s);
    EXPECT_EQ(flash(), reason);
    EXPECT_EQ(fw::read_from_clipboard().value_or(""), "left alone") << "a prompt went to the clipboard";
    EXPECT_EQ(git.runs(), before) << "git ran for the actions";

    if (&c == &cases[0]) {
      // Moved back: git runs again, and the tab reads the worktree again.
      fs::rename(moved, repo.path());
      ASSERT_TRUE(app_testing::run_until(app, [&] {
        return !view().folder_gone && pane().model && !view().reload_pending && view().book.watcher &&
               view().meta.changed_files == 3u;
      }, 15s)) << view().folder_gone.value_or("(back)") << " / " << view().meta.changed_files << " changed files";
      EXPECT_GT(git.runs(), before);
    }
  }
}

}  // namespace
