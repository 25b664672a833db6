// The real vantrel-app program while the folder of its open repository is
// removed and made again: the tab drops the old diff and says the folder is
// gone, its keys run nothing there, and once the folder is a repository
// again the tab shows what is changed in it and follows it from then on,
// with nobody touching the window.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

}  // namespace
