// The Workspace in a real offscreen window, driven through the window's own
// event path (keys, clicks, drags) on repositories made for each test.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QColor>
#include <QImage>

#include "framework/screenshot.h"
#include "main/version.h"
#include "keymap/actions.h"
#include "keymap/keymap.h"
#include "main/launch.h"
#include "testing/fixtures.h"
#include "testing/run_until.h"
#include "preview/testing/pictures.h"
#include "testing/temp_repo.h"
#include "assets/assets.h"
#include "command_palette/command_palette.h"
#include "diff_view/comments/composer.h"
#include "diff_view/diff_view.h"
#include "settings/settings_panel.h"
#include "text_input/text_input.h"
#include "ui/color.h"
#include "workspace/workspace.h"

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::TempRepo;
using workspace::Workspace;

namespace {

class WorkspaceWindow : public ::testing::Test {
 protected:
  TempDir config;
  testing_support::ScopedEnv env{"VANTREL_CONFIG_DIR", config.str()};
  fw::App app;
  fw::WindowHandle handle;
  fw::Entity<Workspace> ws;
  std::vector<fw::MessagePrompt> prompts;
  std::optional<std::size_t> answer;
  std::vector<std::string> opened, clipboard;

  void start(state::TabPosition position = state::TabPosition::Left, fw::Size size = {1000, 700}) {
    state::Settings s;
    s.tab_position = position;
    app.set_global(s);
    keymap::install(app);
    fw::WindowOptions options;
    options.show = false;
    options.size = size;
    options.scale_factor = 1;
    handle = fw::open_window(app, options, [&](fw::Window& window, fw::App& app) {
      workspace::Init init;
      init.auto_fetch = false;
      ws = workspace::create(window, app, init);
      return fw::make_view(ws);
    });
    ws.update(app, [&](Workspace& w, fw::Context<Workspace>&) {
      w.platform.prompt = [this](fw::MessagePrompt p) -> fw::Task<std::optional<std::size_t>> {
        prompts.push_back(p);
        co_return answer;
      };
      w.platform.open_path = [this](const std::string& p) {
        opened.push_back(p);
        return true;
      };
      w.platform.write_to_clipboard = [this](const std::string& t) { clipboard.push_back(t); };
      w.platform.reveal_path = [this](const std::string& p) -> fw::Task<std::optional<std::string>> {
        opened.push_back("reveal " + p);
        co_return std::nullopt;
      };
    });
  }
  void TearDown() override { app_testing::close_windows(app); }
  fw::Window& window() { return *handle.get(); }
  const Workspace& state() { return ws.read(app); }
  void open(const fs::path& path, bool activate = true) {
    ws.update(app, [&](Workspace& w, fw::Context<Workspace>& cx) {
      workspace::open_repo(w, cx, path, git::Repo::open(path), activate);
    });
  }
  void frame() { (void)fw::render_window(window()); }
  state::AppState saved() { return state::parse(testing_support::read_file(config.path() / "state.json")); }
  std::vector<fs::path> tops() {
    std::vector<fs::path> out;
    for (const auto& t : state().tabs) out.push_back(t.read(app).repo.top);
    return out;
  }
  void key(std::string_view stroke) {
    frame();
    window().handle_key_down(fw::KeyDownEvent{*fw::Keystroke::parse(stroke)});
  }
  // Types as the keyboard does: each character through the window.
  void type(std::string_view text) {
    for (char ch : text) {
      frame();
      fw::Keystroke k = *fw::Keystroke::parse(ch == ' ' ? std::string("space") : std::string(1, ch));
      k.key_char = std::string(1, ch);
      window().handle_key_down(fw::KeyDownEvent{k});
    }
    frame();
  }
  void click(fw::Point p, int count = 1) {
    frame();
    window().handle_mouse_move({p, std::nullopt, {}});
    window().handle_mouse_down({fw::MouseButton::Left, p, {}, count, false});
    window().handle_mouse_up({fw::MouseButton::Left, p, {}, count});
  }
  // A left-button drag from a to b in `steps` moves, drawing between moves.
  void drag(fw::Point a, fw::Point b, int steps) {
    frame();
    window().handle_mouse_move({a, std::nullopt, {}});
    window().handle_mouse_down({fw::MouseButton::Left, a, {}, 1, false});
    for (int i = 1; i <= steps; ++i) {
      float f = float(i) / float(steps);
      window().handle_mouse_move({{a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f}, fw::MouseButton::Left, {}});
      frame();
    }
    window().handle_mouse_up({fw::MouseButton::Left, b, {}, 1});
    frame();
  }
  fw::Point center(fw::Bounds b) { return {b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2}; }
  // The focus handle of tab i's diff view, where the tab's keys are bound.
  fw::FocusId diff_focus(std::size_t i) { return state().tabs[i].read(app).diff_view.read(app).focus_handle.id(); }
  const diff_view::DiffView& diff_of(std::size_t i) { return state().tabs[i].read(app).diff_view.read(app); }
  // The rail rows' bounds after a frame.
  std::vector<fw::Bounds> rail_rows() {
    frame();
    return state().rail_scroll.child_bounds();
  }
  // Runs the loop until the answered prompt's task has gone on.
  bool settle(const std::function<bool()>& done) { return app_testing::run_until(app, done, std::chrono::seconds(20)); }
};

// The command line `r/sub r wt nope b.git`: a subfolder, the same repository
// again, a linked worktree, a missing folder and a bare repository.
TEST(WorkspaceLaunch, CommandLineFoldersGiveTabsAndToasts) {
  TempDir config, root;
  testing_support::ScopedEnv env{"VANTREL_CONFIG_DIR", config.str()};
  fw::App app;
  fs::path r = root.path() / "r";
  fs::create_directories(r / "sub");
  testing_support::git_in(r, {"init", "-q", "-b", "main"});
  testing_support::write_file(r / "f", "x");
  testing_support::git_in(r, {"add", "-A"});
  testing_support::git_in(r, {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "c"});
  fs::path wt = root.path() / "wt";
  testing_support::git_in(r, {"worktree", "add", "-q", wt.string(), "-b", "side"});
  fs::path bare = root.path() / "b.git";
  testing_support::git_in(root.path(), {"init", "-q", "--bare", bare.string()});
  fs::path nope = root.path() / "nope";

  app_main::LaunchInput in;
  in.command_line = app_main::spawn_discovery({r / "sub", r, wt, nope, bare});
  fw::WindowHandle h = app_main::start_app(std::move(in), app);
  const Workspace& ws = h.get()->root_view().entity().downcast<Workspace>()->read(app);
  std::vector<fs::path> tops;
  for (const auto& t : ws.tabs) tops.push_back(t.read(app).repo.top);
  EXPECT_EQ(tops, (std::vector<fs::path>{fs::canonical(r), fs::canonical(wt)}));
  EXPECT_EQ(ws.active, 1u);
  // Both work trees carry the repository's name.
  EXPECT_EQ(h.get()->title(), "r — Vantrel");
  ASSERT_EQ(ws.toasts.size(), 2u);
  EXPECT_EQ(ws.toasts[0].title, "Couldn't open nope");
  EXPECT_EQ(ws.toasts[0].detail, "It doesn't exist or isn't a folder");
  EXPECT_EQ(ws.toasts[0].path, nope.string());
  EXPECT_EQ(ws.toasts[1].title, "Couldn't open b.git");
  EXPECT_EQ(ws.toasts[1].detail, "It is a bare repository; open one of its worktrees instead");
  state::AppState st = state::parse(testing_support::read_file(config.path() / "state.json"));
  EXPECT_EQ(st.repos, tops);
  EXPECT_EQ(st.active, 1u);
  app_testing::close_windows(app);

  // The next start restores both tabs and the active one.
  app_main::LaunchInput again;
  again.state = st;
  again.saved = app_main::spawn_discovery(st.repos);
  h = app_main::start_app(std::move(again), app);
  const Workspace& ws2 = h.get()->root_view().entity().downcast<Workspace>()->read(app);
  EXPECT_EQ(ws2.tabs.size(), 2u);
  EXPECT_EQ(ws2.active, 1u);
  EXPECT_TRUE(ws2.toasts.empty());
  app_testing::close_windows(app);
}

// The folder is said as "It" only where it stands whole.
TEST(WorkspaceFailureDetail, FolderIsReplacedOnlyWhole) {
  fs::path p = "/tmp/x/r";
  struct Case {
    std::string message, expected;
  } cases[] = {
      {"/tmp/x/r doesn't exist or isn't a folder", "It doesn't exist or isn't a folder"},
      {"/tmp/x/r: fatal", "It: fatal"},
      {"bad config in /tmp/x/r/.git/config", "bad config in /tmp/x/r/.git/config"},
      {"/tmp/x/rr isn't a git repository", "/tmp/x/rr isn't a git repository"},
      {"at /tmp/x/r", "at It"},
      {"no path here", "no path here"},
  };
  for (const Case& c : cases) EXPECT_EQ(workspace::failure_detail(Error(c.message), p), c.expected) << c.message;
  // Causes join the chain after ": ".
  Error chained = Error("No such file or directory").context("failed to run git (is it installed and on PATH?)");
  EXPECT_EQ(workspace::failure_detail(chained, p), "failed to run git (is it installed and on PATH?): No such file or directory");
}

// Clicks on rail rows activate, the close control closes, and each writes
// the state file; the title follows.
TEST_F(WorkspaceWindow, RailClicksActivateAndClose) {
  TempRepo a, b, c;
  start();
  open(a.path(), false);
  open(b.path(), false);
  open(c.path(), false);
  auto rows = rail_rows();
  ASSERT_EQ(rows.size(), 3u);
  click(center(rows[2]));
  EXPECT_EQ(state().active, 2u);
  EXPECT_EQ(saved().active, 2u);
  EXPECT_EQ(window().title(), fs::canonical(c.path()).filename().string() + " — Vantrel");
  EXPECT_EQ(window().focused(), diff_focus(2));

  // The close control of the first row: that tab goes, the active one stays.
  rows = rail_rows();
  click({rows[0].origin.x + rows[0].size.width - 16, rows[0].origin.y + 23});
  EXPECT_EQ(tops(), (std::vector<fs::path>{fs::canonical(b.path()), fs::canonical(c.path())}));
  EXPECT_EQ(state().active, 1u);
  EXPECT_EQ(saved().repos, tops());
  EXPECT_EQ(saved().active, 1u);

  // Closing the active last tab makes the new last one active; closing the
  // only tab leaves the empty window.
  key("ctrl-w");
  EXPECT_EQ(tops(), (std::vector<fs::path>{fs::canonical(b.path())}));
  EXPECT_EQ(state().active, 0u);
  key("ctrl-w");
  EXPECT_TRUE(state().tabs.empty());
  EXPECT_EQ(window().title(), "Vantrel");
  EXPECT_EQ(window().focused(), state().focus_handle.id());
  EXPECT_TRUE(saved().repos.empty());
}

// Dragging a rail row past the middle of the next one reorders; the active
// tab stays the same tab.
TEST_F(WorkspaceWindow, DraggingATabReordersAndKeepsTheActiveTab) {
  TempRepo a, b, c;
  start();
  open(a.path(), false);
  open(b.path(), false);
  open(c.path(), true);
  fs::path ta = fs::canonical(a.path()), tb = fs::canonical(b.path()), tc = fs::canonical(c.path());
  auto rows = rail_rows();
  ASSERT_EQ(rows.size(), 3u);
  // Short of the second row's middle: nothing moves.
  fw::Point start_at = center(rows[0]);
  drag(start_at, {start_at.x, rows[1].origin.y + rows[1].size.height * 0.4f}, 6);
  EXPECT_EQ(tops(), (std::vector<fs::path>{ta, tb, tc}));
  // Past the last row's middle: A goes to the end, C stays active at 1.
  rows = rail_rows();
  drag(center(rows[0]), {start_at.x, rows[2].origin.y + rows[2].size.height * 0.8f}, 12);
  EXPECT_EQ(tops(), (std::vector<fs::path>{tb, tc, ta}));
  EXPECT_EQ(state().active, 1u);
  EXPECT_EQ(saved().repos, tops());
  EXPECT_EQ(saved().active, 1u);
  EXPECT_EQ(state().dragged_tab, 0u);  // cleared once no drag is in progress
}

// Dragging the rail's handle clamps the width, writes the state file at most
// every 250 ms while it lasts and once at the drop.
TEST_F(WorkspaceWindow, RailResizeClampsAndWritesRarely) {
  TempRepo a;
  start();
  open(a.path());
  fs::path file = config.path() / "state.json";
  auto inode = [&] {
    struct stat st {};
    ::stat(file.c_str(), &st);
    return st.st_ino;
  };
  frame();
  float y = 300;
  // Each write replaces the file, so a new inode counts one write.
  std::set<ino_t> seen{inode()};
  window().handle_mouse_move({{224, y}, std::nullopt, {}});
  window().handle_mouse_down({fw::MouseButton::Left, {224, y}, {}, 1, false});
  int moves = 0;
  for (float x = 226; x <= 600; x += 2, ++moves) {
    window().handle_mouse_move({{x, y}, fw::MouseButton::Left, {}});
    seen.insert(inode());
  }
  EXPECT_EQ(state().rail_width, 320.0f);  // x = 600 clamps to 320
  EXPECT_EQ(state().resizing, std::string_view("rail-resize"));
  window().handle_mouse_up({fw::MouseButton::Left, {600, y}, {}, 1});
  seen.insert(inode());
  EXPECT_GT(moves, 100);
  EXPECT_LE(seen.size(), 4u);  // the first step, perhaps one 250 ms later, the drop
  EXPECT_EQ(saved().rail_width, 320.0f);
  EXPECT_EQ(state().resizing, nullptr);

  // Clamps along the way.
  EXPECT_EQ(workspace::rail_width_at(129), 84.0f);
  EXPECT_EQ(workspace::rail_width_at(130), 180.0f);
  EXPECT_EQ(workspace::rail_width_at(250), 250.0f);
  EXPECT_EQ(workspace::rail_width_at(500), 320.0f);
  EXPECT_EQ(workspace::sidebar_width_at(0, 224, 1400), 220.0f);
  EXPECT_EQ(workspace::sidebar_width_at(5000, 224, 1400), 560.0f);
  EXPECT_EQ(workspace::sidebar_width_at(5000, 0, 900), 540.0f);

  // A double click on the handle resets and saves.
  frame();
  click({320, y}, 1);
  EXPECT_EQ(state().rail_width, 320.0f);
  click({320, y}, 2);
  EXPECT_EQ(state().rail_width, 224.0f);
  EXPECT_EQ(saved().rail_width, 224.0f);
}

// The drawn widths give the diff its 360 px.
TEST(WorkspaceFrame, DrawnWidths) {
  TempDir config;
  testing_support::ScopedEnv env{"VANTREL_CONFIG_DIR", config.str()};
  fw::App app;
  Workspace ws;
  auto left = state::TabPosition::Left;
  EXPECT_EQ(workspace::frame_widths(ws, left, 700).rail, 224.0f);  // no tab: no sidebar term
  EXPECT_EQ(workspace::frame_widths(ws, left, 500).rail, 84.0f);
  ws.rail_width = 84;
  EXPECT_TRUE(workspace::frame_widths(ws, left, 2000).collapsed);
  ws.rail_width = 85;
  EXPECT_FALSE(workspace::frame_widths(ws, left, 2000).collapsed);
  EXPECT_EQ(workspace::frame_widths(ws, state::TabPosition::Top, 2000).rail, 0.0f);
}

// Key bindings reach the Workspace's commands: tab switching wraps, numbers
// pick a tab, and repository commands reach the active tab only.
TEST_F(WorkspaceWindow, CommandsReachTheActiveTab) {
  TempRepo a, b, c;
  b.write("new.txt", "x\n");
  start(state::TabPosition::Top);
  open(a.path(), false);
  open(b.path(), false);
  open(c.path(), true);
  key("ctrl-tab");
  EXPECT_EQ(state().active, 0u);
  key("ctrl-shift-tab");
  EXPECT_EQ(state().active, 2u);
  key("cmd-2");
  EXPECT_EQ(state().active, 1u);
  EXPECT_EQ(saved().active, 1u);
  key("cmd-9");
  EXPECT_EQ(state().active, 1u);

  using K = repo_view::Request::Kind;
  // The sync keys reach the active tab: without remotes and commits, as its
  // refusals.
  key("ctrl-shift-t");
  EXPECT_EQ(*state().tabs[1].read(app).flash->text, "This repository has no remotes to fetch from");
  key("ctrl-shift-p");
  EXPECT_EQ(*state().tabs[1].read(app).flash->text, "Check out a branch to pull into it");
  key("ctrl-p");
  EXPECT_EQ(*state().tabs[1].read(app).flash->text, "Check out a branch to push it");
  EXPECT_FALSE(state().tabs[0].read(app).flash);
  key("ctrl-shift-s");
  key("ctrl-shift-b");
  const auto& active_tab = state().tabs[1].read(app);
  std::vector<K> kinds;
  for (const auto& r : active_tab.requests) kinds.push_back(r.kind);
  EXPECT_TRUE(kinds.empty());
  // Ctrl+Shift+B opened the active tab's branch picker.
  EXPECT_TRUE(active_tab.branch_picker && active_tab.branch_picker->view);
  EXPECT_FALSE(state().tabs[0].read(app).branch_picker);
  key("escape");
  EXPECT_FALSE(state().tabs[1].read(app).branch_picker);
  EXPECT_TRUE(state().tabs[0].read(app).requests.empty());
  EXPECT_TRUE(state().tabs[2].read(app).requests.empty());
  // Stage All ran as the active tab's staging job.
  ASSERT_TRUE(settle([&] { return !state().tabs[1].read(app).staging_task; }));
  EXPECT_EQ(b.git({"diff", "--cached", "--name-only"}), "new.txt\n");

  key("ctrl-r");
  ASSERT_TRUE(state().tabs[1].read(app).flash);
  EXPECT_EQ(state().tabs[1].read(app).flash->str(), "Refreshed");
  window().dispatch_action(vantrel::UndoDiscard{});
  EXPECT_EQ(state().tabs[1].read(app).flash->str(), "There's no discard to undo");

  // The sidebar toggle saves; file history shows a hidden sidebar.
  key("ctrl-b");
  EXPECT_TRUE(state().sidebar_hidden);
  EXPECT_TRUE(saved().sidebar_hidden);
  key("ctrl-shift-h");
  EXPECT_FALSE(saved().sidebar_hidden);
  EXPECT_EQ(state().tabs[1].read(app).sidebar_pane, repo_view::SidebarPane::History);

  // The branch scope flips the repository in the one-branch set, saved.
  key("ctrl-shift-a");
  EXPECT_EQ(saved().one_branch.size(), 1u);
  key("ctrl-shift-a");
  EXPECT_TRUE(saved().one_branch.empty());
}

TEST_F(WorkspaceWindow, WithoutTabsOnlyWindowCommandsAct) {
  start();
  key("ctrl-tab");
  key("ctrl-w");
  key("ctrl-r");
  EXPECT_TRUE(state().tabs.empty());
  key("ctrl-b");
  EXPECT_TRUE(saved().sidebar_hidden);
  key("ctrl-shift-h");
  EXPECT_FALSE(saved().sidebar_hidden);
}

// Toasts go 8 s after they appear, by the framework's timers; one closed by
// hand goes at once.
TEST_F(WorkspaceWindow, ToastsExpireAfterEightSeconds) {
  start();
  auto t0 = std::chrono::steady_clock::now();
  ws.update(app, [](Workspace& w, fw::Context<Workspace>& cx) {
    workspace::show_toast(w, cx, "one", std::nullopt);
    workspace::push_toast(w, cx, "stays", "detail");
    workspace::show_toast(w, cx, "two", std::nullopt);
  });
  ASSERT_EQ(state().toasts.size(), 3u);
  std::uint64_t two = state().toasts[2].id;
  ws.update(app, [&](Workspace& w, fw::Context<Workspace>& cx) { workspace::close_toast(w, cx, two); });
  ASSERT_TRUE(app_testing::run_until(app, [&] { return state().toasts.size() == 1; }, std::chrono::seconds(20)));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::seconds(8));
  EXPECT_EQ(state().toasts[0].title, "stays");
}

