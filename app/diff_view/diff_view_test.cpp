// The diff view entity: installing models and comments, the reading
// position across reloads, reveals, jumps, smooth scrolling, context
// expansion, whole files, folding, wheel scrolling and the settings it
// follows.

#include "diff_view/diff_view.h"

#include <gtest/gtest.h>

#include <chrono>

#include "diff_view/actions.h"
#include "diff_view/input/pointer.h"
#include "diff_view/staging/testing/worktree_review.h"
#include "diff_view/testing/diff_models.h"
#include "diff_view/wheel.h"
#include "testing/temp_repo.h"

namespace {

using diff_view::Cx;
using diff_view::DiffView;
using diff_view::DiffViewEvent;
using diff_view::ExpandMode;
using diff_view::RowKind;
using testing_support::TempRepo;
using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

class ViewTest : public ::testing::Test {
 protected:
  fw::App app;
  fw::Entity<DiffView> view;
  std::vector<DiffViewEvent> events;
  fw::Subscription sub;

  void SetUp() override {
    app.set_global(state::Settings{});
    view = diff_view::new_diff_view(app);
    sub = app.subscribe<DiffViewEvent>(view, [this](const fw::Entity<DiffView>&, const DiffViewEvent& e, fw::App&) {
      events.push_back(e);
    });
    with([](DiffView& v, Cx&) { v.viewport = {800, 600}; });
  }
  template <class F>
  void with(F&& f) {
    view.update(app, [&](DiffView& v, Cx& cx) { f(v, cx); });
  }
  const DiffView& state() { return view.read(app); }
  void set_model(std::shared_ptr<const model::DiffModel> m, bool keep, diff_view::CommentList comments = {}) {
    with([&](DiffView& v, Cx& cx) { diff_view::set_model(v, cx, std::move(m), std::move(comments), keep); });
  }
  std::vector<std::string> needed() {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (auto* n = std::get_if<DiffViewEvent::NeedWholeFile>(&e.value)) out.push_back(n->path.str());
    return out;
  }
  // The row whose line (new side, else old) has that number in file `file`.
  std::size_t row_of_new_line(std::size_t file, std::uint32_t number) {
    const auto& t = *state().rows;
    const auto& lines = state().model->files[file]->lines;
    for (std::size_t r = t.file_first_row[file]; r < t.file_end_row(file); ++r)
      if (t.rows[r].kind == RowKind::UnifiedLine && lines[t.rows[r].b].new_no == number) return r;
    ADD_FAILURE() << "no row of new line " << number;
    return 0;
  }
};

// One file of 300 lines changed at 40, 150 and 260: three hunks, two gaps
// between them, one before and one after.
struct ThreeHunks {
  TempRepo r;
  std::string from, to;
  ThreeHunks() {
    r.write("f.txt", diff_view_testing::numbered_lines(300));
    from = r.commit_all("first");
    std::string s;
    for (int i = 1; i <= 300; ++i) s += (i == 40 || i == 150 || i == 260 ? "CHANGED " : "line ") + std::to_string(i) + "\n";
    r.write("f.txt", s);
    to = r.commit_all("second");
  }
};

TEST(ExpandRanges, TheModesOfAGap) {
  struct Case {
    std::uint32_t a, b;
    ExpandMode mode;
    Ranges want;
  };
  const Case cases[] = {
      {101, 151, ExpandMode::Both, {{101, 121}, {131, 151}}},
      {121, 131, ExpandMode::Both, {{121, 131}, {121, 131}}},
      {1, 40, ExpandMode::Above, {{20, 40}}},
      {5, 15, ExpandMode::Above, {{5, 15}}},   // lo below a
      {200, 500, ExpandMode::Below, {{200, 220}}},
      {7, 30, ExpandMode::All, {{7, 30}}},
      {4294967290u, 4294967295u, ExpandMode::Below, {{4294967290u, 4294967295u}}},  // a + 20 saturates
  };
  for (const Case& c : cases) EXPECT_EQ(diff_view::expand_ranges(c.a, c.b, c.mode), c.want) << c.a << " " << c.b;
}

TEST(MergeRange, KeepsRangesSortedAndApart) {
  struct Case {
    Ranges before;
    std::uint32_t s, e;
    Ranges after;
  };
  const Case cases[] = {
      {{}, 10, 20, {{10, 20}}},
      {{{20, 30}}, 10, 20, {{10, 30}}},             // touching merges
      {{{1, 5}, {20, 30}}, 8, 12, {{1, 5}, {8, 12}, {20, 30}}},
      {{{1, 5}, {8, 9}, {20, 30}}, 4, 21, {{1, 30}}},
      {{{101, 121}, {131, 151}}, 121, 131, {{101, 151}}},
      {{{10, 20}}, 15, 15, {{10, 20}}},             // empty ignored
  };
  for (const Case& c : cases) {
    Ranges r = c.before;
    diff_view::merge_range(r, c.s, c.e);
    EXPECT_EQ(r, c.after);
  }
}

TEST_F(ViewTest, ReadingPositionSurvivesAReloadWithLinesAddedAbove) {
  TempRepo r;
  r.write("f.txt", diff_view_testing::numbered_lines(400));
  const std::string base = r.commit_all("base");
  std::string s = diff_view_testing::numbered_lines(400);
  s.replace(s.find("line 200\n"), 9, "line two hundred\n");
  r.write("f.txt", s);
  const std::string one = r.commit_all("one");
  set_model(diff_view_testing::load_diff(r, base, one, 100), false);
  // Put new line 190 at 13 px below the top of the viewport.
  const std::size_t row = row_of_new_line(0, 190);
  with([&](DiffView& v, Cx&) { v.scroll_y = v.rows->top(row) - 13; });

  // Five lines inserted far above: the same line number stays in place.
  r.write("f.txt", "top 1\ntop 2\ntop 3\ntop 4\ntop 5\n" + s);
  const std::string two = r.commit_all("two");
  set_model(diff_view_testing::load_diff(r, base, two, 100), true);
  const std::size_t again = row_of_new_line(0, 190);
  EXPECT_DOUBLE_EQ(state().scroll_y, state().rows->top(again) - 13);
  EXPECT_FALSE(state().scroll_target);

  // Unloaded and loaded again, the saved position comes back.
  with([&](DiffView& v, Cx&) { v.scroll_y = v.rows->top(again) + 4; });
  with([&](DiffView& v, Cx& cx) { EXPECT_TRUE(diff_view::unload(v, cx, model::SharedText(std::string("…")))); });
  EXPECT_TRUE(state().rows->rows.empty());
  ASSERT_TRUE(state().saved_anchor);
  set_model(diff_view_testing::load_diff(r, base, two, 100), true);
  EXPECT_DOUBLE_EQ(state().scroll_y, state().rows->top(row_of_new_line(0, 190)) + 4);
  EXPECT_FALSE(state().saved_anchor);

  // Not keeping the position starts at the top and forgets revealed context,
  // but keeps folded files.
  with([](DiffView& v, Cx&) {
    v.expansions["f.txt"].ranges = {{1, 5}};
    v.collapsed_files.insert("other");
  });
  set_model(diff_view_testing::load_diff(r, base, two, 100), false);
  EXPECT_EQ(state().scroll_y, 0);
  EXPECT_TRUE(state().expansions.empty());
  EXPECT_TRUE(state().collapsed_files.contains("other"));
}

TEST_F(ViewTest, FontSizeChangeKeepsTheTopLineAndItsSideWhenGone) {
  ThreeHunks repo;
  set_model(diff_view_testing::load_diff(repo.r, repo.from, repo.to, 3), false);
  const std::size_t row = row_of_new_line(0, 151);
  with([&](DiffView& v, Cx&) { v.scroll_y = v.rows->top(row); });
  state::Settings s;
  s.font_size = 18;
  app.set_global(s);
  app.flush_effects();
  EXPECT_EQ(state().font_size, 18);
  EXPECT_DOUBLE_EQ(diff_view::row_height(state()), 28);
  EXPECT_DOUBLE_EQ(state().scroll_y, state().rows->top(row_of_new_line(0, 151)));

  // A restore on a line that no longer exists on its side falls on the next one.
  diff_view::ReadingAnchor a{model::SharedText(std::string("f.txt")), 150, diff_view::ReadingAnchor::NEW, 0, {}};
  with([&](DiffView& v, Cx&) {
    v.scroll_y = 0;
    diff_view::restore_anchor(v, a);
  });
  // New line 150 is the changed one; it exists, so it is taken.
  const auto& t = *state().rows;
  const auto& line = state().model->files[0]->lines[t.rows[t.row_at(state().scroll_y)].b];
  EXPECT_EQ(line.new_no, 150u);
  EXPECT_EQ(line.kind, 1);
  a.side = diff_view::ReadingAnchor::OLD;
  a.line = 150;
  with([&](DiffView& v, Cx&) { diff_view::restore_anchor(v, a); });
  const auto& old_line = state().model->files[0]->lines[t.rows[t.row_at(state().scroll_y)].b];
  EXPECT_EQ(old_line.old_no, 150u);
  EXPECT_EQ(old_line.kind, 2);
}

TEST_F(ViewTest, JumpsToHunksFilesAndComments) {
  ThreeHunks repo;
  repo.r.write("g.txt", "g\n");
  auto m = diff_view_testing::load_diff(repo.r, repo.from, repo.to, 3);
  diff_view::CommentList comments(1);
  comments[0].file = 0;
  comments[0].line = m->files[0]->hunks[1].first_line + 3;
  comments[0].comment.id = "c1";
  comments[0].range = {150, 150};
  set_model(m, false, comments);
  with([](DiffView& v, Cx&) { v.viewport = {800, 100}; });  // the scroll limit stays out of the way
  const auto& t = *state().rows;
  ASSERT_EQ(t.hunk_rows.size(), 3u);
  const double r = 20;
  auto target = [&] { return state().scroll_target.value_or(-1); };

  // The first hunk already sits within 3 rows of the top: the second is next.
  with([](DiffView& v, Cx& cx) { diff_view::actions::next_hunk(v, cx); });
  EXPECT_DOUBLE_EQ(target(), t.top(t.hunk_rows[1]) - 3 * r);
  // The steps start from the pending target, not from where the scroll is.
  with([](DiffView& v, Cx& cx) { diff_view::actions::next_hunk(v, cx); });
  EXPECT_DOUBLE_EQ(target(), t.top(t.hunk_rows[2]) - 3 * r);
  with([](DiffView& v, Cx& cx) { diff_view::actions::prev_hunk(v, cx); });
  EXPECT_DOUBLE_EQ(target(), t.top(t.hunk_rows[1]) - 3 * r);
  with([](DiffView& v, Cx& cx) { diff_view::actions::prev_hunk(v, cx); });
  EXPECT_DOUBLE_EQ(target(), 0);
  // A position within 1 px of the second hunk's place counts as there.
  with([&](DiffView& v, Cx& cx) {
    v.scroll_target.reset();
    v.scroll_y = t.top(t.hunk_rows[1]) - 3 * r + 0.9;
    diff_view::actions::next_hunk(v, cx);
  });
  EXPECT_DOUBLE_EQ(target(), t.top(t.hunk_rows[2]) - 3 * r);
  // The last hunk: nothing further, and no redraw.
  with([&](DiffView& v, Cx& cx) {
    v.scroll_target.reset();
    v.scroll_y = t.top(t.hunk_rows[2]) - 3 * r;
    diff_view::actions::next_hunk(v, cx);
  });
  EXPECT_FALSE(state().scroll_target);

  with([&](DiffView& v, Cx& cx) {
    v.scroll_target.reset();
    v.scroll_y = 0;
    diff_view::actions::next_comment(v, cx);
  });
  ASSERT_EQ(t.comment_rows.size(), 1u);
  EXPECT_DOUBLE_EQ(target(), t.top(t.comment_rows[0]) - 3 * r);

  // Files: the header is brought to the very top; one within 1 px is skipped.
  with([&](DiffView& v, Cx& cx) {
    v.scroll_target.reset();
    v.scroll_y = 0.5;
    diff_view::jump_to_file(v, cx, true);
  });
  EXPECT_FALSE(state().scroll_target) << "a single file: nothing further";

  // Page steps add up before the scroll catches up.
  with([](DiffView& v, Cx& cx) {
    v.scroll_target.reset();
    v.scroll_y = 0;
    diff_view::actions::line_down(v, cx);
    diff_view::actions::line_down(v, cx);
    diff_view::actions::line_down(v, cx);
  });
  EXPECT_DOUBLE_EQ(target(), 9 * r);
  with([](DiffView& v, Cx& cx) { diff_view::scroll_to_bottom(v, cx); });
  EXPECT_DOUBLE_EQ(target(), t.total_height() - 50);
  with([](DiffView& v, Cx&) { diff_view::scroll_to(v, -50); });
  EXPECT_DOUBLE_EQ(target(), 0);
}

TEST_F(ViewTest, RevealFollowsItsCardWhileHeightsChangeAndWheelStopsIt) {
  ThreeHunks repo;
  auto m = diff_view_testing::load_diff(repo.r, repo.from, repo.to, 3);
  diff_view::CommentList comments(2);
  for (int i = 0; i < 2; ++i) {
    comments[i].file = 0;
    comments[i].line = m->files[0]->hunks[i + 1].first_line + 2;
    comments[i].comment.id = "c" + std::to_string(i);
  }
  set_model(m, false, comments);
  with([](DiffView& v, Cx&) { v.viewport = {800, 100}; });  // the scroll limit stays out of the way
  with([](DiffView& v, Cx&) { EXPECT_TRUE(diff_view::reveal_target(v, diff_view::RevealTarget::comment("c1"))); });
  const auto card_top = [&] {
    const auto& t = *state().rows;
    return t.top(t.comment_rows[1]);
  };
  EXPECT_DOUBLE_EQ(*state().scroll_target, card_top() - 60);
  // The first card is measured taller: the reveal follows.
  with([](DiffView& v, Cx&) {
    v.card_heights = {400, 90};
    diff_view::rows::build_rows(v);
  });
  EXPECT_DOUBLE_EQ(*state().scroll_target, card_top() - 60);
  with([](DiffView& v, Cx&) { EXPECT_FALSE(diff_view::reveal_target(v, diff_view::RevealTarget::comment("nope"))); });
  EXPECT_TRUE(state().pending_reveal);

  // A file is revealed with its header at the very top.
  with([](DiffView& v, Cx&) { EXPECT_TRUE(diff_view::reveal_target(v, diff_view::RevealTarget::file("f.txt"))); });
  EXPECT_DOUBLE_EQ(*state().scroll_target, 0);

  // A wheel turn during the reveal stops it where the wheel put it.
  with([](DiffView& v, Cx&) {
    v.scroll_y = 100;
    diff_view::apply_wheel(v, fw::ScrollDelta::in_lines({0, -3}), {}, 20);
  });
  EXPECT_FALSE(state().scroll_target);
  EXPECT_DOUBLE_EQ(state().scroll_y, 160);
}

TEST_F(ViewTest, ARebuildPullsTheTargetBackAndDropsAVanishedReveal) {
  ThreeHunks repo;
  auto m = diff_view_testing::load_diff(repo.r, repo.from, repo.to, 3);
  diff_view::CommentList comments(1);
  comments[0].file = 0;
  comments[0].line = m->files[0]->hunks[2].first_line + 2;
  comments[0].comment.id = "late";
  set_model(m, false, comments);
  with([](DiffView& v, Cx&) {
    v.viewport = {800, 100};
    EXPECT_TRUE(diff_view::reveal_target(v, diff_view::RevealTarget::comment("late")));
  });
  const double aimed = *state().scroll_target;
  // The comment goes (its file folded): the reveal is dropped, the target
  // stays, pulled back within the shorter limit.
  with([](DiffView& v, Cx&) {
    v.collapsed_files.insert("f.txt");
    diff_view::rows::build_rows(v);
  });
  EXPECT_FALSE(state().pending_reveal);
  ASSERT_TRUE(state().scroll_target);
  EXPECT_LT(*state().scroll_target, aimed);
  EXPECT_DOUBLE_EQ(*state().scroll_target, diff_view::scroll_limit(state()));
}

TEST(Wheel, DeltasShiftAndLimits) {
  struct Case {
    fw::ScrollDelta delta;
    bool shift;
    double y, x;  // before
    double want_y, want_x;
  };
  // Total height 2000, viewport 600: the limit is 1700.
  const Case cases[] = {
      {fw::ScrollDelta::in_lines({0, -3}), false, 100, 0, 160, 0},   // 3 lines of 20 px
      {fw::ScrollDelta::px({0, -45.5}), false, 100, 0, 145.5, 0},
      {fw::ScrollDelta::px({0, -30}), true, 100, 10, 100, 40},       // Shift: sideways
      {fw::ScrollDelta::px({-5, -30}), true, 100, 10, 130, 15},      // Shift with a horizontal part: both
      {fw::ScrollDelta::px({0, 50}), false, 10, 0, 0, 0},            // up at the top
      {fw::ScrollDelta::px({0, -5000}), false, 100, 0, 1700, 0},     // down stops at the middle
      {fw::ScrollDelta::px({40, 0}), false, 0, 10, 0, 0},            // never left of 0
  };
  for (const Case& c : cases) {
    DiffView v;
    auto rows = std::make_shared<diff_view::DiffRows>();
    rows->rows.resize(1);
    rows->tops = {0, 2000};
    v.rows = rows;
    v.viewport = {800, 600};
    v.scroll_y = c.y;
    v.scroll_x = static_cast<float>(c.x);
    v.scroll_target = 5.0;
    fw::Modifiers mods;
    mods.shift = c.shift;
    diff_view::apply_wheel(v, c.delta, mods, 20);
    EXPECT_DOUBLE_EQ(v.scroll_y, c.want_y);
    EXPECT_DOUBLE_EQ(v.scroll_x, c.want_x);
    EXPECT_FALSE(v.scroll_target);
  }
}

// Far down a long diff the easing still arrives and settles exactly.
TEST(SmoothScroll, SettlesFarDown) {
  DiffView v;
  auto rows = std::make_shared<diff_view::DiffRows>();
  rows->rows.resize(1);
  rows->tops = {0, 40'000'000};
  v.rows = rows;
  v.viewport = {800, 600};
  v.scroll_y = 30'000'001;
  v.scroll_target = 30'000'123.25;
  auto now = fw::Clock::now();
  int steps = 0;
  while (diff_view::smooth_scroll_step(v, now) && steps < 1000) {
    ++steps;
    now += std::chrono::microseconds(8333);
  }
  EXPECT_LT(steps, 100);
  EXPECT_EQ(v.scroll_y, 30'000'123.25);
  EXPECT_FALSE(v.scroll_target);
  // The first step without an earlier tick moves by 1/120 s worth.
  v.scroll_y = 0;
  v.scroll_target = 1000;
  diff_view::smooth_scroll_step(v, now);
  EXPECT_NEAR(v.scroll_y, 1000 * (1 - std::exp(-46.3 / 120)), 1e-9);
  // A long pause counts as 0.05 s.
  diff_view::smooth_scroll_step(v, now + std::chrono::seconds(3));
  const double after_first = 1000 * (1 - std::exp(-46.3 / 120));
  EXPECT_NEAR(v.scroll_y, after_first + (1000 - after_first) * (1 - std::exp(-46.3 * 0.05)), 1e-9);
}

TEST_F(ViewTest, ExpandingAGapWaitsForTheWholeTextAndKeepsTheGapInPlace) {
  ThreeHunks repo;
  auto hunks = diff_view_testing::load_diff(repo.r, repo.from, repo.to, 3);
  set_model(hunks, false);
  // The gap between the first two hunks: old lines 44..146.
  const auto& t0 = *state().rows;
  const auto& gap = t0.gaps[1];
  ASSERT_EQ(gap.hidden_from, 44u);
  ASSERT_EQ(gap.hidden_to, 147u);
  ASSERT_TRUE(gap.gap_expandable);
  const std::size_t gap_row = t0.hunk_rows[1];
  with([&](DiffView& v, Cx&) { v.scroll_y = t0.top(gap_row) - 200; });
  events.clear();
  with([](DiffView& v, Cx& cx) { diff_view::expand_gap(v, cx, "f.txt", 44, 147, ExpandMode::Both); });
  EXPECT_EQ(needed(), std::vector<std::string>{"f.txt"});
  ASSERT_TRUE(state().pending_gap);
  EXPECT_DOUBLE_EQ(state().pending_gap->dy, 200);
  EXPECT_EQ(state().expansions.at("f.txt").ranges, (Ranges{{44, 64}, {127, 147}}));
  EXPECT_TRUE(state().rows->gaps[0].has_expansions);

  // The reload brings the whole text: the gap row stays 200 px down and 40
  // lines are shown, 20 at each end.
  set_model(diff_view_testing::with_whole_files(repo.r, repo.from, repo.to, *hunks, {0}), true);
  EXPECT_FALSE(state().pending_gap);
  const auto& t = *state().rows;
  const auto row = diff_view::gap_row(state(), "f.txt", 44, 147);
  ASSERT_TRUE(row);
  EXPECT_DOUBLE_EQ(t.top(*row) - state().scroll_y, 200);
  const auto& g = t.gaps[t.rows[*row].a];
  EXPECT_EQ(g.hidden_from, 64u);
  EXPECT_EQ(g.hidden_to, 127u);
  EXPECT_FALSE(g.has_expansions);

  // Revealing everything, gap by gap, shows git's whole-file diff.
  for (int guard = 0; guard < 20; ++guard) {
    const auto& rows = *state().rows;
    std::optional<diff_view::HunkGap> next;
    for (const auto& x : rows.gaps)
      if (x.gap_expandable) next = x;
    if (!next) break;
    with([&](DiffView& v, Cx& cx) { diff_view::expand_gap(v, cx, "f.txt", next->hidden_from, next->hidden_to, ExpandMode::All); });
  }
  const auto git = diff_view_testing::git_diff(repo.r, repo.from, repo.to, 100000);
  std::string want;
  for (const auto& h : git[0].hunks) want += h.kinds;
  std::string shown;
  for (auto [s, e] : state().rows->file_line_ranges[0])
    for (auto l = s; l < e; ++l) shown += " +-"[state().model->files[0]->lines[l].kind];
  EXPECT_EQ(shown, want);
}

TEST_F(ViewTest, WholeFileModeAndItsRequests) {
  ThreeHunks repo;
  repo.r.write("b.txt", diff_view_testing::numbered_lines(50));
  repo.r.write("a.txt", diff_view_testing::numbered_lines(50));
  const std::string mid = repo.r.commit_all("more");
  repo.r.write("a.txt", "changed\n" + diff_view_testing::numbered_lines(50).substr(7));
  repo.r.write("b.txt", diff_view_testing::numbered_lines(49) + "end\n");
  const std::string last = repo.r.commit_all("last");
  auto m = diff_view_testing::load_diff(repo.r, repo.from, last, 3);
  ASSERT_EQ(m->files.size(), 3u);  // a.txt, b.txt (added since `from`), f.txt
  m = diff_view_testing::load_diff(repo.r, mid, last, 3);
  ASSERT_EQ(m->files.size(), 2u);  // a.txt, b.txt
  set_model(m, false);
  events.clear();
  // b.txt expanded and a.txt shown whole, and a comment whose line is
  // hidden in a.txt: each path once, in byte order.
  with([](DiffView& v, Cx& cx) {
    v.expansions["b.txt"].ranges = {{1, 3}};
    diff_view::toggle_whole_file(v, cx, 0);
  });
  EXPECT_EQ(needed(), std::vector<std::string>{"a.txt"});
  events.clear();
  diff_view::CommentList comments(2);
  comments[0].file = 0;  // placed in a.txt, its line not among the rows
  comments[0].comment.id = "hidden";
  comments[1].file = 1;
  comments[1].relocation = 2;  // its anchor was not found: never asks
  comments[1].comment.id = "lost";
  with([&](DiffView& v, Cx& cx) { diff_view::set_comments(v, cx, comments); });
  EXPECT_EQ(needed(), (std::vector<std::string>{"a.txt", "b.txt"}));

  // Whole-file mode on, off and on again keeps no ranges from before.
  with([](DiffView& v, Cx& cx) {
    v.expansions["a.txt"].ranges = {{30, 35}};
    diff_view::toggle_whole_file(v, cx, 0);  // off: the entry goes
  });
  EXPECT_FALSE(state().expansions.contains("a.txt"));
  with([](DiffView& v, Cx& cx) { diff_view::toggle_whole_file(v, cx, 0); });
  EXPECT_TRUE(state().expansions.at("a.txt").whole);
  EXPECT_TRUE(state().expansions.at("a.txt").ranges.empty());

  // With the whole text loaded the file shows every line of git's -U100000 diff.
  set_model(diff_view_testing::with_whole_files(repo.r, mid, last, *m, {0}), true);
  const auto git = diff_view_testing::git_diff(repo.r, mid, last, 100000);
  std::string want, shown;
  for (const auto& h : git[0].hunks) want += h.kinds;
  for (auto [s, e] : state().rows->file_line_ranges[0])
    for (auto l = s; l < e; ++l) shown += " +-"[state().model->files[0]->lines[l].kind];
  EXPECT_EQ(shown, want);
}

TEST_F(ViewTest, FoldingMovesTheHeaderUpOnlyWhenItWasAbove) {
  ThreeHunks repo;
  repo.r.write("g.txt", diff_view_testing::numbered_lines(100));
  const std::string to = repo.r.commit_all("g");
  set_model(diff_view_testing::load_diff(repo.r, repo.from, to, 3), false);
  const auto& t = *state().rows;
  const double second = t.top(t.file_first_row[1]);
  // Folding a file further down leaves the position alone.
  with([](DiffView& v, Cx& cx) {
    v.scroll_y = 50;
    diff_view::toggle_file(v, cx, 1);
  });
  EXPECT_EQ(state().scroll_y, 50);
  with([](DiffView& v, Cx& cx) { diff_view::toggle_file(v, cx, 1); });
  // Folding the file whose header is above brings its header to the top.
  with([&](DiffView& v, Cx& cx) {
    v.scroll_y = second + 500;
    diff_view::toggle_file(v, cx, 1);
  });
  EXPECT_DOUBLE_EQ(state().scroll_y, second);
  std::size_t folded = 0;
  for (const auto& e : events) folded += std::holds_alternative<DiffViewEvent::FilesFolded>(e.value);
  EXPECT_EQ(folded, 3u);

  // Collapsing everything pulls the offset within the shorter limit.
  with([](DiffView& v, Cx& cx) {
    diff_view::expand_all_files(v, cx);
    v.scroll_y = diff_view::scroll_limit(v);
    diff_view::collapse_all_files(v, cx);
  });
  EXPECT_LE(state().scroll_y, diff_view::scroll_limit(state()));
  EXPECT_EQ(state().collapsed_files.size(), 2u);
}

// f.txt staged with a change at line 40 and, on top of that, changed in the
// work tree at line 150: its staged copy's old side is HEAD, its unstaged
// copy's the index. Revealing context or folding in one copy leaves the other
// as it was, and the reading position stays in the copy it was in.
TEST_F(ViewTest, RevealedContextFoldsAndTheAnchorBelongToOneCopy) {
  TempRepo r;
  r.write("f.txt", diff_view_testing::numbered_lines(300));
  r.commit_all("first");
  std::string index, work;
  for (int i = 1; i <= 300; ++i) {
    index += (i == 40 ? "STAGED " : "line ") + std::to_string(i) + "\n";
    work += (i == 40 ? "STAGED " : i == 150 ? "WORK " : "line ") + std::to_string(i) + "\n";
  }
  r.write("f.txt", index);
  r.git({"add", "f.txt"});
  r.write("f.txt", work);
  auto m = staging_testing::load_worktree(r);
  const std::size_t staged = staging_testing::file_index(*m, "f.txt", model::DiffSource::staged());
  const std::size_t unstaged = staging_testing::file_index(*m, "f.txt", model::DiffSource::unstaged());
  ASSERT_LT(staged, unstaged);
  set_model(m, false);
  auto gaps_asked = [&](std::size_t file) {
    int n = 0;
    for (const auto& g : state().rows->gaps) n += g.file == file && g.has_expansions;
    return n;
  };
  auto line_rows = [&](std::size_t file) {
    const auto& t = *state().rows;
    int n = 0;
    for (std::size_t i = t.file_first_row[file]; i < t.file_end_row(file); ++i) n += t.rows[i].kind == RowKind::UnifiedLine;
    return n;
  };

  // The gap above the unstaged copy's hunk, opened from its control.
  std::optional<std::uint32_t> gap;
  for (std::uint32_t i = 0; i < state().rows->gaps.size(); ++i)
    if (state().rows->gaps[i].file == unstaged && state().rows->gaps[i].gap_expandable && !gap) gap = i;
  ASSERT_TRUE(gap);
  with([&](DiffView& v, Cx& cx) { diff_view::input::on_expand_click(v, cx, *gap, ExpandMode::Above, false); });
  EXPECT_GT(gaps_asked(unstaged), 0);
  EXPECT_EQ(gaps_asked(staged), 0) << "the staged copy's context was asked for with the unstaged one's";

  // Folding the staged copy leaves the unstaged one open.
  const int open_lines = line_rows(unstaged);
  ASSERT_GT(open_lines, 0);
  with([&](DiffView& v, Cx& cx) { diff_view::toggle_file(v, cx, staged); });
  EXPECT_EQ(line_rows(staged), 0);
  EXPECT_EQ(line_rows(unstaged), open_lines) << "the unstaged copy was folded with the staged one";
  with([&](DiffView& v, Cx& cx) { diff_view::toggle_file(v, cx, staged); });

  // Reading the unstaged copy's changed line, a reload keeps it at the top.
  const std::size_t row = row_of_new_line(unstaged, 150);
  with([&](DiffView& v, Cx&) {
    v.viewport = {800, 100};
    ASSERT_LT(v.rows->top(row), diff_view::scroll_limit(v));
    v.scroll_y = v.rows->top(row);
  });
  set_model(staging_testing::load_worktree(r), true);
  EXPECT_DOUBLE_EQ(state().scroll_y, state().rows->top(row_of_new_line(unstaged, 150)));
}

TEST_F(ViewTest, MoreContextTakesTheGapNearestTheMiddle) {
  ThreeHunks repo;
  set_model(diff_view_testing::load_diff(repo.r, repo.from, repo.to, 3), false);
  const auto& t = *state().rows;
  // The viewport's middle is nearest the second hunk's header.
  with([&](DiffView& v, Cx& cx) {
    v.scroll_y = t.top(t.hunk_rows[1]) - 290;
    diff_view::more_context(v, cx);
  });
  EXPECT_EQ(state().expansions.at("f.txt").ranges, (Ranges{{44, 64}, {127, 147}}));

  // Nothing expandable on screen: a flash.
  events.clear();
  with([](DiffView& v, Cx& cx) {
    v.model = std::make_shared<model::DiffModel>();
    diff_view::rows::build_rows(v);
    diff_view::more_context(v, cx);
  });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<DiffViewEvent::Flash>(events[0].value));
}

