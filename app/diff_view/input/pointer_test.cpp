#include "diff_view/input/pointer.h"

#include <gtest/gtest.h>

#include "diff_view/input/testing/diff_pane.h"
#include "diff_view/staging/testing/worktree_review.h"
#include "framework/platform_services.h"
#include "keymap/actions.h"

namespace diff_view::input {
namespace {

using model::DiffSource;
using staging_testing::DiffPane;
using staging_testing::file_index;
using staging_testing::hunk_body_lines;
using staging_testing::line_of;
using staging_testing::load_worktree;
using testing_support::TempRepo;

// f.txt: a context line with multi-byte words, a changed line with a tab and
// an added line.
struct WordsRepo {
  TempRepo r;
  WordsRepo() {
    r.write("f.txt", "head\nlet größe = 1;\n\tkeep\nold text\ntail\n");
    r.commit_all("base");
    r.write("f.txt", "head\nlet größe = 1;\n\tkeep\nnew\ttext here\nadded ünïcode line\ntail\n");
  }
};

class Selecting : public DiffPane {
 protected:
  WordsRepo repo;
  std::shared_ptr<const model::DiffModel> model;
  std::size_t f = 0;
  void SetUp() override {
    model = load_worktree(repo.r);
    f = file_index(*model, "f.txt", DiffSource::unstaged());
    open(model);
    fw::write_to_clipboard("before");
  }
  std::uint32_t line(std::string_view text) { return line_of(*model, f, text); }
  fw::Point at(std::string_view text, std::uint32_t column) { return {text_x(column), row_y(f, line(text))}; }
  fw::Point gutter(std::string_view text) { return {20, row_y(f, line(text))}; }
};

TEST_F(Selecting, DoubleClickSelectsAWordOfMultiByteLetters) {
  click(at("let größe = 1;", 6), 2);  // on the "ö" of "größe" (columns count cells of one byte each here)
  ASSERT_TRUE(state().selection);
  key("ctrl-c");
  EXPECT_EQ(fw::read_from_clipboard(), "größe");
  EXPECT_EQ(flashes(), std::vector<std::string>{"Copied 1 line"});
}

TEST_F(Selecting, ASingleClickLeavesAnEmptySelectionThatCopiesNothing) {
  click(at("head", 2));
  ASSERT_TRUE(state().selection);
  EXPECT_FALSE(is_active(*state().selection));
  key("ctrl-c");
  EXPECT_EQ(fw::read_from_clipboard(), "before");
  EXPECT_TRUE(flashes().empty());
}

TEST_F(Selecting, TripleClickCopiesTheLineWithItsTabAndALineFeed) {
  click(at("    keep", 5), 3);
  key("ctrl-c");
  EXPECT_EQ(fw::read_from_clipboard(), "\tkeep\n");
}

TEST_F(Selecting, DragSelectsCharactersAcrossLinesAndShiftExtends) {
  press(at("let größe = 1;", 4));
  move(at("    keep", 5));
  release(at("    keep", 5));
  key("ctrl-c");
  // "größe = 1;", its line feed, then the tab (its spaces start inside the
  // range, so it comes back whole) and "k".
  EXPECT_EQ(fw::read_from_clipboard(), "größe = 1;\n\tk");
  // Shift and a press further down extends from the same anchor.
  click(at("tail", 2), 1, true);
  key("ctrl-c");
  const std::string copied = *fw::read_from_clipboard();
  EXPECT_TRUE(copied.starts_with("größe = 1;\n\tkeep\n")) << copied;
  EXPECT_TRUE(copied.ends_with("\nta")) << copied;
}

TEST_F(Selecting, GutterClicksCopyTheLocation) {
  const std::uint32_t added = line("added ünïcode line");
  const auto& l = model->files[f]->lines;
  click(gutter("added ünïcode line"));
  EXPECT_EQ(fw::read_from_clipboard(), "f.txt:" + std::to_string(l[added].new_no));
  EXPECT_EQ(flashes().back(), "Copied f.txt:" + std::to_string(l[added].new_no));
  EXPECT_FALSE(state().selection);

  click(gutter("old text"));
  EXPECT_EQ(fw::read_from_clipboard(), "f.txt:" + std::to_string(l[line("old text")].old_no) + " (old)");

  // Moving within the line before the release still copies.
  press(gutter("head"));
  move({30, row_y(f, line("head")) + 4});
  release({30, row_y(f, line("head")) + 4});
  EXPECT_EQ(fw::read_from_clipboard(), "f.txt:1");

  // Dragging onto the next line drops the copy and selects both lines whole.
  fw::write_to_clipboard("before");
  press(gutter("head"));
  move(gutter("let größe = 1;"));
  release(gutter("let größe = 1;"));
  EXPECT_EQ(fw::read_from_clipboard(), "before");
  ASSERT_TRUE(state().selection);
  EXPECT_TRUE(state().selection->whole_lines);
  key("ctrl-c");
  EXPECT_EQ(fw::read_from_clipboard(), "head\nlet größe = 1;\n");
}

TEST_F(Selecting, PressesOutsideTheTextClearAndOnTheToolbarKeep) {
  click(at("head", 1), 3);
  ASSERT_TRUE(state().selection);
  // On the toolbar the element laid out: nothing changes.
  frame();
  ASSERT_FALSE(state().toolbar_layout.empty());
  const Rect r = state().toolbar_layout.front();
  click({r.x + 2, r.y + r.height / 2});  // inside its rectangle, beside its button
  EXPECT_TRUE(state().selection);
  // The scrollbar strip at the right edge clears it.
  click({995, row_y(f, line("head"))});
  EXPECT_FALSE(state().selection);
  // So does a press on the file header row.
  click(at("head", 1), 3);
  ASSERT_TRUE(state().selection);
  const auto& rows = *state().rows;
  click({300, static_cast<float>(rows.tops[rows.file_first_row[f]] + 5 - state().scroll_y)});
  EXPECT_FALSE(state().selection);
}

TEST_F(Selecting, EscapeClearsASelectionAndOtherwiseLetsTheKeyGoOn) {
  int reached_outside = 0;
  fw::Subscription outer =
      app.on_action<diff::ClearSelection>([&](const diff::ClearSelection&, fw::App&) { ++reached_outside; });
  click(at("head", 1), 3);
  ASSERT_TRUE(state().selection);
  key("escape");
  EXPECT_FALSE(state().selection);
  EXPECT_EQ(reached_outside, 0);
  // Nothing selected, or an empty selection: the key goes on.
  key("escape");
  EXPECT_EQ(reached_outside, 1);
  click(at("tail", 1));
  ASSERT_TRUE(state().selection);
  key("escape");
  EXPECT_EQ(reached_outside, 2);
  EXPECT_FALSE(state().selection);
}

// A file with tabs changed in two hunks, whole, against git's hunk bodies.
TEST_F(DiffPane, SelectAllCopiesGitsHunkBodiesWithTabs) {
  TempRepo r;
  std::string base;
  for (int i = 1; i <= 30; ++i) base += (i % 4 ? "\tv" : "x\ty\t") + std::to_string(i) + "\n";
  r.write("t.c", base);
  r.commit_all("base");
  std::string changed = base;
  changed.replace(changed.find("\tv5\n"), 4, "\tv five\n\t\tz\n");
  changed.replace(changed.find("\tv26\n"), 5, "");
  r.write("t.c", changed);
  const auto model = load_worktree(r);
  open(model);
  view.update(app, [](DiffView& v, Cx&) { v.current_file = 0; });
  const auto body = hunk_body_lines(r.git({"diff", "--", "t.c"}));
  std::string both, new_side;
  for (const auto& l : body) {
    both += l.substr(1) + "\n";
    if (l[0] != '-') new_side += l.substr(1) + "\n";
  }
  key("ctrl-a");
  key("ctrl-c");
  EXPECT_EQ(fw::read_from_clipboard(), both);
  key("ctrl-shift-c");
  EXPECT_EQ(fw::read_from_clipboard(), new_side);
}

TEST_F(DiffPane, SplitLayoutSidesAndTheOldLocation) {
  TempRepo r;
  r.write("a.txt", "same\nold line\nend\n");
  r.commit_all("base");
  r.write("a.txt", "same\nnew line\nend\n");
  const auto model = load_worktree(r);
  open(model, state::DiffLayout::Split);
  const std::uint32_t same = line_of(*model, 0, "same");
  // The old column's context line gives the old location in the split layout.
  click({20, row_y(0, same, 0)});
  EXPECT_EQ(fw::read_from_clipboard(), "a.txt:1 (old)");
  click({20 + (1000 - 12) / 2.0f, row_y(0, same, 1)});
  EXPECT_EQ(fw::read_from_clipboard(), "a.txt:1");
  // A whole-lines selection of the old column, then shift on the new column:
  // a new selection, not an extension.
  click({text_x(1, 0), row_y(0, same, 0)}, 3);
  click({text_x(1, 1), row_y(0, line_of(*model, 0, "end"), 1)}, 1, true);
  ASSERT_TRUE(state().selection);
  EXPECT_EQ(state().selection->side, SelectionSide::New);
  EXPECT_FALSE(is_active(*state().selection));
  // The old column selected whole: copies its context and removed lines; the
  // new side only of it keeps the context lines.
  view.update(app, [](DiffView& v, Cx&) { v.current_file = 0; });
  press({text_x(0, 0), row_y(0, same, 0)}, 3);
  move({text_x(0, 0), row_y(0, line_of(*model, 0, "end"), 0)});
  release({text_x(0, 0), row_y(0, line_of(*model, 0, "end"), 0)});
  key("ctrl-c");
  EXPECT_EQ(fw::read_from_clipboard(), "same\nold line\nend\n");
  key("ctrl-shift-c");
  EXPECT_EQ(fw::read_from_clipboard(), "same\nend\n");
}

}  // namespace
}  // namespace diff_view::input

