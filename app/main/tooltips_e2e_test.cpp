// Every tooltip of the main window and the sidebar, hovered once in the real
// program under a window manager: each shows the text and the key hint it
// was given, and the program keeps running without a crash report. What a
// tooltip shows is read from the element bounds the program writes (its
// parts are named after their texts). The branch picker's list scrolls with
// the mouse wheel.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/live_app.h"
#include "testing/temp_repo.h"
#include "ui/tooltip.h"

namespace {

using app_testing::LiveApp;
using testing_support::TempRepo;
namespace fs = std::filesystem;
using Bounds = std::map<std::string, fw::Bounds>;

std::string numbered(int n, const std::string& word) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += word + std::to_string(i) + "\n";
  return s;
}

// What a tooltip showed.
struct Shown {
  std::string text;
  std::optional<std::string> hint;
};

std::optional<Shown> shown_in(const Bounds& b) {
  std::optional<Shown> s;
  for (const auto& [name, box] : b) {
    if (name.starts_with("tooltip-text=")) {
      if (!s) s.emplace();
      s->text = ui::tooltip_name_text(std::string_view(name).substr(13));
    }
  }
  if (!s) return s;
  for (const auto& [name, box] : b)
    if (name.starts_with("tooltip-hint=")) s->hint = ui::tooltip_name_text(std::string_view(name).substr(13));
  return s;
}

std::string printable(const std::optional<Shown>& s) {
  if (!s) return "no tooltip";
  return "\"" + s->text + "\"" + (s->hint ? " [" + *s->hint + "]" : std::string(" [no hint]"));
}

// A tooltip to hover: the element (by its name, or the first name drawn
// that starts with `element` when `prefix` is set), the text it shows (the
// whole text, or its start when `text_prefix` is set) and its key hint.
struct Tip {
  std::string element;
  std::string text;
  std::optional<std::string> hint = std::nullopt;
  bool text_prefix = false;
  bool prefix = false;
  std::string via = {};  // an element the pointer rests on first, for one drawn only then
};

class Tooltips : public LiveApp {
 protected:
  // The first drawn element whose name is `name` (or starts with it).
  std::optional<std::pair<std::string, fw::Bounds>> find(const Bounds& b, const std::string& name, bool prefix) {
    if (!prefix) {
      auto it = b.find(name);
      if (it == b.end()) return std::nullopt;
      return *it;
    }
    for (const auto& [n, box] : b)
      if (n.starts_with(name)) return std::make_pair(n, box);
    return std::nullopt;
  }

  // A point over no element with a tooltip, where the pointer rests between
  // two hovers so that each tooltip shown is a new one.
  fw::Point neutral() {
    auto b = element("diff-view");
    if (!b) return {2, 2};
    return {b->origin.x + b->size.width / 2, b->origin.y + b->size.height - 8};
  }

  // Rests the pointer on each element in turn and checks its tooltip; stops
  // when the program has ended.
  void hover_each(const std::vector<Tip>& tips) {
    for (const Tip& tip : tips) {
      SCOPED_TRACE(tip.element);
      const std::string& first = tip.via.empty() ? tip.element : tip.via;
      if (!wait_drawn([&](const Bounds& b) { return find(b, first, tip.prefix && tip.via.empty()).has_value(); },
                      std::chrono::seconds(15))) {
        ADD_FAILURE() << why(first + " was drawn");
        if (!running()) return;
        continue;
      }
      hover_at(neutral());
      EXPECT_TRUE(wait_drawn([](const Bounds& b) { return !shown_in(b); }, std::chrono::seconds(5)))
          << "a tooltip stayed: " << printable(shown_in(bounds()));
      if (!tip.via.empty()) {
        std::optional<fw::Bounds> via = element(tip.via);
        if (!via) {
          ADD_FAILURE() << tip.via << " is not drawn";
          continue;
        }
        hover_at(centre(*via));
        if (!wait_drawn([&](const Bounds& b) { return find(b, tip.element, tip.prefix).has_value(); },
                        std::chrono::seconds(10))) {
          ADD_FAILURE() << why(tip.element + " was drawn under the pointer");
          continue;
        }
      }
      const auto [name, box] = *find(bounds(), tip.element, tip.prefix);
      hover_at(centre(box));
      const bool appeared = wait_drawn([](const Bounds& b) { return shown_in(b).has_value(); }, std::chrono::seconds(5));
      ASSERT_TRUE(running()) << "vantrel-app ended while " << name << "'s tooltip showed";
      if (!appeared) {
        ADD_FAILURE() << name << " showed no tooltip";
        continue;
      }
      // Read again a moment later: the tooltip stays, and it is this element's.
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      const std::optional<Shown> s = shown_in(bounds());
      if (!s) {
        ADD_FAILURE() << name << "'s tooltip went away";
        continue;
      }
      if (tip.text_prefix)
        EXPECT_TRUE(s->text.starts_with(tip.text)) << name << ": " << printable(s);
      else
        EXPECT_EQ(s->text, tip.text) << name << ": " << printable(s);
      EXPECT_FALSE(s->text.empty()) << name;
      EXPECT_EQ(s->hint, tip.hint) << name << ": " << printable(s);
    }
    hover_at(neutral());
  }

