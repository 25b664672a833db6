#pragma once
// The real vantrel-app program under an X server of its own with a window
// manager, driven as a person drives it; shared by the tests that start it.
// Include only from tests of the app_tests program (it names the built
// program through VANTREL_APP_EXE).

#include <QImage>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/layout.h"
#include "platform/process.h"
#include "testing/temp_repo.h"
#include "testing/x_session.h"

namespace app_testing {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::TempRepo;

// Drags over the first rows of the drawn diff (its bounds from `element`) in
// `window` and presses the Comment button of the selection toolbar that
// follows, which opens the comment composer.
inline testing::AssertionResult press_comment_on_first_rows(
    const Xvfb& x, const std::string& window, const std::function<std::optional<fw::Bounds>(const std::string&)>& element) {
  const std::optional<fw::Bounds> diff = element("diff-view");
  if (!diff) return testing::AssertionFailure() << "the diff was not drawn";
  const int px = int(diff->origin.x + 160), y0 = int(diff->origin.y + 50), y1 = int(diff->origin.y + 150);
  auto dragged = run_xdotool(x, {"mousemove", "--window", window, std::to_string(px), std::to_string(y0), "mousedown", "1",
                                 "mousemove", "--window", window, std::to_string(px), std::to_string((y0 + y1) / 2),
                                 "mousemove", "--window", window, std::to_string(px), std::to_string(y1), "mouseup", "1"});
  if (!dragged || !dragged->status.success()) return testing::AssertionFailure() << "the drag failed";
  // The toolbar follows the selection's end while the drag is handled; it
  // is pressed once it sits below the row where the drag ended.
  std::optional<fw::Bounds> button;
  if (!wait_for([&] {
        button = element("comment-lines-button");
        return button && button->origin.y > float(y1);
      }, std::chrono::seconds(10)))
    return testing::AssertionFailure() << "the selection toolbar offered no Comment button below the selection";
  auto pressed = run_xdotool(x, {"mousemove", "--window", window, std::to_string(int(button->origin.x + button->size.width / 2)),
                                 std::to_string(int(button->origin.y + button->size.height / 2)), "click", "1"});
  if (!pressed || !pressed->status.success()) return testing::AssertionFailure() << "the press failed";
  return testing::AssertionSuccess();
}

// The program under an X server of its own, driven as a person drives it:
// pointer and keys from xdotool, the clipboard through xclip, window
// properties through xprop. Its named elements' bounds (VANTREL_TEST_BOUNDS) say where to
// click and what it has drawn.
class LiveApp : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool", "xclip", "xprop"})
      if (!on_path(tool)) GTEST_SKIP() << tool << " comes with scripts/setup";
    x_ = std::make_unique<Xvfb>();
    ASSERT_FALSE(x_->display().empty()) << "Xvfb did not start";
    bounds_file_ = config_.path() / "bounds.txt";
  }
  void TearDown() override {
    if (app_ && running()) stop(*app_, SIGTERM);
  }

  // Makes `repo` a repository whose branch "feature" changes `base` into
  // `feature` in one commit (files missing from one side are added or
  // deleted); the program shows that branch's changes.
  static void branch_changing(const TempRepo& repo, const std::map<std::string, std::string>& base,
                              const std::map<std::string, std::string>& feature) {
    repo.write(".keep", "");
    for (const auto& [path, bytes] : base) repo.write(path, bytes);
    repo.commit_all("base");
    repo.git({"branch", "-M", "main"});
    repo.git({"checkout", "-q", "-b", "feature"});
    for (const auto& [path, bytes] : base)
      if (!feature.contains(path)) fs::remove(repo.path() / path);
    for (const auto& [path, bytes] : feature) repo.write(path, bytes);
    repo.commit_all("change");
  }

  // Starts the program on `repos` and waits for its window.
  void start(const std::vector<fs::path>& repos) {
    platform::Command cmd(app_program_.string());
    for (const fs::path& r : repos) cmd.arg(r.string());
    cmd.set_env("VANTREL_CONFIG_DIR", config_.str());
    cmd.set_env("VANTREL_TEST_BOUNDS", bounds_file_.string());
    cmd.set_env("HOME", home_.str());
    cmd.set_env("DISPLAY", x_->display());
    cmd.set_env("QT_QPA_PLATFORM", "xcb");
    cmd.set_env("QT_SCALE_FACTOR", "1");
    for (const auto& [name, value] : env_) cmd.set_env(name, value);
    cmd.out = cmd.err = platform::Stdio::Null;
    cmd.new_process_group = true;
    auto child = platform::spawn(cmd);
    ASSERT_TRUE(child);
    app_ = std::move(*child);
    auto window = app_testing::window_of(*x_, app_->pid());
    ASSERT_TRUE(window) << "no window of vantrel-app appeared";
    window_ = *window;
  }
  bool running() {
    if (exit_) return false;
    auto r = app_->try_wait();
    if (r && *r) exit_ = **r;
    return !exit_;
  }
  bool crash_reported() const { return fs::exists(config_.path() / "crashes"); }

  std::map<std::string, fw::Bounds> bounds() const { return read_bounds(bounds_file_); }
  std::optional<fw::Bounds> element(const std::string& name) const {
    auto all = bounds();
    auto it = all.find(name);
    if (it == all.end()) return std::nullopt;
    return it->second;
  }
  // Waits until `done` holds for the drawn bounds; false at the deadline or
  // when the program has ended.
  bool wait_drawn(const std::function<bool(const std::map<std::string, fw::Bounds>&)>& done,
                  std::chrono::seconds timeout = std::chrono::seconds(20)) {
    return wait_for([&] { return !running() || done(bounds()); }, timeout) && running() && done(bounds());
  }
  bool wait_element(const std::string& name, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    return wait_drawn([&](const auto& b) { return b.contains(name); }, timeout);
  }
  // Waits until `name` is drawn and has stayed in place, at one size, for
  // half a second (the scope bar's chips, say, move while the first loads
  // come in).
  bool wait_still(const std::string& name, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    std::optional<fw::Bounds> last;
    auto since = std::chrono::steady_clock::now();
    return wait_for([&] {
      std::optional<fw::Bounds> now = element(name);
      auto at = std::chrono::steady_clock::now();
      if (!now || !last || now->origin.x != last->origin.x || now->origin.y != last->origin.y ||
          now->size.width != last->size.width || now->size.height != last->size.height) {
        last = now;
        since = at;
        return false;
      }
      return at - since >= std::chrono::milliseconds(500);
    }, timeout);
  }
  // The reason a wait failed, for the failure message.
  std::string why(const std::string& what) {
    if (!running()) return "vantrel-app ended (" + std::to_string(exit_->code) + ") before " + what;
    return what + " did not happen; the program's windows: " + window_titles();
  }
  // The titles of the program's windows on screen (a prompt left open shows
  // up here), in quotes.
  std::string window_titles() const {
    auto found = xdotool({"search", "--onlyvisible", "--pid", std::to_string(app_->pid()), "getwindowname", "%@"});
    if (!found || !found->status.success()) return "(none found)";
    std::string out, line;
    for (char c : found->out + "\n") {
      if (c != '\n') {
        line += c;
      } else if (!line.empty()) {
        out += (out.empty() ? "\"" : ", \"") + line + "\"";
        line.clear();
      }
    }
    return out.empty() ? "(none found)" : out;
  }

  Result<platform::Output> xdotool(std::vector<std::string> args) const { return run_xdotool(*x_, std::move(args)); }
  // Keys typed into the window, as xdotool names them ("End", "ctrl+Tab").
  void key(const std::string& keys) {
    auto r = xdotool({"windowfocus", "--sync", window_, "key", "--clearmodifiers", keys});
    ASSERT_TRUE(r && r->status.success()) << keys;
  }
  // `count` clicks of `button` (X's numbers: 1 the primary, 2 the middle,
  // 3 the secondary) at window point p, `gap_ms` apart.
  void click_at(fw::Point p, int count = 1, int gap_ms = 100, int button = 1) {
    auto r = xdotool({"mousemove", "--window", window_, std::to_string(int(p.x)), std::to_string(int(p.y)), "click",
                      "--repeat", std::to_string(count), "--delay", std::to_string(gap_ms), std::to_string(button)});
    ASSERT_TRUE(r && r->status.success());
  }
  static fw::Point centre(const fw::Bounds& b) {
    return {b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2};
  }
  void click(const fw::Bounds& b, int button = 1) { click_at(centre(b), 1, 100, button); }
  // The pointer moved to window point p, no button pressed.
  void hover_at(fw::Point p) {
    auto r = xdotool({"mousemove", "--window", window_, std::to_string(int(p.x)), std::to_string(int(p.y))});
    ASSERT_TRUE(r && r->status.success());
  }
  // Starts the program on a branch that changes one line of a 12-line file
  // and opens the comment composer on the diff's first rows.
  void open_composer_on_a_change() {
    std::string lines;
    for (int i = 1; i <= 12; ++i) lines += "line " + std::to_string(i) + "\n";
    std::string changed = lines;
    changed.replace(changed.find("line 3\n"), 7, "line three\n");
    branch_changing(repo_, {{"a.txt", lines}}, {{"a.txt", changed}});
    start({repo_.path()});
    ASSERT_TRUE(wait_element("file-header-0")) << why("the diff was drawn");
    ASSERT_NO_FATAL_FAILURE(comment_on_first_rows());
  }
  // Drags over the first rows of the diff and presses the Comment button of
  // the selection toolbar that follows, which opens the comment composer.
  void comment_on_first_rows() {
    ASSERT_TRUE(wait_element("diff-view")) << why("the diff was drawn");
    ASSERT_TRUE(press_comment_on_first_rows(*x_, window_, [&](const std::string& name) { return element(name); }))
        << why("the Comment button was pressed");
  }
  // Text typed into the focused window as key presses.
  void type(const std::string& text) {
    auto r = xdotool({"type", "--window", window_, "--delay", "20", text});
    ASSERT_TRUE(r && r->status.success()) << text;
  }
  void set_clipboard(const std::string& text) const {
    platform::Command c("sh");
    c.arg("-c").arg("printf %s " + shell_quote(text) + " | timeout 5 xclip -selection clipboard >/dev/null 2>&1");
    c.set_env("DISPLAY", x_->display());
    auto r = platform::output(c);
    ASSERT_TRUE(r && r->status.success());
  }
  std::string clipboard() const {
    platform::Command c("timeout");
    c.arg("5").arg("xclip").arg("-o").arg("-selection").arg("clipboard");
    c.set_env("DISPLAY", x_->display());
    c.err = platform::Stdio::Null;
    auto r = platform::output(c);
    return r && r->status.success() ? r->out : std::string();
  }
  std::unique_ptr<Xvfb> x_;
  TempDir config_, home_;
  TempRepo repo_;
  fs::path bounds_file_;
  fs::path app_program_ = VANTREL_APP_EXE;
  std::vector<std::pair<std::string, std::string>> env_;  // more variables for the program, set last
  std::optional<platform::Child> app_;
  std::optional<platform::ExitStatus> exit_;
  std::string window_;
};