TEST_F(ViewTest, SelectionIsCarriedOnlyOverTheSameFileRecords) {
  TempRepo r;
  for (const char* f : {"a", "b", "c", "d"}) r.write(f, "x\n");
  const std::string from = r.commit_all("one");
  for (const char* f : {"b", "c", "d"}) r.write(f, "y\n");
  const std::string to = r.commit_all("two");
  auto m = diff_view_testing::load_diff(r, from, to, 3);
  ASSERT_EQ(m->files.size(), 3u);  // b, c, d
  set_model(m, false);
  diff_view::LineSelection sel;
  sel.anchor = {2, 0, 0};
  sel.head = {0, 1, 1};
  with([&](DiffView& v, Cx&) { v.selection = sel; });
  // A new model with one more file in front holds the same records at 1..3.
  auto other = diff_view_testing::load_diff(r, from, to, 3);  // equal files, new records
  auto shifted = std::make_shared<model::DiffModel>(*m);
  shifted->files.insert(shifted->files.begin(), other->files[0]);
  set_model(shifted, true);
  ASSERT_TRUE(state().selection);
  EXPECT_EQ(state().selection->anchor.file, 3u);
  EXPECT_EQ(state().selection->head.file, 1u);
  // One of them rebuilt: the selection goes.
  auto rebuilt = std::make_shared<model::DiffModel>(*shifted);
  rebuilt->files[2] = other->files[1];
  set_model(rebuilt, true);
  EXPECT_FALSE(state().selection);
}

