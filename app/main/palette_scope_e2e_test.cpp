// The real program under a window manager, driven by real X keys and clicks:
// a query that begins or spells a change scope's name shows that scope even
// when a branch bears the name, and checks nothing out; a palette opened
// over a menu that came back with its tab takes the typed text; leaving a
// commit's view brings the History pane's one branch back to the branch in
// front.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "state/settings.h"
#include "testing/fixtures.h"
#include "testing/live_app.h"
#include "testing/temp_repo.h"

namespace {

using app_testing::LiveApp;
using app_testing::wait_for;
using testing_support::TempRepo;
namespace fs = std::filesystem;
using Bounds = std::map<std::string, fw::Bounds>;
using std::chrono::seconds;

constexpr int SECONDARY = 3;

class PaletteScope : public LiveApp {
 protected:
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
  std::string head() { return repo_.git({"rev-parse", "--abbrev-ref", "HEAD"}); }
  // Starts the program on saved tabs, `active` shown, with the tabs on top
  // (where a tab has its context menu).
  void start_saved(const std::vector<fs::path>& tabs, std::size_t active) {
    state::AppState st;
    for (const fs::path& t : tabs) st.repos.push_back(fs::canonical(t));
    st.active = active;
    st.settings.auto_fetch = false;
    st.settings.auto_update = false;
    st.settings.tab_position = state::TabPosition::Top;
    testing_support::write_file(config_.path() / "state.json", state::serialize(st));
    start({});
  }
  // The rows of the History pane drawn.
  static std::size_t history_rows(const Bounds& b) {
    std::size_t n = 0;
    for (const auto& [name, box] : b) n += name.starts_with("subject#");
    return n;
  }
};

// A branch named "uncommitted" beside the scope: "uncom" and "uncommitted",
// each followed by Return and a second Return (which would answer the
// switch question), show the uncommitted file alone and leave HEAD where it
// was.
TEST_F(PaletteScope, AQueryBeginningAScopesNameShowsTheScopeAndChecksOutNothing) {
  branch_changing(repo_, {{"a.txt", "a\n"}, {"c.txt", "c\n"}}, {{"a.txt", "a\n"}, {"c.txt", "c changed\n"}});
  repo_.write("a.txt", "a changed\n");
  repo_.git({"branch", "uncommitted"});
  start({repo_.path()});
  ASSERT_TRUE(wait_drawn([](const Bounds& b) { return has(b, "file-header-0") && has(b, "file-header-1"); }, seconds(30)))
      << why("the branch's two changed files were shown");
  const std::string before = head();
  ASSERT_EQ(before, "feature\n");
  for (const std::string query : {"uncom", "uncommitted"}) {
    SCOPED_TRACE(query);
    ASSERT_NO_FATAL_FAILURE(palette_query(query));
    key("Return");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    key("Return");
    EXPECT_TRUE(wait_drawn([](const Bounds& b) {
      return !has(b, "command-palette") && has(b, "file-header-0") && !has(b, "file-header-1");
    })) << why("the uncommitted file alone was shown");
    // A checkout would have been quick; give it the time anyway.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(head(), before) << "the palette checked out the branch named like the scope";
    EXPECT_FALSE(element("branch-picker")) << "the branch picker asked to switch";
    // Back to all changes for the next query.
    ASSERT_NO_FATAL_FAILURE(palette_query("all changes"));
    key("Return");
    ASSERT_TRUE(wait_drawn([](const Bounds& b) {
      return !has(b, "command-palette") && has(b, "file-header-0") && has(b, "file-header-1");
    })) << why("all changes were shown again");
  }
  EXPECT_EQ(head(), before);
  EXPECT_TRUE(running());
  EXPECT_FALSE(crash_reported());
}

// A menu open in a tab, a switch to the other tab and back (the menu comes
// back with its tab), then the palette: the letters typed reach its query
// (it lists Toggle Sidebar alone for "toggle sid"), and Return runs that, with
// no Escape pressed first. The menus: the tab's context menu and the changes
// menu.
TEST_F(PaletteScope, APaletteOverAMenuBackWithItsTabTakesTheTypedText) {
  TempRepo other;
  for (const TempRepo* r : {&other, &repo_}) {
    r->write("alpha.txt", "a\n");
    r->commit_all("first");
    r->git({"branch", "-M", "main"});
    r->write("alpha.txt", "a2\n");
  }
  start_saved({other.path(), repo_.path()}, 1);
  ASSERT_TRUE(wait_drawn([](const Bounds& b) { return has(b, "file-header-0") && has(b, "sidebar-column"); }, seconds(30)))
      << why("the diff and the sidebar were drawn");
  struct Case {
    const char* name;
    std::function<void()> open_menu;
    const char* menu;
  };
  auto active_tab = [&]() -> std::optional<fw::Bounds> {
    // The strip's tabs, left to right: the second is in front.
    std::vector<fw::Bounds> tabs;
    for (const auto& [name, b] : bounds())
      if (name.starts_with("tab#")) tabs.push_back(b);
    if (tabs.size() != 2) return std::nullopt;
    return tabs[0].origin.x > tabs[1].origin.x ? tabs[0] : tabs[1];
  };
  const Case cases[] = {
      {"the tab's context menu",
       [&] {
         auto tab = active_tab();
         ASSERT_TRUE(tab) << why("the two tabs were drawn");
         click(*tab, SECONDARY);
       },
       "tab-context-menu"},
      {"the changes menu", [&] { click(*element("scope-changes")); }, "changes-menu"},
  };
  bool hidden = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(wait_element("scope-changes")) << why("the tab's header was drawn");
    ASSERT_NO_FATAL_FAILURE(c.open_menu());
    ASSERT_TRUE(wait_element(c.menu)) << why("the menu opened");
    key("ctrl+Tab");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    key("ctrl+Tab");
    ASSERT_TRUE(wait_element(c.menu)) << why("the menu came back with its tab");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    key("ctrl+k");
    ASSERT_TRUE(wait_element("command-palette")) << why("the palette opened");
    type("toggle sid");
    key("Return");
    hidden = !hidden;
    EXPECT_TRUE(wait_drawn([&](const Bounds& b) {
      return !has(b, "command-palette") && has(b, "sidebar-column") != hidden;
    }, seconds(10))) << why("the typed command ran");
    // What is left of the menu is closed for the next case.
    if (element(c.menu)) key("Escape");
    ASSERT_TRUE(wait_drawn([&](const Bounds& b) { return !has(b, c.menu) && !has(b, "command-palette"); }, seconds(10)))
        << why("the menu and the palette closed");
  }
  EXPECT_TRUE(running());
  EXPECT_FALSE(crash_reported());
}

