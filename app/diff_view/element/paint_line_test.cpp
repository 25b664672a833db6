#include "diff_view/element/paint_line.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <array>
#include <functional>

#include "diff_view/mono_font.h"
#include "framework/canvas.h"
#include "framework/fill.h"
#include "ui/color.h"
#include "ui/testing/view_harness.h"

namespace diff_view::element {
namespace {

using line_paint::PaintedLine;

// A colour laid over an opaque one.
QColor over(theme::Color top, theme::Color under) {
  auto mix = [&](float a, float b) { return a * top.a + b * (1 - top.a); };
  return QColor::fromRgbF(mix(top.r, under.r), mix(top.g, under.g), mix(top.b, under.b));
}

void expect_near(QColor got, QColor want, const char* what) {
  EXPECT_NEAR(got.red(), want.red(), 2) << what;
  EXPECT_NEAR(got.green(), want.green(), 2) << what;
  EXPECT_NEAR(got.blue(), want.blue(), 2) << what;
}

// One frame of a window of `size` whose canvas draws with `draw`, given the
// gutter glyphs at 13 px.
QImage paint_frame(fw::Size size,
                   const std::function<void(fw::Bounds, fw::Window&, const GutterGlyphCache&)>& draw) {
  std::shared_ptr<const GutterGlyphCache> glyphs;
  ui::testing::ViewHarness h(
      [&](fw::Window&, fw::Context<ui::testing::Probe>&) -> fw::AnyElement {
        return fw::canvas([](fw::Bounds, fw::Window&, fw::App&) { return 0; },
                          [&](fw::Bounds b, int&, fw::Window& w, fw::App&) {
                            if (!glyphs) glyphs = build_gutter_glyphs(fw::TextSystem::instance(), mono_font(), 13);
                            draw(b, w, *glyphs);
                          })
            .size_full()
            .into_element();
      },
      size);
  return h.frame();
}

// Text whose ink leaves its row (stacked marks above and below) is clipped
// to the row's text area: the rows above and below keep their background.
TEST(DiffLinePaint, TallInkStaysInItsRow) {
  const theme::Theme& t = theme::current();
  const line_paint::CellMetrics m{13, 20, 8, 16};
  std::string tall = "a";
  for (int i = 0; i < 12; ++i) tall += "\xCC\x81\xCC\xA3";  // acute above, dot below
  tall += " tall";
  PaintedLine line;
  line.row_top = 40;
  line.side_width = 300;
  line.text_column_x = 60;
  line.text_x = 60;
  std::pair<float, float> reach{0, 0};
  const QImage img = paint_frame({320, 100}, [&](fw::Bounds b, fw::Window& w, const GutterGlyphCache& glyphs) {
    w.paint_quad(fw::Quad{b, {}, ui::hsla(t.background), {}, {}});
    fw::TextRun run;
    run.len = tall.size();
    run.font = mono_font();
    run.color = ui::hsla(t.text_color);
    line.text = fw::TextSystem::instance().shape_line(tall, 13, {run});
    reach = line.text->paint_extent(m.row_height);
    paint_line(w, line, glyphs, m, t);
  });
  // The marks do reach beyond the row, and nothing of them shows there.
  ASSERT_LT(reach.first, -2);
  ASSERT_GT(reach.second, m.row_height + 2);
  const QColor bg = QColor::fromRgbF(t.background.r, t.background.g, t.background.b);
  int inked = 0, outside = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 320; ++x) {
      if (img.pixelColor(x, y) == bg) continue;
      if (y >= 40 && y < 60) ++inked;
      else ++outside;
    }
  EXPECT_GT(inked, 20);
  EXPECT_EQ(outside, 0);
}

TEST(DiffLinePaint, TintsGutterCommentMarkSelectionAndFiller) {
  const theme::Theme& t = theme::current();
  const line_paint::CellMetrics m{13, 20, 8, 16};
  std::vector<PaintedLine> lines(4);
  // Row 0: an added line under a comment; row 1: a context line with a
  // selection from x 150 to 190; row 2: a filler; row 3: a removed conflict
  // marker line.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    lines[i].row_top = float(i) * 20;
    lines[i].side_left = 0;
    lines[i].side_width = 300;
    lines[i].text_column_x = 100;
    lines[i].text_x = 100;
  }
  lines[0].line_kind = 1;
  lines[0].commented = true;
  lines[1].selection_extent = {150.0f, 190.0f};
  lines[2].filler = true;
  lines[2].line_kind = 1;  // ignored for a filler
  lines[3].line_kind = 2;
  lines[3].conflict_marker = true;
  const QImage img = paint_frame({320, 100}, [&](fw::Bounds b, fw::Window& w, const GutterGlyphCache& glyphs) {
    w.paint_quad(fw::Quad{b, {}, ui::hsla(t.background), {}, {}});
    for (const PaintedLine& l : lines) paint_line(w, l, glyphs, m, t);
  });
  const theme::Color bg = t.background;
  auto blend = [&](std::initializer_list<theme::Color> layers) {
    theme::Color c = bg;
    for (theme::Color l : layers) {
      const QColor q = over(l, c);
      c = {float(q.redF()), float(q.greenF()), float(q.blueF()), 1};
    }
    return QColor::fromRgbF(c.r, c.g, c.b);
  };
  // The gutter ends 4 px before the text column.
  expect_near(img.pixelColor(50, 10), blend({t.added_line_background, t.added_gutter_background, t.marked_line_background}),
              "added gutter under a comment");
  expect_near(img.pixelColor(97, 10), blend({t.added_line_background}), "between gutter and text");
  expect_near(img.pixelColor(250, 10), blend({t.added_line_background}), "added text area");
  expect_near(img.pixelColor(170, 30), blend({t.text_selection}), "selection");
  expect_near(img.pixelColor(140, 30), blend({}), "context line outside the selection");
  expect_near(img.pixelColor(50, 50), blend({t.filler_background}), "filler gutter");
  expect_near(img.pixelColor(250, 50), blend({t.filler_background}), "filler text area");
  expect_near(img.pixelColor(250, 70), blend({t.removed_line_background, t.danger_color.alpha_times(0.22f)}),
              "conflict marker");
  expect_near(img.pixelColor(310, 10), blend({}), "right of the side");
}