TEST_F(ViewTest, AnAnchorIsNotLookedForPastTwoHundredRows) {
  ThreeHunks repo;
  auto m = diff_view_testing::load_diff(repo.r, repo.from, repo.to, 3);
  diff_view::CommentList comments(250);
  for (std::size_t i = 0; i < comments.size(); ++i) {
    comments[i].file = 0;
    comments[i].line = 0;
    comments[i].comment.id = std::to_string(i);
  }
  set_model(m, false, comments);
  const auto& t = *state().rows;
  // Row 2 is the first card under the first line.
  ASSERT_EQ(t.rows[3].kind, RowKind::CommentCard);
  with([&](DiffView& v, Cx&) { v.scroll_y = t.top(3); });
  EXPECT_FALSE(diff_view::top_anchor(state()));
  with([&](DiffView& v, Cx&) { v.scroll_y = t.top(200); });
  EXPECT_TRUE(diff_view::top_anchor(state()));
}

TEST_F(ViewTest, CommitAndSignature) {
  struct Card {
    struct {
      std::string id;
    } details;
  };
  auto a = std::make_shared<const Card>(Card{{"aaa"}});
  with([&](DiffView& v, Cx& cx) {
    diff_view::set_commit(v, std::static_pointer_cast<const repo_view::CommitCard>(std::shared_ptr<const void>(a)), "aaa");
    diff_view::set_signature(v, cx, "aaa", std::nullopt);
    v.message_expanded = true;
    // The same commit again keeps what was known of it.
    diff_view::set_commit(v, v.commit, "aaa");
  });
  EXPECT_TRUE(state().signature.checked);
  EXPECT_TRUE(state().message_expanded);
  with([&](DiffView& v, Cx& cx) {
    diff_view::set_commit(v, v.commit, "bbb");
    diff_view::set_signature(v, cx, "aaa", std::nullopt);  // late: dropped
  });
  EXPECT_FALSE(state().signature.checked);
  EXPECT_FALSE(state().message_expanded);
}

