// The other mouse buttons in the real vantrel-app under a window manager: a
// right or a middle click on any kind of control (button, row, tab, rail row,
// chip, link, menu item) does only what that button is given there (a
// context menu, a tab's middle-click close) and nothing else: nothing is
// staged, committed, discarded or pushed (git says), the state file and the
// clipboard stay as they were, no question opens. The same place clicked
// with the primary button then does its work, so each check is made where a
// click counts.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "state/settings.h"
#include "testing/live_app.h"
#include "testing/temp_repo.h"

namespace {

namespace fs = std::filesystem;
using app_testing::LiveApp;
using app_testing::wait_for;
using testing_support::TempDir;
using testing_support::TempRepo;

constexpr int PRIMARY = 1, MIDDLE = 2, SECONDARY = 3;

const char* button_name(int button) { return button == MIDDLE ? "middle" : button == SECONDARY ? "right" : "left"; }

// The overlays and panes a stray click could open.
const char* const OVERLAYS[] = {"tab-context-menu", "tab-menu-box", "branch-picker",   "changes-menu",
                                "commit-menu",      "file-menu",    "sync-menu",       "status-menu",
                                "command-palette",  "settings",     "commit-box",      "history-pane",
                                "scope-crumb-close"};

class MouseButtons : public LiveApp {
 protected:
  // Starts the program on saved tabs, in the given tab position.
  void start_saved(const std::vector<fs::path>& tabs, std::size_t active, state::TabPosition position) {
    state::AppState st;
    for (const fs::path& t : tabs) st.repos.push_back(fs::canonical(t));
    st.active = active;
    st.settings.tab_position = position;
    st.settings.auto_fetch = false;
    st.settings.auto_update = false;
    testing_support::write_file(config_.path() / "state.json", state::serialize(st));
    start({});
  }
  std::string state_text() const { return testing_support::read_file(config_.path() / "state.json"); }
  state::AppState saved() const { return state::parse(state_text()); }

  // The program's visible windows: its own, and any question it asks.
  std::vector<std::string> windows() {
    auto r = xdotool({"search", "--onlyvisible", "--pid", std::to_string(app_->pid())});
    std::vector<std::string> out;
    std::istringstream in(r ? r->out : std::string());
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(line);
    return out;
  }
  // Waits for a question window, then answers it with Escape.
  void cancel_question() {
    std::string prompt;
    ASSERT_TRUE(wait_for([&] {
      for (const std::string& w : windows())
        if (w != window_) prompt = w;
      return !prompt.empty();
    }, std::chrono::seconds(10))) << "no question opened";
    auto keyed = xdotool({"windowfocus", "--sync", prompt, "key", "Escape"});
    ASSERT_TRUE(keyed && keyed->status.success());
    ASSERT_TRUE(wait_for([&] { return windows().size() == 1; }, std::chrono::seconds(10))) << "Escape left the question open";
  }
  std::set<std::string> overlays() const {
    const auto all = bounds();
    std::set<std::string> out;
    for (const char* name : OVERLAYS)
      if (all.contains(name)) out.insert(name);
    return out;
  }
  // The drawn elements whose names start with `prefix`, in their order on
  // screen (left to right, top to bottom).
  std::vector<std::string> drawn(const std::string& prefix) const {
    std::vector<std::pair<float, std::string>> found;
    for (const auto& [name, b] : bounds())
      if (name.starts_with(prefix)) found.push_back({b.origin.x + b.origin.y, name});
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto& f : found) out.push_back(f.second);
    return out;
  }
  // "tab#12" gives "12".
  static std::string id_of(const std::string& name) { return name.substr(name.find('#') + 1); }

  // What a click must leave as it was.
  struct Snapshot {
    std::map<std::string, std::string> git;
    std::string state;
    std::set<std::string> overlays;
    std::size_t windows = 0;
    std::string clipboard;
  };
  std::vector<const TempRepo*> watched_;
  std::vector<fs::path> remotes_;
  Snapshot snapshot() {
    Snapshot s;
    for (const TempRepo* r : watched_) {
      const std::string key = r->str();
      // Without the optional index lock, so that these reads never get in
      // the way of a git the program runs.
      s.git[key + " status"] =
          r->git({"--no-optional-locks", "status", "--porcelain=v2", "--branch", "--untracked-files=all"});
      s.git[key + " index"] = r->git({"ls-files", "--stage"});
      s.git[key + " refs"] = r->git({"for-each-ref", "--format=%(refname) %(objectname)"});
      s.git[key + " stashes"] = r->git({"stash", "list"});
      for (const auto& e : fs::recursive_directory_iterator(r->path())) {
        const std::string rel = fs::relative(e.path(), r->path()).string();
        if (rel == ".git" || rel.starts_with(".git/") || !e.is_regular_file()) continue;
        s.git[key + " file " + rel] = testing_support::read_file(e.path());
      }
    }
    for (const fs::path& remote : remotes_)
      s.git[remote.string() + " refs"] =
          testing_support::git_in(remote, {"for-each-ref", "--format=%(refname) %(objectname)"});
    s.state = state_text();
    s.overlays = overlays();
    s.windows = windows().size();
    s.clipboard = clipboard();
    return s;
  }