// Alt alone held for 400 ms shows the tab numbers; another modifier first
// shows nothing; releasing hides them.
TEST_F(WorkspaceWindow, AltHeldShowsTabNumbers) {
  TempRepo a;
  start(state::TabPosition::Top);
  open(a.path());
  fw::Modifiers alt{.alt = true};
  window().handle_modifiers_changed(alt);
  window().handle_modifiers_changed(fw::Modifiers{.alt = true, .shift = true});
  EXPECT_FALSE(app_testing::run_until(app, [&] { return state().show_tab_numbers; }, std::chrono::milliseconds(700)));
  window().handle_modifiers_changed({});
  window().handle_modifiers_changed(alt);
  EXPECT_TRUE(app_testing::run_until(app, [&] { return state().show_tab_numbers; }, std::chrono::seconds(10)));
  window().handle_modifiers_changed({});
  EXPECT_FALSE(state().show_tab_numbers);
  // Deactivating the window cancels a pending timer.
  window().handle_modifiers_changed(alt);
  window().handle_active_changed(true);
  window().handle_active_changed(false);
  EXPECT_FALSE(app_testing::run_until(app, [&] { return state().show_tab_numbers; }, std::chrono::milliseconds(700)));
}

// The About question's licences answer writes the bundle into the cache
// folder under the version and opens its page; a folder that can't be made
// gives the failure toast.
TEST_F(WorkspaceWindow, AboutOpensTheLicences) {
  start();
  answer = 1;
  frame();
  window().dispatch_action(vantrel::About{});
  ASSERT_TRUE(settle([&] { return !opened.empty() || !state().toasts.empty(); }));
  ASSERT_TRUE(state().toasts.empty()) << *state().toasts[0].detail;
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].message, "Vantrel");
  EXPECT_EQ(prompts[0].buttons, (std::vector<std::string>{"OK", "Licenses"}));
  fs::path page = config.path() / "cache" / "licenses" / std::string(app_main::APP_VERSION) / "index.html";
  EXPECT_EQ(opened[0], page.string());
  EXPECT_TRUE(fs::exists(page.parent_path() / "LICENSE"));
  EXPECT_TRUE(fs::exists(page.parent_path() / "inventory.json"));

  answer = 0;
  frame();
  window().dispatch_action(vantrel::About{});
  ASSERT_TRUE(settle([&] { return prompts.size() == 2; }));
  app_testing::run_until(app, [] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(opened.size(), 1u);

  // A file where the folder must go: the write fails with the system's words.
  fs::remove_all(page.parent_path().parent_path());
  testing_support::write_file(page.parent_path().parent_path(), "x");
  frame();
  window().dispatch_action(vantrel::OpenLicenses{});
  ASSERT_EQ(state().toasts.size(), 1u);
  EXPECT_EQ(state().toasts[0].title, "Couldn't open the licenses");
  EXPECT_THAT(*state().toasts[0].detail, ::testing::HasSubstr("Not a directory"));
  EXPECT_EQ(opened.size(), 1u);
}

