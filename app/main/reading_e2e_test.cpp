// Reading the uncommitted changes in the real vantrel-app, where a path has a
// staged and an unstaged copy: the reading position and the folds stay with
// the copy they were made in, lines picked again after a refused stage are
// the ones of the copy they came from, a file's comment count counts only
// written comments, and a comment on a branch compared from the picker goes
// to that branch's review.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "diff_view/rows/rows.h"
#include "state/settings.h"
#include "testing/live_app.h"
#include "testing/temp_repo.h"
#include "testing/x_session.h"

namespace {

namespace fs = std::filesystem;
using app_testing::LiveApp;
using app_testing::wait_for;

std::string numbered(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += "int line_" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  return out;
}

// Lines [from, to] of `text` (1-based), each with its line feed.
std::string lines_of(const std::string& text, int from, int to) {
  std::string out;
  int n = 1;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    if (n >= from && n <= to) out += text.substr(at, end - at);
    ++n;
    at = end;
  }
  return out;
}

class Reading : public LiveApp {
 protected:
  std::string bounds_text() const {
    std::error_code ec;
    return fs::exists(bounds_file_, ec) ? testing_support::read_file(bounds_file_) : std::string();
  }
  // Waits until the frames stop changing (the same for 400 ms).
  bool settle() {
    std::string last;
    int same = 0;
    return wait_for(
        [&] {
          if (!running()) return true;
          std::string now = bounds_text();
          same = now == last ? same + 1 : 0;
          last = now;
          return same >= 8;
        },
        std::chrono::seconds(20)) &&
           running();
  }
  // A drag over the text of the line below the first file's first hunk
  // header, then its Comment button: the composer opens on that line.
  void open_composer_below_first_hunk_header() {
    std::optional<fw::Bounds> fold;
    const fw::Bounds header = *element("file-header-0");
    for (const auto& [name, b] : bounds())
      if (name.starts_with("expand-") && b.origin.y >= header.origin.y + header.size.height - 1 && (!fold || b.origin.y < fold->origin.y))
        fold = b;
    ASSERT_TRUE(fold) << "no hunk header below the file header";
    const float row = float(diff_view::row_height_for(state::Settings{}.font_size));
    const int y = int(fold->origin.y + fold->size.height + row / 2);
    const fw::Bounds diff = *element("diff-view");
    const int x0 = int(diff.origin.x + 220), x1 = x0 + 120;
    auto dragged = xdotool({"mousemove", "--window", window_, std::to_string(x0), std::to_string(y), "mousedown", "1",
                            "mousemove", "--window", window_, std::to_string((x0 + x1) / 2), std::to_string(y),
                            "mousemove", "--window", window_, std::to_string(x1), std::to_string(y), "mouseup", "1"});
    ASSERT_TRUE(dragged && dragged->status.success());
    ASSERT_TRUE(wait_element("comment-lines-button", std::chrono::seconds(10))) << why("the Comment button showed");
    click(*element("comment-lines-button"));
    ASSERT_TRUE(wait_element("composer-submit", std::chrono::seconds(10))) << why("the composer opened");
  }
  void press(const std::string& keys) {
    ASSERT_NO_FATAL_FAILURE(key(keys));
    ASSERT_TRUE(settle()) << why("the window settled after " + keys);
  }
  // The distance of a file header's top below the diff pane's top; none
  // while it is not drawn.
  std::optional<float> header_offset(std::size_t file) const {
    auto all = bounds();
    auto diff = all.find("diff-view");
    auto header = all.find("file-header-" + std::to_string(file));
    if (diff == all.end() || header == all.end()) return std::nullopt;
    return header->second.origin.y - diff->second.origin.y;
  }
  static bool at_top(std::optional<float> offset) { return offset && std::abs(*offset) < 1.5f; }
  // Steps through the files with `]` until file `file`'s header is at the top
  // (for 20 s at most: on a loaded machine the files after the first may
  // still be coming in, and `]` waits for them).
  void bring_header_to_top(std::size_t file) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; i < 40 && !at_top(header_offset(file)) && std::chrono::steady_clock::now() < deadline; ++i)
      ASSERT_NO_FATAL_FAILURE(press("bracketright"));
    ASSERT_TRUE(at_top(header_offset(file))) << "file " << file << "'s header is "
                                             << (header_offset(file) ? std::to_string(*header_offset(file)) : "not drawn")
                                             << " px below the diff's top";
  }
  std::string offset_text(std::size_t file) const {
    auto o = header_offset(file);
    return o ? std::to_string(*o) + " px" : std::string("not drawn");
  }
};