  // Clicks `name` with `button` and checks that nothing changes but that
  // `opens` (an overlay, when not empty) opens; leaves it open.
  void only(const std::string& name, int button, const std::string& opens = "") {
    SCOPED_TRACE(std::string(button_name(button)) + " click on " + name);
    ASSERT_TRUE(wait_element(name)) << why(name + " was drawn");
    set_clipboard("clipboard before the click");
    const Snapshot before = snapshot();
    click(*element(name), button);
    if (!opens.empty()) {
      EXPECT_TRUE(wait_element(opens, std::chrono::seconds(10))) << why(opens + " opened");
    }
    // Time for whatever the click would start: a git job, a question, a menu.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    ASSERT_TRUE(running()) << why("the click was handled");
    const Snapshot after = snapshot();
    EXPECT_EQ(after.git, before.git);
    EXPECT_EQ(after.state, before.state);
    EXPECT_EQ(after.windows, before.windows) << "a question opened";
    EXPECT_EQ(after.clipboard, before.clipboard);
    std::set<std::string> expected = before.overlays;
    if (!opens.empty()) expected.insert(opens);
    EXPECT_EQ(after.overlays, expected);
  }
  // The right and the middle button on `name` do nothing at all.
  void other_buttons(const std::string& name) {
    only(name, SECONDARY);
    only(name, MIDDLE);
  }
  // Closes a menu or a picker: Escape, else a press in the diff beside it.
  void close_overlay(const std::string& name) {
    key("Escape");
    if (wait_drawn([&](const auto& b) { return !b.contains(name); }, std::chrono::seconds(3))) return;
    auto diff = element("diff-view");
    ASSERT_TRUE(diff);
    click_at({diff->origin.x + 40, diff->origin.y + diff->size.height - 20});
    ASSERT_TRUE(wait_drawn([&](const auto& b) { return !b.contains(name); }, std::chrono::seconds(5)))
        << why(name + " closed");
  }
  // The primary button at the same place.
  void primary(const std::string& name) {
    ASSERT_TRUE(wait_element(name)) << why(name + " was drawn");
    click(*element(name), PRIMARY);
  }
};

// Three repositories with a commit and a change each.
struct ThreeRepos {
  TempRepo a, b, c;
  ThreeRepos() {
    for (TempRepo* r : {&a, &b, &c}) {
      r->write("a.txt", "one\n");
      r->commit_all("first");
      r->write("a.txt", "one\ntwo\n");
    }
  }
  std::vector<fs::path> paths() const { return {a.path(), b.path(), c.path()}; }
};

