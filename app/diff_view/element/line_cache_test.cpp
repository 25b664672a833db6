#include "diff_view/element/line_cache.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace diff_view::element {
namespace {

using line_paint::PaintedLine;

// A cache driven by hand: every record it builds is numbered in its text_x.
struct Driver {
  LineLayoutCache cache;
  std::shared_ptr<const int> model = std::make_shared<const int>(0);
  std::uint8_t palette = 0;
  fw::Font mono{"Mono", fw::FontWeight::Normal, false};
  std::string marker = "no newline";
  int builds = 0;

  std::vector<PaintedLine> frame() { return cache.begin_frame(model, palette, mono, marker); }
  PaintedLine get(const LineKey& k, const LineParams& p, const LineSpans& s = std::nullopt, float top = 0) {
    return cache.layout(k, p, s, [&] {
      PaintedLine l;
      l.text_x = float(++builds);
      l.row_top = -1;  // the cache places the record
      return l;
    }, top);
  }
};

const model::FileModel* const FILE_A = reinterpret_cast<const model::FileModel*>(0x1000);
const model::FileModel* const FILE_B = reinterpret_cast<const model::FileModel*>(0x2000);

LineParams params() {
  LineParams p;
  p.side_left = 0;
  p.side_width = 988;
  p.text_column_x = 70;
  p.scroll_x = 0;
  p.text_column_width = 918;
  p.metrics = {13, 20, 7.8f, 15.6f};
  p.digits = 4;
  return p;
}

TEST(LineLayoutCache, ARowKeepsItsRecordWhileItsInputsStayAndOnlyMoves) {
  Driver d;
  const LineKey k{FILE_A, 7, LineColumn::Unified};
  d.frame();
  EXPECT_EQ(d.get(k, params(), std::nullopt, 100).row_top, 100);
  for (int f = 1; f <= 3; ++f) {
    d.frame();
    const PaintedLine p = d.get(k, params(), std::nullopt, 100 - 40.0f * f);
    EXPECT_EQ(p.row_top, 100 - 40.0f * f);
    EXPECT_EQ(p.text_x, 1) << "laid out again";
  }
  EXPECT_EQ(d.builds, 1);
}

TEST(LineLayoutCache, AnyInputOfTheRecordLaysItOutAgain) {
  using Change = std::function<void(LineKey&, LineParams&, LineSpans&)>;
  const std::vector<std::pair<std::string, Change>> changes = {
      {"file", [](LineKey& k, LineParams&, LineSpans&) { k.file = FILE_B; }},
      {"line", [](LineKey& k, LineParams&, LineSpans&) { k.line = 8; }},
      {"column", [](LineKey& k, LineParams&, LineSpans&) { k.column = LineColumn::New; }},
      {"side left", [](LineKey&, LineParams& p, LineSpans&) { p.side_left = 494; }},
      {"side width", [](LineKey&, LineParams& p, LineSpans&) { p.side_width = 494; }},
      {"text column x", [](LineKey&, LineParams& p, LineSpans&) { p.text_column_x = 77.8f; }},
      {"horizontal offset", [](LineKey&, LineParams& p, LineSpans&) { p.scroll_x = 40; }},
      {"text column width", [](LineKey&, LineParams& p, LineSpans&) { p.text_column_width = 900; }},
      {"font size", [](LineKey&, LineParams& p, LineSpans&) { p.metrics.font_size = 14; }},
      {"row height", [](LineKey&, LineParams& p, LineSpans&) { p.metrics.row_height = 22; }},
      {"cell width", [](LineKey&, LineParams& p, LineSpans&) { p.metrics.cell_width = 8.4f; }},
      {"wide cell width", [](LineKey&, LineParams& p, LineSpans&) { p.metrics.wide_cell_width = 16; }},
      {"digits", [](LineKey&, LineParams& p, LineSpans&) { p.digits = 5; }},
      {"whitespace marks", [](LineKey&, LineParams& p, LineSpans&) { p.whitespace = state::ShowWhitespace::All; }},
      {"syntax spans arrive", [](LineKey&, LineParams&, LineSpans& s) { s = std::vector<highlight::LineSpan>{{0, 3, 2}}; }},
  };
  for (const auto& [name, change] : changes) {
    Driver d;
    LineKey k{FILE_A, 7, LineColumn::Unified};
    LineParams p = params();
    LineSpans s;
    d.frame();
    d.get(k, p, s);
    change(k, p, s);
    d.frame();
    EXPECT_EQ(d.get(k, p, s).text_x, 2) << name;
    d.frame();
    EXPECT_EQ(d.get(k, p, s).text_x, 2) << name << ": the new record is kept";
  }
  // Other spans replace spans too.
  Driver d;
  const LineKey k{FILE_A, 7, LineColumn::Old};
  d.frame();
  d.get(k, params(), std::vector<highlight::LineSpan>{{0, 3, 2}});
  d.frame();
  EXPECT_EQ(d.get(k, params(), std::vector<highlight::LineSpan>{{0, 4, 2}}).text_x, 2);
}

TEST(LineLayoutCache, WhatAWholeFrameSharesClearsItWhenItChanges) {
  using Change = std::function<void(Driver&)>;
  const std::vector<std::pair<std::string, Change>> changes = {
      {"model", [](Driver& d) { d.model = std::make_shared<const int>(0); }},
      {"palette", [](Driver& d) { d.palette = 1; }},
      {"font", [](Driver& d) { d.mono.weight = fw::FontWeight::Bold; }},
      {"no-newline text", [](Driver& d) { d.marker = "kein Zeilenende"; }},
  };
  for (const auto& [name, change] : changes) {
    Driver d;
    const LineKey k{FILE_A, 1, LineColumn::Unified};
    d.frame();
    d.get(k, params());
    d.frame();
    d.get(k, params());
    EXPECT_EQ(d.builds, 1) << name;
    change(d);
    EXPECT_EQ(d.frame().size(), 1u) << name;
    EXPECT_EQ(d.cache.size(), 0u) << name;
    EXPECT_EQ(d.get(k, params()).text_x, 2) << name;
  }
}

TEST(LineLayoutCache, ARecordNotAskedForInAWholeFrameIsDropped) {
  Driver d;
  const LineKey a{FILE_A, 1, LineColumn::Unified}, b{FILE_A, 2, LineColumn::Unified};
  d.frame();
  d.get(a, params());
  d.get(b, params());
  d.frame();
  d.get(a, params());  // b scrolled out
  // The dropped record comes back to be freed after the frame.
  const std::vector<PaintedLine> dropped = d.frame();
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].text_x, 2);
  EXPECT_EQ(d.cache.size(), 1u);
  EXPECT_EQ(d.get(a, params()).text_x, 1);
  EXPECT_EQ(d.get(b, params()).text_x, 3);
  EXPECT_EQ(d.cache.built(), 3u);
}

// Scrolling by whole viewports: every frame's rows are new, each gets a
// record of its own, built once, while the rows of the frame before go.
TEST(LineLayoutCache, RowsScrolledIntoViewGetRecordsOfTheirOwn) {
  Driver d;
  int want = 0;
  for (std::uint32_t first = 0; first < 200; first += 40) {
    const std::vector<PaintedLine> dropped = d.frame();
    EXPECT_EQ(dropped.size(), first >= 80 ? 40u : 0u) << first;
    for (std::uint32_t line = first; line < first + 40; ++line) {
      const LineKey k{FILE_A, line, LineColumn::Unified};
      EXPECT_EQ(d.get(k, params()).text_x, float(++want)) << line;
      EXPECT_EQ(d.get(k, params()).text_x, float(want)) << line << " asked again";
    }
    EXPECT_EQ(d.cache.size(), first >= 40 ? 80u : 40u) << first;
  }
  EXPECT_EQ(d.cache.built(), 200u);
}

}  // namespace
}  // namespace diff_view::element
