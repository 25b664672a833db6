// Staging and discarding from the diff in the real repository tab: lines
// selected with the pointer, the stage and discard keys, the warning prompt,
// the tab's staging job, and Ctrl+Z, checked against git and the files' bytes.

#include <gtest/gtest.h>

#include "diff_view/diff_view.h"
#include "diff_view/staging/testing/prompts.h"
#include "repo_view/repo_view.h"
#include "repo_view/testing/tab_window.h"
#include "testing/fixtures.h"
#include "testing/run_until.h"
#include "testing/temp_repo.h"

namespace diff_view {
namespace {

using testing_support::TempDir;
using testing_support::TempRepo;

std::string numbered(int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += "line " + std::to_string(i) + "\n";
  return out;
}

class TabStaging : public ::testing::Test {
 protected:
  TempDir config;
  testing_support::ScopedEnv env{"VANTREL_CONFIG_DIR", config.str()};
  fw::App app;
  TempRepo repo;
  std::unique_ptr<app_testing::TabWindow> win;
  std::string base = numbered(30), edited;

  void SetUp() override {
    repo.write("f.txt", base);
    repo.commit_all("first");
    edited = base;
    edited.replace(edited.find("line 3\n"), 7, "line three\n\tplus\n");
    edited.replace(edited.find("line 26\n"), 8, "line twenty-six\n");
    repo.write("f.txt", edited);
    win = std::make_unique<app_testing::TabWindow>(app, repo.path(), fw::Size{1200, 700}, 1.0f);
    ASSERT_TRUE(win->loaded());
  }
  void TearDown() override { win.reset(); }

  fw::Entity<DiffView> pane() { return win->view().diff_view; }
  const DiffView& diff() { return pane().read(app); }
  bool settled() {
    return app_testing::run_until(app, [&] {
      const repo_view::RepoView& v = win->view();
      return !v.staging_task && !v.reload_pending;
    });
  }
  void key(std::string_view stroke) {
    win->frame();
    win->window().handle_key_down(fw::KeyDownEvent{*fw::Keystroke::parse(stroke)});
    app.flush_effects();
  }
  // The window point over a line's text (unified layout), found from the
  // element's layout and the rows.
  std::optional<fw::Point> over_line(std::string_view text) {
    win->frame();
    const DiffView& v = diff();
    const auto& rows = *v.rows;
    for (std::size_t i = 0; i < rows.rows.size(); ++i) {
      const DiffRow& r = rows.rows[i];
      if (r.kind != RowKind::UnifiedLine) continue;
      if (model::stored_text(*v.model->files[r.a], r.b) != text) continue;
      // Scrolled into the middle of the pane when it is not on screen.
      const double height = v.layout_geometry.bounds.size.height;
      if (rows.tops[i] < v.scroll_y + 40 || rows.tops[i] > v.scroll_y + height - 40) {
        const double top = rows.tops[i];
        pane().update(app, [&](DiffView& d, fw::Context<DiffView>&) { d.scroll_y = clamp_scroll(d, top - height / 2); });
        win->frame();
      }
      const LayoutGeometry& g = v.layout_geometry;
      return fw::Point{g.bounds.left() + g.text_offset + 10,
                       float(g.bounds.top() + rows.tops[i] - v.scroll_y + rows.height(i) / 2)};
    }
    return std::nullopt;
  }
  // A drag over the text from one line to the end of another, as the person makes it.
  void select(std::string_view from, std::string_view to) {
    const auto a = over_line(from), b = over_line(to);
    ASSERT_TRUE(a && b);
    fw::Window& w = win->window();
    w.handle_mouse_move({*a, std::nullopt, {}});
    w.handle_mouse_down({fw::MouseButton::Left, {a->x - 8, a->y}, {}, 1, false});
    win->frame();
    w.handle_mouse_move({{b->x + 400, b->y}, fw::MouseButton::Left, {}});
    win->frame();
    w.handle_mouse_up({fw::MouseButton::Left, {b->x + 400, b->y}, {}, 1});
    app.flush_effects();
    win->frame();
  }
};

TEST_F(TabStaging, LinesStagedWithSThenDiscardedWithDAndBroughtBackWithCtrlZ) {
  win->window().focus(diff().focus_handle);
  select("line three", "    plus");
  ASSERT_TRUE(diff().selection);
  key("s");
  ASSERT_TRUE(settled());
  // The index holds the two added lines, without the removal of "line 3".
  std::string index = base;
  index.replace(index.find("line 3\n"), 7, "line 3\nline three\n\tplus\n");
  EXPECT_EQ(repo.git({"show", ":f.txt"}), index);
  EXPECT_NE(repo.git({"diff", "--", "f.txt"}).find("-line 3\n"), std::string::npos);
  EXPECT_FALSE(diff().selection);

  // Discard the unstaged second hunk from the keyboard, after the warning.
  select("line 26", "line twenty-six");
  ASSERT_TRUE(diff().selection);
  key("d");
  auto seen = staging_testing::answer_prompt(app, "Discard");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->message, "Discard 2 changed lines?");
  // The answer reaches the tab a moment later; its job then runs in the background.
  std::string after = edited;
  after.replace(after.find("line twenty-six\n"), 16, "line 26\n");
  EXPECT_TRUE(app_testing::run_until(app, [&] { return repo.read("f.txt") == after; }));
  ASSERT_TRUE(settled());
  EXPECT_EQ(repo.read("f.txt"), after);
  EXPECT_EQ(repo.git({"show", ":f.txt"}), index) << "the discard left the index alone";

  win->window().focus(diff().focus_handle);
  key("ctrl-z");
  EXPECT_TRUE(app_testing::run_until(app, [&] { return repo.read("f.txt") == edited; }));
  ASSERT_TRUE(settled());
  EXPECT_EQ(repo.read("f.txt"), edited);
  EXPECT_EQ(repo.git({"show", ":f.txt"}), index);
}

}  // namespace
}  // namespace diff_view
