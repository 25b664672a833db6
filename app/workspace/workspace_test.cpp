#include "workspace/workspace.h"

#include <cctype>

#include "keymap/keymap.h"
#include "workspace/key_hints.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "git/program.h"
#include "testing/fixtures.h"
#include "testing/run_until.h"
#include "testing/temp_repo.h"
#include "testing/workspace_fixture.h"

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::TempRepo;
using workspace::Workspace;

namespace {

class WorkspaceTabs : public app_testing::WorkspaceFixture {
 protected:
  std::vector<fs::path> tops() {
    std::vector<fs::path> out;
    for (const auto& t : ws.read(app).tabs) out.push_back(t.read(app).repo.top);
    return out;
  }
};

// A worktree opened by the person goes right after the other work trees of
// its repository and becomes active; restored tabs go at the end.
TEST_F(WorkspaceTabs, PositionsAndActivation) {
  TempRepo a, b;
  a.write("f", "x");
  a.commit_all("c");
  fs::path wt = a.path() / "wt";
  a.git({"worktree", "add", "-q", wt.string(), "-b", "side"});
  fs::path top_a = fs::canonical(a.path()), top_b = fs::canonical(b.path()), top_wt = fs::canonical(wt);

  open(a.path(), false);
  open(b.path(), false);
  EXPECT_EQ(ws.read(app).active, 0u);
  open(wt, true);
  EXPECT_EQ(tops(), (std::vector<fs::path>{top_a, top_wt, top_b}));
  EXPECT_EQ(ws.read(app).active, 1u);
  EXPECT_EQ(saved().repos, tops());
  EXPECT_FALSE(ws.read(app).tabs[1].read(app).inactive);
  EXPECT_TRUE(ws.read(app).tabs[0].read(app).inactive);

  // Opening a folder inside an open work tree activates its tab.
  fs::create_directories(b.path() / "sub");
  open(b.path() / "sub", true);
  EXPECT_EQ(tops().size(), 3u);
  EXPECT_EQ(ws.read(app).active, 2u);
  // A restore of an open work tree changes nothing.
  open(a.path(), false);
  EXPECT_EQ(tops().size(), 3u);
  EXPECT_EQ(ws.read(app).active, 2u);
  EXPECT_EQ(workspace::window_title(ws.read(app), app), top_b.filename().string() + " — Vantrel");
}

// Failures become notifications whose detail says "It" for the folder shown
// on the path line.
TEST_F(WorkspaceTabs, FailuresBecomeNotifications) {
  TempRepo bare(true);
  TempDir plain;
  open(bare.path(), true);
  open(plain.path(), false);
  open("/", true);
  const auto& toasts = ws.read(app).toasts;
  ASSERT_EQ(toasts.size(), 3u);
  EXPECT_EQ(toasts[0].title, "Couldn't open " + bare.path().filename().string());
  EXPECT_EQ(toasts[0].detail, "It is a bare repository; open one of its worktrees instead");
  EXPECT_EQ(toasts[0].path, bare.str());
  EXPECT_EQ(toasts[1].title, "Couldn't reopen " + plain.path().filename().string() + " from last time");
  EXPECT_EQ(toasts[1].detail, "It isn't a git repository");
  // A root has no last component: the whole path is the name.
  EXPECT_EQ(toasts[2].title, "Couldn't open /");
  EXPECT_NE(toasts[0].id, toasts[1].id);
  EXPECT_TRUE(ws.read(app).tabs.empty());
}

// A changed git path in the settings goes to git access and reruns the
// check; an unrunnable program shows as git missing.
TEST_F(WorkspaceTabs, GitPathSettingIsAppliedAndChecked) {
  testing_support::ClearGitPath clear;
  TempDir dir;
  fw::WindowOptions options;
  options.show = false;
  fw::open_window(app, options, [&](fw::Window& window, fw::App& app) {
    ws = workspace::create(window, app, [] {
      workspace::Init init;
      init.auto_fetch = false;
      return init;
    }());
    return fw::make_view(ws);
  });
  ASSERT_TRUE(app_testing::run_until(app, [&] { return !ws.read(app).git_check || ws.read(app).git_check.is_ready(); }));
  EXPECT_FALSE(ws.read(app).git_missing);

  state::Settings s;
  // A program that exists but fails, standing for a broken git.
  s.git_path = testing_support::write_script(dir.path() / "broken-git", "exit 1");
  app.set_global(s);
  EXPECT_EQ(ws.read(app).applied_git_path, s.git_path);
  EXPECT_EQ(git::current_program().program, s.git_path->string());
  EXPECT_TRUE(app_testing::run_until(app, [&] { return ws.read(app).git_missing; }));
  EXPECT_EQ(saved().settings.git_path, s.git_path);

  s.git_path.reset();
  app.set_global(s);
  EXPECT_TRUE(app_testing::run_until(app, [&] { return !ws.read(app).git_missing; }));
  app_testing::close_windows(app);
}

}  // namespace

