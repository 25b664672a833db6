// The diff element in a real offscreen window: only the visible rows are laid
// out, the current file and the sticky header follow the scroll position, the
// scrollbar drags, and unified and split diffs draw in every palette.

#include "diff_view/element/element.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "diff_view/testing/diff_models.h"
#include "framework/band_paint.h"
#include "framework/paint_workers.h"
#include "framework/screenshot.h"
#include "keymap/keymap.h"
#include "repo_view/repo_view.h"
#include "testing/fixtures.h"
#include "testing/run_until.h"
#include "theme/theme.h"

namespace diff_view::element {
namespace {

using testing_support::TempRepo;

class DiffElement : public ::testing::Test {
 protected:
  fw::App app;
  fw::WindowHandle handle;
  fw::Entity<DiffView> view;
  std::vector<DiffViewEvent> events;
  fw::Subscription events_subscription;

  void open(fw::Size size, float scale = 1) {
    fw::use_deterministic_fonts();
    app.set_global(state::Settings{});
    keymap::install(app);
    fw::WindowOptions options;
    options.show = false;
    options.size = size;
    options.scale_factor = scale;
    handle = fw::open_window(app, options, [&](fw::Window&, fw::App& app) {
      view = new_diff_view(app);
      events_subscription = app.subscribe<DiffViewEvent>(view, [this](const fw::Entity<DiffView>&, const DiffViewEvent& e, fw::App&) {
        events.push_back(e);
      });
      return fw::make_view(view);
    });
  }
  void TearDown() override { app_testing::close_windows(app); }
  fw::Window& window() { return *handle.get(); }
  QImage frame() { return fw::render_window(window()); }
  const DiffView& state() { return view.read(app); }
  template <class F>
  void with(F f) {
    view.update(app, [&](DiffView& v, Cx& cx) { f(v, cx); });
  }
  void show(std::shared_ptr<const model::DiffModel> m, CommentList comments = {}) {
    with([&](DiffView& v, Cx& cx) { set_model(v, cx, std::move(m), std::move(comments), false); });
    frame();
  }
  void scroll(double y) {
    with([&](DiffView& v, Cx& cx) {
      v.scroll_target.reset();
      v.scroll_y = y;
      cx.notify();
    });
    frame();
  }
};

// A colour laid over an opaque one, as 0..255 channels.
QColor over(theme::Color top, QColor under) {
  auto mix = [&](float a, double b) { return a * top.a + float(b) * (1 - top.a); };
  return QColor::fromRgbF(mix(top.r, under.redF()), mix(top.g, under.greenF()), mix(top.b, under.blueF()));
}
QColor opaque(theme::Color c) { return QColor::fromRgbF(c.r, c.g, c.b); }
bool near(QColor a, QColor b, int tolerance = 3) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

TEST_F(DiffElement, LaysOutOnlyTheRowsTheViewportShows) {
  open({1400, 900});
  struct Case {
    std::size_t files, lines;
    float font;
  };
  std::vector<std::pair<Case, LayoutCounts>> seen;
  for (Case c : {Case{4, 400, 13}, Case{50, 4000, 13}, Case{4, 400, 20}, Case{50, 4000, 20}}) {
    with([&](DiffView& v, Cx&) {
      v.font_size = c.font;
      v.metrics.reset();
    });
    show(diff_view_testing::synthetic_diff(c.files, c.lines));
    // Into the middle of the second file: the same rows in both diffs.
    const double y = state().rows->top(state().rows->file_first_row[1] + 200);
    scroll(y);
    ASSERT_EQ(state().scroll_y, y);
    seen.push_back({c, last_layout_counts()});
  }
  for (auto& [c, n] : seen) {
    const double row = std::round(c.font * 20 / 13);
    // Every row is at least one text row tall: no more rows than fit, plus the
    // one cut at the bottom; and the viewport is full of them.
    EXPECT_LE(n.rows, std::size_t(std::ceil(900 / row)) + 1) << c.files << " " << c.font;
    EXPECT_GE(n.rows, std::size_t(900 / (row + 8)) - 1) << c.files << " " << c.font;
    EXPECT_GE(n.lines, n.rows / 2);
  }
  // The diff's length changes nothing; the font size does.
  EXPECT_EQ(seen[0].second.rows, seen[1].second.rows);
  EXPECT_EQ(seen[0].second.lines, seen[1].second.lines);
  EXPECT_EQ(seen[2].second.rows, seen[3].second.rows);
  EXPECT_LT(seen[2].second.rows, seen[0].second.rows);
}

TEST_F(DiffElement, CurrentFileStickyHeaderAndScrollbar) {
  open({900, 600});
  show(diff_view_testing::synthetic_diff(3, 300));
  const DiffRows& rows = *state().rows;
  events.clear();
  // Well inside the second file: it is current and its header sticks at the top.
  scroll(rows.top(rows.file_first_row[1] + 40));
  app.flush_effects();
  EXPECT_EQ(state().current_file, 1u);
  ASSERT_FALSE(events.empty());
  const auto* changed = std::get_if<DiffViewEvent::CurrentFileChanged>(&events.back().value);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->file, 1u);
  const QImage img = frame();
  const theme::Theme& t = theme::current();
  // The header's band is opaque at the top; its bottom is where pointer hits start.
  EXPECT_TRUE(near(img.pixelColor(450, 2), opaque(t.file_header_background), 6));
  EXPECT_EQ(state().layout_geometry.hit_top, 38);
  // The next file's header pushes it up as it arrives.
  scroll(rows.top(rows.file_first_row[2]) - 10);
  EXPECT_EQ(state().layout_geometry.hit_top, 10);
  // The same position again sends no second event.
  events.clear();
  scroll(rows.top(rows.file_first_row[1] + 41));
  app.flush_effects();
  EXPECT_TRUE(events.empty());