// The History pane on one branch shows another branch alone (Show only this
// branch on that branch's row); one of its commits is shown and its view
// left by the breadcrumb's close: the pane lists the checked-out branch's
// commits again, as many as git logs on it.
TEST_F(PaletteScope, LeavingACommitsViewListsTheBranchInFrontInBranchMode) {
  // main: two commits; other: the first and three of its own, dated later.
  repo_.write("a.txt", "a\n");
  repo_.commit_all("first");
  repo_.git({"branch", "-M", "main"});
  repo_.git({"checkout", "-q", "-b", "other"});
  {
    for (int i = 1; i <= 3; ++i) {
      testing_support::ScopedEnv date{"GIT_COMMITTER_DATE", "2030-01-0" + std::to_string(i) + "T12:00:00"};
      repo_.write("o.txt", std::to_string(i) + "\n");
      repo_.commit_all("other " + std::to_string(i));
    }
  }
  repo_.git({"checkout", "-q", "main"});
  repo_.write("a.txt", "a\nb\n");
  repo_.commit_all("main work");
  auto logged = [&](const std::string& rev) {
    const std::string text = repo_.git({"rev-list", "--count", rev});
    return std::stoul(text);
  };
  ASSERT_EQ(logged("main"), 2u);
  ASSERT_EQ(logged("other"), 4u);
  start({repo_.path()});
  ASSERT_TRUE(wait_element("pane-history")) << why("the sidebar was drawn");
  click(*element("pane-history"));
  ASSERT_TRUE(wait_drawn([&](const Bounds& b) { return history_rows(b) == logged("--all"); }, seconds(20)))
      << why("the History pane listed every branch");
  // Show only this branch on each row in turn until one of other's rows
  // shows that branch alone (a row of main's shows main: back to all).
  bool other_alone = false;
  for (std::size_t row = 0; row < logged("--all") && !other_alone; ++row) {
    const auto subject = element("subject#" + std::to_string(row));
    ASSERT_TRUE(subject) << why("row " + std::to_string(row) + " was drawn");
    click(*subject, SECONDARY);
    ASSERT_TRUE(wait_element("graph-scope")) << why("the commit menu opened");
    click(*element("graph-scope"));
    ASSERT_TRUE(wait_drawn([&](const Bounds& b) {
      return !b.contains("graph-scope") && (history_rows(b) == logged("other") || history_rows(b) == logged("main"));
    }, seconds(20))) << why("the pane listed one branch");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other_alone = history_rows(bounds()) == logged("other");
    if (other_alone) break;
    click(*element("subject#0"), SECONDARY);
    ASSERT_TRUE(wait_element("graph-scope")) << why("the commit menu opened");
    click(*element("graph-scope"));
    ASSERT_TRUE(wait_drawn([&](const Bounds& b) { return history_rows(b) == logged("--all"); }, seconds(20)))
        << why("the pane listed every branch again");
  }
  ASSERT_TRUE(other_alone) << why("the pane listed the other branch alone");
  // One of its commits' view, then back.
  click(*element("subject#0"));
  ASSERT_TRUE(wait_element("scope-crumb-close")) << why("the commit was shown");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  click(*element("scope-crumb-close"));
  ASSERT_TRUE(wait_drawn([](const Bounds& b) { return !b.contains("scope-crumb-close") && b.contains("scope-changes"); }))
      << why("the branch's changes were shown again");
  EXPECT_TRUE(wait_drawn([&](const Bounds& b) { return history_rows(b) == logged("main"); }, seconds(20)))
      << why("the pane listed the branch in front");
  EXPECT_EQ(repo_.git({"rev-parse", "--abbrev-ref", "HEAD"}), "main\n") << "nothing is checked out";
  EXPECT_TRUE(running());
  EXPECT_FALSE(crash_reported());
}

}  // namespace
