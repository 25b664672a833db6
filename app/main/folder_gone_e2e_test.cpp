// The real vantrel-app program while the folder of its open repository is
// removed and made again: the tab drops the old diff and says the folder is
// gone, its keys run nothing there, and once the folder is a repository
// again the tab shows what is changed in it and follows it from then on,
// with nobody touching the window.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/live_app.h"
#include "testing/temp_repo.h"
#include "testing/x_session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::git_in;
using testing_support::TempDir;

class FolderGoneLive : public app_testing::LiveApp {
 protected:
  void SetUp() override {
    LiveApp::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!app_testing::window_manager_on_path()) GTEST_SKIP() << "openbox comes with scripts/setup";
  }
  TempDir copies_;
  // The strip's tabs, left to right.
  std::vector<fw::Bounds> strip_tabs() const {
    std::vector<fw::Bounds> out;
    for (const auto& [name, b] : bounds())
      if (name.starts_with("tab#")) out.push_back(b);
    std::sort(out.begin(), out.end(), [](const fw::Bounds& a, const fw::Bounds& b) { return a.origin.x < b.origin.x; });
    return out;
  }
  // The strip's branch labels drawn.
  std::size_t branches_drawn() const {
    std::size_t n = 0;
    for (const auto& [name, b] : bounds()) n += name.starts_with("tab-branch#");
    return n;
  }
  void keep_picture(const std::string& name) const {
    app_testing::save_window_picture(app_testing::window_picture(*x_, window_), name);
  }

  // A git first on the program's PATH that writes a line to `git_log_` for
  // each run (its folder and arguments) and then runs the real git.
  fs::path git_log_ = copies_.path() / "git-runs.log";
  void log_git_runs() {
    const std::optional<fs::path> git = app_testing::found_on_path("git");
    ASSERT_TRUE(git) << "no git on PATH";
    const fs::path dir = copies_.path() / "logging-git";
    fs::create_directories(dir);
    testing_support::write_file(dir / "git", "#!/bin/sh\necho \"$PWD $*\" >> '" + git_log_.string() + "'\nexec '" +
                                                 git->string() + "' \"$@\"\n");
    fs::permissions(dir / "git", fs::perms::owner_all, fs::perm_options::add);
    env_.emplace_back("PATH", dir.string() + ":" + std::getenv("PATH"));
  }
  // The git runs logged so far, one line each.
  std::vector<std::string> git_runs() const {
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::exists(git_log_, ec)) return out;
    std::istringstream lines(testing_support::read_file(git_log_));
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) out.push_back(line);
    return out;
  }
  // The git runs logged while the program runs for `span`, after the runs
  // already under way have ended.
  std::vector<std::string> git_runs_over(std::chrono::milliseconds span) {
    std::this_thread::sleep_for(1500ms);
    const std::size_t before = git_runs().size();
    std::this_thread::sleep_for(span);
    std::vector<std::string> all = git_runs();
    return {all.begin() + std::ptrdiff_t(std::min(before, all.size())), all.end()};
  }
  static std::string listed(const std::vector<std::string>& runs) {
    std::string out;
    for (std::size_t i = 0; i < runs.size() && i < 6; ++i) out += "\n  " + runs[i];
    return out;
  }

  // A repository with a linked worktree "feature" beside it, whose README is
  // changed and which has a new file: the two are open in two tabs, the
  // worktree's in front, showing its two files.
  fs::path wt_ = copies_.path() / "feature";
  void open_repository_and_worktree() {
    repo_.write("README.md", "one\ntwo\n");
    repo_.commit_all("first");
    repo_.git({"worktree", "add", "-q", "-b", "feature", wt_.string()});
    testing_support::write_file(wt_ / "README.md", "one\nTWO\n");
    testing_support::write_file(wt_ / "b.txt", "bee\n");
    start({repo_.path(), wt_});
    ASSERT_TRUE(wait_drawn([&](const auto&) { return strip_tabs().size() == 2; })) << why("two tabs were drawn");
    click(strip_tabs()[1]);
    ASSERT_TRUE(wait_element("file-header-1")) << why("the worktree's tab showed its two files");
  }
  // The tab in front says its folder is gone, in place of its diff.
  bool says_gone() {
    return wait_drawn([](const auto& b) { return b.contains("notice") && !b.contains("file-header-0"); });
  }
};