  // The program is still running and has reported no crash.
  void expect_alive() {
    EXPECT_TRUE(running()) << "vantrel-app ended";
    EXPECT_FALSE(crash_reported()) << "a crash report was written";
  }

  void write_state(const std::string& json) {
    std::ofstream(config_.path() / "state.json") << json;
  }

  // A repository whose main is one commit ahead of origin/main and one
  // behind, with tags, a stash, a staged and an unstaged change, and a
  // comment on the unstaged change.
  void make_repository() {
    repo_.write("a.txt", numbered(40, "a"));
    repo_.write("b.txt", "x\n");
    repo_.commit_all("first commit");
    repo_.git({"remote", "add", "origin", origin_.str()});
    repo_.git({"push", "-q", "-u", "origin", "main"});
    // Their commit: on the remote, no longer on main.
    repo_.write("c.txt", "theirs\n");
    repo_.commit_all("their commit");
    repo_.git({"push", "-q", "origin", "main"});
    repo_.git({"reset", "-q", "--hard", "HEAD~1"});
    // A second later, so that the History pane lists my commit first.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    repo_.write("a.txt", numbered(41, "a"));
    repo_.commit_all("my commit");
    repo_.git({"tag", "-a", "v1", "-m", "Release one"});
    repo_.git({"tag", "v2"});
    repo_.git({"tag", "v3"});
    repo_.write("b.txt", "parked\n");
    repo_.git({"stash", "push", "-q", "-m", "parked work"});
    std::string a = numbered(41, "a");
    a.replace(a.find("a30\n"), 4, "thirty\n");
    repo_.write("a.txt", a);
    repo_.write("b.txt", "x\ny\n");
    repo_.git({"add", "b.txt"});
    ASSERT_EQ(repo_.git({"rev-list", "--left-right", "--count", "main...origin/main"}), "1\t1\n");
    // A comment on the changed line, as an agent leaves it.
    platform::Command c(VANTREL_EXE);
    c.arg("-C").arg(repo_.str()).arg("comment").arg("add").arg("--file").arg("a.txt").arg("--line").arg("30");
    c.arg("--body").arg("Is `thirty` right?\nIt was 30.").arg("--author").arg("bot");
    c.set_env("VANTREL_CONFIG_DIR", config_.str());
    c.set_env("HOME", home_.str());
    c.out = c.err = platform::Stdio::Null;
    auto r = platform::output(c);
    ASSERT_TRUE(r && r->status.success()) << "vantrel comment add failed";
  }

  std::string repo_name() const { return repo_.path().filename().string(); }

  TempRepo origin_{true};
};

constexpr const char* kDot = " \u00b7 ";