// A linked worktree's tab can be removed from its context menu after the
// question; a cancel leaves it.
TEST_F(WorkspaceWindow, RemovingAWorktreeClosesItsTab) {
  TempRepo a;
  a.write("f", "x");
  a.commit_all("c");
  fs::path wt = a.path().parent_path() / (a.path().filename().string() + "-wt");
  a.git({"worktree", "add", "-q", wt.string(), "-b", "side"});
  start(state::TabPosition::Top);
  open(a.path(), false);
  open(wt, true);
  ASSERT_TRUE(settle([&] { return state().tabs[1].read(app).meta_loads > 0; }));
  fw::EntityId id = state().tabs[1].id();

  answer = 1;
  ws.update(app, [&](Workspace& w, fw::Context<Workspace>& cx) { workspace::remove_worktree(w, cx, id); });
  ASSERT_TRUE(settle([&] { return prompts.size() == 1; }));
  EXPECT_EQ(prompts[0].message, "Remove this worktree?");
  EXPECT_THAT(*prompts[0].detail, ::testing::HasSubstr("side"));
  EXPECT_EQ(prompts[0].buttons[0], "Remove worktree");
  app_testing::run_until(app, [] { return false; }, std::chrono::milliseconds(200));
  EXPECT_TRUE(fs::exists(wt));
  EXPECT_EQ(state().tabs.size(), 2u);

  answer = 0;
  ws.update(app, [&](Workspace& w, fw::Context<Workspace>& cx) { workspace::remove_worktree(w, cx, id); });
  ASSERT_TRUE(settle([&] { return state().tabs.size() == 1; }));
  EXPECT_FALSE(fs::exists(wt));
  EXPECT_EQ(saved().repos, (std::vector<fs::path>{fs::canonical(a.path())}));
}

// The strip's right-button menu closes the others and copies a path.
TEST_F(WorkspaceWindow, TabContextMenu) {
  TempRepo a, b, c;
  start(state::TabPosition::Top);
  open(a.path(), false);
  open(b.path(), false);
  open(c.path(), true);
  frame();
  frame();
  auto tabs = state().tab_strip_scroll.child_bounds();
  ASSERT_EQ(tabs.size(), 3u);
  fw::Point p = center(tabs[0]);
  window().handle_mouse_move({p, std::nullopt, {}});
  window().handle_mouse_down({fw::MouseButton::Right, p, {}, 1, false});
  window().handle_mouse_up({fw::MouseButton::Right, p, {}, 1});
  ASSERT_TRUE(state().tab_context_menu);
  EXPECT_EQ(state().tab_context_menu->tab, state().tabs[0].id());
  ws.update(app, [&](Workspace& w, fw::Context<Workspace>& cx) { workspace::close_other_tabs(w, cx, 0); });
  EXPECT_EQ(tops(), (std::vector<fs::path>{fs::canonical(a.path())}));
  EXPECT_EQ(saved().active, 0u);
}

