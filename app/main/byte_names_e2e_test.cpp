// The real vantrel-app program under a window manager on a committed file
// whose name is not UTF-8, changed in the work tree: the S key stages its
// hunk, the file's button unstages it, and the Discard button, answered with
// Return, gives the file its committed content back. Git's status says what
// each did.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "testing/live_app.h"
#include "testing/temp_repo.h"
#include "testing/x_session.h"

namespace {

using namespace std::chrono_literals;
using app_testing::wait_for;

const std::string kBad = "bad\xff\xfeutf8.txt";

class ByteNamesLive : public app_testing::LiveApp {
 protected:
  void SetUp() override {
    LiveApp::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!app_testing::window_manager_on_path()) GTEST_SKIP() << "openbox comes with scripts/setup";
  }
  // git's status of the work tree, NUL-separated, without taking the index lock.
  std::string status() const {
    return repo_.git({"--no-optional-locks", "status", "--porcelain", "-z", "--untracked-files=all"});
  }
  bool status_becomes(const std::string& want) {
    return wait_for([&] { return status() == want; }, 20s);
  }
  std::vector<std::string> windows() {
    auto r = xdotool({"search", "--onlyvisible", "--pid", std::to_string(app_->pid())});
    std::vector<std::string> out;
    std::istringstream in(r ? r->out : std::string());
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(line);
    return out;
  }
};

TEST_F(ByteNamesLive, StageUnstageAndDiscardAFileWhoseNameIsNotUtf8) {
  repo_.write(kBad, "one\ntwo\nthree\n");
  repo_.write("plain.txt", "p\n");
  repo_.commit_all("base");
  repo_.write(kBad, "one\nTWO\nthree\n");
  const std::string unstaged = " M " + kBad + '\0', staged = "M  " + kBad + '\0';
  ASSERT_EQ(status(), unstaged);
  start({repo_.path()});
  ASSERT_TRUE(wait_drawn([](const auto& b) { return b.contains("discard-file-0") && b.contains("diff-view"); }))
      << why("the changed file was drawn");

  // S stages the hunk under the cursor.
  ASSERT_NO_FATAL_FAILURE(key("s"));
  EXPECT_TRUE(status_becomes(staged)) << "S staged nothing; git says: " << status();
  ASSERT_TRUE(wait_drawn([](const auto& b) { return !b.contains("discard-file-0") && b.contains("stage-file-0"); }))
      << why("the file was drawn as staged");

  // The staged file's button unstages it.
  click(*element("stage-file-0"));
  EXPECT_TRUE(status_becomes(unstaged)) << "the click unstaged nothing; git says: " << status();
  ASSERT_TRUE(wait_element("discard-file-0")) << why("the file was drawn as unstaged");

  // Discard, confirmed on the warning with Return (its first button).
  click(*element("discard-file-0"));
  std::string prompt;
  ASSERT_TRUE(wait_for([&] {
    for (const std::string& w : windows())
      if (w != window_) prompt = w;
    return !prompt.empty();
  }, 10s)) << "no warning appeared";
  auto keyed = xdotool({"windowfocus", "--sync", prompt, "key", "Return"});
  ASSERT_TRUE(keyed && keyed->status.success());
  EXPECT_TRUE(status_becomes("")) << "the discard changed nothing; git says: " << status();
  EXPECT_EQ(repo_.read(kBad), "one\ntwo\nthree\n");
  EXPECT_TRUE(running());
  EXPECT_FALSE(crash_reported());
}

}  // namespace