// The strip: the right button opens the menu of the tab it pressed, which
// stays inactive (its Copy path copies that tab's folder); the middle button
// closes an inactive tab and the active one stays active. The menu's items
// and the add button answer only the primary button.
TEST_F(MouseButtons, StripTabsOpenTheirMenuOnTheRightButtonAndCloseOnTheMiddleOne) {
  ThreeRepos r;
  watched_ = {&r.a, &r.b, &r.c};
  start_saved(r.paths(), 2, state::TabPosition::Top);
  ASSERT_TRUE(wait_drawn([&](const auto&) { return drawn("tab#").size() == 3; })) << why("the three tabs were drawn");
  ASSERT_TRUE(wait_element("file-header-0")) << why("the active tab's diff was drawn");
  const std::vector<std::string> tabs = drawn("tab#");
  const std::string a_close = "close#" + id_of(tabs[0]);

  // The right button on the inactive first tab, and on its close control:
  // that tab's menu, nothing activated.
  only(tabs[0], SECONDARY, "tab-context-menu");
  // Its items answer only the primary button; Copy path copies tab A's folder.
  other_buttons("tab-copy-path");
  other_buttons("tab-close");
  set_clipboard("-");
  primary("tab-copy-path");
  EXPECT_TRUE(wait_for([&] { return clipboard() == fs::canonical(r.a.path()).string(); }, std::chrono::seconds(10)))
      << "copied: " << clipboard();
  ASSERT_TRUE(wait_drawn([](const auto& b) { return !b.contains("tab-context-menu"); })) << why("the menu closed");
  hover_at(centre(*element(tabs[0])));
  only(a_close, SECONDARY, "tab-context-menu");
  close_overlay("tab-context-menu");

  // The add button opens no folder question but for the primary button.
  other_buttons("add-tab");

  // The middle button closes the inactive tab A; C stays the active tab.
  ASSERT_EQ(saved().active, 2u);
  click(*element(tabs[0]), MIDDLE);
  ASSERT_TRUE(wait_for([&] { return saved().repos.size() == 2; }, std::chrono::seconds(10))) << why("tab A closed");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const state::AppState after = saved();
  EXPECT_EQ(after.repos, (std::vector<fs::path>{fs::canonical(r.b.path()), fs::canonical(r.c.path())}));
  EXPECT_EQ(after.active, 1u) << "closing an inactive tab changed the active one";
  EXPECT_TRUE(wait_drawn([&](const auto&) { return drawn("tab#").size() == 2; })) << why("two tabs were drawn");
  EXPECT_FALSE(crash_reported());
}

// The rail gives the other buttons nothing: its rows, their close controls
// and the rail's buttons change no tab and open nothing; the primary button
// then activates the row.
TEST_F(MouseButtons, RailRowsAndButtonsAnswerOnlyThePrimaryButton) {
  ThreeRepos r;
  watched_ = {&r.a, &r.b, &r.c};
  start_saved(r.paths(), 2, state::TabPosition::Left);
  ASSERT_TRUE(wait_drawn([&](const auto&) { return drawn("rail-tab#").size() == 3; })) << why("the three rows were drawn");
  ASSERT_TRUE(wait_element("file-header-0")) << why("the active tab's diff was drawn");
  const std::vector<std::string> rows = drawn("rail-tab#");
  other_buttons(rows[0]);
  other_buttons(rows[2]);
  hover_at(centre(*element(rows[0])));
  other_buttons("rail-close#" + id_of(rows[0]));
  other_buttons("rail-settings");
  ASSERT_EQ(saved().active, 2u);
  primary(rows[0]);
  EXPECT_TRUE(wait_for([&] { return saved().active == 0; }, std::chrono::seconds(10))) << "the row's click activated nothing";
  EXPECT_EQ(saved().repos.size(), 3u);
  EXPECT_FALSE(crash_reported());
}

