#include "diff_view/input/selection_toolbar.h"

#include <filesystem>

#include <QImage>
#include <gtest/gtest.h>

#include "diff_view/input/testing/diff_pane.h"
#include "diff_view/staging/testing/prompts.h"
#include "diff_view/staging/testing/worktree_review.h"
#include "framework/screenshot.h"
#include "testing/run_until.h"
#include "theme/theme.h"

namespace diff_view::element {
namespace {

using model::DiffSource;
using staging_testing::file_index;
using staging_testing::line_of;
using staging_testing::load_worktree;
using testing_support::TempRepo;

TEST(ToolbarOffset, KeepsItsMarginsAndAShortElementKeepsTheTopMargin) {
  struct Case {
    std::optional<double> ay;
    float height;
    float offset;
  } cases[] = {
      {300, 600, 300},          // where the line puts it
      {10, 600, 42},            // at least 42 below the top
      {590, 600, 566},          // at most 34 above the bottom
      {std::nullopt, 600, 560},  // the end line off screen: 40 above the bottom
      {10, 76, 42},             // the last height with a valid range
      {10, 75, 42},             // shorter: the bounds cross; the top margin wins
      {70, 60, 42},
      {std::nullopt, 20, 42},
      {5, 0, 42},
  };
  for (const Case& c : cases) EXPECT_EQ(toolbar_offset(c.ay, c.height), c.offset) << c.height;
}

// f.txt: unstaged changes around context lines; s.txt: a staged change.
class Toolbar : public staging_testing::DiffPane {
 protected:
  TempRepo r;
  void SetUp() override {
    std::string base;
    for (int i = 1; i <= 60; ++i) base += "line " + std::to_string(i) + "\n";
    r.write("f.txt", base);
    r.write("s.txt", "one\ntwo\n");
    r.commit_all("base");
    std::string f = base;
    f.replace(f.find("line 4\n"), 7, "line four\nline 4b\n");
    r.write("f.txt", f);
    r.write("s.txt", "one\nTWO\n");
    r.git({"add", "s.txt"});
    open(load_worktree(r));
  }
  const model::DiffModel& model() { return *state().model; }
  std::size_t file(std::string_view path, DiffSource source = DiffSource::unstaged()) {
    return file_index(model(), path, source);
  }
  ToolbarInput input() {
    const DiffView& v = state();
    return ToolbarInput{fw::Bounds{{0, 0}, {1000, 600}}, 988, v.rows->first_visible(v.scroll_y), v.scroll_y + 600};
  }
  void select(std::size_t f, std::string_view a, std::string_view b, bool whole = true, std::uint32_t end_column = 0) {
    const auto fi = static_cast<std::uint32_t>(f);
    const std::uint32_t la = line_of(model(), f, a), lb = line_of(model(), f, b);
    view.update(app, [&](DiffView& v, Cx&) {
      v.selection = LineSelection{SelectionPoint{fi, la, 0}, SelectionPoint{fi, lb, whole ? 6u : end_column},
                                  SelectionSide::Both, whole};
    });
  }
  std::optional<ToolbarPlan> plan() { return plan_toolbar(state(), input()); }
  // The top of a line's row relative to the element.
  float row_top(std::size_t f, std::string_view text) { return row_y(f, line_of(model(), f, text)) - ROW / 2; }
};

TEST_F(Toolbar, AnUnstagedSelectionGetsDiscardStageAndComment) {
  const std::size_t f = file("f.txt");
  select(f, "line 4", "line 4b");  // removed "line 4", added "line four", "line 4b"
  const auto p = plan();
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->stage);
  EXPECT_FALSE(p->stage->unstage);
  EXPECT_EQ(p->stage->count, 3u);
  EXPECT_EQ(p->stage->width, 250);
  EXPECT_EQ(p->stage->x, 1000 - 12 - 16 - 250);
  ASSERT_TRUE(p->comment);
  EXPECT_EQ(p->comment->x, 1000 - 12 - 16 - 250 - 8 - 110);
  // A mixed selection comments on the new side: the added lines 4 and 5.
  EXPECT_EQ(p->comment->draft, (ComposerDraft::New{"f.txt", false, 4, 5, DiffSource::unstaged()}));
  EXPECT_EQ(p->y, row_top(f, "line 4b") + ROW + 4);
  const auto rects = p->rects();
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[0].height, 28);
  EXPECT_EQ(rects[1].width, 110);
}

