// The History pane's commit menu and the commit summary beside open menus in
// the real program under a window manager, driven with the pointer and keys:
// "Show only this branch" on another branch's row lists what git logs of that
// branch; the summary shows no caret while the Files menu is open.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "testing/live_app.h"
#include "testing/temp_repo.h"
#include "testing/x_session.h"

namespace {

using namespace std::chrono_literals;
using app_testing::LiveApp;
using Bounds = std::map<std::string, fw::Bounds>;

class HistoryMenus : public LiveApp {
 protected:
  void SetUp() override {
    LiveApp::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!app_testing::window_manager_on_path()) GTEST_SKIP() << "openbox comes with scripts/setup";
  }
  // How many commit rows are drawn (rows 0 to n - 1, no row n).
  static bool rows_drawn(const Bounds& b, int n) {
    return b.contains("subject#" + std::to_string(n - 1)) && !b.contains("subject#" + std::to_string(n));
  }
  int logged(const std::string& rev) {
    const std::string out = repo_.git({"rev-list", "--count", rev});
    return std::stoi(out);
  }
};

// main has four commits; other leaves it after the first with two of its
// own. The row whose menu offers other's actions is other's tip: its "Show
// only this branch" lists other's three commits, not main's four.
TEST_F(HistoryMenus, ShowOnlyThisBranchOnAnotherBranchsRowListsThatBranch) {
  for (int i = 0; i < 4; ++i) {
    repo_.write("m.txt", "main " + std::to_string(i) + "\n");
    repo_.commit_all("main " + std::to_string(i));
  }
  repo_.git({"checkout", "-q", "-b", "other", "HEAD~3"});
  for (int i = 0; i < 2; ++i) {
    repo_.write("o.txt", "other " + std::to_string(i) + "\n");
    repo_.commit_all("other " + std::to_string(i));
  }
  repo_.git({"checkout", "-q", "main"});
  ASSERT_EQ(logged("main"), 4);
  ASSERT_EQ(logged("other"), 3);
  start({repo_.path()});
  ASSERT_TRUE(wait_element("pane-history", 30s)) << why("the sidebar was drawn");
  click(*element("pane-history"));
  ASSERT_TRUE(wait_drawn([](const Bounds& b) { return rows_drawn(b, 6); })) << why("all six commits were listed");
  // Other's tip: the one row whose menu offers another branch's actions.
  int tip = -1;
  for (int row = 0; row < 6 && tip < 0; ++row) {
    click(*element("subject#" + std::to_string(row)), 3);
    ASSERT_TRUE(wait_element("graph-scope")) << why("the commit menu opened");
    std::this_thread::sleep_for(200ms);
    if (element("tip-action#1")) tip = row;
    key("Escape");
    ASSERT_TRUE(wait_drawn([](const Bounds& b) { return !b.contains("commit-menu"); })) << why("the menu closed");
  }
  ASSERT_GE(tip, 0) << "no row offered other's actions";
  click(*element("subject#" + std::to_string(tip)), 3);
  ASSERT_TRUE(wait_element("graph-scope")) << why("the commit menu opened");
  click(*element("graph-scope"));
  EXPECT_TRUE(wait_drawn([&](const Bounds& b) { return !b.contains("commit-menu") && rows_drawn(b, logged("other")); }))
      << why("other's commits alone were listed");
  EXPECT_EQ(repo_.git({"rev-parse", "--abbrev-ref", "HEAD"}), "main\n") << "nothing was checked out";
  // And back to every branch.
  click(*element("subject#0"), 3);
  ASSERT_TRUE(wait_element("graph-scope")) << why("the commit menu opened");
  click(*element("graph-scope"));
  EXPECT_TRUE(wait_drawn([](const Bounds& b) { return rows_drawn(b, 6); })) << why("all branches were listed again");
  EXPECT_TRUE(running());
  EXPECT_FALSE(crash_reported());
}

// The summary with "Fix" typed shows its caret; under the Files menu (the
// secondary button on a file row) its text area looks as it does without
// the focus, and once Escape closes the menu the caret is back.
TEST_F(HistoryMenus, TheSummaryShowsNoCaretWhileTheFilesMenuIsOpen) {
  branch_changing(repo_, {{"a.txt", "a\n"}}, {{"a.txt", "b\n"}});
  repo_.write("a.txt", "c\n");
  start({repo_.path()});
  ASSERT_TRUE(wait_element("open-composer", 30s)) << why("the commit box was drawn");
  click(*element("open-composer"));
  ASSERT_TRUE(wait_element("commit-summary")) << why("the commit box opened");
  type("Fix");
  ASSERT_TRUE(wait_still("commit-summary-text")) << why("the summary was drawn");
  const fw::Bounds text = *element("commit-summary-text");
  auto area = [&] {
    std::this_thread::sleep_for(500ms);
    const app_testing::WindowPicture pic = app_testing::window_picture(*x_, window_);
    std::vector<std::uint32_t> out;
    for (float y = text.origin.y; y < text.origin.y + text.size.height; ++y)
      for (float x = text.origin.x; x < text.origin.x + text.size.width; ++x) out.push_back(pic.at({x, y}));
    return out;
  };
  const auto with_caret = area();
  ASSERT_FALSE(with_caret.empty());
  // The focus elsewhere: the diff takes it on a press.
  ASSERT_TRUE(wait_element("diff-view"));
  click(*element("diff-view"));
  const auto without_caret = area();
  ASSERT_NE(with_caret, without_caret) << "the focused summary shows a caret";
  click(*element("commit-summary-text"));
  key("End");
  ASSERT_EQ(area(), with_caret);

  ASSERT_TRUE(wait_element("file-header-0"));
  ASSERT_TRUE(element("#0")) << "the Files pane lists the file";
  click(*element("#0"), 3);
  ASSERT_TRUE(wait_element("file-menu")) << why("the Files menu opened");
  EXPECT_EQ(area(), without_caret) << "no caret under the open menu";
  key("Escape");
  ASSERT_TRUE(wait_drawn([](const Bounds& b) { return !b.contains("file-menu"); })) << why("the menu closed");
  EXPECT_EQ(area(), with_caret) << "the caret is back";
  EXPECT_TRUE(running());
  EXPECT_FALSE(crash_reported());
}

}  // namespace