// A branch "topic" with a commit of its own and no upstream (so the sync bar
// offers to publish it), a remote holding main, and an unstaged change.
class RepoControls : public MouseButtons {
 protected:
  TempDir remotes;
  fs::path bare;
  void SetUp() override {
    MouseButtons::SetUp();
    if (IsSkipped()) return;
    bare = remotes.path() / "origin.git";
    testing_support::git_in(remotes.path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
    std::string lines;
    for (int i = 1; i <= 12; ++i) lines += "line " + std::to_string(i) + "\n";
    repo_.write("a.txt", lines);
    repo_.write("b.txt", "bee\n");
    repo_.commit_all("first");
    repo_.git({"branch", "-M", "main"});
    repo_.git({"remote", "add", "origin", bare.string()});
    repo_.git({"push", "-q", "-u", "origin", "main"});
    repo_.git({"checkout", "-q", "-b", "topic"});
    repo_.write("c.txt", "sea\n");
    repo_.commit_all("on topic");
    repo_.write("a.txt", "changed\n" + lines);
    watched_ = {&repo_};
    remotes_ = {bare};
  }
  void start_here() {
    start_saved({repo_.path()}, 0, state::TabPosition::Left);
    ASSERT_TRUE(wait_drawn([](const auto& b) {
      return b.contains("file-header-0") && b.contains("pane-files") && b.contains("sync-main");
    })) << why("the tab was drawn");
  }
  // The first drawn element named `prefix` and a number.
  std::string first(const std::string& prefix) {
    std::vector<std::string> found;
    wait_for([&] { return !(found = drawn(prefix)).empty(); }, std::chrono::seconds(10));
    return found.empty() ? prefix + "(none)" : found.front();
  }
};

// The sidebar: the commit box's opener and Commit all, a file row (its menu
// on the right button, and the menu's items), the pane tabs, and a commit row
// (its menu on the right button; the primary button selects it).
TEST_F(RepoControls, SidebarControlsAnswerOnlyTheirOwnButtons) {
  start_here();
  // The commit box: its opener, then Commit all, which asks only after the
  // primary button.
  other_buttons("open-composer");
  primary("open-composer");
  ASSERT_TRUE(wait_element("commit-box")) << why("the commit box opened");
  type("Summary line");
  ASSERT_TRUE(wait_for([&] { return state_text().find("Summary line") != std::string::npos; }, std::chrono::seconds(10)))
      << "the summary was not kept as a draft";
  const std::string head = repo_.git({"rev-parse", "HEAD"});
  other_buttons("commit-button");
  primary("commit-button");
  cancel_question();
  EXPECT_EQ(repo_.git({"rev-parse", "HEAD"}), head);
  EXPECT_EQ(repo_.git({"status", "--porcelain"}), " M a.txt\n");

  // A file row: the file menu on the right button, nothing on the middle;
  // the menu's items answer only the primary button.
  only("#0", SECONDARY, "file-menu");
  other_buttons("file-menu-copy-path");
  set_clipboard("-");
  primary("file-menu-copy-path");
  EXPECT_TRUE(wait_for([&] { const std::string c = clipboard(); return !c.empty() && c != "-"; }, std::chrono::seconds(10)))
      << "the menu item copied nothing";
  ASSERT_TRUE(wait_drawn([](const auto& b) { return !b.contains("file-menu"); })) << why("the file menu closed");
  only("#0", MIDDLE);

  // The pane tabs.
  other_buttons("pane-history");
  other_buttons("pane-comments");

  // A commit row of the History pane: the commit menu on the right button,
  // without selecting the commit; nothing on the middle; the primary button
  // selects it.
  primary("pane-history");
  ASSERT_TRUE(wait_element("history-pane")) << why("the History pane showed");
  const std::string row = first("subject#");
  only(row, SECONDARY, "commit-menu");
  close_overlay("commit-menu");
  only(row, MIDDLE);
  primary(row);
  EXPECT_TRUE(wait_element("scope-crumb-close")) << why("the primary click selected the commit");
  EXPECT_FALSE(crash_reported());
}

// The scope bar, the diff, the status bar and the sync bar: the scope chips
// and a menu item, Stage and Discard, the work folder link and the palette
// link, and Publish.
TEST_F(RepoControls, ScopeDiffStatusAndSyncControlsAnswerOnlyThePrimaryButton) {
  start_here();
  other_buttons("scope-branch");
  other_buttons("scope-changes");
  primary("scope-changes");
  ASSERT_TRUE(wait_element("changes-menu")) << why("the changes menu opened");
  other_buttons("changes-Committed");
  // The uncommitted changes, where the files have their Stage and Discard.
  primary("changes-Uncommitted");
  const std::string stage = first("stage-file-"), discard = first("discard-file-");
  ASSERT_TRUE(wait_drawn([](const auto& b) { return !b.contains("changes-menu"); })) << why("the menu closed");
  // On the file's header the right button opens the file menu, over its
  // buttons too; the middle button does nothing there.
  for (const std::string& button : {stage, discard}) {
    only(button, SECONDARY, "file-menu");
    close_overlay("file-menu");
    only(button, MIDDLE);
  }
  primary(discard);
  cancel_question();
  EXPECT_EQ(repo_.git({"status", "--porcelain"}), " M a.txt\n") << "the discard was not cancelled";

  other_buttons("workdir");
  set_clipboard("-");
  primary("workdir");
  EXPECT_TRUE(wait_for([&] { return clipboard().find(repo_.path().filename().string()) != std::string::npos; },
                       std::chrono::seconds(10)))
      << "copied: " << clipboard();
  other_buttons("status-palette");

  // Publish: the other buttons push nothing; the primary one publishes topic.
  other_buttons("sync-main");
  primary("sync-main");
  EXPECT_TRUE(wait_for([&] { return !testing_support::git_in(bare, {"for-each-ref", "refs/heads/topic"}).empty(); },
                       std::chrono::seconds(20)))
      << "the primary click did not publish topic";

  // Last, Stage: the primary button stages the file.
  primary(stage);
  EXPECT_TRUE(wait_for([&] { return repo_.git({"diff", "--cached", "--name-only"}) == "a.txt\n"; }, std::chrono::seconds(10)))
      << "the primary click staged nothing";
  EXPECT_FALSE(crash_reported());
}

}  // namespace