// What the X server shows of a window, as 0xRRGGBB pixels read with xwd
// (empty when xwd is missing or fails): the picture a person sees, for the
// colours the program drew.
struct WindowPicture {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  bool empty() const { return pixels.empty(); }
  // The pixel at a window point (0 outside the picture).
  std::uint32_t at(fw::Point p) const {
    const int x = int(p.x), y = int(p.y);
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
  }
};

inline WindowPicture window_picture(const Xvfb& x, const std::string& window) {
  WindowPicture pic;
  platform::Command c("timeout");
  c.arg("20").arg("xwd").arg("-silent").arg("-id").arg(window);
  c.set_env("DISPLAY", x.display());
  c.err = platform::Stdio::Null;
  auto r = platform::output(c);
  if (!r || !r->status.success() || r->out.size() < 100) return pic;
  const std::string& d = r->out;
  auto u32 = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(d[at])) << 24) | (std::uint32_t(std::uint8_t(d[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(d[at + 2])) << 8) | std::uint32_t(std::uint8_t(d[at + 3]));
  };
  // The header's fields are 32-bit big-endian numbers; only 24-bit colour in
  // 32-bit pixels (what Xvfb serves) is read.
  const std::uint32_t header = u32(0), format = u32(8), width = u32(16), height = u32(20), order = u32(28),
                      bpp = u32(44), line = u32(48), colours = u32(76);
  if (format != 2 || bpp != 32 || width == 0 || height == 0) return pic;
  const std::size_t start = std::size_t(header) + std::size_t(colours) * 12;
  if (d.size() < start + std::size_t(line) * height) return pic;
  pic.width = int(width);
  pic.height = int(height);
  pic.pixels.resize(std::size_t(width) * height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t at = start + std::size_t(y) * line + std::size_t(x) * 4;
      const std::uint32_t v = order == 0 ? (std::uint32_t(std::uint8_t(d[at + 3])) << 24) |
                                               (std::uint32_t(std::uint8_t(d[at + 2])) << 16) |
                                               (std::uint32_t(std::uint8_t(d[at + 1])) << 8) | std::uint8_t(d[at])
                                         : u32(at);
      pic.pixels[std::size_t(y) * width + x] = v & 0xFFFFFFu;
    }
  return pic;
}

// Keeps a picture of the window as "<name>.png", to be looked at, in
// VANTREL_SCREENSHOT_DIR when that is set, else in the test's temporary
// folder; its path, or "(no picture)".
inline std::string save_window_picture(const WindowPicture& pic, const std::string& name) {
  if (pic.empty()) return "(no picture)";
  QImage image(pic.width, pic.height, QImage::Format_RGB32);
  for (int y = 0; y < pic.height; ++y)
    for (int x = 0; x < pic.width; ++x) image.setPixel(x, y, 0xFF000000u | pic.at({float(x), float(y)}));
  const char* dir = std::getenv("VANTREL_SCREENSHOT_DIR");
  const std::string path = (fs::path(dir ? dir : ::testing::TempDir().c_str()) / (name + ".png")).string();
  image.save(QString::fromStdString(path));
  return path;
}

}  // namespace app_testing
