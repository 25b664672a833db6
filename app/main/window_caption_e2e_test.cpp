// The title bar's drag area under a window manager: a double click maximizes
// the window and another restores it, and a press that moves drags the window.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/process.h"
#include "testing/live_app.h"
#include "testing/temp_repo.h"
#include "testing/x_session.h"

namespace {

using namespace std::chrono_literals;
using app_testing::LiveApp;

class WindowCaption : public LiveApp {
 protected:
  void SetUp() override {
    LiveApp::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!app_testing::window_manager_on_path()) GTEST_SKIP() << "openbox comes with scripts/setup";
  }
  // The window's state as the window manager keeps it.
  std::string wm_state() const {
    platform::Command c("timeout");
    c.arg("10").arg("xprop").arg("-id").arg(window_).arg("_NET_WM_STATE");
    c.set_env("DISPLAY", x_->display());
    c.err = platform::Stdio::Null;
    auto r = platform::output(c);
    return r && r->status.success() ? r->out : std::string();
  }
  bool maximized() const { return wm_state().find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos; }
  // The window's position on the screen.
  std::pair<int, int> position() const {
    auto r = xdotool({"getwindowgeometry", "--shell", window_});
    int x = -1, y = -1;
    if (r && r->status.success()) {
      const std::string& out = r->out;
      auto field = [&](const std::string& name) {
        auto at = out.find(name + "=");
        return at == std::string::npos ? -1 : std::stoi(out.substr(at + name.size() + 1));
      };
      x = field("X");
      y = field("Y");
    }
    return {x, y};
  }
};

TEST_F(WindowCaption, ADoubleClickOnTheTitleBarMaximizesAndRestoresAndADragMoves) {
  branch_changing(repo_, {{"a.txt", "a\n"}}, {{"a.txt", "b\n"}});
  start({repo_.path()});
  ASSERT_TRUE(wait_element("titlebar")) << why("the title bar was drawn");
  ASSERT_FALSE(maximized()) << wm_state();
  // A point of the bar that no tab or control covers.
  auto bar_point = [&] {
    const fw::Bounds bar = *element("titlebar");
    return fw::Point{bar.origin.x + bar.size.width - 40, centre(bar).y};
  };
  const float restored_width = element("titlebar")->size.width;
  click_at(bar_point(), 2, 80);
  EXPECT_TRUE(app_testing::wait_for([&] { return maximized(); }, 10s)) << "not maximized: " << wm_state();
  // The bar laid out at the maximized size; then a pause longer than a double
  // click's interval, so that the next two presses are counted afresh and not
  // as the third and fourth of the first.
  ASSERT_TRUE(wait_drawn([&](const auto& b) {
    auto bar = b.find("titlebar");
    return bar != b.end() && bar->second.size.width > restored_width;
  })) << why("the title bar was drawn at the maximized width");
  std::this_thread::sleep_for(1s);
  click_at(bar_point(), 2, 80);
  EXPECT_TRUE(app_testing::wait_for([&] { return !maximized(); }, 10s)) << "not restored: " << wm_state();
  // Pressed and dragged, the bar moves the window.
  const auto before = position();
  const fw::Point from = bar_point();
  auto r = xdotool({"mousemove", "--window", window_, std::to_string(int(from.x)), std::to_string(int(from.y)),
                    "mousedown", "1", "sleep", "0.1", "mousemove_relative", "--", "20", "15", "sleep", "0.2",
                    "mousemove_relative", "--", "60", "45", "sleep", "0.3", "mouseup", "1"});
  ASSERT_TRUE(r && r->status.success());
  EXPECT_TRUE(app_testing::wait_for([&] { return position() != before; }, 10s)) << "the window did not move";
  EXPECT_FALSE(maximized());
  EXPECT_TRUE(running());
}

}  // namespace