// Filling the background only in the gaps the lines leave gives the same
// pixels as filling it all first: split rows with changed, context and filler
// sides, unified rows, fractional tops, rows cut by the area's top and bottom,
// and sides that stop short of the area's right edge.
TEST(DiffLinePaint, BackgroundGapsPaintLikeAFullFill) {
  const theme::Theme& t = theme::current();
  const line_paint::CellMetrics m{13, 20, 8, 16};
  const QRectF area(0, 0, 320, 200);
  struct Side {
    float top, left, width;
    std::uint8_t kind;
    bool filler = false, conflict = false, commented = false;
  };
  const std::vector<Side> sides = {
      {-7, 0, 150, 1},                   // cut by the top
      {-7, 150, 150, 2},
      {13, 0, 150, 1, false, false, true},  // split: both changed, a comment on the old side
      {13, 150, 150, 2},
      {33.5f, 0, 150, 0},                // split: context beside a filler
      {33.5f, 150, 150, 1, true},
      {53.5f, 0, 150, 2},                // split: changed beside context
      {53.5f, 150, 150, 0},
      {90, 0, 300, 1},                   // unified rows after a gap
      {110, 0, 300, 0, false, true},     // a conflict marker
      {130, 0, 300, 0, false, false, true},  // context under a comment
      {150, 0, 300, 2},
      {170.25f, 0, 300, 1},
      {190.25f, 0, 300, 2},              // cut by the bottom
  };
  std::vector<PaintedLine> lines;
  for (const Side& s : sides) {
    PaintedLine l;
    l.row_top = s.top;
    l.side_left = s.left;
    l.side_width = s.width;
    l.text_column_x = s.left + 60;
    l.text_x = l.text_column_x;
    l.line_kind = s.kind;
    l.filler = s.filler;
    l.conflict_marker = s.conflict;
    l.commented = s.commented;
    lines.push_back(l);
  }
  const QColor base = QColor::fromRgbF(t.background.r, t.background.g, t.background.b);
  const QImage img = paint_frame({1340, 640}, [&](fw::Bounds, fw::Window& w, const GutterGlyphCache& glyphs) {
    QPainter& p = w.painter();
    // Panels: full fill and gaps, at scale 1 and 2.
    for (int panel = 0; panel < 4; ++panel) {
      p.save();
      p.translate(panel % 2 ? (panel < 2 ? 340 : 680) : 0, panel < 2 ? 0 : 220);
      if (panel >= 2) p.scale(2, 2);
      p.setClipRect(area);
      if (panel % 2 == 0) p.fillRect(area, base);
      else {
        p.fillRect(area, Qt::magenta);  // what lay there before
        for (const QRectF& r : background_gaps(area, lines, m.row_height)) p.fillRect(r, base);
      }
      for (const PaintedLine& l : lines) paint_line(w, l, glyphs, m, t);
      p.restore();
    }
  });
  std::size_t differing = 0;
  // {top, width, height, offset of the second panel}
  for (const auto& [y0, w, hgt, dx] : {std::array<int, 4>{0, 320, 200, 340}, std::array<int, 4>{220, 640, 400, 680}})
    for (int y = y0; y < y0 + hgt; ++y)
      for (int x = 0; x < w; ++x)
        if (img.pixel(x, y) != img.pixel(x + dx, y)) ++differing;
  EXPECT_EQ(differing, 0u);
  // And the gaps leave the changed rows' sides to the lines.
  const std::vector<QRectF> gaps = background_gaps(area, lines, m.row_height);
  for (const QRectF& g : gaps) EXPECT_FALSE(g.intersects(QRectF(0, 13, 300, 20))) << "split row of changed sides";
}

