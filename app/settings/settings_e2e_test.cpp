// The real vantrel-app under an X server, driven with real X input: the
// command palette runs a typed command, and the settings panel's switch
// changes the state file.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "state/settings.h"
#include "testing/temp_repo.h"
#include "testing/x_session.h"

namespace fs = std::filesystem;
using app_testing::on_path;
using app_testing::read_bounds;
using app_testing::run_xdotool;
using app_testing::stop;
using app_testing::wait_for;
using app_testing::Xvfb;
using testing_support::TempDir;
using testing_support::TempRepo;

namespace {

class PanelsUnderX : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!on_path("Xvfb") || !on_path("xdotool")) GTEST_SKIP() << "Xvfb and xdotool come with scripts/setup";
    x_ = std::make_unique<Xvfb>();
    ASSERT_FALSE(x_->display().empty()) << "Xvfb did not start";
    repo_.write("a.txt", "one\n");
    repo_.commit_all("first");
    repo_.write("a.txt", "two\n");
    bounds_ = config_.path() / "bounds.txt";
    platform::Command cmd(VANTREL_APP_EXE);
    cmd.arg(repo_.str());
    cmd.set_env("VANTREL_CONFIG_DIR", config_.str());
    cmd.set_env("VANTREL_TEST_BOUNDS", bounds_.string());
    cmd.set_env("VANTREL_NO_AUTO_UPDATE", "1");
    cmd.set_env("QT_QPA_PLATFORM", "xcb");
    cmd.set_env("QT_SCALE_FACTOR", "1");
    cmd.set_env("DISPLAY", x_->display());
    cmd.out = cmd.err = platform::Stdio::Null;
    auto child = platform::spawn(cmd);
    ASSERT_TRUE(child) << child.error().to_string();
    app_ = std::move(*child);
    ASSERT_TRUE(wait_for([&] { return saved() && saved()->repos.size() == 1; })) << "the app saved no state";
    auto window = app_testing::window_of(*x_, app_->pid());
    ASSERT_TRUE(window) << "no window of vantrel-app appeared";
    window_ = *window;
    // Keys go through the last drawn frame: wait for one with the tab's diff.
    ASSERT_TRUE(wait_for([&] { return bounds().contains("diff-view"); })) << "no frame with the diff was drawn";
  }
  void TearDown() override {
    if (app_) {
      auto status = stop(*app_, SIGTERM);
      EXPECT_TRUE(status && status->code == 0);
    }
    EXPECT_FALSE(fs::exists(config_.path() / "crashes"));
  }
  Result<platform::Output> xdotool(std::vector<std::string> args) { return run_xdotool(*x_, std::move(args)); }
  std::optional<state::AppState> saved() {
    std::error_code ec;
    fs::path file = config_.path() / "state.json";
    if (!fs::exists(file, ec)) return std::nullopt;
    return state::parse(testing_support::read_file(file));
  }
  std::map<std::string, fw::Bounds> bounds() {
    std::error_code ec;
    if (!fs::exists(bounds_, ec)) return {};
    return read_bounds(bounds_);
  }
  void keys(std::vector<std::string> args) {
    std::vector<std::string> all{"windowfocus", "--sync", window_, "key", "--clearmodifiers"};
    all.insert(all.end(), args.begin(), args.end());
    auto r = xdotool(all);
    EXPECT_TRUE(r && r->status.success());
  }
  void type(const std::string& text) {
    auto r = xdotool({"windowfocus", "--sync", window_, "type", "--delay", "30", text});
    EXPECT_TRUE(r && r->status.success());
  }
  void click(const fw::Bounds& b) {
    int x = static_cast<int>(b.origin.x + b.size.width / 2), y = static_cast<int>(b.origin.y + b.size.height / 2);
    auto r = xdotool({"mousemove", "--window", window_, std::to_string(x), std::to_string(y), "click", "1"});
    EXPECT_TRUE(r && r->status.success());
  }

  std::unique_ptr<Xvfb> x_;
  TempDir config_;
  TempRepo repo_;
  fs::path bounds_;
  std::optional<platform::Child> app_;
  std::string window_;
};

// Ctrl+K, part of a command's name, Return: the command runs (the sidebar
// hides, which the state file says).
TEST_F(PanelsUnderX, PaletteRunsTheTypedCommand) {
  ASSERT_FALSE(saved()->sidebar_hidden);
  keys({"ctrl+k"});
  ASSERT_TRUE(wait_for([&] { return bounds().contains("command-palette"); })) << "the palette did not open";
  type("toggle sideb");
  // The typed text has reached the field once the list is down to the command.
  ASSERT_TRUE(wait_for([&] {
    auto b = bounds();
    return b.contains("palette-row#0") && !b.contains("palette-row#1");
  })) << "the list did not narrow to one row";
  keys({"Return"});
  EXPECT_TRUE(wait_for([&] { return saved() && saved()->sidebar_hidden; })) << "the sidebar did not hide";
  EXPECT_TRUE(wait_for([&] { return !bounds().contains("command-palette"); }));
}

// Ctrl+, opens the settings panel; a click on a switch changes state.json.
TEST_F(PanelsUnderX, SettingsSwitchChangesTheStateFile) {
  ASSERT_FALSE(saved()->settings.ignore_whitespace);
  keys({"ctrl+comma"});
  ASSERT_TRUE(wait_for([&] { return bounds().contains("ignore-ws"); })) << "the settings panel did not open";
  click(bounds().at("ignore-ws"));
  EXPECT_TRUE(wait_for([&] { return saved() && saved()->settings.ignore_whitespace; }))
      << "the switch did not reach the state file";
  keys({"Escape"});
  EXPECT_TRUE(wait_for([&] { return !bounds().contains("settings"); })) << "Escape did not close the panel";
}

// A build that names no release server: the Updates row says so and offers
// no button, and Check for Updates from the palette answers with a toast
// instead of asking any server.
TEST_F(PanelsUnderX, WithoutAReleaseServerTheUpdatesRowOffersNothing) {
  keys({"ctrl+comma"});
  ASSERT_TRUE(wait_for([&] { return bounds().contains("updates-row"); })) << "the Updates row is not drawn";
  EXPECT_FALSE(bounds().contains("update-action"));
  keys({"Escape"});
  ASSERT_TRUE(wait_for([&] { return !bounds().contains("settings"); }));
  keys({"ctrl+k"});
  ASSERT_TRUE(wait_for([&] { return bounds().contains("command-palette"); })) << "the palette did not open";
  type("check for upd");
  ASSERT_TRUE(wait_for([&] {
    auto b = bounds();
    return b.contains("palette-row#0") && !b.contains("palette-row#1");
  })) << "the list did not narrow to one row";
  keys({"Return"});
  EXPECT_TRUE(wait_for([&] {
    for (const auto& [name, b] : bounds())
      if (name.starts_with("toast#")) return true;
    return false;
  })) << "no toast answered the check";
}

}  // namespace