// The title bar, the tab's bar, the diff and the status bar, in the first
// scope and in the Uncommitted scope that the commit box opens; then the
// commit box's controls, and the counter of a long summary.
TEST_F(Tooltips, EveryTooltipOfTheMainWindowShowsItsTextAndHint) {
  ASSERT_NO_FATAL_FAILURE(make_repository());
  start({repo_.path()});
  ASSERT_TRUE(wait_drawn([](const Bounds& b) { return b.contains("sync-main") && b.contains("file-header-0"); }))
      << why("the window was drawn");
  const std::string tab = repo_name() + kDot + "main" + kDot + "2 changed";
  const std::string workdir = repo_.path().string() + "\nClick to copy";
  hover_each({
      {"tab#", tab, "Alt+1", false, true},
      {"close#", "Close", "Ctrl+W", false, true},
      {"add-tab", "Open repository", "Ctrl+O"},
      {"window-minimize", "Minimize"},
      {"window-maximize", "Maximize"},
      {"window-close", "Close window"},
      {"toggle-sidebar", "Hide sidebar", "Ctrl+B"},
      {"scope-branch", "Switch branch, or review another without checking it out", "Ctrl+Shift+B"},
      {"scope-base", "What to compare against"},
      {"scope-changes", "Which changes to show"},
      {"sync-main", "Pull 1 commit from origin/main. Yours (1) can be pushed after.\n", "Ctrl+Shift+P", true},
      {"sync-more", "Fetch, pull or push"},
      {"send-to-agent", "Hand your replies, comments, resolves and dismisses since the last send to the agent"},
      {"file-path-0", "a.txt"},
      {"whole-file-0", "Show whole file", "W"},
      {"expand-", "Show 20 more lines" + std::string(kDot) + "shift-click for all", std::nullopt, true, true},
      {"comment-time-", "", std::nullopt, true, true},
      {"workdir", workdir},
      {"status-whitespace", "Ignore whitespace changes, or mark spaces and tabs"},
      {"status-context", "Unchanged lines shown around each change"},
      {"unified", "Unified", "U"},
      {"split", "Split", "U"},
      {"status-palette", "Commands, branches, files and commits"},
  });
  expect_alive();
  if (HasFatalFailure()) return;

  // The commit box shows the Uncommitted changes: their stage buttons.
  click(*element("open-composer"));
  ASSERT_TRUE(wait_element("close-composer")) << why("the commit box opened");
  hover_each({
      {"scope-changes", "Which changes to show"},
      {"stage-group-1", "Unstage everything"},
      {"stage-group-2", "Stage every change"},
      {"stage-file-0", "Unstage this file"},
      {"stage-file-1", "Stage this file"},
      {"discard-file-1", "Discard this file's unstaged changes"},
      {"discard-group", "Discard every unstaged change"},
      {"close-composer", "Fold the commit box away"},
      {"amend", "Change the last commit instead of making a new one"},
      {"no-verify", "Don't run pre-commit and commit-msg hooks for the next commit"},
      {"commit-button", "Write a summary first"},
  });
  expect_alive();
  if (HasFatalFailure()) return;
  // The summary field has the focus: a long summary gets its counter.
  type("A summary that runs well past the fifty characters it should keep");
  ASSERT_TRUE(wait_element("summary-len")) << why("the summary's counter was drawn");
  hover_each({{"summary-len", "Summaries read best in 50 characters or fewer"}});
  expect_alive();
}