// A stand-in for the views the window opens over its content.
// An overlay with a focus handle of its own, which a maker may give the
// keyboard as the palette and the settings panel take it.
struct FakeOverlay {
  fw::FocusHandle focus = fw::FocusHandle::create();
  fw::AnyElement render(fw::Window&, fw::Context<FakeOverlay>&) {
    return fw::div().track_focus(focus).size_px(10).into_element();
  }
};

// The settings panel and the palette open and close with their keys and
// their events; the palette's choices act on the active tab.
TEST_F(WorkspaceWindow, PaletteAndSettingsPanelEvents) {
  TempRepo a;
  std::vector<fw::Entity<FakeOverlay>> made;
  app.set_global(workspace::PanelMakers{
      [&](Workspace&, fw::App& app) {
        made.push_back(app.new_entity<FakeOverlay>([](auto&) { return FakeOverlay{}; }));
        return fw::make_view(made.back());
      },
      [&](Workspace&, fw::App& app) {
        made.push_back(app.new_entity<FakeOverlay>([](auto&) { return FakeOverlay{}; }));
        return fw::make_view(made.back());
      }});
  start(state::TabPosition::Top);
  open(a.path());
  key("ctrl-,");
  ASSERT_TRUE(state().settings_panel);
  app.emit(made.back().id(), workspace::SettingsPanelClosed{});
  EXPECT_FALSE(state().settings_panel);
  EXPECT_EQ(window().focused(), diff_focus(0));

  auto palette = [&](workspace::PaletteEvent e) {
    key("ctrl-k");
    ASSERT_TRUE(state().command_palette);
    app.emit(made.back().id(), std::move(e));
    app_testing::run_until(app, [] { return false; }, std::chrono::milliseconds(50));
    EXPECT_FALSE(state().command_palette);
  };
  palette({workspace::PaletteEvent::Dismissed, 0, "", nullptr});
  // A command runs as its key would.
  palette({workspace::PaletteEvent::Command, 0, "", std::make_shared<vantrel::ToggleSidebar>()});
  EXPECT_TRUE(state().sidebar_hidden);
  EXPECT_TRUE(saved().sidebar_hidden);
  // A pane shows the hidden sidebar first.
  palette({workspace::PaletteEvent::Pane, 2, "", nullptr});
  EXPECT_FALSE(saved().sidebar_hidden);
  EXPECT_EQ(state().tabs[0].read(app).sidebar_pane, repo_view::SidebarPane::History);
  // A commit's name is its first 7 characters, or the whole of a shorter id;
  // one that is not among the loaded commits is named in the flash.
  palette({workspace::PaletteEvent::Commit, 0, "abc", nullptr});
  EXPECT_EQ(state().tabs[0].read(app).flash->str(), "abc points at a commit older than the ones shown");
  palette({workspace::PaletteEvent::Commit, 0, "0123456789", nullptr});
  EXPECT_EQ(state().tabs[0].read(app).flash->str(), "0123456 points at a commit older than the ones shown");
}

// The updater's event after a check the person asked for: a toast for the
// newest version or a failure, and a dismissed card comes back for the same
// version.
TEST_F(WorkspaceWindow, UpdaterEvents) {
  auto updater = app.new_entity<FakeOverlay>([](auto&) { return FakeOverlay{}; });
  auto current = std::make_shared<workspace::UpdateState>();
  int manual_checks = 0;
  app.set_global(workspace::UpdaterLink{fw::AnyWeakEntity(updater), [current](const fw::App&) { return *current; },
                                        [&](fw::App&, bool manual) { manual_checks += manual; }, nullptr});
  start();
  frame();
  window().dispatch_action(vantrel::CheckForUpdates{});
  EXPECT_EQ(manual_checks, 1);

  current->kind = workspace::UpdateState::Kind::Latest;
  app.emit(updater.id(), workspace::UpdaterEvent{});
  ASSERT_EQ(state().toasts.size(), 1u);
  EXPECT_EQ(state().toasts[0].title, "Vantrel " + std::string(app_main::APP_VERSION) + " is the latest version");
  EXPECT_TRUE(state().toasts[0].info);

  *current = {workspace::UpdateState::Kind::Failed, "", "", "network down"};
  app.emit(updater.id(), workspace::UpdaterEvent{});
  ASSERT_EQ(state().toasts.size(), 2u);
  EXPECT_EQ(state().toasts[1].title, "Couldn't check for updates");
  EXPECT_EQ(state().toasts[1].detail, "network down");
  EXPECT_FALSE(state().toasts[1].info);

  *current = {workspace::UpdateState::Kind::Ready, "9.9.9", "", ""};
  ws.update(app, [](Workspace& w, fw::Context<Workspace>&) { w.dismissed_update = "9.9.9"; });
  app.emit(updater.id(), workspace::UpdaterEvent{});
  EXPECT_FALSE(state().dismissed_update);
  EXPECT_EQ(state().toasts.size(), 2u);
}

// A tab's events: another work tree opens as a tab, the watch-limit warning
// comes once, and a hidden sidebar is shown and saved.
TEST_F(WorkspaceWindow, TabEvents) {
  TempRepo a, b;
  start();
  open(a.path());
  using E = repo_view::RepoViewEvent;
  fw::EntityId tab = state().tabs[0].id();
  app.emit(tab, E{E::Kind::OpenRepo, b.path()});
  EXPECT_EQ(tops(), (std::vector<fs::path>{fs::canonical(a.path()), fs::canonical(b.path())}));
  EXPECT_EQ(saved().active, 1u);
  app.emit(tab, E{E::Kind::WatchLimitReached, {}});
  app.emit(state().tabs[1].id(), E{E::Kind::WatchLimitReached, {}});
  ASSERT_EQ(state().toasts.size(), 1u);
  EXPECT_EQ(state().toasts[0].title, "Some file changes may go unnoticed");
  EXPECT_THAT(*state().toasts[0].detail, ::testing::EndsWith("sudo sysctl fs.inotify.max_user_watches=524288"));
  key("ctrl-b");
  ASSERT_TRUE(saved().sidebar_hidden);
  app.emit(tab, E{E::Kind::ShowSidebar, {}});
  EXPECT_FALSE(state().sidebar_hidden);
  EXPECT_FALSE(saved().sidebar_hidden);
}

// Strip tabs: a click activates, a middle-button release closes; the active
// tab gets the widths it must lay itself out in.
TEST_F(WorkspaceWindow, StripTabsAndLayoutInputs) {
  TempRepo a, b;
  start(state::TabPosition::Top, {1000, 700});
  open(a.path(), false);
  open(b.path(), false);
  frame();
  frame();
  auto tabs = state().tab_strip_scroll.child_bounds();
  ASSERT_EQ(tabs.size(), 2u);
  click(center(tabs[1]));
  EXPECT_EQ(state().active, 1u);
  EXPECT_EQ(saved().active, 1u);
  frame();
  const auto& view = state().tabs[1].read(app);
  EXPECT_EQ(view.available_width, 1000.0f);
  EXPECT_FALSE(view.sidebar_hidden);
  EXPECT_EQ(view.sidebar_width, 300.0f);
  fw::Point p = center(tabs[0]);
  window().handle_mouse_move({p, std::nullopt, {}});
  window().handle_mouse_down({fw::MouseButton::Middle, p, {}, 1, false});
  window().handle_mouse_up({fw::MouseButton::Middle, p, {}, 1});
  EXPECT_EQ(tops(), (std::vector<fs::path>{fs::canonical(b.path())}));
  EXPECT_EQ(state().active, 0u);
}

// In a narrow window the rail is drawn collapsed so that the diff keeps
// 360 px, without changing the stored width.
TEST_F(WorkspaceWindow, NarrowWindowCollapsesTheRail) {
  TempRepo a;
  start(state::TabPosition::Left, {700, 500});
  open(a.path());
  frame();
  const auto& view = state().tabs[0].read(app);
  EXPECT_EQ(view.available_width, 700.0f - 84.0f);
  EXPECT_EQ(view.sidebar_width, 256.0f);
  EXPECT_EQ(state().rail_width, 224.0f);
}