TEST_F(Toolbar, AStagedLineGetsOnlyTheNarrowUnstagePiece) {
  const std::size_t s = file("s.txt", DiffSource::staged());
  select(s, "TWO", "TWO");
  const auto p = plan();
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->stage);
  EXPECT_TRUE(p->stage->unstage);
  EXPECT_EQ(p->stage->count, 1u);
  EXPECT_EQ(p->stage->width, 150);
  EXPECT_FALSE(p->comment);
}

TEST_F(Toolbar, ContextRemovedLinesAndColumnZeroEnds) {
  const std::size_t f = file("f.txt");
  select(f, "line 1", "line 2");  // context only: no stage piece
  auto p = plan();
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->stage);
  ASSERT_TRUE(p->comment);
  EXPECT_EQ(p->comment->draft, (ComposerDraft::New{"f.txt", false, 1, 2, DiffSource::unstaged()}));

  select(f, "line 4", "line 4");  // removed only: the old side
  p = plan();
  ASSERT_TRUE(p && p->comment);
  EXPECT_EQ(p->comment->draft, (ComposerDraft::New{"f.txt", true, 4, 4, DiffSource::unstaged()}));

  // A character selection ending at column 0 of the next line comments on
  // the first line only.
  select(f, "line 1", "line 2", false, 0);
  p = plan();
  ASSERT_TRUE(p && p->comment);
  EXPECT_EQ(p->comment->draft, (ComposerDraft::New{"f.txt", false, 1, 1, DiffSource::unstaged()}));
}

TEST_F(Toolbar, PlacesAndVisibility) {
  const std::size_t f = file("f.txt");
  select(f, "line 1", "line 7");
  // The end line at the top of the element: kept 42 px down.
  const double end_top = row_top(f, "line 7");
  view.update(app, [&](DiffView& v, Cx&) { v.scroll_y = end_top; });
  auto p = plan();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->y, 42);
  view.update(app, [&](DiffView& v, Cx&) { v.scroll_y = 0; });
  // The end line below the view: 40 px above the element's bottom.
  select(f, "line 1", "line 7");
  view.update(app, [&](DiffView& v, Cx&) {
    v.scroll_y = 0;
    v.viewport.height = 50;
  });
  ToolbarInput short_view = input();
  short_view.view_bottom = row_top(f, "line 2") + ROW;
  p = plan_toolbar(state(), short_view);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->y, 600 - 40);
  // Every selected line off screen: no toolbar.
  short_view.first_row = state().rows->size();
  EXPECT_FALSE(plan_toolbar(state(), short_view));
  // An empty selection: no toolbar.
  view.update(app, [](DiffView& v, Cx&) { v.selection->head = v.selection->anchor; v.selection->whole_lines = false; });
  EXPECT_FALSE(plan());
}

// A selection of both sides in the split layout (a hunk's lines picked
// again) has its lines in both columns: it gets the unified layout's pieces,
// below the row of its last line.
TEST_F(Toolbar, ASelectionOfBothColumnsInTheSplitLayout) {
  view.update(app, [](DiffView& v, Cx&) {
    v.layout = state::DiffLayout::Split;
    rows::build_rows(v);
  });
  frame();
  const std::size_t f = file("f.txt");
  select(f, "line 4", "line 4b");  // removed "line 4" on the left, added "line four", "line 4b" on the right
  ASSERT_EQ(state().selection->side, SelectionSide::Both);
  const auto p = plan();
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->stage);
  EXPECT_FALSE(p->stage->unstage);
  EXPECT_EQ(p->stage->count, 3u);
  ASSERT_TRUE(p->comment);
  EXPECT_EQ(p->comment->draft, (ComposerDraft::New{"f.txt", false, 4, 5, DiffSource::unstaged()}));
  EXPECT_EQ(p->y, row_y(f, line_of(model(), f, "line 4b"), 1) - ROW / 2 + ROW + 4);
}