TEST_F(FolderGoneLive, ARemovedFolderIsSaidAndPickedUpAgainOnceItIsBack) {
  repo_.write("a.txt", "one\n");
  repo_.write("b.txt", "bee\n");
  repo_.commit_all("first");
  const fs::path bare = copies_.path() / "copy.git";
  git_in(copies_.path(), {"clone", "-q", "--bare", repo_.str(), bare.string()});
  repo_.write("a.txt", "one\ntwo\n");
  start({repo_.path()});
  ASSERT_TRUE(wait_element("file-header-0")) << why("the diff was drawn");
  ASSERT_FALSE(element("file-header-1"));

  fs::remove_all(repo_.path());
  ASSERT_TRUE(wait_drawn([](const auto& b) { return b.contains("notice") && !b.contains("file-header-0"); }))
      << why("the tab said its folder is gone in place of the old diff");
  // Stage all: nothing runs, nothing breaks.
  key("ctrl+shift+s");
  ASSERT_TRUE(wait_element("notice", 2s)) << why("the notice stayed");
  EXPECT_FALSE(fs::exists(repo_.path())) << "something was written where the folder was";

  // Made again as a clone with three changed files; the window is left alone.
  git_in(copies_.path(), {"clone", "-q", bare.string(), repo_.str()});
  repo_.write("a.txt", "one\nagain\n");
  repo_.write("b.txt", "bee\nagain\n");
  repo_.write("c.txt", "new\n");
  ASSERT_EQ(repo_.git({"status", "--porcelain"}), " M a.txt\n M b.txt\n?? c.txt\n");
  EXPECT_TRUE(wait_drawn([](const auto& b) { return b.contains("file-header-2") && !b.contains("notice"); }, 25s))
      << why("the tab showed the three changed files of the new folder");
  // And it is watched again.
  repo_.write("d.txt", "later\n");
  EXPECT_TRUE(wait_element("file-header-3", 25s)) << why("the tab showed a file changed later");
  EXPECT_TRUE(running());
  EXPECT_FALSE(crash_reported());
}

// A repository and its linked worktree in two tabs: the worktree's folder is
// removed and pruned. Its tab says so in the app's own words, in place of its
// diff, branch and changed dot, and runs nothing on its keys; the
// repository's tab beside it goes on as before.
TEST_F(FolderGoneLive, ARemovedAndPrunedWorktreesTabSaysSoBesideItsRepositorysTab) {
  repo_.write("README.md", "one\ntwo\n");
  repo_.commit_all("first");
  const fs::path wt = copies_.path() / "feature";
  repo_.git({"worktree", "add", "-q", "-b", "feature", wt.string()});
  testing_support::write_file(wt / "README.md", "one\nTWO\n");
  testing_support::write_file(wt / "b.txt", "bee\n");
  start({repo_.path(), wt});
  ASSERT_TRUE(wait_drawn([&](const auto&) { return strip_tabs().size() == 2; })) << why("two tabs were drawn");
  click(strip_tabs()[1]);
  // Both tabs name their branch (the repository has no base to compare with).
  ASSERT_TRUE(wait_drawn([&](const auto& b) {
    return b.contains("file-header-1") && branches_drawn() == 2 && b.contains("tab-dot");
  })) << why("the worktree's tab showed its two files, its branch and its changed dot");
  keep_picture("worktree-before");

  fs::remove_all(wt);
  repo_.git({"worktree", "prune"});
  ASSERT_TRUE(wait_drawn([&](const auto& b) {
    return b.contains("notice") && !b.contains("file-header-0") && branches_drawn() == 1 && !b.contains("tab-dot");
  })) << why("the tab said its folder is gone in place of its diff, branch and changed dot");
  // Its keys run nothing: Stage all, and the branch picker.
  key("ctrl+shift+s");
  key("ctrl+shift+b");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(element("branch-picker")) << "the branch picker opened on a folder that is gone";
  EXPECT_TRUE(element("notice")) << why("the notice stayed");
  EXPECT_FALSE(fs::exists(wt)) << "something was written where the folder was";
  // The scope bar names no branch or base of the old folder, and History lists none of its commits.
  EXPECT_FALSE(element("scope-branch")) << "the scope bar still named the old folder's branch";
  EXPECT_FALSE(element("scope-base")) << "the scope bar still named the old folder's base";
  keep_picture("worktree-gone");
  click(*element("pane-history"));
  EXPECT_TRUE(wait_drawn([](const auto& b) { return b.contains("history-folder-gone") && !b.contains("subject#0"); }))
      << why("the History pane said the folder is gone in place of its commits");
  click(*element("pane-comments"));
  EXPECT_TRUE(wait_element("comments-empty")) << why("the Comments pane listed nothing");
  keep_picture("worktree-gone-history");

  // The repository's own tab is as it was.
  click(strip_tabs()[0]);
  EXPECT_TRUE(wait_drawn([](const auto& b) { return !b.contains("notice") && b.contains("diff-view"); }))
      << why("the repository's tab showed no notice");
  EXPECT_TRUE(running());
  EXPECT_FALSE(crash_reported());
}

