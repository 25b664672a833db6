// The real vantrel-app program while the folder of its open repository is
// removed and made again: the tab drops the old diff and says the folder is
// gone, its keys run nothing there, and once the folder is a repository
// again the tab shows what is changed in it and follows it from then on,
// with nobody touching the window.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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

}  // namespace