// The sidebar's History pane (its header, a commit row's parts, the stash
// section), the card of a commit chosen there, the Comments pane, and a
// file's history.
TEST_F(Tooltips, EveryTooltipOfTheSidebarShowsItsTextAndHint) {
  ASSERT_NO_FATAL_FAILURE(make_repository());
  // Wide enough for the first commit's row to show its tag's badge beside
  // the branch's, the count of the other tags and the time.
  write_state(R"({"sidebar_width": 360})");
  start({repo_.path()});
  // The first load has ended: the tab's metadata and diff are drawn.
  ASSERT_TRUE(wait_drawn([](const Bounds& b) { return b.contains("sync-main") && b.contains("file-header-0"); }))
      << why("the window was drawn");
  click(*element("pane-history"));
  ASSERT_TRUE(wait_drawn(
      [](const Bounds& b) {
        return b.contains("find-history") &&
               std::any_of(b.begin(), b.end(), [](const auto& e) { return e.first.starts_with("unpushed#"); });
      },
      std::chrono::seconds(30)))
      << why("the History pane showed the commits");
  // The newest commit is the first row; its date as git gives it.
  std::string date = repo_.git({"log", "-1", "--format=%ai", "main"});
  date.pop_back();
  hover_each({
      {"subject#0", "my commit\nTest Author <author@example.com>\n" + date},
      {"find-history", "Choose a file to see every commit that changed it", "Ctrl+Shift+H"},
      {"branches-toggle", "Every branch, remote branch and tag", "Ctrl+Shift+A"},
      {"unpushed#0", "Not pushed to origin/main"},
      {"ref-main", "main"},
      {"ref-v1", "v1"},
      {"more-refs#0", "v2\nv3"},
      {"ref-origin/main", "origin/main"},
      {"open-commit#0", "Show its files"},
      {"commit-time#0", date},
      {"stash-restore#0", "Apply them to the working tree and drop the stash"},
      {"stash#0", "parked work\n", std::nullopt, true},
  });
  expect_alive();
  if (HasFatalFailure()) return;

  // A commit chosen in the list: its card and the way back.
  click(*element("subject#0"));
  ASSERT_TRUE(wait_element("commit-sha")) << why("my commit was shown");
  hover_each({
      {"commit-sha", repo_.rev("main") + "\nClick to copy"},
      {"commit-author", "Test Author <author@example.com>"},
      {"commit-committed", "Test Committer <committer@example.com>\n", std::nullopt, true},
      {"commit-parent-0", repo_.rev("main~1").substr(0, 8) + "\nfirst commit"},
      {"commit-tag#0", "v1\n", std::nullopt, true},
      {"scope-crumb-close", "Back to main"},
  });
  expect_alive();
  if (HasFatalFailure()) return;

  click(*element("pane-comments"));
  ASSERT_TRUE(wait_element("comment-row#0")) << why("the Comments pane listed the comment");
  // The row shows the first line; its tooltip the whole comment.
  hover_each({{"comment-row#0", "Is thirty right?\nIt was 30."}});
  expect_alive();
  if (HasFatalFailure()) return;

  // Back in the History pane.
  click(*element("pane-history"));
  ASSERT_TRUE(wait_element("find-history")) << why("the History pane came back");
  // A file's history, chosen by typing its path: the way back and its commits' chips.
  click(*element("find-history"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  type("a.txt");
  key("Return");
  ASSERT_TRUE(wait_element("leave-history")) << why("the history of a.txt was shown");
  hover_each({
      {"leave-history", "Back to main"},
      {"history-sha-" + repo_.rev("main"), "Open this commit"},
  });
  expect_alive();
}

// The chips of files that are a link, not UTF-8 or change their mode; the
// branch picker's row actions; and the bar of a branch compared without
// checking it out.
TEST_F(Tooltips, FileChipsThePickersRowActionsAndAComparedBranchShowTheirTooltips) {
  repo_.write("a.txt", "a\n");
  repo_.write("run.sh", "echo run\n");
  repo_.commit_all("first commit");
  repo_.git({"branch", "topic"});
  fs::permissions(repo_.path() / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
  fs::create_symlink("a.txt", repo_.path() / "link");
  repo_.write("latin.txt", "caf\xe9\n");
  repo_.git({"add", "-A"});
  start({repo_.path()});
  ASSERT_TRUE(wait_drawn([](const Bounds& b) { return b.contains("file-header-2"); }))
      << why("the three files were drawn");
  // Each chip's tooltip, whatever file it belongs to: the three are shown.
  std::vector<std::string> chips;
  for (const auto& [name, box] : bounds())
    if (name.starts_with("file-chip-")) chips.push_back(name);
  std::vector<std::string> texts;
  for (const std::string& chip : chips) {
    SCOPED_TRACE(chip);
    hover_at(neutral());
    ASSERT_TRUE(wait_drawn([](const Bounds& b) { return !shown_in(b); }, std::chrono::seconds(5)));
    hover_at(centre(*element(chip)));
    ASSERT_TRUE(wait_drawn([](const Bounds& b) { return shown_in(b).has_value(); }, std::chrono::seconds(5)))
        << why(chip + "'s tooltip showed");
    texts.push_back(shown_in(bounds())->text);
  }
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"A symbolic link; its target is shown instead of contents",
                                             "File mode 100644 \u2192 100755",
                                             "Not valid UTF-8: lines that aren't are shown as Latin-1"}));
  expect_alive();
  if (HasFatalFailure()) return;

  // The picker lists main, then topic; the row under the pointer offers its actions.
  click(*element("scope-branch"));
  ASSERT_TRUE(wait_element("branch-row#1")) << why("the picker opened");
  hover_each({
      {"branch-compare#1", "Compare with the base without checking it out", "Ctrl+Enter", false, false, "branch-row#1"},
      {"branch-new-worktree#1", "Check out in a new worktree", "Alt+Enter", false, false, "branch-row#1"},
  });
  if (HasFatalFailure()) return;
  // The pointer has left the rows: their actions go, and come back with it.
  ASSERT_TRUE(wait_drawn([](const Bounds& b) { return !b.contains("branch-compare#1"); }))
      << why("the row's actions went with the pointer");
  hover_at(centre(*element("branch-row#1")));
  ASSERT_TRUE(wait_element("branch-compare#1"));
  click(*element("branch-compare#1"));
  ASSERT_TRUE(wait_element("check-out-compared")) << why("topic was compared");
  hover_each({{"check-out-compared", "Switch this working tree to topic"}});
  expect_alive();
}