// A worktree with uncommitted files asks with the losing-changes button and
// is removed with --force.
TEST_F(WorkspaceWindow, RemovingADirtyWorktreeForcesIt) {
  TempRepo a;
  a.write("f", "x");
  a.commit_all("c");
  fs::path wt = a.path().parent_path() / (a.path().filename().string() + "-dirty");
  a.git({"worktree", "add", "-q", "--detach", wt.string()});
  testing_support::write_file(wt / "f", "changed");
  testing_support::write_file(wt / "new", "n");
  start(state::TabPosition::Top);
  open(wt, true);
  ASSERT_TRUE(settle([&] { return state().tabs[0].read(app).meta_loads > 0; }));
  EXPECT_EQ(state().tabs[0].read(app).meta.changed_files, 2u);
  answer = 0;
  ws.update(app, [&](Workspace& w, fw::Context<Workspace>& cx) { workspace::remove_worktree(w, cx, w.tabs[0].id()); });
  ASSERT_TRUE(settle([&] { return state().tabs.empty(); }));
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].buttons, (std::vector<std::string>{"Remove and lose changes", "Cancel"}));
  EXPECT_THAT(*prompts[0].detail, ::testing::HasSubstr("2"));
  EXPECT_FALSE(fs::exists(wt));
}

// The repository list opens from its button once the strip overflows, and a
// press outside closes it without the button's click opening it again.
TEST_F(WorkspaceWindow, RepositoryListMenu) {
  std::vector<std::unique_ptr<TempRepo>> repos;
  start(state::TabPosition::Top, {720, 500});
  for (int i = 0; i < 8; ++i) {
    repos.push_back(std::make_unique<TempRepo>());
    open(repos.back()->path(), false);
  }
  frame();
  frame();
  ASSERT_GT(state().tab_strip_scroll.max_offset().width, 0.0f);
  // The button ends the title row: window less caption buttons, the 48 px
  // block and the row's 8 px padding.
  fw::Point button{720 - 138 - 48 - 8 - 13, 19};
  click(button);
  EXPECT_TRUE(state().tab_menu_open);
  click(button);
  EXPECT_FALSE(state().tab_menu_open);
  click(button);
  ASSERT_TRUE(state().tab_menu_open);
  // A press outside the list closes it.
  click({300, 300});
  EXPECT_FALSE(state().tab_menu_open);
  EXPECT_TRUE(state().tab_menu_dismissed_at);
}

// The folder prompt opens every chosen folder in order; the last one that
// opens is active and the state file names it.
TEST_F(WorkspaceWindow, FolderPromptOpensEachChosenFolder) {
  TempRepo a, b;
  TempDir plain;
  start();
  std::vector<std::string> chosen{a.str(), plain.str(), b.str()};
  ws.update(app, [&](Workspace& w, fw::Context<Workspace>&) {
    w.platform.prompt_for_paths = [chosen](fw::PathPrompt p) -> fw::Task<Result<std::optional<std::vector<std::string>>>> {
      EXPECT_TRUE(p.directories && p.multiple && !p.files);
      EXPECT_EQ(p.prompt, "Open Repository");
      co_return chosen;
    };
  });
  key("ctrl-o");
  ASSERT_TRUE(settle([&] { return state().tabs.size() == 2; }));
  EXPECT_EQ(tops(), (std::vector<fs::path>{fs::canonical(a.path()), fs::canonical(b.path())}));
  EXPECT_EQ(state().active, 1u);
  EXPECT_EQ(saved().active, 1u);
  ASSERT_EQ(state().toasts.size(), 1u);
  EXPECT_EQ(state().toasts[0].detail, "It isn't a git repository");
}

// The git program setting counts as changed only when the path differs by
// its components, not by its separators.
TEST_F(WorkspaceWindow, GitPathComparedByComponents) {
  testing_support::ClearGitPath clear;
  start();
  state::Settings s = state::Settings::global(app);
  s.git_path = "/usr/bin/git";
  app.set_global(s);
  EXPECT_EQ(state().applied_git_path, fs::path("/usr/bin/git"));
  s.git_path = "/usr//bin/git/";
  app.set_global(s);
  EXPECT_EQ(state().applied_git_path, fs::path("/usr/bin/git"));  // the same program: no new check
  EXPECT_EQ(saved().settings.git_path, fs::path("/usr//bin/git/"));  // saved anyway
  s.git_path.reset();
  app.set_global(s);
  EXPECT_FALSE(state().applied_git_path);
}

}  // namespace

// A strip tab is as wide as its name and branch text need, between its
// smallest and largest width; only a name too long for the largest is cut.
// More tabs than the tab list's 420 px hold: its rows keep their height, one
// under the other, and the list scrolls over them.
TEST_F(WorkspaceWindow, ALongTabListScrollsAndKeepsItsRows) {
  TempDir dir;
  constexpr std::size_t TABS = 20;
  start(state::TabPosition::Top, {900, 700});
  for (std::size_t i = 0; i < TABS; ++i) {
    fs::path repo = dir.path() / ("repo" + std::to_string(i));
    fs::create_directories(repo);
    testing_support::git_in(repo, {"init", "-q", "-b", "main"});
    open(repo, false);
  }
  ASSERT_EQ(state().tabs.size(), TABS);
  window().record_element_bounds(true);
  ws.update(app, [](Workspace& w, fw::Context<Workspace>& cx) {
    w.tab_menu_open = true;
    cx.notify();
  });
  frame();
  const auto list = window().element_bounds("tab-menu-list");
  ASSERT_TRUE(list);
  EXPECT_LE(list->size.height, 420.5f);
  std::optional<fw::Bounds> above;
  for (std::size_t i = 0; i < TABS; ++i) {
    SCOPED_TRACE(i);
    const auto row = window().element_bounds("tab-menu-item#" + std::to_string(i));
    ASSERT_TRUE(row);
    EXPECT_GE(row->size.height, 16 + 10) << "the row is squeezed";
    if (above) {
      EXPECT_GE(row->origin.y, above->origin.y + above->size.height - 0.5f) << "the rows overlap";
    }
    above = row;
  }
  EXPECT_GT(above->origin.y + above->size.height, list->origin.y + list->size.height);
}

TEST_F(WorkspaceWindow, StripTabFitsItsNameAndBranch) {
  TempDir dir;
  struct Case {
    std::string folder;
    bool capped;
  };
  const std::vector<Case> cases = {{"onefile", false}, {"a-repository-with-a-rather-long-name", true}};
  for (const Case& c : cases) {
    fs::path repo = dir.path() / c.folder;
    fs::create_directories(repo);
    testing_support::git_in(repo, {"init", "-q", "-b", "main"});
    testing_support::git_in(repo, {"commit", "-q", "--allow-empty", "-m", "first"});
    testing_support::git_in(repo, {"checkout", "-q", "-b", "feature"});
  }
  start(state::TabPosition::Top, {1200, 600});
  for (const Case& c : cases) open(dir.path() / c.folder, false);
  ASSERT_TRUE(settle([&] {
    return state().tabs.size() == cases.size() && std::ranges::all_of(state().tabs, [&](const auto& t) {
             return t.read(app).meta.head_branch.has_value();
           });
  }));
  frame();
  frame();
  auto tabs = state().tab_strip_scroll.child_bounds();
  ASSERT_EQ(tabs.size(), cases.size());
  auto width = [](const std::string& text, float size, fw::FontWeight weight) {
    fw::TextStyle style;
    style.font_size = size;
    style.font.weight = weight;
    return fw::TextSystem::instance().shape_line(text, size, {fw::run_for(style, text.size())}).width();
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const bool active = i == state().active;
    // Padding 6 + 4, the 16 px avatar, gaps of 7, 6 and 7, the 18 px slot.
    float want = 6 + 4 + 16 + 7 + width(cases[i].folder, 12.5f, active ? fw::FontWeight::Semibold : fw::FontWeight::Medium) +
                 6 + width("feature", 11, fw::FontWeight::Normal) + 7 + 18;
    if (cases[i].capped) {
      ASSERT_GT(want, 240.0f);
      EXPECT_EQ(tabs[i].size.width, 240.0f) << cases[i].folder;
      // The cut name fills the group; the squeezed branch draws nothing
      // between it and the slot, and the slot of an inactive tab without
      // changes is empty while the pointer is elsewhere.
      ASSERT_FALSE(active);
      ASSERT_EQ(state().tabs[i].read(app).meta.changed_files, 0u);
      QImage img = fw::render_window(window());
      const fw::Bounds& b = tabs[i];
      const int group_end = int(b.origin.x + 240 - 4 - 18 - 7) + 1;
      const QRgb bg = img.pixel(int(b.origin.x + 239), int(b.origin.y + 13));
      int drawn = 0;
      for (int x = group_end; x < int(b.origin.x + 239); ++x)
        for (int y = int(b.origin.y) + 3; y < int(b.origin.y + 23); ++y)
          if (img.pixel(x, y) != bg) ++drawn;
      EXPECT_EQ(drawn, 0) << "pixels drawn after the cut name";
    } else {
      ASSERT_GT(want, 112.0f);
      EXPECT_NEAR(tabs[i].size.width, want, 1.5f) << cases[i].folder;
    }
  }
}

