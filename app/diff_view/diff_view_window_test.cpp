// The diff view's keys in a real offscreen window: the default bindings of
// the "DiffView" context reach its actions, and the layout switch goes
// through the settings into the state file.

#include <gtest/gtest.h>

#include <QImage>

#include "diff_view/diff_view.h"
#include "diff_view/testing/diff_models.h"
#include "framework/screenshot.h"
#include "framework/window.h"
#include "keymap/keymap.h"
#include "testing/fixtures.h"
#include "testing/run_until.h"
#include "workspace/workspace.h"

namespace {

using diff_view::Cx;
using diff_view::DiffView;
using testing_support::TempDir;
using testing_support::TempRepo;

// A window of a 300 px side pane beside the diff pane.
struct Beside {
  fw::Entity<DiffView> diff;
  // In the 1000 px window this puts the side pane at x 0 to 300 and the diff pane at 300 to 1000,
  // so x = 600 is over the diff and x = 100 is beside it.
  fw::AnyElement render(fw::Window&, fw::Context<Beside>&) {
    return fw::div().flex().flex_row().size_full().child(fw::div().w_px(300).h_full()).child(
        fw::div().flex_1().h_full().child(fw::make_view(diff)));
  }
};

// Member order matters: the environment variable is set before the app exists and restored after
// it is gone, and the entity handles are released before the app that owns the entities.
class DiffViewWindow : public ::testing::Test {
 protected:
  TempDir config;
  testing_support::ScopedEnv env{"VANTREL_CONFIG_DIR", config.str()};
  fw::App app;
  fw::WindowHandle handle;
  fw::Entity<workspace::Workspace> ws;
  fw::Entity<DiffView> view;

