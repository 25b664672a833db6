// The frames drawn around the real program's text fields, pressed through
// real X input while the window holds the keyboard focus: a primary press on
// a frame's padding or border, just beside the text, takes the keyboard and
// puts the caret at the nearest end of the text, as git, the stored comments
// and the drawn rows show; the other buttons there do nothing to the field.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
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

// The rows of the sidebar's file list that are drawn (their element names
// are "#" and the file's index in the diff).
std::set<std::string> file_rows(const std::map<std::string, fw::Bounds>& b) {
  std::set<std::string> rows;
  auto area = b.find("files-area");
  if (area == b.end()) return rows;
  for (const auto& [name, bounds] : b)
    if (name.starts_with("#") && area->second.contains({bounds.origin.x + 1, bounds.origin.y + 1})) rows.insert(name);
  return rows;
}

// Drawn elements whose names start with `prefix`.
std::set<std::string> named(const std::map<std::string, fw::Bounds>& b, const std::string& prefix) {
  std::set<std::string> out;
  for (const auto& [name, bounds] : b)
    if (name.starts_with(prefix)) out.insert(name);
  return out;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// A place on a field's frame, at the frame's vertical middle, and the end of
// the text nearest to it.
struct Spot {
  const char* name;
  enum Side { Left, Right } side;
  bool border;  // on the 1 px border, else 4 px inside it, on the padding
};
const Spot SPOTS[] = {
    {"the left padding", Spot::Left, false},
    {"the right padding", Spot::Right, false},
    {"the left border", Spot::Left, true},
    {"the right border", Spot::Right, true},
};

// The whole pixel of `spot` on a frame drawn at `b` (the pointer moves by
// whole pixels; the border's pixel is the first one whose corner lies on it).
fw::Point spot_in(const fw::Bounds& b, const Spot& spot) {
  const float inset = spot.border ? 0 : 4;
  const float x = spot.side == Spot::Left ? std::ceil(b.origin.x) + inset
                                          : std::ceil(b.origin.x + b.size.width - 1) - inset;
  return {x, std::floor(b.origin.y + b.size.height / 2)};
}

class FieldFrames : public LiveApp {
 protected:
  // A primary press and release on `spot` of the frame drawn as `frame`,
  // once it has stopped moving (a card's composer moves as the cards around
  // it are placed): a spot on the border is a single pixel.
  void press(const std::string& frame, const Spot& spot) {
    ASSERT_TRUE(wait_still(frame)) << why(frame + " was drawn and stayed in place");
    click_at(spot_in(*element(frame), spot));
  }
  // Types `text` into the field framed by `frame` in two parts around a
  // press on `spot`: the part typed after the press lands only where that
  // press puts the caret (the text's start for a spot on the left, its end
  // for one on the right; for the latter, Home first takes the caret away
  // from the end).
  void type_around_press(const std::string& frame, const Spot& spot, const std::string& text) {
    const std::size_t split = spot.side == Spot::Left ? 1 : text.size() - 1;
    if (spot.side == Spot::Left) {
      type(text.substr(split));
    } else {
      type(text.substr(0, split));
      key("Home");
    }
    ASSERT_NO_FATAL_FAILURE(press(frame, spot));
    type(spot.side == Spot::Left ? text.substr(0, split) : text.substr(split));
  }
  // Gives the keyboard to the diff, away from every field.
  void focus_the_diff() {
    ASSERT_TRUE(wait_element("diff-view")) << why("the diff was drawn");
    auto d = *element("diff-view");
    click_at({d.origin.x + d.size.width - 40, d.origin.y + d.size.height - 20});
  }
  // The primary selection of the X session (what a middle press pastes where
  // that is supported).
  void set_primary_selection(const std::string& text) const {
    platform::Command c("sh");
    c.arg("-c").arg("printf %s " + app_testing::shell_quote(text) +
                    " | timeout 5 xclip -selection primary >/dev/null 2>&1");
    c.set_env("DISPLAY", x_->display());
    auto r = platform::output(c);
    ASSERT_TRUE(r && r->status.success());
  }
  std::string head() const { return trimmed(repo_.git({"rev-parse", "--abbrev-ref", "HEAD"})); }
  void switch_by_typing(const std::string& keys, const std::string& row, const std::string& query,
                        const std::string& finder, bool one_row_left);
  // The command-line tool's stored comments.
  std::string comments() const {
    platform::Command c(VANTREL_EXE);
    c.arg("comments").arg("--json");
    c.set_env("HOME", home_.str());
    c.set_env("VANTREL_NO_SKILL_CHECK", "1");
    c.unset_env("VANTREL_AGENT");
    c.unset_env("VANTREL_AUTHOR");
    c.cwd = repo_.str();
    c.err = platform::Stdio::Null;
    auto r = platform::output(c);
    return r ? r->out : std::string();
  }
  // A repository on main with the branches of `names` beside it, and a
  // history in which one of three files changes twice.
  void branches_repo(const std::vector<std::string>& names) {
    repo_.write("alpha.txt", "a\n");
    repo_.write("beta.txt", "b\n");
    repo_.commit_all("base");
    repo_.git({"branch", "-M", "main"});
    repo_.write("gamma.txt", "c\n");
    repo_.commit_all("add gamma");
    for (const std::string& n : names) repo_.git({"branch", n});
    repo_.write("gamma.txt", "c2\n");
    repo_.commit_all("change gamma");
  }
  void expect_intact() {
    EXPECT_TRUE(running());
    EXPECT_FALSE(crash_reported());
  }
};

// The sidebar's file filter: a press on its frame takes the keyboard, and
// what is typed next narrows the list. Middle and right presses there leave
// the keyboard where it was and paste nothing (the field has no
// primary-selection paste).
TEST_F(FieldFrames, TheFileFiltersFrame) {
  branch_changing(repo_, {}, {{"alpha.txt", "a\n"}, {"beta.txt", "b\n"}, {"gamma.txt", "c\n"}});
  start({repo_.path()});
  ASSERT_TRUE(wait_drawn([](const auto& b) { return file_rows(b).size() == 3; })) << why("the three files were listed");
  ASSERT_NO_FATAL_FAILURE(set_primary_selection("beta"));
  for (const Spot& spot : SPOTS) {
    SCOPED_TRACE(spot.name);
    ASSERT_NO_FATAL_FAILURE(focus_the_diff());
    for (int button : {2, 3}) {
      click_at(spot_in(*element("files-filter-box"), spot), 1, 100, button);
      key("Escape");  // whatever the right button opened
    }
    // The typed letters are no key of the diff's: had the keyboard stayed
    // there, they would do nothing.
    type("zq");
    EXPECT_FALSE(wait_drawn([](const auto& b) { return file_rows(b).size() != 3; }, std::chrono::seconds(2)))
        << "the middle or right press gave the filter the keyboard or pasted into it";
    ASSERT_NO_FATAL_FAILURE(press("files-filter-box", spot));
    type("bet");
    EXPECT_TRUE(wait_drawn([](const auto& b) { return file_rows(b).size() == 1; }))
        << why("the typed filter left one file");
    // Back to all three: the field has the keyboard.
    key("ctrl+a");
    key("BackSpace");
    ASSERT_TRUE(wait_drawn([](const auto& b) { return file_rows(b).size() == 3; })) << why("the filter was emptied");
  }
  expect_intact();
}

// The file-history chooser's filter: a press on its frame takes the
// keyboard back from the diff, and the typed part leaves the one file.
TEST_F(FieldFrames, TheFileHistoryFiltersFrame) {
  branches_repo({});
  start({repo_.path()});
  ASSERT_TRUE(wait_element("diff-view")) << why("the tab was drawn");
  key("ctrl+shift+h");
  ASSERT_TRUE(wait_element("file-tree-row#2")) << why("the chooser listed the files");
  for (const Spot& spot : SPOTS) {
    SCOPED_TRACE(spot.name);
    click(*element("diff-view"));
    ASSERT_NO_FATAL_FAILURE(press("file-tree-query", spot));
    type("gamm");
    EXPECT_TRUE(
        wait_drawn([](const auto& b) { return b.contains("file-tree-row#0") && !b.contains("file-tree-row#1"); }))
        << why("the typed part left one file");
    key("ctrl+a");
    key("BackSpace");
    ASSERT_TRUE(wait_element("file-tree-row#2")) << why("the filter was emptied");
  }
  expect_intact();
}

// Switching by a typed branch name, in a finder opened with `keys` that lists
// rows named `row` in a frame named `finder`: at each spot of its query's
// frame `query`, the part of a branch's name typed after the press goes to
// the end of the query nearest the press (when `one_row_left`, the one row
// left shows it), so Return switches to that branch.
void FieldFrames::switch_by_typing(const std::string& keys, const std::string& row, const std::string& query,
                                   const std::string& finder, bool one_row_left) {
  const std::vector<std::string> branches = {"zebra", "quokka", "jazz", "yak"};
  branches_repo(branches);
  // A switch that takes a while after HEAD moved, as one with a slow hook.
  repo_.write(".git/hooks/post-checkout", "#!/bin/sh\nsleep 1\n");
  fs::permissions(repo_.path() / ".git/hooks/post-checkout", fs::perms::owner_all, fs::perm_options::add);
  start({repo_.path()});
  ASSERT_TRUE(wait_element("diff-view")) << why("the tab was drawn");
  for (std::size_t i = 0; i < std::size(SPOTS); ++i) {
    SCOPED_TRACE(SPOTS[i].name);
    key(keys);
    ASSERT_TRUE(wait_element(row + "#" + (one_row_left ? "2" : "1"))) << why("the rows were listed");
    ASSERT_NO_FATAL_FAILURE(type_around_press(query, SPOTS[i], branches[i]));
    if (one_row_left) {
      EXPECT_TRUE(wait_drawn([&](const auto& b) { return b.contains(row + "#0") && !b.contains(row + "#1"); }))
          << why("the typed name left one row");
    }
    key("Return");
    EXPECT_TRUE(wait_for([&] { return head() == branches[i]; })) << "HEAD is " << head();
    // HEAD moves before git's switch has ended (its hook still runs), and the
    // tab takes no other switch until then: the branch picker, which shows
    // the switch running, closes when it ends.
    ASSERT_TRUE(wait_drawn([&](const auto& b) { return !b.contains(finder) && !b.contains("branch-picker"); }))
        << why("the switch ended and closed " + finder);
  }
  expect_intact();
}

// The command palette's query.
TEST_F(FieldFrames, TheCommandPalettesFrame) {
  switch_by_typing("ctrl+k", "palette-row", "palette-query", "command-palette", false);
}

// The branch picker's query: the one branch left is the one Return checks out.
TEST_F(FieldFrames, TheBranchPickersFrame) {
  switch_by_typing("ctrl+shift+b", "branch-row", "branch-picker-query", "branch-picker", true);
}

// The commit box's Summary and Description, each pressed on its frame after
// the keyboard went to the diff: the commit made with the keyboard has the
// typed message, as git log shows.
TEST_F(FieldFrames, TheCommitFieldsFrames) {
  repo_.write("a.txt", "0\n");
  repo_.commit_all("first");
  repo_.git({"branch", "-M", "main"});
  start({repo_.path()});
  int round = 0;
  for (const Spot& spot : SPOTS) {
    SCOPED_TRACE(spot.name);
    ++round;
    repo_.write("a.txt", std::to_string(round) + "\n");
    repo_.git({"add", "a.txt"});
    // The program has seen the staged change.
    ASSERT_TRUE(wait_drawn([](const auto& b) { return file_rows(b).size() == 1; })) << why("the change was listed");
    ASSERT_TRUE(wait_element("open-composer")) << why("the folded commit box was drawn");
    click(*element("open-composer"));
    ASSERT_TRUE(wait_element("commit-description")) << why("the commit box opened");
    ASSERT_NO_FATAL_FAILURE(focus_the_diff());
    ASSERT_NO_FATAL_FAILURE(press("commit-summary", spot));
    const std::string summary = "Count to " + std::to_string(round);
    type(summary);
    ASSERT_NO_FATAL_FAILURE(focus_the_diff());
    ASSERT_NO_FATAL_FAILURE(press("commit-description", spot));
    type("Pressed beside the text.");
    key("ctrl+Return");
    EXPECT_TRUE(wait_for([&] {
      return trimmed(repo_.git({"log", "-1", "--format=%B"})) == summary + "\n\nPressed beside the text.";
    })) << "the last commit's message: " << repo_.git({"log", "-1", "--format=%B"})
        << "; the program's windows: " << window_titles();
    ASSERT_TRUE(wait_drawn([](const auto& b) { return file_rows(b).empty(); }))
        << why("the committed change left the list");
  }
  expect_intact();
}

// The comment composer's field: the part of the comment typed after a press
// on the frame goes to the end of the text nearest the press, as the stored
// comment and replies show.
TEST_F(FieldFrames, TheCommentComposersFrame) {
  ASSERT_NO_FATAL_FAILURE(open_composer_on_a_change());
  const char* const texts[] = {"Name this better", "Say why it changed", "Split this line", "Keep the old name"};
  for (std::size_t i = 0; i < std::size(SPOTS); ++i) {
    SCOPED_TRACE(SPOTS[i].name);
    if (i > 0) {
      // Then a reply to the comment each time.
      ASSERT_TRUE(wait_drawn([](const auto& b) { return !named(b, "Reply-").empty() && !b.contains("Composer"); }))
          << why("the stored comment's card offered Reply");
      click(*element(*named(bounds(), "Reply-").begin()));
    }
    // The composer opens with the keyboard in its field.
    ASSERT_TRUE(wait_element("composer-submit")) << why("the composer opened");
    ASSERT_NO_FATAL_FAILURE(type_around_press("composer-field", SPOTS[i], texts[i]));
    key("ctrl+Return");
    EXPECT_TRUE(wait_for([&] { return comments().find(texts[i]) != std::string::npos; }, std::chrono::seconds(10)))
        << "stored: " << comments();
  }
  expect_intact();
}

}  // namespace