namespace {


int pixels_of(const QImage& image, QColor colour) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += QColor(image.pixel(x, y)).rgb() == colour.rgb();
  return n;
}

// A repository whose branch "feature" changes `base` into `feature`.
void branch_changing(const TempRepo& r, const std::map<std::string, std::string>& base,
                     const std::map<std::string, std::string>& feature) {
  r.write(".keep", "");
  for (const auto& [path, bytes] : base) r.write(path, bytes);
  r.commit_all("base");
  r.git({"branch", "-M", "main"});
  r.git({"checkout", "-q", "-b", "feature"});
  for (const auto& [path, bytes] : feature) r.write(path, bytes);
  r.commit_all("change");
}

// A branch that changes a picture: the window draws the diff's preview row
// with both sides of the picture.
TEST_F(WorkspaceWindow, AChangedPictureIsPreviewedInTheDiff) {
  const QColor before(220, 30, 30), after(30, 40, 220);
  TempRepo r;
  branch_changing(r, {{"pic.png", preview::testing::solid_png(48, 32, 0xdc1e1eff)}},
                  {{"pic.png", preview::testing::solid_png(64, 32, 0x1e28dcff)}});
  start();
  open(r.path());
  QImage img;
  EXPECT_TRUE(settle([&] {
    img = fw::render_window(window());
    return pixels_of(img, before) >= 48 * 32 && pixels_of(img, after) >= 64 * 32;
  })) << "the two sides of the picture were not drawn";
}

// A tab opened and activated takes the keys of its diff at once, with no
// click in the diff first.
TEST_F(WorkspaceWindow, TheActivatedTabsDiffTakesItsKeys) {
  std::string lines;
  for (int i = 1; i <= 80; ++i) lines += "line " + std::to_string(i) + "\n";
  TempRepo a, b;
  for (const TempRepo* r : {&a, &b}) branch_changing(*r, {}, {{"a.txt", lines}, {"b.txt", lines}, {"c.txt", lines}});
  start();
  open(a.path());
  open(b.path());
  for (std::size_t tab : {std::size_t(1), std::size_t(0)}) {
    SCOPED_TRACE("tab " + std::to_string(tab));
    if (tab == 0) key("ctrl-tab");
    ASSERT_EQ(state().active, tab);
    EXPECT_EQ(window().focused(), diff_focus(tab));
    ASSERT_TRUE(settle([&] {
      frame();
      return diff_of(tab).rows && diff_of(tab).model && diff_of(tab).model->files.size() == 3;
    }));
    frame();
    key("]");
    EXPECT_TRUE(settle([&] {
      frame();
      return diff_of(tab).current_file == std::optional<std::uint64_t>(1);
    })) << "] did not go to the next file";
  }
}

// The strip tab's close control turns its icon to the text colour while the
// pointer is over it.
TEST_F(WorkspaceWindow, StripTabCloseIconTakesTheTextColourOnHover) {
  app.set_asset_source(std::make_shared<assets::Assets>());
  TempRepo a, b;
  start(state::TabPosition::Top, {1000, 700});
  open(a.path());
  open(b.path(), false);
  window().record_element_bounds(true);
  frame();
  ASSERT_EQ(state().active, 0u);
  // The active tab without changes shows its close control.
  const std::optional<fw::Bounds> close = window().element_bounds("close#" + std::to_string(state().tabs[0].id()));
  ASSERT_TRUE(close) << "no close control drawn";
  // The brightest pixel of the icon, at the control's centre.
  auto icon = [&](const QImage& img) {
    QColor best(0, 0, 0);
    const fw::Point c = center(*close);
    for (int y = int(c.y) - 7; y <= int(c.y) + 7; ++y)
      for (int x = int(c.x) - 7; x <= int(c.x) + 7; ++x) {
        QColor p(img.pixel(x, y));
        if (p.lightness() > best.lightness()) best = p;
      }
    return best;
  };
  auto near = [](QColor a, fw::Hsla b) {
    const fw::Rgba c = b.to_rgba();
    return std::abs(a.redF() - c.r) < 0.03 && std::abs(a.greenF() - c.g) < 0.03 && std::abs(a.blueF() - c.b) < 0.03;
  };
  const QImage rest = fw::render_window(window());
  window().handle_mouse_move({center(*close), std::nullopt, {}});
  const QImage hovered = fw::render_window(window());
  const QColor at_rest = icon(rest), under_pointer = icon(hovered);
  EXPECT_TRUE(near(at_rest, ui::color(12))) << at_rest.name().toStdString();
  EXPECT_TRUE(near(under_pointer, ui::color(10))) << under_pointer.name().toStdString();
  if (const char* dir = std::getenv("VANTREL_SHOTS"))
    hovered.copy(QRect(int(close->origin.x) - 180, 0, 220, 40)).save(QString(dir) + "/strip-close-hovered.png");
}


// A press and a release of another button than the primary one at p.
void press_release(fw::Window& w, fw::Point p, fw::MouseButton b) {
  w.handle_mouse_move({p, std::nullopt, {}});
  w.handle_mouse_down({b, p, {}, 1, false});
  w.handle_mouse_up({b, p, {}, 1});
}

// Tabs A, B, C with C active: a middle click closes an inactive strip tab
// and C stays the active one, in the window as in the state file; on the
// active tab it closes that one.
TEST_F(WorkspaceWindow, AMiddleClickOnAnInactiveStripTabClosesItAndKeepsTheActiveTab) {
  TempRepo a, b, c;
  start(state::TabPosition::Top);
  open(a.path(), false);
  open(b.path(), false);
  open(c.path(), true);
  frame();
  frame();
  ASSERT_EQ(state().active, 2u);
  const fw::EntityId c_id = state().tabs[2].id();
  auto tabs = state().tab_strip_scroll.child_bounds();
  ASSERT_EQ(tabs.size(), 3u);
  press_release(window(), center(tabs[0]), fw::MouseButton::Middle);
  EXPECT_EQ(tops(), (std::vector<fs::path>{fs::canonical(b.path()), fs::canonical(c.path())}));
  ASSERT_EQ(state().active, 1u);
  EXPECT_EQ(state().tabs[1].id(), c_id);
  EXPECT_EQ(saved().repos, tops());
  EXPECT_EQ(saved().active, 1u);
  EXPECT_EQ(window().title(), fs::canonical(c.path()).filename().string() + " — Vantrel");
  EXPECT_EQ(window().focused(), diff_focus(1));

  // The middle button on the active tab closes it; B, to its left, is left.
  frame();
  tabs = state().tab_strip_scroll.child_bounds();
  ASSERT_EQ(tabs.size(), 2u);
  press_release(window(), center(tabs[1]), fw::MouseButton::Middle);
  EXPECT_EQ(tops(), (std::vector<fs::path>{fs::canonical(b.path())}));
  EXPECT_EQ(state().active, 0u);
  EXPECT_EQ(saved().active, 0u);
}

// A right click on an inactive strip tab opens the menu of that tab and
// activates nothing; the menu's items then act on that tab.
TEST_F(WorkspaceWindow, ARightClickOnAnInactiveStripTabOpensItsMenuWithoutActivatingIt) {
  TempRepo a, b, c;
  start(state::TabPosition::Top);
  open(a.path(), false);
  open(b.path(), false);
  open(c.path(), true);
  frame();
  frame();
  const state::AppState before = saved();
  ASSERT_EQ(before.active, 2u);
  auto tabs = state().tab_strip_scroll.child_bounds();
  ASSERT_EQ(tabs.size(), 3u);
  // On the tab and on its close control alike.
  window().record_element_bounds(true);
  frame();
  const std::optional<fw::Bounds> close = window().element_bounds("close#" + std::to_string(state().tabs[0].id()));
  ASSERT_TRUE(close);
  for (fw::Point p : {center(tabs[0]), center(*close)}) {
    ws.update(app, [](Workspace& w, fw::Context<Workspace>&) { w.tab_context_menu.reset(); });
    frame();
    press_release(window(), p, fw::MouseButton::Right);
    ASSERT_TRUE(state().tab_context_menu);
    EXPECT_EQ(state().tab_context_menu->tab, state().tabs[0].id());
    EXPECT_EQ(state().tabs.size(), 3u);
    EXPECT_EQ(state().active, 2u);
    EXPECT_EQ(saved().active, 2u);
    EXPECT_EQ(window().focused(), diff_focus(2));
  }
  // Its Close closes A, not the active tab.
  frame();
  const std::optional<fw::Bounds> item = window().element_bounds("tab-close");
  ASSERT_TRUE(item) << "the menu was not drawn";
  click(center(*item));
  EXPECT_EQ(tops(), (std::vector<fs::path>{fs::canonical(b.path()), fs::canonical(c.path())}));
  EXPECT_EQ(state().active, 1u);
  EXPECT_FALSE(state().tab_context_menu);
}

