// The tab's header row and the sidebar's counts in the real vantrel-app at
// twice the scale, under Xvfb and Openbox: xdotool resizes the window from
// the smallest it allows to a wide one and Ctrl+B hides and shows the
// sidebar, and at every size no two header controls overlap or leave their
// row; the Files count shows its five digits, and the changes chip still
// opens its menu where it is drawn.

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "repo_view/testing/crowded_header.h"
#include "testing/live_app.h"

namespace {

using app_testing::wait_for;
using Bounds = std::map<std::string, fw::Bounds>;

const char* const CONTROLS[] = {"toggle-sidebar", "scope-branch", "scope-base", "scope-changes",
                                "sync-main",      "sync-more",    "send-status", "send-to-agent"};

class HeaderApp : public app_testing::LiveApp {
 protected:
  std::optional<feedback::WaitingMarker> waiting_;

  HeaderApp() { env_ = {{"QT_SCALE_FACTOR", "2"}, {"VANTREL_NO_SKILL_CHECK", "1"}}; }
  void SetUp() override {
    LiveApp::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // A screen with room for a window of 2400 x 1400 pixels, 1200 x 700 at
    // twice the scale.
    x_ = std::make_unique<app_testing::Xvfb>(app_testing::WindowManager::Openbox, "2560x1600");
    ASSERT_FALSE(x_->display().empty()) << "Xvfb did not start";
    // The crowded header, and 10,002 uncommitted files.
    auto marker = app_testing::crowded_header_repo(repo_, config_.path() / "nowhere.git", nullptr);
    ASSERT_TRUE(marker) << marker.error().to_string();
    waiting_.emplace(std::move(*marker));
    for (int i = 0; i < 10001; ++i) repo_.write("many/" + std::to_string(i) + ".txt", "x\n");
  }

  // Resizes the window, in screen pixels.
  void resize(int width, int height) {
    auto r = xdotool({"windowsize", "--sync", window_, std::to_string(width), std::to_string(height)});
    ASSERT_TRUE(r && r->status.success()) << width << " x " << height;
  }
  static bool same(const Bounds& a, const Bounds& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& p, const auto& q) {
      return p.first == q.first && p.second.origin.x == q.second.origin.x && p.second.origin.y == q.second.origin.y &&
             p.second.size.width == q.second.size.width && p.second.size.height == q.second.size.height;
    });
  }
  // The bounds once `done` holds for them and they have stayed the same for
  // half a second; none at the deadline.
  std::optional<Bounds> settled(const std::function<bool(const Bounds&)>& done) const {
    std::optional<Bounds> last;
    auto since = std::chrono::steady_clock::now();
    const bool ok = wait_for([&] {
      Bounds now = bounds();
      if (!done(now)) {
        last.reset();
        return false;
      }
      auto at = std::chrono::steady_clock::now();
      if (!last || !same(*last, now)) {
        last = now;
        since = at;
        return false;
      }
      return at - since >= std::chrono::milliseconds(500);
    }, std::chrono::seconds(40));
    if (!ok) return std::nullopt;
    return last;
  }
  // No two controls overlap and none leaves the row; the controls drawn.
  static std::vector<std::string> check(const Bounds& b, const std::string& name) {
    std::vector<std::string> drawn;
    auto row = b.find("scope-bar");
    EXPECT_NE(row, b.end()) << name;
    if (row == b.end()) return drawn;
    for (const char* id : CONTROLS) {
      auto it = b.find(id);
      if (it == b.end()) continue;
      drawn.push_back(id);
      const fw::Bounds& c = it->second;
      EXPECT_GE(c.origin.x, row->second.origin.x - 0.01f) << name << ": " << id << " leaves the row";
      EXPECT_LE(c.right(), row->second.right() + 0.01f) << name << ": " << id << " leaves the row";
    }
    for (std::size_t i = 0; i < drawn.size(); ++i)
      for (std::size_t j = i + 1; j < drawn.size(); ++j) {
        const fw::Bounds& p = b.at(drawn[i]);
        const fw::Bounds& q = b.at(drawn[j]);
        const float w = std::min(p.right(), q.right()) - std::max(p.origin.x, q.origin.x);
        const float h = std::min(p.bottom(), q.bottom()) - std::max(p.origin.y, q.origin.y);
        EXPECT_FALSE(w > 0.01f && h > 0.01f) << name << ": " << drawn[i] << " overlaps " << drawn[j];
      }
    return drawn;
  }
};

TEST_F(HeaderApp, AtTwiceTheScaleNoHeaderControlsOverlapFromTheSmallestWindowToAWideOne) {
  ASSERT_NO_FATAL_FAILURE(start({repo_.path()}));
  auto loaded = [](const Bounds& b) {
    return b.contains("scope-bar") && b.contains("send-to-agent") && b.contains("sync-main") &&
           b.contains("file-header-0");
  };
  ASSERT_TRUE(wait_for([&] { return loaded(bounds()); }, std::chrono::seconds(60)))
      << "the header never showed Publish and Send to agent";

  // Screen pixels; the program lays out in half as many. 1440 x 840 is the
  // smallest the window allows at this scale.
  struct Size {
    int width, height;
  };
  const Size sizes[] = {{2400, 1400}, {1600, 1000}, {1440, 840}};
  for (bool sidebar : {true, false}) {
    for (Size s : sizes) {
      const std::string name = std::to_string(s.width) + "x" + std::to_string(s.height) +
                               (sidebar ? "" : " without the sidebar");
      ASSERT_NO_FATAL_FAILURE(resize(s.width, s.height));
      auto drawn = settled([&](const Bounds& b) {
        auto root = b.find("workspace");
        return root != b.end() && std::abs(root->second.size.width - float(s.width) / 2) < 1 &&
               b.contains("scope-bar") && b.contains("sidebar-column") == sidebar;
      });
      ASSERT_TRUE(drawn) << name << ": the window was never laid out at that size";
      std::vector<std::string> shown = check(*drawn, name);
      EXPECT_NE(std::find(shown.begin(), shown.end(), "scope-branch"), shown.end()) << name;
      if (s.width == 2400 && sidebar) {
        // Wide: everything shows but the status text (the tab is less than
        // 1000 px wide), and the Files count with its five digits.
        for (const char* id : CONTROLS) {
          if (std::string_view(id) != "send-status") {
            EXPECT_NE(std::find(shown.begin(), shown.end(), id), shown.end()) << name << ": no " << id;
          }
        }
        EXPECT_TRUE(drawn->contains("pane-files-count")) << name << ": no Files count beside five digits";
      }
      if (s.width == 1440 && !sidebar) {
        // The changes chip, where it is drawn, opens its menu.
        auto chip = drawn->find("scope-changes");
        if (chip != drawn->end()) {
          const fw::Bounds c = chip->second;
          auto r = xdotool({"mousemove", "--window", window_, std::to_string(int(2 * (c.origin.x + c.size.width / 2))),
                            std::to_string(int(2 * (c.origin.y + c.size.height / 2))), "click", "1"});
          ASSERT_TRUE(r && r->status.success());
          EXPECT_TRUE(wait_for([&] { return bounds().contains("changes-menu"); }, std::chrono::seconds(10)))
              << name << ": a click on the changes chip opened no menu";
          ASSERT_NO_FATAL_FAILURE(key("Escape"));
          EXPECT_TRUE(wait_for([&] { return !bounds().contains("changes-menu"); }, std::chrono::seconds(10)));
        }
      }
    }
    // Ctrl+B hides the sidebar for the second round.
    if (sidebar) {
      ASSERT_NO_FATAL_FAILURE(key("ctrl+b"));
    }
  }
}

}  // namespace