// A merge stopped by a conflict: the file's Resolve button, the commit box's
// refusal and the sync menu's refused Pull; then, on a detached HEAD, the
// sync menu's refused Pull and Push.
TEST_F(Tooltips, AConflictedMergeAndADetachedHeadShowTheirRefusals) {
  repo_.write("a.txt", "base\n");
  repo_.commit_all("first commit");
  repo_.git({"remote", "add", "origin", origin_.str()});
  repo_.git({"push", "-q", "-u", "origin", "main"});
  repo_.git({"checkout", "-q", "-b", "topic"});
  repo_.write("a.txt", "theirs\n");
  repo_.commit_all("their side");
  repo_.git({"checkout", "-q", "main"});
  repo_.write("a.txt", "ours\n");
  repo_.commit_all("our side");
  int status = 0;
  repo_.git({"merge", "-q", "topic"}, true, &status);
  ASSERT_NE(status, 0) << "the merge stopped";
  ASSERT_EQ(repo_.git({"diff", "--name-only", "--diff-filter=U"}), "a.txt\n");
  start({repo_.path()});
  ASSERT_TRUE(wait_drawn([](const Bounds& b) {
    return b.contains("sync-more") && std::any_of(b.begin(), b.end(), [](const auto& e) {
             return e.first.starts_with("resolve-file-");
           });
  })) << why("the conflicted file was drawn");
  hover_each({{"resolve-file-", "Settle the conflict with one side's version, or start it over", std::nullopt, false,
               true}});
  if (HasFatalFailure()) return;
  // The commit box is open during a merge, or opens with its bar.
  if (!element("commit-button")) {
    ASSERT_TRUE(wait_element("open-composer")) << why("the folded commit box was drawn");
    click(*element("open-composer"));
  }
  ASSERT_TRUE(wait_element("commit-button")) << why("the commit box opened");
  hover_each({{"commit-button", "Resolve and stage the conflicted files first"}});
  if (HasFatalFailure()) return;
  click(*element("sync-more"));
  ASSERT_TRUE(wait_element("sync-pull")) << why("the sync menu opened");
  hover_each({{"sync-pull", "Finish or abort the merge before pulling"}});
  expect_alive();
  if (HasFatalFailure()) return;
  key("Escape");
  ASSERT_TRUE(app_testing::stop(*app_, SIGTERM));
  app_.reset();
  exit_.reset();
  fs::remove(bounds_file_);

  repo_.git({"merge", "--abort"});
  repo_.git({"checkout", "-q", "--detach", "HEAD"});
  start({repo_.path()});
  ASSERT_TRUE(wait_element("sync-more")) << why("the sync bar was drawn");
  click(*element("sync-more"));
  ASSERT_TRUE(wait_element("sync-push")) << why("the sync menu opened");
  hover_each({
      {"sync-pull", "Check out a branch to pull into it"},
      {"sync-push", "Check out a branch to push it"},
  });
  expect_alive();
}