// The rail gives the other buttons nothing: on a row, on its close control
// and on the active row they change no tab, open no menu and save nothing.
TEST_F(WorkspaceWindow, RightAndMiddleClicksOnRailRowsDoNothing) {
  TempRepo a, b, c;
  start(state::TabPosition::Left);
  open(a.path(), false);
  open(b.path(), false);
  open(c.path(), true);
  auto rows = rail_rows();
  ASSERT_EQ(rows.size(), 3u);
  ASSERT_EQ(state().active, 2u);
  const fs::path file = config.path() / "state.json";
  const std::string before = testing_support::read_file(file);
  const std::vector<fs::path> all = tops();
  for (fw::MouseButton button : {fw::MouseButton::Right, fw::MouseButton::Middle})
    for (std::size_t row : {0u, 2u})
      for (bool on_close : {false, true}) {
        SCOPED_TRACE(std::string(button == fw::MouseButton::Right ? "right" : "middle") + " on row " +
                     std::to_string(row) + (on_close ? "'s close control" : ""));
        rows = rail_rows();
        const fw::Bounds r = rows[row];
        const fw::Point p = on_close ? fw::Point{r.origin.x + r.size.width - 16, r.origin.y + 23} : center(r);
        press_release(window(), p, button);
        frame();
        EXPECT_EQ(tops(), all);
        EXPECT_EQ(state().active, 2u);
        EXPECT_FALSE(state().tab_context_menu);
        EXPECT_EQ(testing_support::read_file(file), before);
      }
}

}  // namespace

