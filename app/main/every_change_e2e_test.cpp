// The real vantrel-app program on a repository that holds every kind of
// change the diff knows, stepped through file by file with the keyboard as a
// person would, in both layouts and at two scales.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <thread>

#include "platform/process.h"
#include "preview/testing/pictures.h"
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

std::string numbered_lines(int n, const std::string& word) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += word + " " + std::to_string(i) + "\n";
  return out;
}

// Every kind of change at once: committed on the branch, uncommitted in the
// work tree, and a merge stopped at a conflict.
struct EveryChangeRepo {
  TempDir sub_origin;
  TempRepo repo;
  // Picture boxes the diff must show: with their picture, or with the reason
  // there is none.
  int pictures = 0;
  int reasons = 0;

  EveryChangeRepo() {
    using preview::testing::png_header;
    using preview::testing::solid_picture;
    using preview::testing::solid_png;
    // A repository to take in as a submodule.
    testing_support::git_in(sub_origin.path(), {"init", "-q", "-b", "main"});
    testing_support::git_in(sub_origin.path(), {"config", "user.name", "Sub"});
    testing_support::git_in(sub_origin.path(), {"config", "user.email", "sub@example.com"});
    testing_support::write_file(sub_origin.path() / "s.txt", "one\n");
    testing_support::git_in(sub_origin.path(), {"add", "-A"});
    testing_support::git_in(sub_origin.path(), {"commit", "-q", "-m", "sub one"});

    repo.write("tabs.txt", "\tindented\n\t\ttwice\tand inside\n");
    repo.write("crlf.txt", "first\r\nsecond\r\nthird\r\n");
    repo.write("moved-from.txt", numbered_lines(30, "moving"));
    repo.write("script.sh", "#!/bin/sh\necho hello\n");
    repo.write("gone.txt", numbered_lines(5, "going"));
    repo.write("data.bin", std::string("\x00\x01\x02 binary \x00\xff", 13));
    repo.write("logo.png", solid_png(24, 24, 0xd03030ff));
    repo.write("conflict.txt", "base\n");
    repo.write("intl.txt", "plain\n");
    repo.commit_all("base");
    repo.git({"branch", "-M", "main"});
    repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub_origin.str(), "sub"});
    repo.git({"commit", "-q", "-m", "add the submodule"});

    repo.git({"checkout", "-q", "-b", "other"});
    repo.write("conflict.txt", "other side\n");
    repo.commit_all("other");
    repo.git({"checkout", "-q", "main"});
    repo.git({"checkout", "-q", "-b", "feature"});

    repo.write("tabs.txt", "\tindented\n\t\ttwice\tand\tinside\n\t\n");
    repo.write("crlf.txt", "first\r\nsecond, changed\r\nthird\r\n");
    repo.git({"mv", "moved-from.txt", "moved-to.txt"});
    std::string moved = numbered_lines(30, "moving");
    moved.replace(moved.find("moving 7\n"), 9, "moving seven\n");
    repo.write("moved-to.txt", moved);
    repo.git({"update-index", "--chmod=+x", "script.sh"});
    fs::permissions(repo.path() / "script.sh", fs::perms::owner_exec, fs::perm_options::add);
    repo.git({"rm", "-q", "gone.txt"});
    repo.write("data.bin", std::string("\x00\x01\x03 binary, changed \x00\xfe", 22));
    repo.write("logo.png", solid_png(24, 24, 0x3050d0ff));  // both sides show
    pictures += 2;
    repo.write("photo.jpg", solid_picture(32, 20, 0x20a040ff, "JPEG"));
    pictures += 1;
    repo.write("icon.svg",
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\">"
               "<rect x=\"2\" y=\"2\" width=\"12\" height=\"12\" fill=\"#e0a020\"/></svg>\n");
    pictures += 1;
    repo.write("huge.png", png_header(100000, 100000));  // too large to preview
    reasons += 1;
    repo.write("broken.png", png_header(16, 16) + std::string(40, '\x7f'));  // can't decode
    reasons += 1;
    repo.write("intl.txt", "plain\n中文 日本語 한국어 😀 👍🏽 e\u0301\n");
    repo.write("long-line.txt", std::string(20000, 'x') + "\n");
    repo.write("empty.txt", "");
    repo.write("conflict.txt", "feature side\n");
    repo.commit_all("every kind of change");
    // The submodule moves to a new commit.
    testing_support::write_file(repo.path() / "sub" / "s.txt", "two\n");
    testing_support::git_in(repo.path() / "sub", {"-c", "user.name=Sub", "-c", "user.email=sub@example.com",
                                                  "commit", "-q", "-am", "sub two"});
    repo.git({"commit", "-q", "-am", "move the submodule"});
    // Uncommitted on top, and a merge stopped at a conflict.
    repo.write("tabs.txt", "\tindented\n\t\ttwice\tand\tinside\n\t\n\tuncommitted\n");
    repo.write("untracked.txt", "new and untracked\n");
    repo.git({"merge", "-q", "other"}, /*allow_fail=*/true);
  }
};