  // Dragging the thumb: a press on the strip, a move, a release.
  scroll(0);
  window().handle_mouse_move({{895, 5}, std::nullopt, {}});
  frame();
  window().handle_mouse_down({fw::MouseButton::Left, {895, 5}, {}, 1, false});
  EXPECT_TRUE(state().thumb_drag.has_value());
  frame();
  window().handle_mouse_move({{895, 305}, fw::MouseButton::Left, {}});
  // 300 px down the track (the grab offset kept) at the track's scale.
  const auto bar = vertical_scrollbar({{0, 0}, {900, 600}}, 0, rows.total_height(), {}, theme::current());
  ASSERT_TRUE(bar);
  EXPECT_NEAR(state().scroll_y, 300 * bar->content_per_thumb_px, 1e-6);
  EXPECT_GT(state().scroll_y, 300 * rows.total_height() / 600.0);  // the 24 px thumb minimum at work
  window().handle_mouse_up({fw::MouseButton::Left, {895, 305}, {}, 1});
  EXPECT_FALSE(state().thumb_drag.has_value());
}

TEST_F(DiffElement, HorizontalScrollStopsAtTheWidestVisibleLine) {
  open({800, 400});
  TempRepo r;
  r.write("a.txt", "short\n");
  const std::string from = r.commit_all("one");
  r.write("a.txt", std::string(300, 'x') + "\n");
  const std::string to = r.commit_all("two");
  show(diff_view_testing::load_diff(r, from, to));
  with([](DiffView& v, Cx& cx) {
    v.scroll_x = 1e6;
    cx.notify();
  });
  frame();
  const line_paint::CellMetrics m = measure_grid(13);
  const Grid g = grid({{0, 0}, {800, 400}}, false, 3, m.cell_width);
  EXPECT_NEAR(state().scroll_x, 300 * m.cell_width + 4 * m.cell_width - g.text_column_width, 0.01);
}

// `count` open comments "c0", "c1", ... on a.txt (file 0), one a line: the
// first below line index `first_row`, on new line `first_line`.
CommentList open_comments_on_a_txt(int count, std::uint64_t first_row, std::uint32_t first_line,
                                   const std::function<std::string(int)>& body) {
  CommentList list;
  for (int i = 0; i < count; ++i) {
    model::PlacedComment c;
    c.file = 0;
    c.line = first_row + std::uint64_t(i);
    c.comment.id = "c" + std::to_string(i);
    c.comment.author = "Ada";
    c.comment.file = "a.txt";
    c.comment.line = c.comment.end_line = first_line + std::uint32_t(i);
    c.comment.body = body(i);
    c.range = {c.comment.line, c.comment.line};
    list.push_back(c);
  }
  return list;
}

// A reload lays out only the cards that changed; every height is the one a
// measure from nothing finds.
TEST_F(DiffElement, AReloadLaysOutOnlyTheCardsThatChanged) {
  open({900, 600});
  TempRepo r;
  std::string text;
  for (int i = 1; i <= 30; ++i) text += "line " + std::to_string(i) + "\n";
  r.write("a.txt", text);
  const std::string from = r.commit_all("one");
  for (int i = 31; i <= 40; ++i) text += "line " + std::to_string(i) + "\n";
  r.write("a.txt", text);
  const std::string to = r.commit_all("two");
  auto m = diff_view_testing::load_diff(r, from, to);
  CommentList list = open_comments_on_a_txt(4, 2, 31, [](int i) { return "note " + std::to_string(i); });
  show(m, list);
  ASSERT_EQ(state().card_heights.size(), 4u);
  EXPECT_EQ(state().measured_cards.laid_out, 4u);
  // The heights a measure that keeps nothing finds.
  auto fresh = [&] {
    with([](DiffView& v, Cx& cx) {
      v.measured_cards = {};
      v.rows_width.reset();
      cx.notify();
    });
    frame();
    return state().card_heights;
  };

  with([&](DiffView& v, Cx& cx) { set_comments(v, cx, list); });
  frame();
  EXPECT_EQ(state().measured_cards.laid_out, 4u) << "nothing changed, nothing laid out";
  const std::vector<float> first = state().card_heights;

  // A longer body, a resolved comment (a pill) and a reply: three cards change.
  list[1].comment.body = "a longer note\n\nwith a second paragraph\n\nand a third";
  list[2].comment.status = review::Status::Resolved;
  list[3].comment.replies.push_back({"Bob", 1700000000, "a reply that is there now", std::nullopt});
  with([&](DiffView& v, Cx& cx) { set_comments(v, cx, list); });
  frame();
  EXPECT_EQ(state().measured_cards.laid_out, 7u);
  const std::vector<float> changed = state().card_heights;
  EXPECT_EQ(changed[0], first[0]);
  EXPECT_GT(changed[1], first[1]);
  EXPECT_LT(changed[2], first[2]);
  EXPECT_GT(changed[3], first[3]);
  EXPECT_EQ(changed, fresh());

  // Opening the resolved card lays it out again, at its full height.
  with([](DiffView& v, Cx& cx) {
    v.collapsed_cards.insert("c2");
    v.rows_width.reset();
    cx.notify();
  });
  frame();
  EXPECT_EQ(state().measured_cards.laid_out, 4u + 1) << "the measure from nothing laid out four";
  EXPECT_GT(state().card_heights[2], changed[2]);
  const std::vector<float> opened = state().card_heights;
  EXPECT_EQ(opened, fresh());

  // Another width lays every card out again.
  window().resize({500, 600});
  frame();
  EXPECT_EQ(state().measured_cards.laid_out, 4u + 4);
  EXPECT_GT(state().card_heights[1], opened[1]) << "the narrower card wraps its text";
  EXPECT_EQ(state().card_heights, fresh());

  // An unloaded view lets its comments go, the measured ones too.
  const std::weak_ptr<const CommentList> shown = state().comments;
  with([](DiffView& v, Cx& cx) { ASSERT_TRUE(unload(v, cx, model::SharedText("loading"))); });
  frame();
  EXPECT_TRUE(shown.expired());
}

// Many cards are laid out over several frames, those in view first, and the
// line at the top stays there while the heights above it arrive; in the end
// every height is the one a measure in one frame finds.
TEST_F(DiffElement, ManyCardsAreLaidOutOverFramesKeepingTheReadingPosition) {
  open({900, 600});
  TempRepo r;
  r.write("a.txt", "first\n");
  const std::string from = r.commit_all("one");
  std::string text = "first\n";
  for (int i = 1; i <= 300; ++i) text += "line " + std::to_string(i) + "\n";
  r.write("a.txt", text);
  const std::string to = r.commit_all("two");
  auto m = diff_view_testing::load_diff(r, from, to);
  CommentList list = open_comments_on_a_txt(300, 1, 2, [](int i) -> std::string {
    return i % 3 == 0 ? "one line" : "a note\n\nwith a second paragraph";
  });
  auto settle = [&] {
    int frames = 0;
    do {
      frame();
    } while (state().measured_cards.pending && ++frames < 400);
    return frames;
  };

  // The heights of a measure in one frame.
  show(m, list);
  settle();
  ASSERT_FALSE(state().measured_cards.pending);
  const std::vector<float> whole = state().card_heights;
  ASSERT_EQ(whole.size(), 300u);

  // A frame now lays out the cards in view and a few more.
  set_card_measure_budget(std::chrono::nanoseconds(0));
  struct Reset {
    ~Reset() { set_card_measure_budget(std::chrono::milliseconds(24)); }
  } reset;
  with([](DiffView& v, Cx& cx) {
    v.measured_cards = {};
    v.rows_width.reset();
    cx.notify();
  });
  frame();
  ASSERT_TRUE(state().measured_cards.pending);
  EXPECT_LT(state().measured_cards.laid_out, 150u);
  for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(state().card_heights[j], whole[j]) << "card in view " << j;

  // Scrolled to the middle, the top line stays while the cards settle.
  scroll(state().rows->total_height() / 2);
  const std::optional<ReadingAnchor> top = top_anchor(state());
  ASSERT_TRUE(top);
  const int frames = settle();
  EXPECT_FALSE(state().measured_cards.pending);
  EXPECT_GT(frames, 3);
  EXPECT_LE(frames, 300 / 8 + 2);
  const std::optional<ReadingAnchor> after = top_anchor(state());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->line, top->line);
  EXPECT_NEAR(after->dy, top->dy, 0.5);
  EXPECT_EQ(state().card_heights, whole);
  EXPECT_EQ(state().measured_cards.laid_out, 300u) << "each card once";
}