TEST_F(Toolbar, StageClearsTheSelectionAndDiscardAsksFirst) {
  const std::size_t f = file("f.txt");
  select(f, "line 4", "line 4b");
  const auto p = plan();
  ASSERT_TRUE(p && p->stage);
  view.update(app, [&](DiffView& v, Cx& cx) { selection_toolbar::on_discard(v, cx, p->stage->files, window()); });
  ASSERT_TRUE(staging_testing::answer_prompt(app, "Cancel"));
  EXPECT_TRUE(state().selection);
  view.update(app, [&](DiffView& v, Cx& cx) { selection_toolbar::on_discard(v, cx, p->stage->files, window()); });
  auto seen = staging_testing::answer_prompt(app, "Discard");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->message, "Discard 3 changed lines?");
  ASSERT_TRUE(app_testing::run_until(app, [&] { return !jobs().empty(); }));
  EXPECT_FALSE(state().selection);
  ASSERT_TRUE(std::holds_alternative<stage::StagingJob::DiscardLines>(jobs()[0]));
  clear_events();

  select(f, "line 4", "line 4b");
  view.update(app, [&](DiffView& v, Cx& cx) { selection_toolbar::on_stage(v, cx, p->stage->files, false); });
  EXPECT_FALSE(state().selection);
  ASSERT_EQ(jobs().size(), 1u);
  const auto lines = std::get<stage::StagingJob::Lines>(jobs()[0]);
  EXPECT_FALSE(lines.unstage);
  EXPECT_EQ(lines.files[0].lines.size(), 3u);
}

}  // namespace
}  // namespace diff_view::element

namespace diff_view::element {
namespace {

TEST_F(Toolbar, ItsStageButtonStagesThroughTheWindowAndIsInertWhileBusy) {
  const std::size_t f = file("f.txt");
  select(f, "line 4", "line 4b");
  frame();
  ASSERT_EQ(state().toolbar_layout.size(), 2u);
  const Rect stage = state().toolbar_layout[0];
  EXPECT_EQ(stage.width, 250);
  const fw::Point on_stage{stage.x + stage.width - 10, stage.y + stage.height / 2};

  view.update(app, [](DiffView& v, Cx&) { v.staging_busy = true; });
  click(on_stage);
  EXPECT_TRUE(jobs().empty());
  EXPECT_TRUE(state().selection);  // the press fell on the toolbar

  view.update(app, [](DiffView& v, Cx&) { v.staging_busy = false; });
  click(on_stage);
  ASSERT_EQ(jobs().size(), 1u);
  const auto lines = std::get<stage::StagingJob::Lines>(jobs()[0]);
  EXPECT_EQ(lines.files.at(0).lines.size(), 3u);
  EXPECT_FALSE(state().selection);
  frame();
  EXPECT_TRUE(state().toolbar_layout.empty());

  // Pictures of the pane with the toolbar, to look at.
  for (std::uint8_t palette : {theme::Dark, theme::Light}) {
    theme::set_current(palette);
    select(f, "line 4", "line 4b");
    const QImage img = fw::render_window(window());
    ASSERT_TRUE(fw::save_png(img, (std::filesystem::path(::testing::TempDir()) /
                                   ("toolbar-pane-" + std::to_string(palette) + ".png"))
                                      .string()));
  }
  theme::set_current(theme::Dark);
}

}  // namespace
}  // namespace diff_view::element

namespace diff_view::element {
namespace {

TEST_F(Toolbar, ItsCommentButtonOpensTheComposerOnTheSelectedLines) {
  const std::size_t f = file("f.txt");
  select(f, "line 2", "line four");
  frame();
  ASSERT_EQ(state().toolbar_layout.size(), 2u);
  const Rect comment = state().toolbar_layout[1];
  click({comment.x + comment.width - 20, comment.y + comment.height / 2});
  ASSERT_TRUE(state().composer);
  // The draft names the copy the lines were chosen in: the unstaged one.
  EXPECT_EQ(state().composer->draft.target,
            (ComposerDraft{ComposerDraft::New{"f.txt", false, 2, 4, DiffSource::unstaged()}}).target);
  // The selection gives way to the composer, whose placeholder card marks
  // the lines.
  EXPECT_FALSE(state().selection);
  window().record_element_bounds(true);
  frame();
  EXPECT_TRUE(window().element_bounds("comment-draft"));
  EXPECT_TRUE(window().element_bounds("composer-submit"));
}

}  // namespace
}  // namespace diff_view::element
