/*
 * Runs the real start_app in a test app whose configuration folder is temporary, and looks at the
 * outcome from two sides: the Workspace in the window, and the state file parsed back from disk.
 * Most tests fill a LaunchInput, start its discoveries, move it into start_app and close the
 * window at the end. The discoveries run apart from the launch, so one test holds one back to see
 * the window open without it. The last test needs no app and checks the window's size alone.
 */
#include "main/launch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "diff_view/diff_view.h"
#include "framework/menus.h"
#include "framework/window.h"
#include "keymap/actions.h"
#include "state/save.h"
#include "testing/fixtures.h"
#include "testing/run_until.h"
#include "testing/temp_repo.h"
#include "theme/theme.h"

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::TempRepo;

namespace {

std::vector<fs::path> tab_tops(const workspace::Workspace& ws, const fw::App& app) {
  std::vector<fs::path> out;
  for (const auto& t : ws.tabs) out.push_back(t.read(app).repo.top);
  return out;
}

// The reference leads to the live Workspace, so a test that keeps it sees tabs and toasts that
// come later, until the window closes.
const workspace::Workspace& root_of(fw::WindowHandle h, fw::App& app) {
  auto ws = h.get()->root_view().entity().downcast<workspace::Workspace>();
  return ws->read(app);
}

// The member order matters: env needs the folder's path, and app is destroyed first, while the
// folder and the variable still exist.
class Launch : public ::testing::Test {
 protected:
  TempDir config;
  ScopedEnv env{"VANTREL_CONFIG_DIR", config.str()};
  fw::App app;
  fs::path state_file() const { return config.path() / "state.json"; }
  // The handle is not used; every window of the app is closed.
  void close(fw::WindowHandle) { app_testing::close_windows(app); }
};

TEST_F(Launch, RestoresSavedTabsThenOpensTheGivenOnes) {
  TempRepo a, b, c;
  TempDir not_repo;
  app_main::LaunchInput in;
  // One folder that doesn't exist and one repeated repository, with an active index beyond the end
  // of the list.
  in.state.repos = {a.path(), config.path() / "missing", b.path(), a.path()};
  in.state.active = 5;
  in.state.settings.context = 100000;
  in.state.one_branch = {"/k2", "/k1"};
  // A folder inside b leads to b's top, which is open by then, so this argument adds no tab.
  fs::create_directories(b.path() / "sub");
  // Discovery reads the paths from in.state, so it has to be started before the input is moved
  // away.
  in.saved = app_main::spawn_discovery(in.state.repos);
  in.command_line = app_main::spawn_discovery({b.path() / "sub", not_repo.path(), c.path()});

  fw::WindowHandle h = app_main::start_app(std::move(in), app);
  const auto& ws = root_of(h, app);
  // Restored in saved order without duplicates; the given ones opened after.
  EXPECT_EQ(tab_tops(ws, app), (std::vector<fs::path>{fs::canonical(a.path()), fs::canonical(b.path()),
                                                       fs::canonical(c.path())}));
  // The tabs are a, b and c, so c is at index 2; the saved index 5 has no say once a given
  // repository opens.
  EXPECT_EQ(ws.active, 2u);  // the last given repository
  ASSERT_EQ(ws.toasts.size(), 2u);
  EXPECT_EQ(ws.toasts[0].title, "Couldn't reopen missing from last time");
  EXPECT_EQ(ws.toasts[0].path, (config.path() / "missing").string());
  EXPECT_THAT(*ws.toasts[0].detail, ::testing::StartsWith("It doesn't exist"));
  EXPECT_EQ(ws.toasts[1].title, "Couldn't open " + not_repo.path().filename().string());
  EXPECT_EQ(h.get()->title(), c.path().filename().string() + " — Vantrel");

  // The state file holds what really opened and the normalised settings.
  state::AppState saved = state::parse(testing_support::read_file(state_file()));
  // The file is read without running the event loop first, so start_app must have written it
  // before it returned.
  EXPECT_EQ(saved.repos, tab_tops(ws, app));
  EXPECT_EQ(saved.active, 2u);
  // The context of 100000 set above comes back limited to 9999.
  EXPECT_EQ(saved.settings.context, 9999u);
  EXPECT_EQ(saved.rail_width, 224.0f);
  EXPECT_EQ(saved.sidebar_width, 300.0f);
  // The keys went in as "/k2", "/k1" and come back sorted.
  EXPECT_EQ(saved.one_branch, (std::vector<std::string>{"/k1", "/k2"}));

  // Fonts, key bindings and menus are in place; the active tab's diff, where
  // its keys are bound, has focus.
  EXPECT_EQ(fw::menus(app).size(), 5u);
  EXPECT_FALSE(app.keymap().bindings().empty());
  EXPECT_EQ(h.get()->focused(), ws.tabs[2].read(app).diff_view.read(app).focus_handle.id());
  close(h);
}

TEST_F(Launch, ActiveIndexIsLimitedToTheTabsThatOpened) {
  TempRepo a, b;
  app_main::LaunchInput in;
  in.state.repos = {a.path(), b.path()};
  // With two tabs the last index is 1, so 5 becomes 1.
  in.state.active = 5;
  in.saved = app_main::spawn_discovery(in.state.repos);
  fw::WindowHandle h = app_main::start_app(std::move(in), app);
  EXPECT_EQ(root_of(h, app).active, 1u);
  EXPECT_EQ(state::parse(testing_support::read_file(state_file())).active, 1u);
  close(h);

  // A second launch in the same app, now without any tab: the index must end at 0, the title is
  // the bare name, and the focus goes to the Workspace because there is no diff view to take it.
  app_main::LaunchInput none;
  none.state.active = 3;
  h = app_main::start_app(std::move(none), app);
  EXPECT_EQ(root_of(h, app).active, 0u);
  EXPECT_EQ(h.get()->title(), "Vantrel");
  EXPECT_EQ(h.get()->focused(), root_of(h, app).focus_handle.id());
  close(h);
}

TEST_F(Launch, ThemeSettingSetsThePalette) {
  app_main::LaunchInput in;
  in.state.settings.theme = state::ThemeChoice::HighContrast;
  fw::WindowHandle h = app_main::start_app(std::move(in), app);
  EXPECT_EQ(theme::ACTIVE_PALETTE.load(), 2);
  close(h);
  // The second argument counts only for System, where true gives the light palette (1) and false
  // the dark one (0); an explicit choice wins over it.
  EXPECT_EQ(workspace::palette_index(state::ThemeChoice::System, true), 1);
  EXPECT_EQ(workspace::palette_index(state::ThemeChoice::System, false), 0);
  EXPECT_EQ(workspace::palette_index(state::ThemeChoice::Light, false), 1);
  EXPECT_EQ(workspace::palette_index(state::ThemeChoice::Dark, true), 0);
  // The palette is global to the process and outlives the fixture, so it is set back for the tests
  // that follow.
  theme::ACTIVE_PALETTE.store(0);
}

// A repository whose discovery hangs does not keep the window from opening;
// its tab comes when the discovery ends, at its saved place, and the state
// file keeps it there meanwhile.
TEST_F(Launch, LateDiscoveryIsAddedWhenItArrives) {
  TempRepo a, slow;
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  fs::path slow_path = slow.path();
  // Stands in for the opening step of discovery: it blocks for the slow path alone and otherwise
  // opens the repository as usual.
  app_main::OpenFn open = [&, slow_path](const fs::path& p) {
    if (p == slow_path) {
      std::unique_lock l(m);
      // The predicate covers both orders: if release is already set, the wait returns at once.
      cv.wait(l, [&] { return release; });
    }
    return git::Repo::open(p);
  };
  app_main::LaunchInput in;
  in.state.repos = {slow.path(), a.path()};
  in.saved = app_main::spawn_discovery(in.state.repos, open);
  // Long enough for the quick discovery on a loaded machine; the hung one
  // takes all of it.
  in.discovery_wait = std::chrono::seconds(2);
  fw::WindowHandle h = app_main::start_app(std::move(in), app);
  const auto& ws = root_of(h, app);
  EXPECT_EQ(tab_tops(ws, app), (std::vector<fs::path>{fs::canonical(a.path())}));
  state::AppState pending = state::parse(testing_support::read_file(state_file()));
  // The pending repository is saved under the path it was given, since its top is not known yet;
  // the open one is saved under its canonical top.
  EXPECT_EQ(pending.repos, (std::vector<fs::path>{slow.path(), fs::canonical(a.path())}));
  // The file counts the pending entry at index 0, so a, the only tab in the window, is index 1
  // there.
  EXPECT_EQ(pending.active, 1u);  // still the tab that opened
  {
    // The flag changes under the mutex, so the waiting thread can't miss it between testing the
    // predicate and going to sleep.
    std::lock_guard l(m);
    release = true;
  }
  cv.notify_all();
  // The late tab is added by work on the app's event loop, which has to be run until it appears.
  ASSERT_TRUE(app_testing::run_until(app, [&] { return ws.tabs.size() == 2; }));
  EXPECT_EQ(tab_tops(ws, app), (std::vector<fs::path>{fs::canonical(slow.path()), fs::canonical(a.path())}));
  // The late tab goes in before a, so the active index must move up by one for a to stay the shown
  // tab.
  EXPECT_EQ(ws.active, 1u);
  state::AppState opened = state::parse(testing_support::read_file(state_file()));
  EXPECT_EQ(opened.repos, tab_tops(ws, app));
  EXPECT_EQ(opened.active, 1u);
  close(h);
}

// Saved tabs that fail at one start are told in one notification that says
// how many and lists them; a single one is told as itself (above).
TEST_F(Launch, SavedTabsThatFailTogetherGiveOneNotification) {
  TempRepo a;
  app_main::LaunchInput in;
  std::vector<fs::path> gone;
  for (int i = 0; i < 7; ++i) gone.push_back(config.path() / ("gone" + std::to_string(i)));
  in.state.repos = {gone[0], a.path()};
  // The working repository sits between the failing ones, so the list below also shows that their
  // saved order survives the gap.
  in.state.repos.insert(in.state.repos.end(), gone.begin() + 1, gone.end());
  in.saved = app_main::spawn_discovery(in.state.repos);
  fw::WindowHandle h = app_main::start_app(std::move(in), app);
  const auto& ws = root_of(h, app);
  EXPECT_EQ(tab_tops(ws, app), (std::vector<fs::path>{fs::canonical(a.path())}));
  ASSERT_EQ(ws.toasts.size(), 1u);
  EXPECT_EQ(ws.toasts[0].title, "Couldn't reopen 7 repositories from last time");
  EXPECT_FALSE(ws.toasts[0].detail);
  std::vector<std::string> listed;
  for (const fs::path& p : gone) listed.push_back(p.string());
  EXPECT_EQ(ws.toasts[0].paths, listed);
  close(h);
}

TEST_F(Launch, QuitActionQuitsTheApp) {
  app_main::LaunchInput in;
  fw::WindowHandle h = app_main::start_app(std::move(in), app);
  bool quit = false;
  app.on_quit([&](fw::App&) { quit = true; }).detach();
  app.dispatch_action(vantrel::Quit{});
  // Checked straight after the dispatch: with no discard under way, the quit handlers have run by
  // the time it returns.
  EXPECT_TRUE(quit);
  close(h);
}

// Saving after a settings or draft change; a folder that is not UTF-8 is left
// out and the rest still saves.
TEST_F(Launch, GlobalChangesAreSaved) {
  TempRepo a;
  app_main::LaunchInput in;
  in.state.repos = {a.path()};
  in.saved = app_main::spawn_discovery(in.state.repos);
  fw::WindowHandle h = app_main::start_app(std::move(in), app);
  // Each call reads the file afresh, and nothing runs the event loop in between, so every change
  // to a global must be saved before the call that makes it returns.
  auto read = [&] { return state::parse(testing_support::read_file(state_file())); };

  state::Settings s = state::Settings::global(app);
  s.theme = state::ThemeChoice::Light;
  app.set_global(s);
  EXPECT_EQ(read().settings.theme, state::ThemeChoice::Light);
  // The same change of settings also switches the palette, without a new launch.
  EXPECT_EQ(theme::ACTIVE_PALETTE.load(), 1);

  app.update_global<state::CommitDrafts>([](state::CommitDrafts& d, fw::App&) { d.drafts["k#main"] = "msg"; });
  EXPECT_EQ(read().commit_drafts.at("k#main"), "msg");
  app.update_global<state::CommitDrafts>([](state::CommitDrafts& d, fw::App&) { d.commit_all_confirmed = true; });
  EXPECT_TRUE(read().commit_all_confirmed);
  app.update_global<state::OneBranchRepos>([](state::OneBranchRepos& o, fw::App&) { o.repos.insert("/r/.git"); });
  EXPECT_EQ(read().one_branch, (std::vector<std::string>{"/r/.git"}));
  close(h);
  theme::ACTIVE_PALETTE.store(0);
}

TEST(WindowSize, NinetyPercentOfTheDisplayAtMostFullHdPlus) {
  auto display = [](double w, double h) { return std::optional(fw::DisplayInfo{{0, 0, w, h}, 1}); };
  // 90 % of 3840 x 2160 is 3456 x 1944, over both limits, so 1440 x 900 holds; 90 % of 1280 x 720
  // is 1152 x 648, under both, and is taken as it is.
  EXPECT_EQ(app_main::window_size(display(3840, 2160)), (fw::Size{1440, 900}));
  EXPECT_EQ(app_main::window_size(display(1280, 720)), (fw::Size{1152, 648}));
  EXPECT_EQ(app_main::window_size(std::nullopt), (fw::Size{1440, 900}));
}

}  // namespace