class EveryChange : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!on_path("Xvfb") || !on_path("xdotool")) GTEST_SKIP() << "Xvfb and xdotool come with scripts/setup";
    x_ = std::make_unique<Xvfb>();
    ASSERT_FALSE(x_->display().empty()) << "Xvfb did not start";
    ASSERT_NE(repo_.repo.git({"status", "--porcelain"}).find("UU conflict.txt"), std::string::npos)
        << "the fixture's merge did not stop at a conflict";
  }

  void start_app(const std::string& scale) {
    bounds_file_ = config_.path() / ("bounds-" + scale + ".txt");
    platform::Command cmd(VANTREL_APP_EXE);
    cmd.arg(repo_.repo.str());
    cmd.set_env("VANTREL_CONFIG_DIR", config_.str());
    cmd.set_env("VANTREL_TEST_BOUNDS", bounds_file_.string());
    cmd.set_env("QT_QPA_PLATFORM", "xcb");
    cmd.set_env("QT_SCALE_FACTOR", scale);
    cmd.set_env("DISPLAY", x_->display());
    cmd.out = cmd.err = platform::Stdio::Null;
    cmd.new_process_group = true;
    auto child = platform::spawn(cmd);
    ASSERT_TRUE(child);
    app_ = std::move(*child);
    auto window = app_testing::window_of(*x_, app_->pid());
    ASSERT_TRUE(window) << "no window of vantrel-app appeared";
    window_ = *window;
    ASSERT_TRUE(wait_for([&] { return bounds().contains("file-header-0"); })) << "the diff's first file was not drawn";
  }

  void TearDown() override {
    if (app_) stop(*app_, SIGTERM);
  }

  Result<platform::Output> xdotool(std::vector<std::string> args) const { return run_xdotool(*x_, std::move(args)); }
  std::map<std::string, fw::Bounds> bounds() const { return read_bounds(bounds_file_); }
  std::string bounds_text() const {
    std::error_code ec;
    return fs::exists(bounds_file_, ec) ? testing_support::read_file(bounds_file_) : std::string();
  }
  bool app_running() {
    auto r = app_->try_wait();
    return r && !*r;
  }

  // Waits until the frames stop changing (the same for 400 ms: a loaded
  // machine can take longer than a few polls between the first diff drawn and
  // the next) and no picture box is still loading; notes what each box
  // shows. False when nothing settled in time.
  bool settle() {
    std::string last;
    int same = 0;
    return wait_for([&] {
      std::string now = bounds_text();
      for (const auto& [name, b] : bounds())
        if (name.starts_with("preview-")) ever_.insert(name);
      same = now == last ? same + 1 : 0;
      last = now;
      if (same < 8 || now.find("preview-loading#") != std::string::npos) return false;
      for (const auto& [name, b] : bounds()) {
        (void)b;
        for (const char* kind : {"preview-picture#", "preview-reason#"})
          if (name.starts_with(kind)) shown_[name.substr(name.find('#') + 1)] = kind;
      }
      return true;
    }, std::chrono::seconds(20));
  }

  // Presses a key and waits for the frames it brings.
  void press(const std::string& key) {
    auto r = xdotool({"windowfocus", "--sync", window_, "key", "--clearmodifiers", key});
    ASSERT_TRUE(r && r->status.success()) << key;
    ASSERT_TRUE(settle()) << "the window did not settle after " << key;
  }

  // Steps from the first file to the last with `]`, then comes back to the
  // top. The step count is the number of files the headers name.
  void step_through_every_file() {
    ASSERT_NO_FATAL_FAILURE(press("g"));
    std::size_t headers = 0;
    for (int i = 0; i < 40; ++i) {
      const std::string before = bounds_text();
      ASSERT_NO_FATAL_FAILURE(press("bracketright"));
      for (const auto& [name, b] : bounds()) {
        (void)b;
        if (name.starts_with("file-header-")) headers = std::max<std::size_t>(headers, std::stoul(name.substr(12)) + 1);
      }
      ASSERT_TRUE(app_running()) << "vantrel-app ended while stepping through the files";
      if (bounds_text() == before) {
        // Either the last file, where `]` goes no further, or a loaded machine
        // that has not drawn the step yet: give it time before calling it the end.
        if (!wait_for([&] { return bounds_text() != before; }, std::chrono::seconds(3))) break;
        ASSERT_TRUE(settle()) << "the window did not settle after a late step";
        for (const auto& [name, b] : bounds()) {
          (void)b;
          if (name.starts_with("file-header-")) headers = std::max<std::size_t>(headers, std::stoul(name.substr(12)) + 1);
        }
      }
    }
    EXPECT_GE(headers, 15u) << "the diff did not list every changed file";
  }

  void check_previews() {
    int pictures = 0, reasons = 0;
    for (const auto& [index, kind] : shown_) (std::string(kind) == "preview-picture#" ? pictures : reasons) += 1;
    std::string seen;
    for (const auto& [index, kind] : shown_) seen += " " + std::string(kind) + index;
    EXPECT_EQ(pictures, repo_.pictures) << "picture boxes that show their picture; seen:" << seen;
    std::string ever;
    for (const auto& name : ever_) ever += " " + name;
    EXPECT_EQ(reasons, repo_.reasons) << "picture boxes that say why there is none; seen:" << seen
                                      << "; drawn at any time:" << ever;
  }

  void run_at_scale(const std::string& scale) {
    ASSERT_NO_FATAL_FAILURE(start_app(scale));
    ASSERT_TRUE(settle());
    ASSERT_NO_FATAL_FAILURE(step_through_every_file());
    check_previews();
    shown_.clear();
    ever_.clear();
    ASSERT_NO_FATAL_FAILURE(press("u"));  // the split layout
    ASSERT_NO_FATAL_FAILURE(step_through_every_file());
    check_previews();
    EXPECT_TRUE(app_running());
    auto status = stop(*app_, SIGTERM);
    app_.reset();
    ASSERT_TRUE(status) << "vantrel-app did not quit on SIGTERM";
    EXPECT_EQ(status->code, 0);
    std::error_code ec;
    EXPECT_FALSE(fs::exists(config_.path() / "crashes", ec)) << "vantrel-app wrote a crash report";
  }

  std::unique_ptr<Xvfb> x_;
  EveryChangeRepo repo_;
  TempDir config_;
  fs::path bounds_file_;
  std::optional<platform::Child> app_;
  std::string window_;
  std::map<std::string, const char*> shown_;  // picture box index: what it showed last
  std::set<std::string> ever_;                // every picture box id drawn, loading ones too
};

TEST_F(EveryChange, EveryFileShowsInBothLayoutsAtScaleOne) { run_at_scale("1"); }

TEST_F(EveryChange, EveryFileShowsInBothLayoutsAtScaleTwo) { run_at_scale("2"); }

}  // namespace
