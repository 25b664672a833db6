// The real vantrel-app program asked to quit while Discard all runs on many
// files: by the window manager's close, by Ctrl+Q and by SIGTERM. The git it
// runs is a wrapper that holds one step of the discard until the test lets
// it go, so the quit lands at a known point:
// - once the discard has begun to change files, the window stays on screen
//   until the discard has ended, then the program quits; every file is
//   discarded, and the program started again undoes the discard (Ctrl+Z);
// - while the files are still being saved, nothing has changed yet: the
//   discard is dropped whole and the program quits once it has stopped.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "discard/record.h"
#include "testing/fixtures.h"
#include "testing/live_app.h"
#include "testing/temp_repo.h"
#include "testing/x_session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app_testing::stop;
using app_testing::wait_for;
using testing_support::TempDir;
using testing_support::TempRepo;

enum class Quit { CloseControl, QuitKey, Term };

const char* name_of(Quit q) {
  switch (q) {
    case Quit::CloseControl: return "the window manager's close";
    case Quit::QuitKey: return "Ctrl+Q";
    case Quit::Term: return "SIGTERM";
  }
  return "?";
}

constexpr int kTracked = 600;
constexpr int kUntracked = 40;

class DiscardQuit : public app_testing::LiveApp {
 protected:
  void SetUp() override {
    LiveApp::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!app_testing::window_manager_on_path()) GTEST_SKIP() << "openbox comes with scripts/setup";
    // The program's git: the real one, except that checkout-index or restore
    // (the discard's first change) and, when asked, fast-import (its save, before
    // any change) first say they started and wait for the "go" file. The paths
    // checkout-index is given are kept in "paths" first, so the test knows
    // which discard began.
    const std::string real = trimmed(testing_support::git_in(fs::current_path(), {"--exec-path"})) + "/git";
    const std::string d = app_testing::shell_quote(control_.str());
    testing_support::write_script(bin_.path() / "git",
                                  "for a in \"$@\"; do\n"
                                  "  case \"$a\" in\n"
                                  "    checkout-index|restore) step=changing ;;\n"
                                  "    fast-import) [ -e " + d + "/hold-save ] && step=saving ;;\n"
                                  "  esac\n"
                                  "done\n"
                                  "if [ \"$step\" = changing ]; then\n"
                                  "  cat > " + d + "/paths.part && mv " + d + "/paths.part " + d + "/paths\n"
                                  "  exec < " + d + "/paths\n"
                                  "fi\n"
                                  "if [ -n \"$step\" ]; then\n"
                                  "  touch " + d + "/$step\n"
                                  "  n=0\n"
                                  "  while [ ! -e " + d + "/go ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done\n"
                                  "fi\n"
                                  "exec " + app_testing::shell_quote(real) + " \"$@\"\n");
    env_.push_back({"PATH", bin_.str() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")});
  }
  void TearDown() override {
    touch("go");  // nothing waits on after the test
    LiveApp::TearDown();
  }

  static std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  }
  void touch(const std::string& name) { testing_support::write_file(control_.path() / name, ""); }
  bool seen(const std::string& name) const { return fs::exists(control_.path() / name); }
  void reset_control() {
    for (const char* f : {"go", "changing", "saving", "hold-save", "paths"}) fs::remove(control_.path() / f);
  }

  // A repository with many changed tracked files and some untracked ones.
  void make_changes(TempRepo& r) {
    for (int i = 0; i < kTracked; ++i) r.write(path_of(i), "committed " + std::to_string(i) + "\n");
    r.commit_all("base");
    for (int i = 0; i < kTracked; ++i) r.write(path_of(i), "an afternoon's work on " + std::to_string(i) + "\n");
    for (int i = 0; i < kUntracked; ++i) r.write(fmt::format("new/u{:03}.txt", i), "untracked\n");
    status_before_ = testing_support::git_in(r.path(), {"status", "--porcelain"});
  }
  static std::string path_of(int i) { return fmt::format("src/part{}/f{:04}.txt", i % 7, i); }
  // How many paths the held checkout-index was given.
  std::size_t paths_given() const {
    const std::string all = testing_support::read_file(control_.path() / "paths");
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), '\0'));
  }
  std::string status(const TempRepo& r) const { return testing_support::git_in(r.path(), {"status", "--porcelain"}); }

  bool window_shown() const {
    auto r = xdotool({"search", "--onlyvisible", "--pid", std::to_string(app_->pid())});
    if (!r || !r->status.success()) return false;
    std::istringstream in(r->out);
    for (std::string line; std::getline(in, line);)
      if (line == window_) return true;
    return false;
  }

  // Starts the program on `r`, opens the commit box, presses Discard all and
  // confirms it.
  void discard_all(TempRepo& r) {
    exit_.reset();
    app_.reset();
    fs::remove(bounds_file_);
    // No tab of an earlier case's repository (gone by now) to reopen.
    fs::remove(config_.path() / "state.json");
    start({r.path()});
    if (HasFatalFailure()) return;
    // The commit box shows the uncommitted changes in groups, the unstaged
    // one with its Discard all button.
    ASSERT_TRUE(wait_element("open-composer", 60s)) << why("the folded commit box was drawn");
    click(*element("open-composer"));
    // The diff opens at the first changed tracked file: the wheel takes it
    // up to the group's heading.
    ASSERT_TRUE(wait_element("diff-view", 60s)) << why("the diff was drawn");
    // The warning is the window that bears the program's name (an unnamed
    // one of the program's is not it).
    auto warning = [&] {
      auto found = xdotool({"search", "--onlyvisible", "--pid", std::to_string(app_->pid())});
      std::istringstream in(found ? found->out : std::string());
      for (std::string line; std::getline(in, line);) {
        if (line.empty() || line == window_) continue;
        auto named = xdotool({"getwindowname", line});
        if (named && named->status.success() && named->out == "Vantrel\n") return line;
      }
      return std::string();
    };
    // The wheel's scrolling eases out, and the rows still loading move the
    // button: a click that missed it is made again. A Return after which
    // the git of the discard does not start (seen under the sanitizers) is
    // followed by another click and answer.
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::string prompt;
      ASSERT_TRUE(wait_for([&] {
        if (!(prompt = warning()).empty()) return true;
        auto button = element("discard-group");
        if (!button) {
          click_at(centre(*element("diff-view")), 10, 20, 4);
          return false;
        }
        // Clicked while the view still moves, the point may be a file's own
        // Discard button by the time the click lands.
        if (!wait_still("discard-group", 10s) || !(button = element("discard-group"))) return false;
        click(*button);
        wait_for([&] { return !(prompt = warning()).empty(); }, 5s);
        return !prompt.empty();
      }, 90s)) << why("the warning appeared");
      // Its first button, the default, discards everything.
      auto keyed = xdotool({"windowfocus", "--sync", prompt, "key", "Return"});
      ASSERT_TRUE(keyed && keyed->status.success());
      if (wait_for([&] { return seen("saving") || seen("changing"); }, 20s)) return;
    }
  }

  void ask_to_quit(Quit how) {
    switch (how) {
      case Quit::CloseControl: key("alt+F4"); break;  // the window manager closes the focused window
      case Quit::QuitKey: key("ctrl+q"); break;
      case Quit::Term: ASSERT_EQ(::kill(app_->pid(), SIGTERM), 0); break;
    }
  }

  // The quit is held: a second later the program still runs, its window on screen.
  void expect_held(const std::string& what) {
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(running()) << what << ": the program ended while its discard was held";
    if (running()) {
      EXPECT_TRUE(window_shown()) << what << ": the window went while the discard runs";
    }
  }

  void expect_quits(const std::string& what) {
    const bool ended = wait_for([&] { return !running(); }, 60s);
    EXPECT_TRUE(ended) << what << ": the program did not quit once the discard ended";
    if (!ended) {
      stop(*app_, SIGKILL);
      return;
    }
    EXPECT_EQ(exit_->code, 0) << what << ": ended by signal " << exit_->signal;
    EXPECT_FALSE(crash_reported()) << what;
  }

  TempDir bin_, control_;
  std::string status_before_;
};