// The palette, the settings panel and the branch picker, closed without
// running anything, give the keyboard back to the field that had it (here
// the files filter), so that what is typed next goes on into the field and
// never to the diff's keys; a palette that ran a command leaves it with the
// diff. Hiding the sidebar that has the keyboard gives it to the diff.
TEST_F(WorkspaceWindow, ClosingAnOverlayUnusedGivesTheKeyboardBack) {
  TempRepo a;
  branch_changing(a, {}, {{"a.txt", "a\n"}});
  std::vector<fw::Entity<FakeOverlay>> made;
  auto maker = [&](Workspace& w, fw::App& app) {
    made.push_back(app.new_entity<FakeOverlay>([](auto&) { return FakeOverlay{}; }));
    fw::FocusHandle focus = made.back().read(app).focus;
    w.window.update([&](fw::Window& win) { win.focus(focus); });
    return fw::make_view(made.back());
  };
  app.set_global(workspace::PanelMakers{maker, maker});
  start();
  open(a.path());
  frame();
  const fw::FocusHandle filter = state().tabs[0].read(app).files_filter.read(app).focus_handle;
  auto wait = [&] { app_testing::run_until(app, [] { return false; }, std::chrono::milliseconds(50)); };
  struct Case {
    const char* name;
    std::function<void()> open_and_close;
    bool back_to_the_field;
  };
  const Case cases[] = {
      {"the palette dismissed",
       [&] {
         key("ctrl-k");
         app.emit(made.back().id(), workspace::PaletteEvent{workspace::PaletteEvent::Dismissed, 0, "", nullptr});
       },
       true},
      {"the palette's key pressed again", [&] {
         key("ctrl-k");
         key("ctrl-k");
       }, true},
      {"the settings panel closed",
       [&] {
         key("ctrl-,");
         app.emit(made.back().id(), workspace::SettingsPanelClosed{});
       },
       true},
      {"the branch picker closed with Escape", [&] {
         key("ctrl-shift-b");
         key("escape");
       }, true},
      {"a command run from the palette",
       [&] {
         key("ctrl-k");
         app.emit(made.back().id(), workspace::PaletteEvent{workspace::PaletteEvent::Command, 0, "",
                                                            std::make_shared<vantrel::Refresh>()});
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window().focus(filter);
    frame();
    c.open_and_close();
    wait();
    frame();
    EXPECT_FALSE(state().command_palette || state().settings_panel || state().tabs[0].read(app).branch_picker);
    EXPECT_EQ(window().focused(), c.back_to_the_field ? filter.id() : diff_focus(0));
  }
  // The sidebar hidden while its filter has the keyboard.
  window().focus(filter);
  key("ctrl-b");
  ASSERT_TRUE(state().sidebar_hidden);
  EXPECT_EQ(window().focused(), diff_focus(0));
  key("ctrl-b");
  EXPECT_FALSE(state().sidebar_hidden);
  EXPECT_EQ(window().focused(), diff_focus(0));
}

// A tab left while one of its fields has the keyboard (the comment composer,
// the commit box's summary, the files filter) gives the keyboard back to that
// field when it is shown again, by every way a tab comes to the front: what
// is typed next goes on into the field, and never to the diff's keys (an s
// staged the hunk at the top, a space paged the diff).
TEST_F(WorkspaceWindow, ATabShownAgainGivesTheKeyboardBackToItsField) {
  TempRepo a, b, c;
  b.write("a.txt", "one\ntwo\nthree\n");
  b.commit_all("base");
  b.write("a.txt", "one\ntwo changed\nthree\n");
  std::vector<fw::Entity<FakeOverlay>> made;
  auto maker = [&](Workspace& w, fw::App& app) {
    made.push_back(app.new_entity<FakeOverlay>([](auto&) { return FakeOverlay{}; }));
    fw::FocusHandle focus = made.back().read(app).focus;
    w.window.update([&](fw::Window& win) { win.focus(focus); });
    return fw::make_view(made.back());
  };
  app.set_global(workspace::PanelMakers{maker, maker});
  start();
  open(a.path(), false);
  open(b.path());
  ASSERT_EQ(state().active, 1u);
  const fw::Entity<repo_view::RepoView> tab = state().tabs[1];
  tab.update(app, [](repo_view::RepoView& v, fw::Context<repo_view::RepoView>& cx) {
    repo_view::set_scope(v, cx, repo_view::Scope::Changes{repo_view::ChangeScope::Uncommitted});
  });
  ASSERT_TRUE(settle([&] {
    const auto& d = diff_of(1);
    return d.model && !d.model->files.empty() && !tab.read(app).reload_pending;
  })) << "the uncommitted change was not shown";
  frame();
  auto wait = [&] { app_testing::run_until(app, [] { return false; }, std::chrono::milliseconds(50)); };
  auto text_of = [&](const fw::AnyEntity& input) {
    return std::string(input.downcast<text_input::TextInput>()->read(app).buffer);
  };
  // Each field: gives it the keyboard and says what it holds.
  struct Field {
    const char* name;
    std::function<fw::AnyEntity()> take;
  };
  const Field fields[] = {
      {"the comment composer",
       [&] {
         tab.read(app).diff_view.update(app, [&](diff_view::DiffView& d, fw::Context<diff_view::DiffView>& cx) {
           if (d.composer) return;
           const auto& file = *d.model->files.front();
           diff_view::comments::open_composer(
               d, diff_view::ComposerDraft{diff_view::ComposerDraft::New{file.path.str(), false, 2, 2, file.source}},
               window(), cx);
         });
         frame();
         const auto& composer = diff_of(1).composer;
         if (!composer) return fw::AnyEntity();
         window().focus(composer->input.downcast<text_input::TextInput>()->read(app).focus_handle);
         return composer->input;
       }},
      {"the commit box's summary",
       [&] {
         tab.update(app, [&](repo_view::RepoView& v, fw::Context<repo_view::RepoView>& cx) {
           v.commit_box.open = true;
           cx.notify();
         });
         frame();
         const auto& summary = tab.read(app).commit_box.summary;
         window().focus(summary.read(app).focus_handle);
         return fw::AnyEntity(summary);
       }},
      {"the files filter",
       [&] {
         const auto& filter = tab.read(app).files_filter;
         window().focus(filter.read(app).focus_handle);
         return fw::AnyEntity(filter);
       }},
  };
  auto rail_click = [&](std::size_t row) { click(center(rail_rows()[row])); };
  auto palette_to = [&](std::shared_ptr<fw::Action> action) {
    key("ctrl-k");
    app.emit(made.back().id(), workspace::PaletteEvent{workspace::PaletteEvent::Command, 0, "", std::move(action)});
    wait();
  };
  // Each way takes tab 1 away from the front and brings it back.
  struct Way {
    const char* name;
    std::function<void()> away_and_back;
  };
  const Way ways[] = {
      {"Ctrl+1, Ctrl+2", [&] {
         key("ctrl-1");
         key("ctrl-2");
       }},
      {"clicks on the rail", [&] {
         rail_click(0);
         rail_click(1);
       }},
      {"the palette", [&] {
         palette_to(std::make_shared<vantrel::Tab1>());
         palette_to(std::make_shared<vantrel::Tab2>());
       }},
      {"closing the tab in front", [&] {
         open(c.path());
         ASSERT_EQ(state().active, 2u);
         key("ctrl-w");
       }},
  };
  std::string typed;
  for (const Field& field : fields) {
    for (const Way& way : ways) {
      SCOPED_TRACE(std::string(field.name) + ", " + way.name);
      const fw::AnyEntity input = field.take();
      ASSERT_TRUE(input) << "the field was not drawn";
      const std::string before = text_of(input);
      type("Fix");
      ASSERT_EQ(text_of(input), before + "Fix");
      way.away_and_back();
      frame();
      ASSERT_EQ(state().active, 1u);
      EXPECT_EQ(window().focused(), input.downcast<text_input::TextInput>()->read(app).focus_handle.id());
      type(" so");
      wait();
      EXPECT_EQ(text_of(input), before + "Fix so");
      EXPECT_EQ(b.git({"diff", "--cached", "--name-only"}), "") << "a key reached the diff and staged";
      b.git({"reset", "-q"});
      ASSERT_EQ(state().tabs.size(), 2u);
    }
  }
  // Left with the keyboard in its diff, the tab gives it to the diff again.
  window().focus(diff_of(1).focus_handle);
  key("ctrl-1");
  key("ctrl-2");
  EXPECT_EQ(window().focused(), diff_focus(1));
  // A field that is no longer drawn when the tab comes back leaves the
  // keyboard with the diff.
  window().focus(tab.read(app).files_filter.read(app).focus_handle);
  key("ctrl-1");
  ws.update(app, [](Workspace& w, fw::Context<Workspace>& cx) {
    w.sidebar_hidden = true;
    cx.notify();
  });
  key("ctrl-2");
  frame();
  EXPECT_EQ(window().focused(), diff_focus(1));
}

namespace {

// Repositories with an uncommitted change each (one file changed, one new),
// opened as tabs showing their uncommitted changes, the last in front.
class OverlayOverTabs : public WorkspaceWindow {
 protected:
  std::vector<std::unique_ptr<TempRepo>> repos;

  void open_tabs(std::size_t n) {
    app.set_global(workspace::PanelMakers{settings_view::make, command_palette::make});
    start();
    window().record_element_bounds(true);
    for (std::size_t i = 0; i < n; ++i) {
      repos.push_back(std::make_unique<TempRepo>());
      TempRepo& r = *repos.back();
      r.write("a.txt", "one\ntwo\nthree\n");
      r.commit_all("base");
      r.write("a.txt", "one\ntwo changed\nthree\n");
      r.write("new.txt", "new\n");
      open(r.path());
      const fw::Entity<repo_view::RepoView> tab = state().tabs[i];
      tab.update(app, [](repo_view::RepoView& v, fw::Context<repo_view::RepoView>& cx) {
        repo_view::set_scope(v, cx, repo_view::Scope::Changes{repo_view::ChangeScope::Uncommitted});
      });
      ASSERT_TRUE(settle([&] {
        frame();
        const auto& d = diff_of(i);
        return d.model && d.model->files.size() == 2 && d.rows && !tab.read(app).reload_pending;
      })) << "the uncommitted changes of tab " << i + 1 << " were not shown";
    }
    frame();
  }
  // What is staged in every repository, repository by repository.
  std::string staged() {
    std::string out;
    for (const auto& r : repos) out += r->git({"diff", "--cached", "--name-only"}) + "|";
    return out;
  }
  std::string nothing_staged() const { return std::string(repos.size(), '|'); }
  void wait() { app_testing::run_until(app, [] { return false; }, std::chrono::milliseconds(100)); }
  std::optional<fw::Entity<command_palette::CommandPalette>> palette() {
    if (!state().command_palette) return std::nullopt;
    return state().command_palette->entity().downcast<command_palette::CommandPalette>();
  }
  fw::FocusId panel_focus() {
    if (!state().settings_panel) return 0;
    return state().settings_panel->entity().downcast<settings_view::SettingsPanel>()->read(app).focus_handle.id();
  }
};

// The palette lists and acts on the tab it was opened over: once another tab
// (or none) is in front it is gone, and the keys go to the tab in front, whose
// files Down and Return never stage. While its tab stays in front it stays,
// with the keys.
TEST_F(OverlayOverTabs, ThePaletteClosesWhenItsTabIsNoLongerInFront) {
  ASSERT_NO_FATAL_FAILURE(open_tabs(3));
  struct Way {
    const char* name;
    const char* keys;
    std::size_t shown;  // the tab in front after the keys
  };
  const Way ways[] = {{"Ctrl+Tab", "ctrl-tab", 1},
                      {"Ctrl+2", "ctrl-2", 1},
                      {"Ctrl+Shift+Tab", "ctrl-shift-tab", 2},
                      {"Ctrl+W", "ctrl-w", 0}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    key("ctrl-1");
    frame();
    ASSERT_EQ(state().active, 0u);
    key("ctrl-k");
    ASSERT_TRUE(palette());
    type("stage all");
    ASSERT_EQ(palette()->read(app).query.read(app).text(), "stage all");
    key(way.keys);
    frame();
    ASSERT_EQ(state().active, way.shown);
    EXPECT_FALSE(palette()) << "the palette stayed open over another tab";
    EXPECT_EQ(window().focused(), diff_focus(way.shown));
    key("down");
    key("enter");
    wait();
    EXPECT_EQ(staged(), nothing_staged());
    EXPECT_EQ(state().focus_before_overlay, 0u);
  }
  ASSERT_EQ(state().tabs.size(), 2u);
  // Its own tab brought to the front again leaves it open with the keys.
  key("ctrl-k");
  type("stage");
  key("ctrl-1");
  frame();
  ASSERT_TRUE(palette()) << "the palette closed while its tab stayed in front";
  type(" all");
  EXPECT_EQ(palette()->read(app).query.read(app).text(), "stage all");
  EXPECT_EQ(staged(), nothing_staged());
  // The last tab closed under it takes it away too.
  key("ctrl-w");
  key("ctrl-w");
  frame();
  EXPECT_TRUE(state().tabs.empty());
  EXPECT_FALSE(palette());
  EXPECT_EQ(window().focused(), state().focus_handle.id());
}

// While the settings panel is open the keys go to it in every tab brought to
// the front: the diff's keys behind it (s stages, Shift+S unstages, u
// switches the layout) do nothing, and Escape closes the panel, after which
// the tab in front has the keyboard.
TEST_F(OverlayOverTabs, TheSettingsPanelKeepsTheKeysInEveryTab) {
  ASSERT_NO_FATAL_FAILURE(open_tabs(3));
  repos[0]->git({"add", "a.txt"});
  repos[1]->git({"add", "a.txt"});
  const std::string before = staged();
  const state::DiffLayout layout = state::Settings::global(app).layout;
  struct Way {
    const char* name;
    std::vector<const char*> keys;
    std::size_t shown;
  };
  const Way ways[] = {{"Ctrl+2", {"ctrl-2"}, 1},
                      {"Ctrl+Tab", {"ctrl-tab"}, 1},
                      {"Ctrl+2, Ctrl+3, Ctrl+2", {"ctrl-2", "ctrl-3", "ctrl-2"}, 1},
                      {"Ctrl+W", {"ctrl-w"}, 0}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    key("ctrl-1");
    frame();
    ASSERT_EQ(state().active, 0u);
    window().focus(diff_of(0).focus_handle);
    key("ctrl-,");
    ASSERT_TRUE(state().settings_panel);
    const fw::FocusId panel = panel_focus();
    for (const char* k : way.keys) key(k);
    frame();
    ASSERT_EQ(state().active, way.shown);
    ASSERT_TRUE(state().settings_panel);
    EXPECT_EQ(window().focused(), panel) << "the keyboard left the panel";
    for (const char* k : {"s", "shift-s", "u", "s"}) key(k);
    wait();
    EXPECT_EQ(staged(), before) << "a key reached the diff behind the panel";
    EXPECT_EQ(state::Settings::global(app).layout, layout) << "u switched the layout behind the panel";
    key("escape");
    frame();
    EXPECT_FALSE(state().settings_panel) << "Escape left the panel open";
    EXPECT_EQ(window().focused(), diff_focus(way.shown));
  }
  ASSERT_EQ(state().tabs.size(), 2u);
}

}  // namespace
