// Content that is far larger than what a pane shows, through the real program
// under the window manager: a commit subject of 300 KB, a failing hook that
// prints megabytes, a megabyte pasted into the commit summary and kept as a
// draft, a worktree folder of 5,000 characters, five-digit counts and many
// refs on one commit. The window keeps answering, its peak memory grows by a
// small multiple of what is shown, and what it shows stays readable.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/layout.h"
#include "platform/process.h"
#include "testing/live_app.h"
#include "testing/temp_repo.h"
#include "testing/x_session.h"

namespace {

namespace fs = std::filesystem;
using app_testing::LiveApp;
using app_testing::wait_for;
using testing_support::TempDir;

// A sanitized build's memory is the sanitizer's (shadow memory, freed blocks
// held back) more than the program's: there it is not measured.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryMeasured = false;
#else
constexpr bool kMemoryMeasured = true;
#endif

// A field of /proc/<pid>/status in kB (VmHWM: the peak resident memory).
long status_kb(int pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  return -1;
}

class HostileText : public LiveApp {
 protected:
  int pid() { return app_->pid(); }
  long peak_kb() { return status_kb(pid(), "VmHWM"); }

  // The window answers: a hover over `name` shows its tooltip within the
  // deadline (a frame was laid out and drawn after the hover).
  bool answers(const std::string& name, std::chrono::seconds within = std::chrono::seconds(10)) {
    if (!wait_element(name, within)) return false;
    const fw::Bounds b = *element(name);
    hover_at({2, 2});
    if (!wait_drawn([](const auto& all) { return !all.contains("tooltip"); }, within)) return false;
    hover_at(centre(b));
    return wait_element("tooltip", within);
  }

  // The clipboard holds `text` (any size: it goes through a file).
  void clipboard_from(const std::string& text) {
    const fs::path file = config_.path() / "clip.txt";
    {
      std::ofstream out(file, std::ios::binary);
      out << text;
    }
    platform::Command c("sh");
    c.arg("-c").arg("timeout 10 xclip -selection clipboard -i " + app_testing::shell_quote(file.string()) +
                    " >/dev/null 2>&1");
    c.set_env("DISPLAY", x_->display());
    auto r = platform::output(c);
    ASSERT_TRUE(r && r->status.success());
  }

  // SIGTERM ends the program within the deadline.
  bool ends_on_sigterm() {
    ::kill(pid(), SIGTERM);
    return wait_for([&] { return !running(); }, std::chrono::seconds(10));
  }