namespace diff_view::input {
namespace {

// Select All on a file whose last line has no line feed copies it without
// one, as the file is; and a press on the file header pinned at the top
// clears the selection even over a line row below it.
TEST_F(DiffPane, SelectAllKeepsAMissingLastLineFeedAndThePinnedHeaderTakesPresses) {
  TempRepo r;
  std::string base;
  for (int i = 1; i <= 60; ++i) base += "row " + std::to_string(i) + "\n";
  r.write("n.txt", base + "last");
  r.commit_all("base");
  std::string changed = base;
  changed.replace(changed.find("row 2\n"), 6, "row two\n");
  for (int i = 3; i <= 55; i += 4) changed.replace(changed.find("row " + std::to_string(i) + "\n"), 4, "ROW ");
  r.write("n.txt", changed + "LAST");
  const auto model = load_worktree(r);
  open(model);
  view.update(app, [](DiffView& v, Cx&) { v.current_file = 0; });
  key("ctrl-a");
  ASSERT_TRUE(state().selection);
  EXPECT_FALSE(state().selection->whole_lines);
  key("ctrl-c");
  const std::string copied = *fw::read_from_clipboard();
  EXPECT_TRUE(copied.ends_with("\nLAST")) << copied;
  std::string both;
  for (const auto& l : hunk_body_lines(r.git({"diff", "--", "n.txt"}))) both += l.substr(1) + "\n";
  both.pop_back();  // git's last body line has no line feed in the file
  EXPECT_EQ(copied, both);

  // Scroll into the file: its header pins to the top of the pane.
  view.update(app, [](DiffView& v, Cx&) { v.scroll_y = 300; });
  frame();
  const float pinned_bottom = state().layout_geometry.hit_top;
  ASSERT_GT(pinned_bottom, state().layout_geometry.bounds.top());
  click({text_x(1), pinned_bottom + 10}, 3);
  ASSERT_TRUE(state().selection);
  click({text_x(1), pinned_bottom - 5});
  EXPECT_FALSE(state().selection);
}

}  // namespace
}  // namespace diff_view::input
