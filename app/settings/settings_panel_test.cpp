// The settings panel in a real offscreen window over the Workspace: opened
// with its key, clicked through the window's own event path, with what the
// Settings global and state.json hold afterwards; the git program field with
// scripts standing in for git.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "command_palette/command_palette.h"
#include <QImage>

#include "diff_view/diff_view.h"
#include "framework/screenshot.h"
#include "keymap/actions.h"
#include "keymap/keymap.h"
#include "settings/settings_panel.h"
#include "testing/fixtures.h"
#include "testing/run_until.h"
#include "testing/temp_repo.h"
#include "theme/theme.h"
#include "workspace/workspace.h"

namespace fs = std::filesystem;
using settings_view::GitCheck;
using settings_view::SettingsPanel;
using testing_support::TempDir;
using testing_support::write_script;
using workspace::Workspace;

namespace {

TEST(SettingsLadders, StepsOfTheSteppers) {
  struct Case {
    std::uint32_t from;
    bool up;
    std::uint32_t to;
  };
  const Case context[] = {{9999, true, 9999}, {9999, false, 50}, {0, false, 0}, {3, true, 5},  {4, true, 5},
                          {4, false, 3},      {30, true, 50},    {30, false, 20}, {12000, false, 9999}, {50, true, 9999}};
  for (const Case& c : context) EXPECT_EQ(settings_view::context_step(c.from, c.up), c.to) << c.from << " " << c.up;
  const Case interval[] = {{60, true, 60}, {60, false, 30}, {1, false, 1}, {5, true, 10}, {7, true, 10}, {7, false, 5}};
  for (const Case& c : interval)
    EXPECT_EQ(settings_view::fetch_interval_step(c.from, c.up), c.to) << c.from << " " << c.up;
}

TEST(SettingsGitField, TypedPath) {
  EXPECT_EQ(settings_view::typed_git_path("  \"/usr/bin/git\"  "), "/usr/bin/git");
  EXPECT_EQ(settings_view::typed_git_path("/opt/my git/git"), "/opt/my git/git");
  EXPECT_EQ(settings_view::typed_git_path("   "), std::nullopt);
  EXPECT_EQ(settings_view::typed_git_path("\"\""), std::nullopt);
}

class SettingsWindow : public ::testing::Test {
 protected:
  TempDir config;
  testing_support::ScopedEnv env{"VANTREL_CONFIG_DIR", config.str()};
  fw::App app;
  fw::WindowHandle handle;
  fw::Entity<Workspace> ws;