// src/calc.c has a staged copy (a change at its top) and an unstaged copy
// (two changes further down), the staged copy listed first. The reader is at
// the unstaged copy's header; a layout switch, an edit from outside and a
// stage of one of its hunks keep the reader there, in the unstaged copy.
TEST_F(Reading, TheReadingPositionStaysInTheUnstagedCopy) {
  const std::string base = numbered(1, 300);
  repo_.write("src/calc.c", base);
  repo_.commit_all("base");
  std::string index = base;
  index.replace(index.find("int line_10 "), 0, "int staged_top = 1;\n");
  repo_.write("src/calc.c", index);
  repo_.git({"add", "src/calc.c"});
  auto worktree = [&](int extra) {
    std::string w = index;
    std::string first, second;
    for (int i = 0; i < 10; ++i) first += "int first_" + std::to_string(i) + ";\n";
    for (int i = 0; i < 10 + extra; ++i) second += "int second_" + std::to_string(i) + ";\n";
    w.replace(w.find("int line_200 "), 0, second);
    w.replace(w.find("int line_100 "), 0, first);
    return w;
  };
  repo_.write("src/calc.c", worktree(0));
  // A new file after it, so that the unstaged copy's header can reach the top.
  repo_.write("src/zz.c", numbered(1, 60));
  ASSERT_EQ(repo_.git({"diff", "--cached", "--name-only"}), "src/calc.c\n");
  ASSERT_EQ(repo_.git({"diff", "--name-only"}), "src/calc.c\n");

  start({repo_.path()});
  ASSERT_TRUE(wait_drawn([](const auto& b) { return b.contains("file-header-0") && b.contains("diff-view"); }))
      << why("the staged copy was drawn");
  ASSERT_TRUE(settle());
  ASSERT_NO_FATAL_FAILURE(bring_header_to_top(1));

  // The split layout and back.
  for (const char* layout : {"split", "unified"}) {
    ASSERT_NO_FATAL_FAILURE(press("u"));
    EXPECT_TRUE(at_top(header_offset(1))) << "after the switch to the " << layout << " layout the unstaged copy's header is "
                                          << offset_text(1) << " below the top";
  }
  ASSERT_TRUE(at_top(header_offset(1)));

  // An edit from outside: the unstaged copy's second change grows by a line.
  repo_.write("src/calc.c", worktree(1));
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the watcher's turn
  ASSERT_TRUE(settle());
  EXPECT_TRUE(at_top(header_offset(1))) << "after an edit from outside the unstaged copy's header is "
                                        << offset_text(1) << " below the top";
  ASSERT_TRUE(at_top(header_offset(1)));

  // A stage of the hunk at the top of the view: the unstaged copy's first.
  ASSERT_NO_FATAL_FAILURE(key("s"));
  ASSERT_TRUE(wait_for([&] { return repo_.git({"diff", "--cached"}).find("+int first_0;") != std::string::npos; },
                       std::chrono::seconds(15)))
      << "git's index: " << repo_.git({"diff", "--cached"});
  EXPECT_EQ(repo_.git({"diff", "--cached"}).find("+int second_0;"), std::string::npos) << "only the first hunk";
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(at_top(header_offset(1))) << "after the stage the unstaged copy's header is " << offset_text(1)
                                        << " below the top";
  EXPECT_FALSE(crash_reported());
}

// Folding the staged copy leaves the unstaged copy of the same path open.
TEST_F(Reading, FoldingOneCopyLeavesTheOtherOpen) {
  const std::string base = numbered(1, 60);
  repo_.write("src/calc.c", base);
  repo_.commit_all("base");
  std::string index = base;
  index.replace(index.find("int line_10 "), 0, "int staged_top = 1;\n");
  repo_.write("src/calc.c", index);
  repo_.git({"add", "src/calc.c"});
  std::string work = index;
  work.replace(work.find("int line_40 "), 0, "int unstaged_mid = 2;\n");
  repo_.write("src/calc.c", work);

  start({repo_.path()});
  ASSERT_TRUE(wait_drawn([](const auto& b) { return b.contains("file-header-0") && b.contains("file-header-1"); }))
      << why("both copies were drawn");
  ASSERT_TRUE(settle());
  auto hunks_below = [&](std::size_t file) {
    auto all = bounds();
    const float top = all.at("file-header-" + std::to_string(file)).origin.y;
    int n = 0;
    for (const auto& [name, b] : all)
      if (name.starts_with("expand-") && b.origin.y > top) ++n;
    return n;
  };
  const int open_below_unstaged = hunks_below(1);
  ASSERT_GT(open_below_unstaged, 0) << "the unstaged copy shows its hunk";
  const float before = element("file-header-1")->origin.y;
  // On the fold triangle at the header's left.
  const fw::Bounds staged_header = *element("file-header-0");
  click_at({staged_header.origin.x + 14, staged_header.origin.y + staged_header.size.height / 2});
  ASSERT_TRUE(wait_drawn([&](const auto& b) {
    return b.contains("file-header-1") && b.at("file-header-1").origin.y < before - 1;
  })) << why("the staged copy folded");
  ASSERT_TRUE(settle());
  EXPECT_EQ(hunks_below(1), open_below_unstaged) << "the unstaged copy was folded with the staged one";
  EXPECT_FALSE(crash_reported());
}