// A file with what a diff must show faithfully: tabs, a long line, wide and
// control characters, and a comment under a changed line.
struct Sample {
  TempRepo repo;
  std::shared_ptr<model::DiffModel> model;
  CommentList comments;
  std::shared_ptr<repo_view::CommitCard> commit = std::make_shared<repo_view::CommitCard>();
};

void fill(Sample& s) {
  std::string base = "#include <stdio.h>\n\nint main(void) {\n\tint x = 1;\n\tputs(\"hello\");\n\treturn 0;\n}\n";
  s.repo.write("src/main.c", base);
  s.repo.write("notes.md", "# Notes\n\nplain text\n");
  const std::string from = s.repo.commit_all("one");
  std::string longer;
  for (int i = 0; i < 120; ++i) longer += "segment_" + std::to_string(i) + "; ";
  s.repo.write("src/main.c",
               "#include <stdio.h>\n\nint main(void) {\n\tint x = 2;\t// two\n"
               "\tconst char *s = \"\xe4\xb8\xad\xe6\x96\x87 \xe6\x97\xa5\xe6\x9c\xac caf\xc3\xa9\";\n"
               "\tputs(\"a\x1b[0m\x7f b\");\n\tputs(\"hello\");\n  " + longer + "\n\treturn 0;\n}\n");
  s.repo.write("notes.md", "# Notes\n\nplain text, changed\n  two  spaces\n");
  const std::string to = s.repo.commit_all("two");
  s.model = diff_view_testing::load_diff(s.repo, from, to);
  model::PlacedComment c;
  c.file = 0;
  c.line = 4;
  c.comment.id = "c1";
  c.comment.author = "Ada";
  c.comment.file = "src/main.c";
  c.comment.body = "Should this be `2`?\n\nThe old value was one.";
  c.comment.line = 4;
  c.comment.end_line = 4;
  c.range = {4, 4};
  s.comments.push_back(c);
  git::CommitDetails& d = s.commit->details;
  d.id = s.repo.rev(to);
  d.parents = {s.repo.rev(from)};
  d.author_name = d.committer_name = "Ada Lovelace";
  d.author_email = d.committer_email = "ada@example.com";
  d.author_time = 1700000000;
  d.author_date = d.committer_date = "2023-11-14 22:13:20 +0000";
  d.subject = "Count to two, in wide and narrow letters";
  d.body = "The tab\tstays a tab here.\nA control \x1b character shows as a symbol.";
  s.commit->parents = {{d.parents[0], std::string("one")}};
}