// The repository of an open worktree is removed; the worktree's folder stays,
// its `.git` file naming a git folder that is gone. The worktree's tab says
// it is no repository, and runs no git while it stays so.
TEST_F(FolderGoneLive, AWorktreeWhoseRepositoryIsRemovedRunsNoGitWhileItIsGone) {
  ASSERT_NO_FATAL_FAILURE(log_git_runs());
  ASSERT_NO_FATAL_FAILURE(open_repository_and_worktree());
  fs::remove_all(repo_.path());
  ASSERT_TRUE(says_gone()) << why("the worktree's tab said its repository is gone");
  EXPECT_TRUE(fs::exists(wt_ / ".git"));
  const std::vector<std::string> runs = git_runs_over(4s);
  EXPECT_TRUE(runs.empty()) << runs.size() << " git runs in 4 s while the repository is gone:" << listed(runs);
  EXPECT_TRUE(element("notice")) << why("the notice stayed");
  keep_picture("worktree-repository-removed");
  EXPECT_TRUE(running());
  EXPECT_FALSE(crash_reported());
}

// The repository of an open worktree is moved away: the worktree's `.git`
// file names a path that is no more. Back at the worktree's tab (from the
// repository's) the tab says so in place of its diff, runs no git while it
// stays so, and shows its files again once the repository is moved back.
TEST_F(FolderGoneLive, AWorktreeWhoseRepositoryIsMovedIsGoneUntilItIsBack) {
  ASSERT_NO_FATAL_FAILURE(log_git_runs());
  ASSERT_NO_FATAL_FAILURE(open_repository_and_worktree());
  const fs::path moved = copies_.path() / "moved";
  fs::rename(repo_.path(), moved);
  // The worktree's tab hears nothing of a move of the folders above its
  // repository: it looks again when it comes back to the front.
  click(strip_tabs()[0]);
  ASSERT_TRUE(wait_element("notice")) << why("the repository's tab said its folder is gone");
  click(strip_tabs()[1]);
  ASSERT_TRUE(says_gone()) << why("the worktree's tab said its repository is gone");
  const std::vector<std::string> runs = git_runs_over(4s);
  EXPECT_TRUE(runs.empty()) << runs.size() << " git runs in 4 s while the repository is away:" << listed(runs);
  EXPECT_FALSE(element("file-header-0")) << "the old diff came back";

  fs::rename(moved, repo_.path());
  EXPECT_TRUE(wait_drawn([](const auto& b) { return b.contains("file-header-1") && !b.contains("notice"); }, 25s))
      << why("the worktree's tab showed its two files again");
  EXPECT_TRUE(running());
  EXPECT_FALSE(crash_reported());
}