namespace {

// A tab whose folder name is not UTF-8 is left out of the state file (said
// once on standard error); the other tabs are still saved.
TEST_F(WorkspaceTabs, TabFolderThatIsNotUtf8IsLeftOutOfTheStateFile) {
  TempDir root;
  fs::path odd = root.path() / "caf\xe9";
  fs::create_directories(odd);
  testing_support::git_in(odd, {"init", "-q"});
  TempRepo good;
  testing::internal::CaptureStderr();
  open(odd, false);
  open(good.path(), true);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(ws.read(app).tabs.size(), 2u);
  EXPECT_EQ(saved().repos, (std::vector<fs::path>{fs::canonical(good.path())}));
  EXPECT_EQ(saved().active, 0u);  // the index among the tabs written
  std::string line = "vantrel: " + root.path().string() + "/caf\xef\xbf\xbd isn't saved in the state file: its name isn't UTF-8\n";
  EXPECT_EQ(err, line);
  // Later saves say it no more.
  testing::internal::CaptureStderr();
  ws.update(app, [](Workspace& w, fw::Context<Workspace>& cx) { workspace::activate_tab(w, cx, 0); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(saved().active, 0u);
}

}  // namespace

namespace {

// "Ctrl+W" as the keymap writes it: "ctrl-w".
fw::Keystroke hint_keystroke(std::string_view hint) {
  std::string text;
  for (char c : hint) text += c == '+' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto k = fw::Keystroke::parse(text);
  EXPECT_TRUE(k) << hint;
  return k ? *k : fw::Keystroke{};
}

bool bound_to(const std::vector<fw::KeyBinding>& bindings, std::string_view hint, const fw::Action& action) {
  fw::Keystroke k = hint_keystroke(hint);
  for (const auto& b : bindings)
    if (!b.predicate && b.keystroke.same_key(k) && b.action->partial_eq(action)) return true;
  return false;
}

}  // namespace

TEST(KeyHints, EveryShownShortcutIsAKeyTheKeymapBindsToThatCommand) {
  keymap::register_actions();
  const auto bindings = keymap::default_bindings();
  EXPECT_TRUE(bound_to(bindings, workspace::kOpenRepoHint, vantrel::OpenRepo{}));
  EXPECT_TRUE(bound_to(bindings, workspace::kCloseTabHint, vantrel::CloseTab{}));
  EXPECT_TRUE(bound_to(bindings, workspace::kSettingsHint, vantrel::OpenSettings{}));
  const fw::ActionRef tabs[] = {vantrel::Tab1{}, vantrel::Tab2{}, vantrel::Tab3{}, vantrel::Tab4{}, vantrel::Tab5{},
                                vantrel::Tab6{}, vantrel::Tab7{}, vantrel::Tab8{}, vantrel::Tab9{}};
  for (std::size_t i = 0; i < 9; ++i) {
    auto hint = workspace::tab_hint(i);
    ASSERT_TRUE(hint) << i;
    EXPECT_TRUE(bound_to(bindings, *hint, *tabs[i])) << *hint;
  }
  EXPECT_FALSE(workspace::tab_hint(9));
}