TEST_F(DiffElement, UnifiedAndSplitDiffsDrawInEveryPaletteAtBothScales) {
  Sample s;
  fill(s);
  const std::uint8_t before = theme::ACTIVE_PALETTE.load();
  for (float scale : {1.0f, 2.0f}) {
    open({1000, 400}, scale);
    with([&](DiffView& v, Cx&) { set_commit<repo_view::CommitCard>(v, s.commit); });
    show(s.model, s.comments);
    for (bool split : {false, true}) {
      with([&](DiffView& v, Cx& cx) {
        v.layout = split ? state::DiffLayout::Split : state::DiffLayout::Unified;
        v.show_whitespace = state::ShowWhitespace::All;
        rows::build_rows(v);
        v.rows_width.reset();
        cx.notify();
      });
      for (std::uint8_t palette : {0, 1, 2}) {
        theme::ACTIVE_PALETTE.store(palette);
        frame();
        const QImage img = frame();
        ASSERT_EQ(img.width(), int(1000 * scale));
        if (const char* dir = std::getenv("VANTREL_SCREENSHOT_DIR")) {
          ASSERT_TRUE(fw::save_png(img, std::string(dir) + "/diff-element-" + (split ? "split" : "unified") + "-" +
                                            std::to_string(palette) + "@" + std::to_string(int(scale)) + "x.png"));
        }
        const theme::Theme& t = theme::current();
        // The first added line's row: find it in the table and sample the far
        // right of its text area (in split, the new column).
        const DiffRows& rows = *state().rows;
        std::optional<std::size_t> added;
        for (std::size_t i = 0; i < rows.size() && !added; ++i) {
          const DiffRow& r = rows.rows[i];
          const bool unified_add = r.kind == RowKind::UnifiedLine && s.model->files[r.a]->lines[r.b].kind == 1;
          const bool split_add = r.kind == RowKind::SplitLine && r.c != NO_SIDE &&
                                 s.model->files[r.a]->lines[r.c].kind == 1;
          if (unified_add || split_add) added = i;
        }
        ASSERT_TRUE(added);
        const double y = rows.top(*added) + 2;
        const QColor bg = opaque(t.background);
        EXPECT_TRUE(near(img.pixelColor(int(960 * scale), int(y * scale)), over(t.added_line_background, bg)))
            << int(palette) << " " << split;
        if (split) {
          const float divider = std::floor((1000 - 12) / 2.0f);
          EXPECT_TRUE(near(img.pixelColor(int(divider * scale), int(y * scale)), opaque(t.border_color)))
              << int(palette);
        }
        // Scrolled into the second file and sideways: its header sticks at
        // the top, and the long line shows its middle.
        if (!split) {
          const double header = rows.top(rows.file_first_row[1]);
          const double y_scrolled = std::min(header + 30, scroll_limit(state()));
          ASSERT_GT(y_scrolled, header + 4);
          with([&](DiffView& v, Cx& cx) {
            v.scroll_y = y_scrolled;
            v.scroll_x = 300;
            cx.notify();
          });
          frame();
          const QImage scrolled = frame();
          if (const char* dir = std::getenv("VANTREL_SCREENSHOT_DIR")) {
            ASSERT_TRUE(fw::save_png(scrolled, std::string(dir) + "/diff-element-scrolled-" + std::to_string(palette) +
                                                   "@" + std::to_string(int(scale)) + "x.png"));
          }
          EXPECT_TRUE(near(scrolled.pixelColor(int(300 * scale), int(3 * scale)), opaque(t.file_header_background), 6))
              << int(palette);
          EXPECT_EQ(state().scroll_x, 300);
          with([&](DiffView& v, Cx& cx) {
            v.scroll_y = 0;
            v.scroll_x = 0;
            cx.notify();
          });
        }
        // The commit card heads the rows at its measured height.
        ASSERT_EQ(rows.rows[0].kind, RowKind::CommitCard);
        EXPECT_GT(state().commit_card_height, 60);
        EXPECT_EQ(rows.height(0), state().commit_card_height);
      }
    }
    app_testing::close_windows(app);
  }
  theme::ACTIVE_PALETTE.store(before);
}

