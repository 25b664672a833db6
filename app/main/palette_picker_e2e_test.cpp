// The command palette and the branch picker in the real program under a
// window manager, driven with real keys and the pointer: what Enter picks for
// a typed query, with git as the judge of what was staged.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "testing/live_app.h"
#include "testing/temp_repo.h"

namespace {

using app_testing::LiveApp;
using Bounds = std::map<std::string, fw::Bounds>;

class PalettePicker : public LiveApp {
 protected:
  // The branch "feature" changes c.txt in a commit over main; a.txt has an
  // uncommitted change. All changes show two files, the uncommitted ones one.
  void make_repository() {
    branch_changing(repo_, {{"a.txt", "a\n"}, {"c.txt", "c\n"}}, {{"a.txt", "a\n"}, {"c.txt", "c changed\n"}});
    repo_.write("a.txt", "a changed\n");
  }
  static bool has(const Bounds& b, const std::string& name) { return b.contains(name); }
  // Opens the palette, types the query and waits until its first row is drawn.
  void palette_query(const std::string& query) {
    key("ctrl+k");
    ASSERT_TRUE(wait_element("command-palette")) << why("the palette opened");
    type(query);
    ASSERT_TRUE(wait_element("palette-row#0")) << why("the palette listed a row for " + query);
    // The filter runs at each key; give the last one its frame.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  std::string staged() { return repo_.git({"diff", "--cached", "--name-only"}); }
  std::string status() { return repo_.git({"status", "--porcelain"}); }
};

// "all changes" names the All changes scope as whole words; the Stage All
// command holds the same words. Enter shows the scope and stages nothing.
TEST_F(PalettePicker, EnterOnAllChangesShowsThemAndStagesNothing) {
  ASSERT_NO_FATAL_FAILURE(make_repository());
  start({repo_.path()});
  ASSERT_TRUE(wait_drawn([](const Bounds& b) { return has(b, "file-header-0") && has(b, "file-header-1"); },
                         std::chrono::seconds(30)))
      << why("the branch's two changed files were shown");
  // First the uncommitted files only, from the palette too.
  ASSERT_NO_FATAL_FAILURE(palette_query("show uncommitted"));
  key("Return");
  ASSERT_TRUE(wait_drawn([](const Bounds& b) { return has(b, "file-header-0") && !has(b, "file-header-1"); }))
      << why("the uncommitted file alone was shown");
  const std::string before = status();
  ASSERT_EQ(staged(), "");

  ASSERT_NO_FATAL_FAILURE(palette_query("all changes"));
  key("Return");
  EXPECT_TRUE(wait_drawn([](const Bounds& b) {
    return !has(b, "command-palette") && has(b, "file-header-0") && has(b, "file-header-1");
  })) << why("all changes were shown again");
  // A stage would have been quick; give it the time anyway.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(staged(), "");
  EXPECT_EQ(status(), before);
  EXPECT_TRUE(running());
  EXPECT_FALSE(crash_reported());
}

}  // namespace