  void start(state::Settings s = {}) {
    app.set_global(s);
    keymap::install(app);
    app.set_global(workspace::PanelMakers{settings_view::make, command_palette::make});
    fw::WindowOptions options;
    options.show = false;
    options.size = {1000, 900};
    options.scale_factor = 1;
    handle = fw::open_window(app, options, [&](fw::Window& window, fw::App& app) {
      workspace::Init init;
      init.auto_fetch = false;
      ws = workspace::create(window, app, init);
      return fw::make_view(ws);
    });
    window().record_element_bounds(true);
  }
  void TearDown() override {
    theme::set_current(theme::Dark);
    app_testing::close_windows(app);
  }
  fw::Window& window() { return *handle.get(); }
  const Workspace& state() { return ws.read(app); }
  void frame() { (void)fw::render_window(window()); }
  void key(std::string_view stroke) {
    frame();
    window().handle_key_down(fw::KeyDownEvent{*fw::Keystroke::parse(stroke)});
    app.flush_effects();
  }
  // A click in the middle of the element with this id (as the last frame
  // laid it out).
  void click(std::string_view id) {
    frame();
    auto b = window().element_bounds(id);
    // Scrolls the panel's body down until the element is in view.
    for (int i = 0; i < 30 && panel(); ++i) {
      auto body = window().element_bounds("settings-body");
      if (b && body && b->origin.y >= body->origin.y &&
          b->origin.y + b->size.height <= body->origin.y + body->size.height)
        break;
      const fw::ScrollHandle& scroll = panel()->read(app).scroll_handle;
      float y = std::max(scroll.offset().y - 60, -scroll.max_offset().height);
      scroll.set_offset({0, i == 0 ? 0 : y});
      frame();
      b = window().element_bounds(id);
    }
    ASSERT_TRUE(b) << "no element " << id;
    fw::Point p{b->origin.x + b->size.width / 2, b->origin.y + b->size.height / 2};
    window().handle_mouse_move({p, std::nullopt, {}});
    window().handle_mouse_down({fw::MouseButton::Left, p, {}, 1, false});
    window().handle_mouse_up({fw::MouseButton::Left, p, {}, 1});
    app.flush_effects();
  }
  std::optional<fw::Entity<SettingsPanel>> panel() {
    if (!state().settings_panel) return std::nullopt;
    return state().settings_panel->entity().downcast<SettingsPanel>();
  }
  const state::Settings& settings() { return state::Settings::global(app); }
  fs::path state_file() { return config.path() / "state.json"; }
  state::AppState saved() { return state::parse(testing_support::read_file(state_file())); }
  bool settle(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    return app_testing::run_until(app, done, limit);
  }
  const GitCheck& check() { return panel()->read(app).git_check; }
  bool checking() { return std::holds_alternative<GitCheck::Checking>(check().value); }
  void set_field(const std::string& text) {
    panel()->update(app, [&](SettingsPanel& p, fw::Context<SettingsPanel>& cx) { p.set_git_text(text, cx); });
  }
};

// Ctrl+, opens the panel with the focus in it; Escape, the close button, a
// press outside the card and Ctrl+, again close it.
TEST_F(SettingsWindow, OpensAndClosesEveryWay) {
  start();
  frame();
  key("ctrl-,");
  ASSERT_TRUE(panel());
  EXPECT_EQ(window().focused(), panel()->read(app).focus_handle.id());
  key("escape");
  EXPECT_FALSE(panel());
  EXPECT_EQ(window().focused(), state().focus_handle.id());

  key("ctrl-,");
  click("settings-close");
  EXPECT_FALSE(panel());

  key("ctrl-,");
  // A press inside the card keeps it; one on the dimmed area closes it.
  click("settings-body");
  EXPECT_TRUE(panel());
  frame();
  fw::Point outside{10, 600};
  window().handle_mouse_down({fw::MouseButton::Left, outside, {}, 1, false});
  window().handle_mouse_up({fw::MouseButton::Left, outside, {}, 1});
  app.flush_effects();
  EXPECT_FALSE(panel());

  // Escape with the focus in the git field closes the panel too.
  key("ctrl-,");
  click("git-field");
  EXPECT_EQ(window().focused(), panel()->read(app).git_input.read(app).focus_handle.id());
  key("escape");
  EXPECT_FALSE(panel());

  key("ctrl-,");
  ASSERT_TRUE(panel());
  key("ctrl-,");
  EXPECT_FALSE(panel());
}

// Values that came in through the state file are put right by the first
// change of any setting; a click that changes nothing writes nothing.
TEST_F(SettingsWindow, FirstChangeNormalisesAndAnUnchangedClickWritesNothing) {
  state::Settings raw;
  raw.context = 12000;
  raw.tab_width = 3;
  raw.fetch_interval = 7;
  start(raw);
  key("ctrl-,");
  ASSERT_TRUE(panel());
  click("ignore-ws");
  EXPECT_TRUE(settings().ignore_whitespace);
  state::AppState st = saved();
  EXPECT_EQ(st.settings.context, 9999u);
  EXPECT_EQ(st.settings.tab_width, 4u);
  EXPECT_EQ(st.settings.fetch_interval, 5u);
  EXPECT_TRUE(st.settings.ignore_whitespace);

  // The selected theme clicked again: neither the bytes nor the time change.
  std::string before = testing_support::read_file(state_file());
  auto time_before = fs::last_write_time(state_file());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  click("theme#1");  // Dark, the current theme
  click("context#1");  // up at "all": disabled
  EXPECT_EQ(testing_support::read_file(state_file()), before);
  EXPECT_EQ(fs::last_write_time(state_file()), time_before);

  // Light repaints in the light palette; the file follows.
  click("theme#2");
  EXPECT_EQ(settings().theme, state::ThemeChoice::Light);
  EXPECT_EQ(theme::ACTIVE_PALETTE.load(), theme::Light);
  EXPECT_EQ(saved().settings.theme, state::ThemeChoice::Light);

  // Each control writes its own field.
  click("context#0");
  EXPECT_EQ(settings().context, 50u);
  click("tab-width#2");
  EXPECT_EQ(settings().tab_width, 8u);
  click("show-whitespace#1");
  EXPECT_EQ(settings().show_whitespace, state::ShowWhitespace::Leading);
  click("layout#1");
  EXPECT_EQ(settings().layout, state::DiffLayout::Split);
  click("tab-position#1");
  EXPECT_EQ(settings().tab_position, state::TabPosition::Left);
  click("font-size#0");
  EXPECT_EQ(settings().font_size, 12.0f);
  click("fetch-interval#1");
  EXPECT_EQ(settings().fetch_interval, 10u);
  click("auto-fetch");
  EXPECT_FALSE(settings().auto_fetch);
  // With background fetch off the interval's buttons are disabled.
  click("fetch-interval#1");
  EXPECT_EQ(settings().fetch_interval, 10u);
  click("auto-update");
  EXPECT_FALSE(settings().auto_update);
  state::AppState end = saved();
  EXPECT_EQ(end.settings, settings());
}

TEST_F(SettingsWindow, LicencesButtonOpensThePage) {
  start();
  std::vector<std::string> opened;
  ws.update(app, [&](Workspace& w, fw::Context<Workspace>&) {
    w.platform.open_path = [&](const std::string& p) {
      opened.push_back(p);
      return true;
    };
  });
  key("ctrl-,");
  click("open-licenses");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(fs::exists(opened[0])) << opened[0];
}

// The git field's outcomes, with scripts standing in for git.
TEST_F(SettingsWindow, GitProgramOutcomes) {
  TempDir d;
  fs::path good = write_script(d.path() / "good" / "git", "echo 'git version 9.9.9'\n");
  fs::path exit1 = write_script(d.path() / "exit1" / "git", "echo 'git version 9.9.9'; exit 1\n");
  start();
  key("ctrl-,");
  ASSERT_TRUE(panel());
  // Nothing stored: the default program.
  ASSERT_TRUE(settle([&] { return !checking(); }));
  EXPECT_TRUE(std::holds_alternative<GitCheck::Default>(check().value)) << check().text();

  struct Case {
    std::string text;
    const char* shown;
  };
  const Case refused[] = {
      {d.str(), "That's a folder. Choose the git program in it."},
      {exit1.string(), "That program doesn't answer like git"},
      {"git", "Give the full path to git"},
      {(d.path() / "nothing").string(), "There's no file there"},
  };
  for (const Case& c : refused) {
    set_field(c.text);
    EXPECT_TRUE(checking());
    ASSERT_TRUE(settle([&] { return !checking(); })) << c.text;
    EXPECT_EQ(check().text(), c.shown) << c.text;
    EXPECT_TRUE(check().problem());
    EXPECT_FALSE(settings().git_path) << c.text;
  }
  EXPECT_FALSE(fs::exists(state_file()));

  // A program that answers like git is stored as typed (quotes and spaces
  // taken off) and applied to the window's git.
  set_field("  \"" + good.string() + "\" ");
  ASSERT_TRUE(settle([&] { return !checking(); }));
  EXPECT_EQ(check().text(), "git 9.9.9, running " + good.string());
  EXPECT_FALSE(check().problem());
  EXPECT_EQ(settings().git_path, good);
  EXPECT_EQ(saved().settings.git_path, good);
  EXPECT_EQ(state().applied_git_path, good);

  // "Use default" takes the stored path away.
  click("git-default");
  ASSERT_TRUE(settle([&] { return !checking(); }));
  EXPECT_TRUE(std::holds_alternative<GitCheck::Default>(check().value)) << check().text();
  EXPECT_FALSE(settings().git_path);
  EXPECT_FALSE(saved().settings.git_path);
  git::set_git_path(std::nullopt);
}

// A program that never ends is stopped after the time limit and said so; the
// stored path stays.
TEST_F(SettingsWindow, GitProgramThatHangs) {
  TempDir d;
  fs::path hang = write_script(d.path() / "git", "sleep 60\n");
  start();
  key("ctrl-,");
  ASSERT_TRUE(settle([&] { return !checking(); }));
  set_field(hang.string());
  ASSERT_TRUE(settle([&] { return !checking(); }, std::chrono::seconds(30)));
  EXPECT_EQ(check().text(), "It didn't answer within 5 seconds, so it was stopped");
  EXPECT_TRUE(check().problem());
  EXPECT_FALSE(settings().git_path);
}

// Typing: one check 350 ms after the last key of a burst; the prefixes typed
// before (a folder, paths with nothing there) never show.
TEST_F(SettingsWindow, TypingChecksOnceAfterTheLastKey) {
  TempDir d;
  fs::path good = write_script(d.path() / "g" / "git", "echo 'git version 9.9.9'\n");
  start();
  key("ctrl-,");
  ASSERT_TRUE(settle([&] { return !checking(); }));
  // Into the field, as typed text.
  std::vector<std::string> seen;
  auto observer = app.observe_any(*panel(), [&](fw::App&) { seen.push_back(check().text()); });
  fw::Entity<text_input::TextInput> field = panel()->read(app).git_input;
  std::string path = good.string();
  auto started = std::chrono::steady_clock::now();
  for (char c : path) {
    field.update(app, [&](text_input::TextInput& t, fw::Context<text_input::TextInput>& cx) {
      t.replace_text(std::string(1, c), cx);
    });
    app.flush_effects();
    EXPECT_TRUE(checking());
  }
  ASSERT_TRUE(settle([&] { return !checking(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - started, settings_view::GIT_CHECK_DELAY);
  EXPECT_EQ(check().text(), "git 9.9.9, running " + path);
  for (const std::string& s : seen)
    EXPECT_TRUE(s == "Checking…" || s == check().text()) << s;
  EXPECT_EQ(settings().git_path, good);
  git::set_git_path(std::nullopt);
}

// A stored git program that has gone: said so on opening, and kept.
TEST_F(SettingsWindow, StoredGitThatIsGone) {
  TempDir d;
  state::Settings s;
  s.git_path = d.path() / "gone" / "git";
  start(s);
  key("ctrl-,");
  ASSERT_TRUE(settle([&] { return !checking(); }));
  EXPECT_EQ(check().text(), (d.path() / "gone" / "git").string() + " is gone, so Vantrel is running git from PATH.");
  EXPECT_EQ(settings().git_path, s.git_path);
  git::set_git_path(std::nullopt);
}

// "Choose…": a picked file is checked at once; a cancelled prompt changes
// nothing.
TEST_F(SettingsWindow, ChooseGit) {
  TempDir d;
  fs::path good = write_script(d.path() / "git", "echo 'git version 9.9.9'\n");
  start();
  key("ctrl-,");
  ASSERT_TRUE(settle([&] { return !checking(); }));
  std::optional<std::vector<std::string>> answer;
  std::vector<fw::PathPrompt> asked;
  panel()->update(app, [&](SettingsPanel& p, fw::Context<SettingsPanel>&) {
    p.prompt_for_paths = [&](fw::PathPrompt prompt) -> fw::Task<Result<std::optional<std::vector<std::string>>>> {
      asked.push_back(prompt);
      co_return answer;
    };
  });
  click("git-choose");
  app_testing::run_until(app, [] { return false; }, std::chrono::milliseconds(100));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].files);
  EXPECT_FALSE(asked[0].directories);
  EXPECT_FALSE(asked[0].multiple);
  EXPECT_EQ(asked[0].prompt, "Choose git");
  EXPECT_TRUE(std::holds_alternative<GitCheck::Default>(check().value));
  answer = std::vector<std::string>{good.string()};
  click("git-choose");
  ASSERT_TRUE(settle([&] { return settings().git_path == good; }));
  EXPECT_EQ(panel()->read(app).git_input.read(app).text(), good.string());
  git::set_git_path(std::nullopt);
}

}  // namespace