// Line rows laid out in earlier frames are reused as they scroll: after many
// small steps, a whitespace switch and a sideways scroll the picture equals
// the one drawn from rows all laid out anew, and a step lays out only the
// rows that came into view.
TEST_F(DiffElement, RowsKeptAcrossFramesDrawLikeRowsLaidOutAnew) {
  Sample s;
  fill(s);
  for (bool split : {false, true}) {
    SCOPED_TRACE(split ? "split" : "unified");
    open({900, 600});
    with([&](DiffView& v, Cx&) { v.layout = split ? state::DiffLayout::Split : state::DiffLayout::Unified; });
    show(s.model, s.comments);
    app.flush_effects();  // the new settings reach the view before the test changes them
    for (int step = 1; step <= 20; ++step) {
      with([&](DiffView& v, Cx& cx) {
        v.scroll_target.reset();
        v.scroll_y = 3.0 * step;
        if (step == 8) v.show_whitespace = state::ShowWhitespace::All;
        if (step == 14) v.scroll_x = 24;
        cx.notify();
      });
      const QImage kept = frame();
      // Checked after the whitespace switch, then after the sideways scroll.
      if (step == 13 || step == 20) {
        ASSERT_EQ(state().show_whitespace, state::ShowWhitespace::All);
        if (step == 20) {
          ASSERT_GT(state().scroll_x, 0);
        }
        with([](DiffView& v, Cx& cx) {
          v.line_layouts.reset();
          cx.notify();
        });
        EXPECT_TRUE(frame() == kept) << "a kept row drew differently at step " << step;
      }
    }
    // One row further down: only the rows that came into view are laid out.
    frame();
    const std::size_t visible_before = last_layout_counts().lines;
    const std::uint64_t built = state().line_layouts->built();
    with([&](DiffView& v, Cx& cx) {
      v.scroll_y += v.metrics->row_height;
      cx.notify();
    });
    frame();
    const std::uint64_t new_rows = state().line_layouts->built() - built;
    EXPECT_LE(new_rows, split ? 4u : 2u);
    EXPECT_LT(new_rows, visible_before);
    app_testing::close_windows(app);
  }
}