TEST_F(DiscardQuit, AQuitAfterTheDiscardBeganWaitsForItAndUndoBringsEverythingBack) {
  for (Quit how : {Quit::CloseControl, Quit::QuitKey, Quit::Term}) {
    const std::string what = std::string(name_of(how)) + " while the files are being discarded";
    SCOPED_TRACE(what);
    // The click for Discard all lands where the button was drawn: should the
    // view have moved under it, a file's Discard button takes it, and that
    // discard of one file (seen in the paths its git is given) is let go and
    // the case made again on a new repository.
    std::unique_ptr<TempRepo> made;
    for (int attempt = 0;; ++attempt) {
      made = std::make_unique<TempRepo>();
      make_changes(*made);
      reset_control();
      ASSERT_NO_FATAL_FAILURE(discard_all(*made));
      ASSERT_TRUE(wait_for([&] { return seen("changing"); }, 30s)) << why("the discard began to change files");
      const std::size_t given = paths_given();
      if (given == static_cast<std::size_t>(kTracked)) break;
      ASSERT_LT(attempt, 2) << what << ": the discard began on " << given << " paths, not every tracked file";
      touch("go");
      stop(*app_, SIGTERM);
    }
    TempRepo& r = *made;
    // Its backup is on disk before the first change.
    EXPECT_TRUE(fs::exists(discard::record_path(testing_support::repo_of(r)))) << what;
    ask_to_quit(how);
    if (HasFatalFailure()) return;
    expect_held(what);
    touch("go");
    expect_quits(what);
    EXPECT_EQ(status(r), "") << what << ": every file is discarded";

    // Started again, the program still has the discard's backup: Ctrl+Z undoes it.
    fs::remove(bounds_file_);
    exit_.reset();
    app_.reset();
    start({r.path()});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_element("diff-view", 60s)) << why("the tab was drawn");
    EXPECT_TRUE(wait_for([&] {
      key("ctrl+z");
      return wait_for([&] { return status(r) == status_before_; }, 3s);
    }, 60s)) << what << ": Undo discard did not bring the files back; status now:\n" << status(r);
    for (int i = 0; i < kTracked; i += 97)
      EXPECT_EQ(r.read(path_of(i)), "an afternoon's work on " + std::to_string(i) + "\n");
    stop(*app_, SIGTERM);
  }
}

TEST_F(DiscardQuit, AQuitBeforeTheDiscardChangedAnythingDropsItWhole) {
  for (Quit how : {Quit::CloseControl, Quit::QuitKey, Quit::Term}) {
    const std::string what = std::string(name_of(how)) + " while the files are being saved";
    SCOPED_TRACE(what);
    TempRepo r;
    make_changes(r);
    reset_control();
    touch("hold-save");
    ASSERT_NO_FATAL_FAILURE(discard_all(r));
    ASSERT_TRUE(wait_for([&] { return seen("saving"); }, 30s)) << why("the discard began to save the files");
    ask_to_quit(how);
    if (HasFatalFailure()) return;
    expect_held(what);
    touch("go");
    expect_quits(what);
    EXPECT_FALSE(seen("changing")) << what << ": the dropped discard went on to change files";
    EXPECT_EQ(status(r), status_before_) << what << ": nothing is discarded";
    EXPECT_FALSE(fs::exists(discard::record_path(testing_support::repo_of(r)))) << what;
  }
}

}  // namespace