  // The settings go in before the keymap and the workspace, and a frame is drawn before the view
  // takes the focus. With `beside`, the same view sits in a wrapper that leaves it only part of
  // the window.
  void start(bool beside = false) {
    app.set_global(state::Settings{});
    keymap::install(app);
    fw::WindowOptions options;
    options.show = false;
    options.size = {1000, 700};
    options.scale_factor = 1;
    handle = fw::open_window(app, options, [&](fw::Window& window, fw::App& app) {
      workspace::Init init;
      init.auto_fetch = false;
      ws = workspace::create(window, app, init);  // saves the settings when they change
      view = diff_view::new_diff_view(app);
      if (beside) return fw::make_view(app.insert_entity(Beside{view}));
      return fw::make_view(view);
    });
    frame();
    view.update(app, [&](DiffView& v, Cx&) {
      // Holds only until the next frame, whose prepaint writes the real pane size (700 px high)
      // back.
      v.viewport = {1000, 300};
      v.focus_handle.focus(window());
    });
  }
  void TearDown() override { app_testing::close_windows(app); }
  fw::Window& window() { return *handle.get(); }
  void frame() { (void)fw::render_window(window()); }
  // Draws first, so a stroke meets the layout left by the previous one; a running smooth scroll
  // also advances by a step here. The stroke must parse, as the result is dereferenced unchecked.
  void key(std::string_view stroke) {
    frame();
    window().handle_key_down(fw::KeyDownEvent{*fw::Keystroke::parse(stroke)});
  }
  const DiffView& state() { return view.read(app); }
  // -1 means no scroll is pending; the targets expected below are 0 or more, so a missing one
  // cannot pass for a match.
  double target() { return state().scroll_target.value_or(-1); }
  // Parses the file anew on each call, so the checks see what was written and not the settings in
  // memory.
  state::AppState saved() { return state::parse(testing_support::read_file(config.path() / "state.json")); }
};

TEST_F(DiffViewWindow, KeysMoveThroughHunksFilesAndCommentsAndSwitchTheLayout) {
  TempRepo r;
  r.write("a.txt", diff_view_testing::numbered_lines(200));
  r.write("b.txt", diff_view_testing::numbered_lines(200));
  const std::string from = r.commit_all("one");
  std::string s;
  for (int i = 1; i <= 200; ++i) s += (i == 50 || i == 150 ? "CHANGED " : "line ") + std::to_string(i) + "\n";
  r.write("a.txt", s);
  r.write("b.txt", s);
  const std::string to = r.commit_all("two");
  start();
  auto m = diff_view_testing::load_diff(r, from, to, 3);
  diff_view::CommentList comments(1);
  comments[0].file = 1;
  // Skips the hunk's first three lines, its context, to put the comment on a changed line.
  comments[0].line = m->files[1]->hunks[0].first_line + 3;
  comments[0].comment.id = "c";
  view.update(app, [&](DiffView& v, Cx& cx) { diff_view::set_model(v, cx, m, comments, false); });
  frame();  // the first layout measures the comment card and rebuilds the rows
  // Taken only after the frame above, since a rebuild replaces the rows. The checks after the
  // layout switch read the view's rows afresh for the same reason.
  const auto& t = *state().rows;
  // Three rows of 20 px: the margin left above a hunk or a comment. Jumps to a file leave none.
  const double r3 = 60;

  key("n");  // the first hunk is within 3 rows of the top already
  EXPECT_DOUBLE_EQ(target(), t.top(t.hunk_rows[1]) - r3);
  // Only one frame passes between presses, so the next hunk has to be counted from where the last
  // press was heading, not from the position reached so far.
  key("n");
  EXPECT_DOUBLE_EQ(target(), t.top(t.hunk_rows[2]) - r3);
  key("p");
  EXPECT_DOUBLE_EQ(target(), t.top(t.hunk_rows[1]) - r3);
  key("]");
  EXPECT_DOUBLE_EQ(target(), t.top(t.file_first_row[1]));
  key("[");
  EXPECT_DOUBLE_EQ(target(), t.top(t.file_first_row[0]));
  key("c");
  EXPECT_DOUBLE_EQ(target(), t.top(t.comment_rows[0]) - r3);
  key("g");
  EXPECT_DOUBLE_EQ(target(), 0);
  key("j");
  key("j");
  // Two presses of 60 px each, the second added to the first one's target.
  EXPECT_DOUBLE_EQ(target(), 120);
  key("shift-g");
  EXPECT_DOUBLE_EQ(target(), diff_view::scroll_limit(state()));
  key("space");
  EXPECT_DOUBLE_EQ(target(), diff_view::scroll_limit(state()));

  // The layout switch: the setting, the view (position kept) and the state file.
  view.update(app, [&](DiffView& v, Cx&) {
    // A leftover target would pull the view away from the position set next, as key() draws a
    // frame before the stroke.
    v.scroll_target.reset();
    v.scroll_y = v.rows->top(v.rows->file_first_row[1]);
  });
  key("u");
  // The view and the state file follow the changed setting through effects, so they are checked
  // only after these have run.
  app.flush_effects();
  EXPECT_EQ(state::Settings::global(app).layout, state::DiffLayout::Split);
  EXPECT_EQ(state().layout, state::DiffLayout::Split);
  EXPECT_EQ(state().rows->rows[state().rows->file_first_row[0] + 2].kind, diff_view::RowKind::SplitLine);
  // A changed line takes two rows when unified and one when split, so b.txt now starts higher.
  // Keeping the old pixel offset would fail here; the file has to stay at the top.
  EXPECT_DOUBLE_EQ(state().scroll_y, state().rows->top(state().rows->file_first_row[1]));
  EXPECT_EQ(saved().settings.layout, state::DiffLayout::Split);
  key("u");
  app.flush_effects();
  EXPECT_EQ(saved().settings.layout, state::DiffLayout::Unified);
  EXPECT_EQ(state().layout, state::DiffLayout::Unified);

  // Folding and whole files act on the file at the top (current_file).
  view.update(app, [](DiffView& v, Cx&) { v.current_file = 1; });
  // The frame drawn by key() works out the current file again from the scroll position, which
  // still has b.txt at the top.
  key("x");
  EXPECT_TRUE(state().collapsed_files.contains("b.txt"));
  key("e");
  EXPECT_TRUE(state().collapsed_files.empty());
  key("shift-x");
  EXPECT_EQ(state().collapsed_files.size(), 2u);
}

TEST_F(DiffViewWindow, ALeftPressFocusesThePaneAndARightPressDoesNot) {
  start();
  // The frame registers the hitboxes and the move puts the pointer over the pane before the button
  // goes down.
  auto press = [&](fw::MouseButton b) {
    const fw::Point p{500, 350};
    frame();
    window().handle_mouse_move({p, std::nullopt, {}});
    window().handle_mouse_down({b, p, {}, 1, false});
    window().handle_mouse_up({b, p, {}, 1});
  };
  // start() focused the view, which would hide whether a press does.
  window().blur();
  press(fw::MouseButton::Right);
  EXPECT_FALSE(state().focus_handle.is_focused(window()));
  press(fw::MouseButton::Left);
  EXPECT_TRUE(state().focus_handle.is_focused(window()));
  // Focused by the press, the pane takes its keys.
  key("shift-g");
  EXPECT_TRUE(state().scroll_target);
}

TEST_F(DiffViewWindow, TheWheelScrollsThePaneUnderThePointerOnly) {
  TempRepo r;
  r.write("a.txt", diff_view_testing::numbered_lines(400));
  const std::string from = r.commit_all("one");
  // Every line differs, so the diff is long enough to scroll well past the target of 1000 used
  // below.
  r.write("a.txt", diff_view_testing::numbered_lines(400, "row"));
  const std::string to = r.commit_all("two");
  start(true);
  view.update(app, [&](DiffView& v, Cx& cx) {
    diff_view::set_model(v, cx, diff_view_testing::load_diff(r, from, to, 3), {}, false);
  });
  auto wheel = [&](fw::Point p, fw::ScrollDelta d, bool shift = false) {
    frame();
    window().handle_mouse_move({p, std::nullopt, {}});
    fw::Modifiers m;
    m.shift = shift;
    window().handle_scroll_wheel({p, d, m});
  };
  wheel({600, 300}, fw::ScrollDelta::in_lines({0, -3}));
  EXPECT_DOUBLE_EQ(state().scroll_y, 60);  // 3 lines of 20 px
  wheel({100, 300}, fw::ScrollDelta::in_lines({0, -3}));
  EXPECT_DOUBLE_EQ(state().scroll_y, 60) << "over the side pane the diff stays";
  // A running smooth scroll stops where the wheel puts it.
  view.update(app, [](DiffView& v, Cx&) { v.scroll_target = 1000.0; });
  frame();  // one step of it
  // How far one step goes depends on the time elapsed, so the position is recorded rather than
  // predicted.
  const double moved = state().scroll_y;
  EXPECT_GT(moved, 70);
  // Sent directly, because the helper draws a frame first and the running scroll would move on
  // from `moved`.
  window().handle_scroll_wheel({{600, 300}, fw::ScrollDelta::px({0, -10}), {}});
  EXPECT_FALSE(state().scroll_target);
  EXPECT_DOUBLE_EQ(state().scroll_y, moved + 10);
  // Another frame shows that the stopped scroll does not resume.
  frame();
  EXPECT_DOUBLE_EQ(state().scroll_y, moved + 10);
  // Down as far as it goes: the end of the rows in the middle of the pane.
  wheel({600, 300}, fw::ScrollDelta::px({0, -1e7}));
  // 350 is half of the 700 px pane.
  EXPECT_DOUBLE_EQ(state().scroll_y, state().rows->total_height() - 350);
  wheel({600, 300}, fw::ScrollDelta::px({0, 1e7}));
  EXPECT_DOUBLE_EQ(state().scroll_y, 0);
}

TEST_F(DiffViewWindow, ASmoothScrollSettlesOnItsTargetOverFrames) {
  TempRepo r;
  r.write("a.txt", diff_view_testing::numbered_lines(400));
  const std::string from = r.commit_all("one");
  r.write("a.txt", diff_view_testing::numbered_lines(400, "row"));
  const std::string to = r.commit_all("two");
  start();
  view.update(app, [&](DiffView& v, Cx& cx) {
    diff_view::set_model(v, cx, diff_view_testing::load_diff(r, from, to, 3), {}, false);
  });
  key("shift-g");
  // Copied now, as the target is cleared on arrival.
  const double goal = *state().scroll_target;
  EXPECT_DOUBLE_EQ(goal, diff_view::scroll_limit(state()));
  // Frames until it arrives, within a deadline.
  EXPECT_TRUE(app_testing::run_until(app, [&] {
    // The scroll advances only while a frame is prepared, so waiting without drawing would never
    // finish.
    frame();
    return !state().scroll_target.has_value();
  }, std::chrono::seconds(10)));
  EXPECT_DOUBLE_EQ(state().scroll_y, goal);
}

// An out-of-range setting is stored normalised with the switch.
TEST_F(DiffViewWindow, LayoutSwitchStoresNormalisedSettings) {
  start();
  state::Settings s;
  s.context = 20000;
  // Replaces the defaults from start() with the raw value; the key press then has to correct it
  // both in memory and in the file.
  app.set_global(s);
  app.flush_effects();
  key("u");
  app.flush_effects();
  EXPECT_EQ(state::Settings::global(app).context, 9999u);
  EXPECT_EQ(saved().settings.context, 9999u);
  EXPECT_EQ(saved().settings.layout, state::DiffLayout::Split);
}

}  // namespace