// A pattern for fills to blend over, so that every pixel differs from its
// neighbours.
QImage patterned(int w, int h) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb((x * 7 + y) & 255, (y * 5) & 255, (x * y) & 255));
  return img;
}

TEST(DiffLinePaint, BandedFillsPaintLikeOneFill) {
  struct Case {
    QRectF rect;
    QColor color;
    double scale;
  };
  const std::vector<Case> cases = {
      {{1380, 0, 16, 900}, QColor(40, 44, 52, 153), 1},        // a scrollbar track
      {{1380.5, 3.25, 16, 880.6}, QColor(200, 40, 40, 100), 1},  // fractional edges
      {{10, 0, 16, 450}, QColor(40, 44, 52, 153), 2},
      {{10.25, 1.5, 16, 433.3}, QColor(30, 200, 30, 77), 2},
      {{7, 2.4, 9, 301.7}, QColor(30, 30, 200, 128), 1.5},
      {{0, 10, 50, 60}, QColor(90, 90, 90, 200), 1},            // fewer rows than a band
      {{3, 5, 20, 700}, QColor(255, 255, 255, 255), 1},         // opaque: one fill
  };
  for (const Case& c : cases) {
    QImage one = patterned(1400, 900), banded = one;
    for (QImage* img : {&one, &banded}) {
      QPainter p(img);
      p.scale(c.scale, c.scale);
      p.setClipRect(QRectF(0, 2, 1400, 880));
      if (img == &one) p.fillRect(c.rect, c.color);
      else fw::fill_rect(p, c.rect, c.color);
    }
    EXPECT_TRUE(one == banded) << "rect " << c.rect.x() << "," << c.rect.y() << " " << c.rect.width() << "x"
                               << c.rect.height() << " at scale " << c.scale;
    EXPECT_FALSE(one == patterned(1400, 900)) << "the fill painted something";
  }
}

TEST(DiffLinePaint, SpaceDotSize) {
  EXPECT_FLOAT_EQ(space_dot_diameter(13), 2.08f);
  EXPECT_FLOAT_EQ(space_dot_diameter(20), 3.2f);
  EXPECT_FLOAT_EQ(space_dot_diameter(9), 1.5f);
}

}  // namespace
}  // namespace diff_view::element
