// The command palette and the branch picker in the real program under a
// window manager, driven with real keys and the pointer: what Enter picks for
// a typed query, with git as the judge of what was staged; the tooltips of
// the send bar and of the comment rows. Then texts that must show whole in
// the tab's window (the range's count, a stash's title, the rail's Open
// repository), measured against the width their text needs, with pictures in
// the dark and light palettes at scale 1 and 2.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>

#include <QImage>

#include "framework/screenshot.h"
#include "framework/text.h"
#include "platform/process.h"
#include "repo_view/testing/tab_window.h"
#include "state/settings.h"
#include "testing/fixtures.h"
#include "testing/live_app.h"
#include "testing/run_until.h"
#include "testing/temp_repo.h"
#include "theme/theme.h"
#include "ui/tooltip.h"

namespace {

using app_testing::LiveApp;
using Bounds = std::map<std::string, fw::Bounds>;

class PalettePicker : public LiveApp {
 protected:
  // The branch "feature" changes c.txt in a commit over main; a.txt has an
  // uncommitted change. All changes show two files, the uncommitted ones one.
  void make_repository() {
    branch_changing(repo_, {{"a.txt", "a\n"}, {"c.txt", "c\n"}}, {{"a.txt", "a\n"}, {"c.txt", "c changed\n"}});
    repo_.write("a.txt", "a changed\n");
  }
  static bool has(const Bounds& b, const std::string& name) { return b.contains(name); }
  // Opens the palette, types the query and waits until its first row is drawn.
  void palette_query(const std::string& query) {
    key("ctrl+k");
    ASSERT_TRUE(wait_element("command-palette")) << why("the palette opened");
    type(query);
    ASSERT_TRUE(wait_element("palette-row#0")) << why("the palette listed a row for " + query);
    // The filter runs at each key; give the last one its frame.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  std::string staged() { return repo_.git({"diff", "--cached", "--name-only"}); }
  std::string status() { return repo_.git({"status", "--porcelain"}); }
};

// "all changes" names the All changes scope as whole words; the Stage All
// command holds the same words. Enter shows the scope and stages nothing.
TEST_F(PalettePicker, EnterOnAllChangesShowsThemAndStagesNothing) {
  ASSERT_NO_FATAL_FAILURE(make_repository());
  start({repo_.path()});
  ASSERT_TRUE(wait_drawn([](const Bounds& b) { return has(b, "file-header-0") && has(b, "file-header-1"); },
                         std::chrono::seconds(30)))
      << why("the branch's two changed files were shown");
  // First the uncommitted files only, from the palette too.
  ASSERT_NO_FATAL_FAILURE(palette_query("show uncommitted"));
  key("Return");
  ASSERT_TRUE(wait_drawn([](const Bounds& b) { return has(b, "file-header-0") && !has(b, "file-header-1"); }))
      << why("the uncommitted file alone was shown");
  const std::string before = status();
  ASSERT_EQ(staged(), "");

  ASSERT_NO_FATAL_FAILURE(palette_query("all changes"));
  key("Return");
  EXPECT_TRUE(wait_drawn([](const Bounds& b) {
    return !has(b, "command-palette") && has(b, "file-header-0") && has(b, "file-header-1");
  })) << why("all changes were shown again");
  // A stage would have been quick; give it the time anyway.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(staged(), "");
  EXPECT_EQ(status(), before);
  EXPECT_TRUE(running());
  EXPECT_FALSE(crash_reported());
}

// With All changes already shown, "all changes" finds that scope, marked as
// the one shown, rather than the Stage All command: Enter closes the palette
// and stages nothing.
TEST_F(PalettePicker, EnterOnTheShownScopesNameStagesNothing) {
  ASSERT_NO_FATAL_FAILURE(make_repository());
  start({repo_.path()});
  ASSERT_TRUE(wait_drawn([](const Bounds& b) { return has(b, "file-header-0") && has(b, "file-header-1"); },
                         std::chrono::seconds(30)))
      << why("the branch's two changed files were shown");
  const std::string before = status();
  ASSERT_EQ(staged(), "");

  ASSERT_NO_FATAL_FAILURE(palette_query("all changes"));
  key("Return");
  EXPECT_TRUE(wait_drawn([](const Bounds& b) {
    return !has(b, "command-palette") && has(b, "file-header-0") && has(b, "file-header-1");
  })) << why("the palette closed on all changes");
  // A stage would have been quick; give it the time anyway.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(staged(), "");
  EXPECT_EQ(status(), before);
  EXPECT_TRUE(running());
  EXPECT_FALSE(crash_reported());
}

// Tags 3.0 and a newer 3.0a: the base chip, 3.0 typed and Return compare
// against 3.0, not against the newer, longer name listed before it.
TEST_F(PalettePicker, TheBaseChipTakesTheTagNamedAsTyped) {
  repo_.write("a.txt", "a\n");
  {
    testing_support::ScopedEnv date("GIT_COMMITTER_DATE", "2024-01-01T10:00:00Z");
    repo_.commit_all("first");
    repo_.git({"tag", "3.0"});
  }
  repo_.git({"branch", "-M", "main"});
  repo_.write("b.txt", "b\n");
  {
    testing_support::ScopedEnv date("GIT_COMMITTER_DATE", "2024-06-01T10:00:00Z");
    repo_.commit_all("second");
    repo_.git({"tag", "3.0a"});
  }
  repo_.git({"checkout", "-q", "-b", "feature"});
  repo_.write("c.txt", "c\n");
  repo_.commit_all("third");
  // git's own count of the files each base gives.
  auto files_against = [&](const std::string& base) {
    std::string names = repo_.git({"diff", "--name-only", base + "...feature"});
    return std::count(names.begin(), names.end(), '\n');
  };
  ASSERT_EQ(files_against("3.0"), 2);
  ASSERT_EQ(files_against("3.0a"), 1);

  start({repo_.path()});
  ASSERT_TRUE(wait_drawn([](const Bounds& b) { return has(b, "file-header-0") && !has(b, "file-header-1"); },
                         std::chrono::seconds(30)))
      << why("the branch's one file against main was shown");
  ASSERT_TRUE(wait_still("scope-base")) << why("the base chip was drawn");
  click(*element("scope-base"));
  ASSERT_TRUE(wait_element("branch-picker")) << why("the base chip opened the picker");
  type("3.0");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  key("Return");
  EXPECT_TRUE(wait_drawn([](const Bounds& b) {
    return !has(b, "branch-picker") && has(b, "file-header-0") && has(b, "file-header-1") && !has(b, "file-header-2");
  })) << why("the two files against 3.0 were shown");
  EXPECT_TRUE(running());
  EXPECT_FALSE(crash_reported());
}

// A branch 3.0 and a tag 3.0 at other commits. The base chip lists both rows
// named 3.0, each saying what it is; Return on the branch's row compares
// against the branch, on the tag's against the tag; Ctrl+Shift+B, 3.0 and
// Ctrl+Return then compare the branch with the tag. git counts the files.
TEST_F(PalettePicker, ABranchAndATagOfOneNameAreEachComparedAsThemselves) {
  auto commit_files = [&](const std::string& prefix, int n) {
    for (int i = 0; i < n; ++i) repo_.write(prefix + std::to_string(i) + ".txt", prefix + "\n");
    repo_.commit_all("files " + prefix);
  };
  repo_.write("a.txt", "a\n");
  repo_.commit_all("first");
  repo_.git({"branch", "-M", "main"});
  repo_.git({"checkout", "-q", "-b", "3.0"});
  commit_files("branch", 3);
  repo_.git({"checkout", "-q", "main"});
  commit_files("tagged", 3);
  repo_.git({"tag", "3.0"});
  commit_files("main", 1);
  repo_.git({"checkout", "-q", "-b", "work"});
  commit_files("work", 1);
  auto files = [&](const std::string& range) {
    std::string names = repo_.git({"diff", "--name-only", range});
    return int(std::count(names.begin(), names.end(), '\n'));
  };
  const int against_branch = files("refs/heads/3.0...work"), against_tag = files("refs/tags/3.0...work");
  const int branch_vs_tag = files("refs/tags/3.0...refs/heads/3.0");
  ASSERT_EQ(against_branch, 5);
  ASSERT_EQ(against_tag, 2);
  ASSERT_EQ(branch_vs_tag, 3);
  auto shows = [](int n) {
    return [n](const Bounds& b) {
      return !has(b, "branch-picker") && has(b, "file-header-" + std::to_string(n - 1)) &&
             !has(b, "file-header-" + std::to_string(n));
    };
  };
  start({repo_.path()});
  ASSERT_TRUE(wait_drawn(shows(1), std::chrono::seconds(30))) << why("work's one file against main was shown");
  auto pick_base = [&](bool tag) {
    ASSERT_TRUE(wait_still("scope-base")) << why("the base chip was drawn");
    click(*element("scope-base"));
    ASSERT_TRUE(wait_element("branch-picker")) << why("the base chip opened the picker");
    type("3.0");
    ASSERT_TRUE(wait_drawn([](const Bounds& b) {
      return has(b, "branch-kind#0") && has(b, "branch-kind#1") && has(b, "branch-row#1");
    })) << why("both rows named 3.0 said what they are");
    if (tag) key("Down");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    key("Return");
  };
  ASSERT_NO_FATAL_FAILURE(pick_base(false));
  EXPECT_TRUE(wait_drawn(shows(against_branch))) << why("the files against the branch 3.0 were shown");
  ASSERT_NO_FATAL_FAILURE(pick_base(true));
  EXPECT_TRUE(wait_drawn(shows(against_tag))) << why("the files against the tag 3.0 were shown");

  key("ctrl+shift+b");
  ASSERT_TRUE(wait_element("branch-picker")) << why("Ctrl+Shift+B opened the picker");
  type("3.0");
  ASSERT_TRUE(wait_drawn([](const Bounds& b) { return has(b, "branch-row#0") && !has(b, "branch-row#1"); }))
      << why("the switch picker listed the branch 3.0 alone");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  key("ctrl+Return");
  EXPECT_TRUE(wait_drawn(shows(branch_vs_tag))) << why("the branch 3.0 was compared with the tag 3.0");
  EXPECT_TRUE(running());
  EXPECT_FALSE(crash_reported());
}

// What the tooltip on screen shows, from the names of its drawn parts; empty
// when none is drawn.
std::string tooltip_text(const Bounds& b) {
  for (const auto& [name, box] : b)
    if (name.starts_with("tooltip-text=")) return ui::tooltip_name_text(std::string_view(name).substr(13));
  return {};
}

class SendAndComments : public PalettePicker {
 protected:
  void comment(const std::string& file, int line, const std::string& body) {
    platform::Command c(VANTREL_EXE);
    c.arg("-C").arg(repo_.str()).arg("comment").arg("add").arg("--file").arg(file).arg("--line");
    c.arg(std::to_string(line)).arg("--body").arg(body).arg("--author").arg("bot");
    c.set_env("VANTREL_CONFIG_DIR", config_.str());
    c.set_env("HOME", home_.str());
    c.out = c.err = platform::Stdio::Null;
    auto r = platform::output(c);
    ASSERT_TRUE(r && r->status.success()) << "vantrel comment add";
  }
  // Rests the pointer on the element; the tooltip's text once one is drawn,
  // or empty when none is within `wait`.
  std::string rest_on(const std::string& name, std::chrono::seconds wait) {
    auto b = element(name);
    if (!b) return "<" + name + " not drawn>";
    hover_at({2, 2});
    wait_drawn([](const Bounds& b) { return tooltip_text(b).empty(); }, std::chrono::seconds(5));
    hover_at(centre(*b));
    wait_drawn([](const Bounds& b) { return !tooltip_text(b).empty(); }, wait);
    return tooltip_text(bounds());
  }
};

// After a send that no agent has picked up, the send bar's tip names the two
// commands as code, without their backticks, and wraps inside the window.
TEST_F(SendAndComments, TheSentTipShowsItsCommandsWithoutMarksInsideTheWindow) {
  ASSERT_NO_FATAL_FAILURE(make_repository());
  ASSERT_NO_FATAL_FAILURE(comment("c.txt", 1, "Why changed?"));
  start({repo_.path()});
  ASSERT_TRUE(wait_element("send-to-agent", std::chrono::seconds(30))) << why("the send bar was drawn");
  click(*element("send-to-agent"));
  const std::string want =
      "Sent, but no agent has picked it up yet. Tell yours to run vantrel inbox, or to wait with vantrel wait.";
  std::string shown;
  ASSERT_TRUE(app_testing::wait_for(
      [&] {
        if (!running()) return true;
        shown = rest_on("send-to-agent", std::chrono::seconds(4));
        return shown == want;
      },
      std::chrono::seconds(40)))
      << "the tip read \"" << shown << "\"";
  ASSERT_TRUE(running());
  auto window = element("workspace");
  auto tip = element("tooltip");
  ASSERT_TRUE(window && tip);
  EXPECT_GE(tip->origin.x, window->origin.x);
  EXPECT_LE(tip->origin.x + tip->size.width, window->origin.x + window->size.width);
  EXPECT_LE(tip->size.width, ui::TOOLTIP_MAX_TEXT_WIDTH + 18 + 0.5f);
  EXPECT_FALSE(crash_reported());
}

// A comment of one line shows whole in its row and has no tooltip; one of
// two lines has the whole text in its tooltip.
TEST_F(SendAndComments, OnlyACommentWithMoreThanItsRowShowsHasATooltip) {
  ASSERT_NO_FATAL_FAILURE(make_repository());
  ASSERT_NO_FATAL_FAILURE(comment("c.txt", 1, "Is `c` right?"));
  ASSERT_NO_FATAL_FAILURE(comment("c.txt", 1, "Why changed?\nIt was plain c before."));
  start({repo_.path()});
  ASSERT_TRUE(wait_element("pane-comments", std::chrono::seconds(30))) << why("the sidebar was drawn");
  click(*element("pane-comments"));
  ASSERT_TRUE(wait_element("comment-row#1")) << why("the Comments pane listed both comments");
  // The rows keep the order the comments were written in on the same line.
  EXPECT_EQ(rest_on("comment-row#1", std::chrono::seconds(10)), "Why changed?\nIt was plain c before.");
  EXPECT_EQ(rest_on("comment-row#0", std::chrono::seconds(3)), "") << "a tooltip repeats the row";
  EXPECT_TRUE(running());
}

// ---- whole texts in the tab's window ----

// The width one line of text needs in the window's font.
float needs(std::string_view text, float size) {
  fw::TextStyle style;
  style.font.family = ".SystemUIFont";
  style.font_size = size;
  return fw::TextSystem::instance().shape_line(text, size, {fw::run_for(style, text.size())}).width();
}

class WholeTexts : public ::testing::TestWithParam<std::tuple<std::uint8_t, float>> {
 protected:
  testing_support::TempDir config;
  testing_support::ScopedEnv env{"VANTREL_CONFIG_DIR", config.str()};
  fw::App app;
  testing_support::TempRepo repo;
  std::unique_ptr<app_testing::TabWindow> win;