TEST_F(ViewTest, WhitespaceChangeKeepsTheRowsAndLayoutChangeClearsTheSelection) {
  ThreeHunks repo;
  set_model(diff_view_testing::load_diff(repo.r, repo.from, repo.to, 3), false);
  const auto before = state().rows;
  state::Settings s;
  s.show_whitespace = state::ShowWhitespace::All;
  app.set_global(s);
  app.flush_effects();
  EXPECT_EQ(state().rows, before);
  with([](DiffView& v, Cx&) { v.selection = diff_view::LineSelection{}; });
  s.layout = state::DiffLayout::Split;
  app.set_global(s);
  app.flush_effects();
  EXPECT_NE(state().rows, before);
  EXPECT_EQ(state().rows->rows[2].kind, RowKind::SplitLine);
  EXPECT_FALSE(state().selection);
}

TEST(LineNumberDigits, TheWidestNumberOfAnyLine) {
  auto m = std::make_shared<model::DiffModel>();
  auto f = std::make_shared<model::FileModel>();
  f->lines = {model::ModelLine{7, 7}};
  m->files.push_back(f);
  EXPECT_EQ(diff_view::line_number_digits(*m), 3u);
  // The last line is short, an earlier removed line long.
  f->lines = {model::ModelLine{12345, 0, 0, 2}, model::ModelLine{0, 20, 0, 1}};
  EXPECT_EQ(diff_view::line_number_digits(*m), 5u);

  // Kept per model by the view, and worked out again for a new model.
  DiffView v;
  v.model = m;
  EXPECT_EQ(diff_view::line_number_digits(v), 5u);
  auto small = std::make_shared<model::DiffModel>();
  small->files.push_back(std::make_shared<model::FileModel>());
  small->files[0]->lines = {model::ModelLine{1, 1}};
  v.model = small;
  EXPECT_EQ(diff_view::line_number_digits(v), 3u);
}

}  // namespace