  // The repository with one commit whose message is `subject` with no blank
  // line after it: git's subject is all of it.
  void commit_with_subject(const std::string& subject) {
    repo_.write("a.txt", "one\n");
    repo_.git({"add", "a.txt"});
    const fs::path msg = config_.path() / "msg.txt";
    {
      std::ofstream out(msg, std::ios::binary);
      out << subject << "\n";
    }
    repo_.git({"commit", "-q", "-F", msg.string()});
    repo_.git({"branch", "-M", "main"});
  }
};

// A 300 KB subject in the History pane: the window answers hovers at once,
// its memory grows by a small multiple of the subject, and SIGTERM ends it.
TEST_F(HostileText, ALongCommitSubjectLeavesTheHistoryPaneAnswering) {
  std::string subject;
  while (subject.size() < 300 * 1024) subject += "a subject that runs on without an end ";
  subject += "end";
  commit_with_subject(subject);
  ASSERT_EQ(repo_.git({"log", "-1", "--format=%s"}).size(), subject.size() + 1) << "git's subject is the whole text";
  start({repo_.path()});
  ASSERT_TRUE(wait_element("pane-history")) << why("the sidebar was drawn");
  const long before = peak_kb();
  click(*element("pane-history"));
  ASSERT_TRUE(wait_element("subject#0")) << why("the commit row was drawn");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(answers("commit-time#0")) << why("a hover was answered");
  ASSERT_TRUE(answers("subject#0")) << why("the subject's tooltip showed");
  // The commit reviewed: its card shows the message, and hovers are answered.
  click(*element("subject#0"));
  ASSERT_TRUE(wait_element("commit-author", std::chrono::seconds(20))) << why("the commit card was drawn");
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(answers("commit-time#0")) << why("a hover over the card's tab was answered");
  const long grew = peak_kb() - before;
  if (kMemoryMeasured) {
    EXPECT_LT(grew, 40 * 1024) << "peak grew by " << grew << " kB for a 300 KB subject";
  }
  EXPECT_TRUE(ends_on_sigterm()) << "SIGTERM did not end vantrel-app";
}

// A failing pre-commit hook: 8 lines show as 8 rows in a box that grows with
// them; 6.7 MB of output show its end with a note of what was left out,
// within the deadline and a bounded memory.
TEST_F(HostileText, AFailingHooksOutputIsShownReadablyAndBounded) {
  repo_.write("a.txt", "one\n");
  repo_.commit_all("first");
  repo_.git({"branch", "-M", "main"});
  repo_.write("a.txt", "one\ntwo\n");
  repo_.git({"add", "a.txt"});
  const fs::path hook = repo_.path() / ".git" / "hooks" / "pre-commit";
  fs::create_directories(hook.parent_path());
  auto write_hook = [&](const std::string& body) {
    std::ofstream out(hook);
    out << "#!/bin/sh\n" << body << "exit 1\n";
    out.close();
    fs::permissions(hook, fs::perms::owner_all);
  };
  write_hook("for i in 1 2 3 4 5 6 7 8; do echo \"lint: problem number $i in a.txt\"; done\n");
  start({repo_.path()});
  ASSERT_TRUE(wait_element("open-composer")) << why("the folded commit box was drawn");
  click(*element("open-composer"));
  ASSERT_TRUE(wait_element("commit-summary")) << why("the commit box opened");
  click(*element("commit-summary"));
  type("Add two");
  key("ctrl+Return");
  ASSERT_TRUE(wait_element("commit-output")) << why("the failure panel showed");
  const fw::Bounds eight = *element("commit-output");
  // Eight rows of 12 px text, each at least 14 px high, and the padding.
  EXPECT_GE(eight.size.height, 8 * 14 + 20) << "8 lines in a box " << eight.size.height << " px high";
  EXPECT_LE(eight.size.height, 421);
  EXPECT_FALSE(element("commit-output-left-out")) << "nothing was left out of 8 lines";
  click(*element("commit-failure-close"));
  ASSERT_TRUE(wait_drawn([](const auto& b) { return !b.contains("commit-failure"); })) << why("the panel closed");

  // 6.7 MB in 100,000 lines.
  write_hook("i=0; while [ $i -lt 100000 ]; do echo \"line $i of a hook that says too much, on and on and on\"; "
             "i=$((i+1)); done\n");
  const long before = peak_kb();
  ASSERT_TRUE(wait_element("commit-summary"));
  click(*element("commit-summary"));
  key("ctrl+Return");
  ASSERT_TRUE(wait_element("commit-output-left-out", std::chrono::seconds(60))) << why("the end of the output showed");
  const fw::Bounds big = *element("commit-output");
  EXPECT_LE(big.size.height, 421) << "the box scrolls past 420 px";
  EXPECT_GE(big.size.height, 400);
  EXPECT_TRUE(answers("close-composer")) << why("a hover was answered");
  const long grew = peak_kb() - before;
  // git's 6.7 MB is read whole; what is kept and laid out is 64 KB.
  if (kMemoryMeasured) {
    EXPECT_LT(grew, 120 * 1024) << "peak grew by " << grew << " kB for 6.7 MB of output";
  }
  EXPECT_TRUE(running());
}

// A megabyte pasted into Summary: the counter stands beside the text, keys
// are answered, the memory grows by a small multiple, and the megabyte kept
// as a draft (then ten of them) does not hold up the next start.
TEST_F(HostileText, AMegabytePastedIntoTheSummaryCostsWhatItShows) {
  repo_.write("a.txt", "one\n");
  repo_.commit_all("first");
  repo_.git({"branch", "-M", "main"});
  repo_.write("a.txt", "one\ntwo\n");
  repo_.git({"add", "a.txt"});
  const std::string pasted(1024 * 1024, 'x');
  ASSERT_NO_FATAL_FAILURE(clipboard_from(pasted));
  start({repo_.path()});
  ASSERT_TRUE(wait_element("open-composer")) << why("the folded commit box was drawn");
  click(*element("open-composer"));
  ASSERT_TRUE(wait_element("commit-summary")) << why("the commit box opened");
  click(*element("commit-summary"));
  const long before = peak_kb();
  key("ctrl+v");
  ASSERT_TRUE(wait_element("summary-len", std::chrono::seconds(10))) << why("the pasted megabyte was drawn");
  const fw::Bounds counter = *element("summary-len");
  const fw::Bounds text = *element("commit-summary-text");
  EXPECT_GE(counter.origin.x, text.origin.x + text.size.width - 0.5f) << "the counter lies over the text";
  // Keys are answered: each typed one is drawn (the counter grows by one).
  type("yz");
  ASSERT_TRUE(answers("summary-len", std::chrono::seconds(10))) << why("keys were answered");
  const long grew = peak_kb() - before;
  if (kMemoryMeasured) {
    EXPECT_LT(grew, 60 * 1024) << "peak grew by " << grew << " kB for a 1 MB summary";
  }
  // Kept as a draft.
  const fs::path state = config_.path() / "state.json";
  ASSERT_TRUE(wait_for([&] {
    std::error_code ec;
    return fs::file_size(state, ec) > 1024 * 1024 && !ec &&
           testing_support::read_file(state).find(pasted + "yz") != std::string::npos;
  })) << "the draft was not stored";
  ASSERT_TRUE(ends_on_sigterm());

  // Ten megabytes in place of the one.
  std::string json = testing_support::read_file(state);
  const std::size_t at = json.find(pasted);
  ASSERT_NE(at, std::string::npos);
  json.replace(at, pasted.size(), std::string(10 * 1024 * 1024, 'x'));
  {
    std::ofstream out(state, std::ios::binary);
    out << json;
  }
  exit_.reset();
  start({repo_.path()});
  ASSERT_TRUE(wait_element("summary-len", std::chrono::seconds(20))) << why("the draft was drawn");
  EXPECT_TRUE(answers("summary-len")) << why("a hover was answered");
  click(*element("commit-summary"));
  key("End");
  type("!");
  // Nothing typed is lost: the draft is stored with the key added.
  EXPECT_TRUE(wait_for([&] {
    const std::string now = testing_support::read_file(state);
    return now.find(std::string(10 * 1024 * 1024, 'x') + "yz!") != std::string::npos;
  })) << "the draft lost text";
}

// The new-worktree form with a folder of 5,000 characters: git's error is
// shown with the path cut in the middle, in a few lines inside the window.
TEST_F(HostileText, ALongWorktreeFolderLeavesTheReasonInView) {
  repo_.write("a.txt", "one\n");
  repo_.commit_all("first");
  repo_.git({"branch", "-M", "main"});
  repo_.git({"branch", "zebra"});
  std::string folder = config_.str();
  while (folder.size() < 5000) folder += "/" + std::string(200, 'd');
  ASSERT_NO_FATAL_FAILURE(clipboard_from(folder));
  start({repo_.path()});
  ASSERT_TRUE(wait_element("diff-view")) << why("the tab was drawn");
  key("ctrl+shift+b");
  ASSERT_TRUE(wait_element("branch-picker-query")) << why("the picker opened");
  click(*element("branch-picker-query"));
  type("zebra");
  ASSERT_TRUE(wait_drawn([](const auto& b) { return b.contains("branch-row#0") && !b.contains("branch-row#1"); }))
      << why("the typed part left one row");
  key("alt+Return");
  ASSERT_TRUE(wait_element("worktree-folder")) << why("the new-worktree form opened");
  click(*element("worktree-folder"));
  key("ctrl+a");
  key("ctrl+v");
  key("Return");
  ASSERT_TRUE(wait_element("branch-picker-error", std::chrono::seconds(20))) << why("the error showed");
  const fw::Bounds error = *element("branch-picker-error");
  EXPECT_LT(error.size.height, 120) << "the error runs over " << error.size.height << " px";
  EXPECT_TRUE(running());
}

class FiveDigits : public HostileText {
 protected:
  // A branch that adds 10,000 files, its tip carrying four more branches,
  // shown in a sidebar of `width` (220: its narrowest).
  void start_on_ten_thousand_files(int width = 220) {
    repo_.write("keep.txt", "k\n");
    repo_.commit_all("first");
    repo_.git({"branch", "-M", "main"});
    repo_.git({"checkout", "-q", "-b", "feature-files"});
    for (int i = 0; i < 10000; ++i) repo_.write("f/" + std::to_string(i) + ".txt", "x\n");
    repo_.commit_all("ten thousand files");
    for (const char* name : {"feature-0001", "feature-0002", "feature-0003", "feature-0004"})
      repo_.git({"branch", name});
    {
      std::ofstream out(config_.path() / "state.json");
      out << R"({"sidebar_width": )" << width << "}";
    }
    start({repo_.path()});
    ASSERT_TRUE(wait_element("pane-history", std::chrono::seconds(60))) << why("the pane tabs were drawn");
  }
};

// The tab labels stay on one line, their words whole, once a five-digit
// count is known: in the narrowest sidebar the count gives way, not the
// words, and the three tabs stay in their row.
TEST_F(FiveDigits, TheTabLabelsStayOnOneLine) {
  ASSERT_NO_FATAL_FAILURE(start_on_ten_thousand_files());
  ASSERT_TRUE(wait_for([&] { return bounds().contains("file-header-0"); }, std::chrono::seconds(60)))
      << why("the diff was read");
  for (const char* label : {"pane-files-label", "pane-comments-label", "pane-history-label"}) {
    auto b = element(label);
    ASSERT_TRUE(b) << label;
    EXPECT_LT(b->size.height, 24) << label << " broke onto a second line";
  }
  auto tabs = element("pane-tabs"), history = element("pane-history");
  ASSERT_TRUE(tabs && history);
  EXPECT_LE(history->origin.x + history->size.width, tabs->origin.x + tabs->size.width);
  EXPECT_TRUE(running());
}

// The History row of the commit with five branches shows its badges with
// their names, not "…", as many as the row holds beside the time, and counts
// the rest: none at the narrowest sidebar, one at the usual width.
TEST_F(FiveDigits, TheRefBadgesKeepTheirNames) {
  for (int width : {220, 300}) {
    SCOPED_TRACE(width);
    if (app_ && running()) {
      ASSERT_TRUE(ends_on_sigterm());
      exit_.reset();
      fs::remove(bounds_file_);
    }
    if (width == 220) {
      ASSERT_NO_FATAL_FAILURE(start_on_ten_thousand_files(width));
    } else {
      {
        std::ofstream out(config_.path() / "state.json");
        out << R"({"sidebar_width": 300})";
      }
      start({repo_.path()});
      ASSERT_TRUE(wait_element("pane-history", std::chrono::seconds(60))) << why("the pane tabs were drawn");
    }
    // Ten thousand files' status comes before the history on a busy machine,
    // and a click that came while the window was still being placed is asked
    // again.
    bool listed = false;
    for (int attempt = 0; attempt < 6 && !listed; ++attempt) {
      click(*element("pane-history"));
      listed = wait_element("commit-time#0", std::chrono::seconds(10));
    }
    ASSERT_TRUE(listed) << why("the commit row was drawn");
    ASSERT_TRUE(wait_element("more-refs#0")) << why("the refs beyond the badges were counted");
    std::size_t badges = 0;
    for (const auto& [name, b] : bounds())
      if (name.starts_with("ref-feature-") && b.origin.x < element("subject#0")->origin.x + 300) {
        ++badges;
        // Each name is 12 or 13 characters, about 70 px at 10.5 px; "…" alone is 28.
        EXPECT_GE(b.size.width, 60) << name << " is cut to " << b.size.width << " px";
      }
    if (width == 300) {
      EXPECT_GE(badges, 1u);
    }
    // The time stays inside the row.
    const fw::Bounds time = *element("commit-time#0"), subject = *element("subject#0");
    EXPECT_LE(time.origin.x + time.size.width, subject.origin.x + subject.size.width + 1);
    EXPECT_TRUE(running());
  }
}

}  // namespace