// A git that takes its time over the index, so that a stage is still running
// when S is pressed again.
void slow_index_git(std::vector<std::pair<std::string, std::string>>& env, const fs::path& dir) {
  const std::optional<fs::path> git = app_testing::found_on_path("git");
  ASSERT_TRUE(git) << "no git on PATH";
  fs::create_directories(dir);
  testing_support::write_file(dir / "git", "#!/bin/sh\ncase \"$*\" in *update-index*|*apply*) sleep 5;; esac\nexec " +
                                               git->string() + " \"$@\"\n");
  fs::permissions(dir / "git", fs::perms::owner_all, fs::perm_options::add);
  env.emplace_back("PATH", dir.string() + ":" + std::getenv("PATH"));
}

// The staged copy inserts three lines at line 100, the unstaged copy two
// lines after the first of them: the unstaged copy's added lines have new
// numbers 101 and 102, as two of the staged copy's do. With the unstaged
// copy's header at the top, S pressed twice stages its hunk and is refused
// the second time: the hunk's lines are selected again in the unstaged copy,
// drawn with their toolbar, copied as their text, and the refusal is told
// over the busy text.
class RefusedStage : public Reading {
 public:
  void run(bool split) {
    const std::string base = numbered(1, 200);
    repo_.write("src/calc.c", base);
    repo_.commit_all("base");
    std::string index = base;
    index.replace(index.find("int line_100 "), 0, "int staged_a1;\nint staged_a2;\nint staged_a3;\n");
    repo_.write("src/calc.c", index);
    repo_.git({"add", "src/calc.c"});
    std::string work = index;
    work.replace(work.find("int staged_a2;"), 0, "int work_b1;\nint work_b2;\n");
    repo_.write("src/calc.c", work);
    // A new file after it, so that the unstaged copy's header can reach the top.
    repo_.write("src/zz.c", numbered(1, 60));
    // git's own numbers for the unstaged copy's added lines.
    const std::string unstaged = repo_.git({"diff", "-U0", "--", "src/calc.c"});
    ASSERT_NE(unstaged.find("@@ -100,0 +101,2 @@"), std::string::npos) << unstaged;
    ASSERT_NE(repo_.git({"diff", "--cached", "-U0", "--", "src/calc.c"}).find("@@ -99,0 +100,3 @@"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(slow_index_git(env_, config_.path() / "slow-git"));

    start({repo_.path()});
    ASSERT_TRUE(wait_drawn([](const auto& b) { return b.contains("file-header-0") && b.contains("diff-view"); }))
        << why("the staged copy was drawn");
    ASSERT_TRUE(settle());
    if (split) {
      ASSERT_NO_FATAL_FAILURE(press("u"));
    }
    ASSERT_NO_FATAL_FAILURE(bring_header_to_top(1));
    const float header_bottom = element("file-header-1")->origin.y + element("file-header-1")->size.height;

    // S, and S again while the first stage runs.
    auto r = xdotool({"windowfocus", "--sync", window_, "key", "--clearmodifiers", "--delay", "15", "s", "s"});
    ASSERT_TRUE(r && r->status.success());
    const bool toolbar = wait_element("stage-lines", std::chrono::seconds(4));
    EXPECT_TRUE(toolbar) << why("the toolbar of the lines picked again showed");
    if (toolbar) {
      EXPECT_GT(element("stage-lines")->origin.y, header_bottom) << "the toolbar sits below the unstaged copy's lines";
    }
    // Past the moment the busy text shows (150 ms), the refusal is what the status bar says.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    auto told = element("status-text");
    ASSERT_TRUE(told) << "the status bar says nothing";
    EXPECT_GT(told->size.width, 300) << "the status bar shows the short busy text, not the refusal";
    EXPECT_TRUE(repo_.git({"diff", "--cached"}).find("work_b1") == std::string::npos) << "the stage is still running";
    set_clipboard("before");
    ASSERT_NO_FATAL_FAILURE(key("ctrl+c"));
    const std::string want = lines_of(work, 101, 102);
    ASSERT_EQ(want, "int work_b1;\nint work_b2;\n");
    EXPECT_TRUE(wait_for([&] { return clipboard() == want; }, std::chrono::seconds(5))) << "copied: " << clipboard();

    // The first stage ends with the unstaged copy's hunk in the index.
    ASSERT_TRUE(wait_for([&] { return repo_.git({"diff", "--cached"}).find("+int work_b1;") != std::string::npos; },
                         std::chrono::seconds(20)))
        << repo_.git({"diff", "--cached"});
    EXPECT_EQ(repo_.git({"diff", "--cached"}), repo_.git({"diff", "--cached", "HEAD"}));
    EXPECT_EQ(repo_.git({"show", ":src/calc.c"}), work) << "the index holds the work tree's file";
    EXPECT_FALSE(crash_reported());
  }
};

TEST_F(RefusedStage, TheLinesArePickedAgainInTheUnifiedLayout) { run(false); }
TEST_F(RefusedStage, TheLinesArePickedAgainInTheSplitLayout) { run(true); }

// The composer open on a line of a file: the Files pane counts no comment
// for it until the comment is written.
TEST_F(Reading, TheFilesPaneCountsOnlyWrittenComments) {
  branch_changing(repo_, {{"src/calc.c", numbered(1, 40)}},
                  {{"src/calc.c", lines_of(numbered(1, 40), 1, 19) + "int changed_20 = 0;\n" + numbered(21, 40)}});
  start({repo_.path()});
  ASSERT_TRUE(wait_element("file-header-0")) << why("the branch's file was drawn");
  ASSERT_TRUE(settle());
  EXPECT_FALSE(element("file-comment-count-0")) << "a count before any comment";
  ASSERT_NO_FATAL_FAILURE(open_composer_below_first_hunk_header());
  type("not yet");
  ASSERT_TRUE(settle());
  EXPECT_FALSE(element("file-comment-count-0")) << "the open composer's draft was counted";
  key("ctrl+Return");
  EXPECT_TRUE(wait_element("file-comment-count-0", std::chrono::seconds(15))) << why("the written comment was counted");
  EXPECT_FALSE(crash_reported());
}

// Another branch compared through the branch picker (Ctrl+Shift+B, its name,
// Ctrl+Enter): a comment written on its diff goes to that branch's review,
// not to the checked-out branch's.
TEST_F(Reading, ACommentOnABranchComparedFromThePickerGoesToThatBranchsReview) {
  branch_changing(repo_, {{"src/calc.c", numbered(1, 40)}},
                  {{"src/calc.c", lines_of(numbered(1, 40), 1, 19) + "int changed_20 = 0;\n" + numbered(21, 40)}});
  repo_.git({"checkout", "-q", "-b", "other", "main"});
  start({repo_.path()});
  ASSERT_TRUE(wait_element("diff-view")) << why("the tab was drawn");
  key("ctrl+shift+b");
  ASSERT_TRUE(wait_element("branch-picker-query")) << why("the picker opened");
  type("feature");
  ASSERT_TRUE(wait_drawn([](const auto& b) { return b.contains("branch-row#0") && !b.contains("branch-row#1"); }))
      << why("the typed name left one row");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  key("ctrl+Return");
  ASSERT_TRUE(wait_drawn([](const auto& b) { return !b.contains("branch-picker") && b.contains("file-header-0"); }))
      << why("feature's file was shown");
  ASSERT_TRUE(settle());
  ASSERT_NO_FATAL_FAILURE(open_composer_below_first_hunk_header());
  type("on the compared branch");
  key("ctrl+Return");
  const fs::path reviews = repo_.path() / ".git" / "vantrel" / "reviews";
  EXPECT_TRUE(wait_for([&] {
    std::error_code ec;
    return fs::exists(reviews / "feature.jsonl", ec) &&
           testing_support::read_file(reviews / "feature.jsonl").find("on the compared branch") != std::string::npos;
  }, std::chrono::seconds(15))) << "the comment is not in feature's review";
  EXPECT_FALSE(fs::exists(reviews / "other.jsonl")) << "the comment went to the checked-out branch's review";
  EXPECT_FALSE(crash_reported());
}

}  // namespace