// With the repository of the worktree gone, each of the tab's actions says
// so, in the words of its notice, and does nothing: no git runs, no prompt
// goes to the clipboard, nothing reaches the remote.
TEST_F(FolderGoneLive, EveryActionOfAGoneWorktreesTabSaysSoAndDoesNothing) {
  ASSERT_NO_FATAL_FAILURE(log_git_runs());
  const fs::path origin = copies_.path() / "origin.git";
  repo_.write("README.md", "one\ntwo\n");
  repo_.commit_all("first");
  git_in(copies_.path(), {"clone", "-q", "--bare", repo_.str(), origin.string()});
  repo_.git({"remote", "add", "origin", origin.string()});
  repo_.git({"fetch", "-q", "origin"});
  // A comment of the person's on the worktree's branch, not sent yet.
  const fs::path log = repo_.path() / ".git" / "vantrel" / "reviews" / "feature.jsonl";
  fs::create_directories(log.parent_path());
  testing_support::write_file(
      log, "{\"op\":\"add\",\"id\":\"58a050\",\"ts\":1767000000,\"author\":\"Ann\",\"kind\":\"comment\",\"file\":"
           "\"README.md\",\"side\":\"new\",\"line\":2,\"end_line\":2,\"body\":\"Why upper case\",\"anchor\":{\"lines\":"
           "[\"TWO\"],\"before\":[\"one\"],\"after\":[]},\"target\":\"branch\",\"ts_us\":1767000000000000}\n");
  repo_.git({"worktree", "add", "-q", "-b", "feature", wt_.string()});
  testing_support::write_file(wt_ / "README.md", "one\nTWO\n");
  testing_support::write_file(wt_ / "b.txt", "bee\n");
  start({repo_.path(), wt_});
  ASSERT_TRUE(wait_drawn([&](const auto&) { return strip_tabs().size() == 2; })) << why("two tabs were drawn");
  click(strip_tabs()[1]);
  ASSERT_TRUE(wait_drawn([](const auto& b) {
    return b.contains("file-header-1") && b.contains("send-to-agent") && b.contains("sync-main") && b.contains("open-composer");
  })) << why("the worktree's tab showed its files, Send to agent, Publish and the commit bar");

  fs::remove_all(repo_.path());
  ASSERT_TRUE(says_gone()) << why("the worktree's tab said its repository is gone");
  ASSERT_NO_FATAL_FAILURE(set_clipboard("left alone"));
  // The status bar's flash, drawn once it is shown, and gone again.
  auto flash_width = [&]() -> std::optional<float> {
    if (!wait_element("status-text", 5s)) return std::nullopt;
    std::this_thread::sleep_for(300ms);
    auto b = element("status-text");
    return b ? std::optional<float>(b->size.width) : std::nullopt;
  };
  auto flash_went = [&] { return wait_drawn([](const auto& b) { return !b.contains("status-text"); }, 10s); };
  // What Refresh says of the gone folder (no more than the notice's words).
  ASSERT_TRUE(flash_went());
  key("ctrl+r");
  const std::optional<float> said = flash_width();
  ASSERT_TRUE(said) << why("Refresh said why it read nothing");
  const std::size_t runs_before = git_runs().size();

  struct Action {
    const char* what;
    std::function<void()> act;
  };
  const Action actions[] = {
      {"Send to agent", [&] { click(*element("send-to-agent")); }},
      {"Publish", [&] { click(*element("sync-main")); }},
      {"Fetch", [&] { key("ctrl+shift+t"); }},
      {"Pull", [&] { key("ctrl+shift+p"); }},
      {"Push", [&] { key("ctrl+p"); }},
      {"Commit (the commit bar)", [&] { click(*element("open-composer")); }},
  };
  for (const Action& a : actions) {
    SCOPED_TRACE(a.what);
    ASSERT_TRUE(flash_went()) << why("the last flash went");
    ASSERT_TRUE(element("open-composer") && element("sync-main") && element("send-to-agent")) << why("the actions were drawn");
    a.act();
    const std::optional<float> width = flash_width();
    EXPECT_TRUE(width) << why(std::string(a.what) + " said anything");
    if (width) {
      EXPECT_LT(std::abs(*width - *said), 1.0f) << a.what << " said something else than that the folder is gone";
    }
    EXPECT_FALSE(element("commit-button")) << "the commit box opened on a folder that is gone";
  }
  keep_picture("worktree-gone-actions");
  EXPECT_EQ(clipboard(), "left alone") << "something went to the clipboard";
  const std::vector<std::string> all = git_runs();
  const std::vector<std::string> runs(all.begin() + std::ptrdiff_t(std::min(runs_before, all.size())), all.end());
  EXPECT_TRUE(runs.empty()) << runs.size() << " git runs for the actions:" << listed(runs);
  EXPECT_EQ(git_in(copies_.path(), {"--git-dir", origin.string(), "branch", "--list", "feature"}), "")
      << "the branch reached the remote";
  EXPECT_FALSE(fs::exists(repo_.path())) << "something was written where the repository was";
  EXPECT_TRUE(running());
  EXPECT_FALSE(crash_reported());
}

}  // namespace