// With the tabs in the collapsed rail: its tabs, Open and Settings.
TEST_F(Tooltips, TheRailsTooltipsShowTheirTextsAndHints) {
  ASSERT_NO_FATAL_FAILURE(make_repository());
  TempRepo second;
  second.write("s.txt", "s\n");
  second.commit_all("second");
  write_state(R"({"tab_position": "Left", "rail_width": 100})");
  start({repo_.path(), second.path()});
  ASSERT_TRUE(wait_drawn([](const Bounds& b) { return b.contains("rail-settings") && b.contains("rail-open"); }))
      << why("the rail was drawn");
  std::vector<std::string> tabs;
  for (const auto& [name, box] : bounds())
    if (name.starts_with("rail-tab#")) tabs.push_back(name);
  ASSERT_EQ(tabs.size(), 2u);
  // The rail lists the tabs top to bottom in their order.
  std::sort(tabs.begin(), tabs.end(), [&](const std::string& a, const std::string& b) {
    return element(a)->origin.y < element(b)->origin.y;
  });
  hover_each({
      {tabs[0], repo_name() + kDot + "main" + kDot + "2 changed", "Alt+1"},
      {tabs[1], second.path().filename().string() + kDot + "main", "Alt+2"},
      {"rail-open", "Open repository", "Ctrl+O"},
      {"rail-settings", "Settings", "Ctrl+,"},
  });
  expect_alive();
}

}  // namespace

namespace {

// With 3,000 branches the branch picker's list scrolls with the mouse wheel
// (X buttons 5 and 4) and stays where the wheel put it while the pointer
// moves over its rows.
TEST_F(LiveApp, TheBranchPickersListScrollsWithTheWheel) {
  repo_.write("a.txt", "a\n");
  repo_.commit_all("first");
  const std::string tip = repo_.rev("HEAD");
  std::string packed = "# pack-refs with: peeled fully-peeled sorted \n";
  for (int i = 1; i <= 3000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "topic-%04d", i);
    packed += tip + " refs/heads/" + name + "\n";
  }
  testing_support::write_file(repo_.path() / ".git" / "packed-refs", packed);
  const std::string listed = repo_.git({"for-each-ref", "--format=%(refname)", "refs/heads"});
  ASSERT_EQ(std::count(listed.begin(), listed.end(), '\n'), 3001);
  start({repo_.path()});
  ASSERT_TRUE(wait_element("scope-branch")) << why("the branch chip was drawn");
  click(*element("scope-branch"));
  ASSERT_TRUE(wait_element("branch-row#0")) << why("the picker opened");
  const fw::Bounds first = *element("branch-row#0");
  const fw::Point over{centre(first).x, first.origin.y + 4.5f * first.size.height};
  auto drawn_rows = [](const Bounds& b) {
    std::vector<int> rows;
    for (const auto& [name, box] : b)
      if (name.starts_with("branch-row#")) rows.push_back(std::stoi(name.substr(11)));
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  auto scrolled_past = [&](int row) {
    return [&drawn_rows, row](const Bounds& b) {
      auto rows = drawn_rows(b);
      return !rows.empty() && rows.front() >= row;
    };
  };
  hover_at(over);
  auto wheel = [&](int button, int notches) {
    auto r = xdotool({"click", "--repeat", std::to_string(notches), "--delay", "40", std::to_string(button)});
    ASSERT_TRUE(r && r->status.success());
  };
  wheel(5, 10);
  EXPECT_TRUE(wait_drawn(scrolled_past(10), std::chrono::seconds(10)))
      << why("the wheel scrolled the list") << "; rows drawn from " << drawn_rows(bounds()).front();
  // The pointer moves over other rows: the list stays where it is.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  hover_at({over.x, over.y + first.size.height});
  hover_at({over.x, over.y - first.size.height});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto rows = drawn_rows(bounds());
  ASSERT_FALSE(rows.empty());
  EXPECT_GE(rows.front(), 10) << "the list went back to the selected row";
  // Deeper down, then back up to the top.
  wheel(5, 20);
  const int deeper = rows.front() + 10;
  EXPECT_TRUE(wait_drawn(scrolled_past(deeper), std::chrono::seconds(10))) << why("the wheel scrolled further");
  wheel(4, 60);
  EXPECT_TRUE(wait_drawn([&](const Bounds& b) {
    auto r = drawn_rows(b);
    return !r.empty() && r.front() == 0;
  }, std::chrono::seconds(10))) << why("the wheel scrolled back to the top");
  EXPECT_TRUE(running());
  EXPECT_FALSE(crash_reported());
}

}  // namespace