  void SetUp() override { theme::set_current(std::get<0>(GetParam())); }
  void TearDown() override {
    win.reset();
    app_testing::close_windows(app);
    theme::set_current(theme::Dark);
  }
  float scale() const { return std::get<1>(GetParam()); }
  void save(const std::string& what) {
    const QImage img = fw::render_window(win->window());
    const std::string name = what + "-" + std::to_string(std::get<0>(GetParam())) + "@" +
                             std::to_string(int(scale())) + "x.png";
    EXPECT_TRUE(fw::save_png(img, (std::filesystem::path(::testing::TempDir()) / name).string()));
  }
};

// Two commits picked as a range: the breadcrumb's count reads whole beside a
// long title. A stash left by a branch switch: its title shows whole, on more
// lines when the sidebar is narrow. The rail's Open repository: one line,
// whole.
TEST_P(WholeTexts, TheRangeCountTheStashTitleAndOpenRepository) {
  state::Settings settings;
  settings.tab_position = state::TabPosition::Left;
  app.set_global(settings);
  repo.write("a.txt", "a\n");
  repo.commit_all("Start the parser with a reader for every kind of input the old one took");
  repo.write("a.txt", "b\n");
  repo.commit_all("Teach the parser to take tabs, carriage returns and every other line ending");
  repo.write("a.txt", "c\n");
  repo.commit_all("Let the parser keep going after the first bad line of a long file");
  repo.write("a.txt", "parked\n");
  const std::string stash_title = "Left here by Vantrel when switching branches";
  repo.git({"stash", "push", "-q", "-m", stash_title});
  win = std::make_unique<app_testing::TabWindow>(app, repo.path(), fw::Size{1500, 600}, scale());
  ASSERT_TRUE(win->loaded());
  const std::string newest = repo.rev("HEAD"), oldest = repo.rev("HEAD~1");
  win->tab().update(app, [&](repo_view::RepoView& v, fw::Context<repo_view::RepoView>& cx) {
    v.sidebar_pane = repo_view::SidebarPane::History;
    repo_view::set_scope(v, cx, repo_view::Scope::Commits{newest, oldest});
  });
  app.flush_effects();
  ASSERT_TRUE(win->loaded());
  ASSERT_TRUE(app_testing::run_until(app, [&] { return win->bounds("scope-crumb-count").has_value(); },
                                     std::chrono::seconds(20)))
      << "the range's count was not drawn";
  win->frame();
  save("range-stash-rail");

  auto count = win->bounds("scope-crumb-count");
  ASSERT_TRUE(count);
  EXPECT_GE(count->size.width + 0.5f, needs("2 commits", 12)) << "the count is cut";

  auto title = win->bounds("stash-title#0");
  ASSERT_TRUE(title);
  const float one_line = needs(stash_title, 12.5f);
  if (one_line > title->size.width + 0.5f) {
    EXPECT_GE(title->size.height, 2 * 12.5f) << "the title is cut to one line of " << title->size.width << " px";
  }

  auto open = win->bounds("rail-open-label");
  ASSERT_TRUE(open);
  EXPECT_GE(open->size.width + 0.5f, needs("Open repository", 12.5f)) << "Open repository is cut";
  EXPECT_LT(open->size.height, 2 * 12.5f) << "Open repository takes more than one line";
}

INSTANTIATE_TEST_SUITE_P(Palettes, WholeTexts,
                         ::testing::Combine(::testing::Values<std::uint8_t>(theme::Dark, theme::Light),
                                            ::testing::Values(1.0f, 2.0f)));

}  // namespace