// The rows painted in bands on the paint workers draw what one painter
// draws: comments, tabs, wide and control characters, whitespace marks, both
// layouts, at fractional scroll positions and scales, in each palette.
TEST_F(DiffElement, RowsPaintedInBandsDrawLikeOnePainter) {
  Sample s;
  fill(s);
  const std::uint8_t before = theme::ACTIVE_PALETTE.load();
  ASSERT_GT(fw::PaintWorkers::instance().thread_count(), 0u);
  for (float scale : {1.0f, 1.5f, 2.0f}) {
    open({900, 700}, scale);
    show(s.model, s.comments);
    for (bool split : {false, true})
      for (std::uint8_t palette : {0, 2})
        for (double y : {0.0, 37.3}) {
          SCOPED_TRACE(testing::Message() << "scale " << scale << (split ? " split" : " unified") << " palette "
                                          << int(palette) << " at " << y);
          theme::ACTIVE_PALETTE.store(palette);
          with([&](DiffView& v, Cx& cx) {
            v.layout = split ? state::DiffLayout::Split : state::DiffLayout::Unified;
            v.show_whitespace = state::ShowWhitespace::All;
            rows::build_rows(v);
            v.rows_width.reset();
            v.scroll_target.reset();
            v.scroll_y = std::min(y, scroll_limit(v));
            cx.notify();
          });
          fw::set_band_painting(false);
          frame();
          const QImage serial = frame();
          fw::set_band_painting(true);
          const std::uint64_t banded_before = fw::banded_paints();
          const QImage banded = frame();
          EXPECT_GT(fw::banded_paints(), banded_before) << "the rows were not painted in bands";
          EXPECT_TRUE(serial == banded);
        }
    app_testing::close_windows(app);
  }
  theme::ACTIVE_PALETTE.store(before);
}

}  // namespace
}  // namespace diff_view::element
