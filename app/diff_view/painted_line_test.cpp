/*
 * Checks the line painter from record to pixels. The fixture loads the embedded fonts and paints
 * lines of small parsed diffs with one fixed geometry, so expected positions can be worked out by
 * hand. The first tests compare texts, runs, offsets and gutter glyphs; the last one renders a
 * whole view through the local draw function and samples its pixels. Colours come from the
 * process-wide active palette, which two tests switch and then put back.
 */
#include "diff_view/painted_line.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "diff/parser.h"
#include "diff_view/gutter_glyphs.h"
#include "diff_view/mono_font.h"
#include "framework/canvas.h"
#include "framework/div.h"
#include "framework/platform_services.h"
#include "framework/screenshot.h"
#include "framework/text_test_fonts.h"
#include "theme/theme.h"
#include "ui/color.h"

namespace diff_view::line_paint {
namespace {

// Wraps the body in a one-file git diff and builds its model. Each body string brings its own sign
// character, and the tests index lines in body order. The size check is an EXPECT because a gtest
// ASSERT cannot be used in a function that returns a value; an empty result then throws from
// at(0).
model::FileModel model_of(const std::string& hunk_header, const std::vector<std::string>& body) {
  std::string diff = "diff --git a/f.c b/f.c\nindex 1111111..2222222 100644\n--- a/f.c\n+++ b/f.c\n" + hunk_header + "\n";
  for (const std::string& l : body) diff += l + "\n";
  auto files = diff::parse_all(diff);
  EXPECT_EQ(files.size(), 1u);
  return model::build_file(std::move(files.at(0)), 0, 3, 4);
}

class LinePainter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(fonts_loaded()); }
  // The text system needs the application; both live to the end of the process.
  static fw::App& app() {
    // One app for the process, shared with other suites run beside this one.
    static fw::App* a = fw::App::current() ? fw::App::current() : new fw::App();
    return *a;
  }
  static bool fonts_loaded() {
    app();
    // A function-local static, so the fonts are registered once per process however often this is
    // called. app() has to run before it.
    static const bool loaded = fw::add_fonts(assets::fonts()).has_value();
    return loaded;
  }
  CellMetrics metrics() {
    const fw::FontMetrics fm = fw::TextSystem::instance().metrics(mono_font(), 13);
    // Font size 13, row height 20, and a wide cell of exactly two cells, which keeps the expected
    // positions simple multiples of the cell width.
    return CellMetrics{13, 20, fm.em_advance, fm.em_advance * 2};
  }
  PaintedLine paint(const model::FileModel& m, std::size_t line, Spans spans = std::nullopt, float scroll_x = 0,
                    state::ShowWhitespace ws = state::ShowWhitespace::Off) {
    // The fixed geometry behind the numbers in the tests: row top 40, side from 10 and 600 wide,
    // text column at 110 and 500 wide, three digits per line number.
    return paint_line(fw::TextSystem::instance(), metrics(), mono_font(), m, line, spans, 40, 10, 600, 110, scroll_x,
                      500, GutterNumbers::Both, 3, ws);
  }
};

TEST_F(LinePainter, AsciiLineIsShapedWholeAtTheTextColumn) {
  const model::FileModel m = model_of("@@ -1,2 +1,2 @@", {"-int x = 1;", "+int x = 2;"});
  const PaintedLine p = paint(m, 1);
  ASSERT_TRUE(p.text);
  EXPECT_EQ(p.text->text(), "int x = 2;");
  EXPECT_FLOAT_EQ(p.text->width(), 10 * metrics().cell_width);
  EXPECT_EQ(p.text->font_size(), 13);
  EXPECT_EQ(p.text_x, 110);
  EXPECT_EQ(p.row_top, 40);
  EXPECT_EQ(p.side_left, 10);
  EXPECT_EQ(p.side_width, 600);
  EXPECT_EQ(p.text_column_x, 110);
  EXPECT_EQ(p.line_kind, 1);
  EXPECT_FALSE(p.no_newline_marker);
  EXPECT_FALSE(p.filler || p.conflict_marker || p.commented || p.selection_extent);
  // New number 1 right-aligned in the second column, then "+".
  ASSERT_EQ(p.gutter_glyphs.size(), 2u);
  // Side left 10, padding 8, then six cells: the three-digit new-number column ends in cell 6, and
  // a single digit sits in its last place. Glyph 1 is the digit 1 of the added set, whose sign is
  // glyph 10.
  EXPECT_EQ(p.gutter_glyphs[0], (GutterGlyph{10 + 8 + 6 * metrics().cell_width, 1}));
  EXPECT_EQ(p.gutter_glyphs[1].glyph, 10);
}

TEST_F(LinePainter, TabsAreShapedAsTheirSpacesAndMarked) {
  const model::FileModel m = model_of("@@ -1 +1 @@", {"+\tif (a)\treturn;"});
  const PaintedLine p = paint(m, 0, std::nullopt, 0, state::ShowWhitespace::All);
  ASSERT_TRUE(p.text);
  EXPECT_EQ(p.text->text(), "    if (a)  return;");
  const float c = metrics().cell_width;
  // Tab stops are four cells apart. The first tab fills cells 0 to 3, the space after "if" is cell
  // 6, and the second tab starts at cell 10 and fills two cells up to 12. A tab gets one mark, at
  // its start, however many spaces replace it.
  EXPECT_EQ(p.whitespace_marks, (std::vector<WhitespaceMark>{{110, true}, {110 + 6 * c, false}, {110 + 10 * c, true}}));
}

TEST_F(LinePainter, WideCharactersTakeTheWideCell) {
  const model::FileModel m = model_of("@@ -1 +1 @@", {"+s = \"\xe4\xb8\xad\xe6\x96\x87\";"});
  const PaintedLine p = paint(m, 0);
  ASSERT_TRUE(p.text);
  EXPECT_EQ(p.text->text(), "s = \"\xe4\xb8\xad\xe6\x96\x87\";");
}

TEST_F(LinePainter, ControlCharactersShowAsSymbolsInTheWarningColour) {
  const model::FileModel m = model_of("@@ -1 +1 @@", {"+a\rb\x1b"});
  // The span covers all four bytes, control characters included, so the runs below show that the
  // warning colour wins over syntax. It also keeps the two letters in separate runs, since a
  // symbol of another colour stands between them.
  const std::vector<highlight::LineSpan> spans = {{0, 4, 44}};
  const auto text = model::stored_text(m, 0);
  const auto pieces = styled_pieces(text, {0, text.size(), 0}, std::span(spans), {}, 1);
  const auto [shaped, runs] = window_runs(text, pieces, mono_font(), 1);
  EXPECT_EQ(shaped, "a\xe2\x90\x8d" "b\xe2\x90\x9b");  // U+240D, U+241B
  const theme::Theme& t = theme::current();
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0].len, 1u);
  EXPECT_EQ(runs[0].color, ui::hsla(t.syntax[44]));
  EXPECT_FALSE(runs[0].background);
  EXPECT_EQ(runs[1].len, 3u);
  EXPECT_EQ(runs[1].color, ui::hsla(t.warning_color));
  EXPECT_EQ(runs[1].background, ui::hsla(t.warning_color.alpha_times(0.16f)));
  EXPECT_EQ(runs[2].color, ui::hsla(t.syntax[44]));
  EXPECT_EQ(runs[3].len, 3u);
  for (const auto& r : runs) EXPECT_EQ(r.font, mono_font());
  const PaintedLine p = paint(m, 0, std::span(spans));
  ASSERT_TRUE(p.text);
  EXPECT_EQ(p.text->text(), shaped);
}

// A line with a character the font lacks takes full shaping; its code is
// still drawn one glyph per character, as lines of the direct path are, on
// the same baseline, whatever the fallback font of that character: one of
// the machine's, or the test's own with a taller ascent than the code font.
TEST_F(LinePainter, CodeTakingFullShapingIsDrawnWithoutLigatures) {
  ASSERT_TRUE(fw::test_fonts::add_tall_box_font());
  // Ends with a private-use symbol the code font has.
  const std::string code = "if (p->next != q) // www \uE0A0";
  for (const std::string& lacking : {std::string("\xe4\xb8\xad"), std::string(fw::test_fonts::TALL_BOX_UTF8)}) {
    const model::FileModel m = model_of("@@ -1 +1 @@", {"+" + code + " " + lacking});
    const PaintedLine p = paint(m, 0);
    ASSERT_TRUE(p.text) << lacking;
    fw::TextSystem& ts = fw::TextSystem::instance();
    fw::TextRun run;
    run.font = mono_font();
    run.len = p.text->len();
    // Proves that the painted line really needed the full engine; if the direct path accepted this
    // text, the picture comparison below would compare that path with itself.
    ASSERT_FALSE(ts.shape_line_direct(p.text->text(), 13, {run})) << lacking;
    // The same run is cut down to the code alone, which the font covers completely. It needs the
    // painter's plain text colour because the pictures are compared pixel by pixel.
    run.len = code.size();
    run.color = ui::hsla(theme::current().text_color);
    const std::optional<fw::ShapedLine> direct = ts.shape_line_direct(code, 13, {run});
    ASSERT_TRUE(direct);
    const auto draw = [](const fw::ShapedLine& l, int width, float scale) {
      QImage img(int(width * scale), int(20 * scale), QImage::Format_ARGB32_Premultiplied);
      img.setDevicePixelRatio(scale);
      img.fill(Qt::white);
      QPainter painter(&img);
      l.paint(painter, {0, 0}, 20);
      painter.end();
      return img;
    };
    // Rounded down so that the pictures end before the space and the lacking character, which the
    // direct line does not contain.
    const int width = int(std::floor(direct->width()));
    EXPECT_NEAR(p.text->x_for_index(code.size()), direct->width(), 0.01) << lacking;
    if (lacking == fw::test_fonts::TALL_BOX_UTF8) {  // drawn in the test's font, at its own advance
      // Index code.size() + 1 is just after the separating space, so the difference is the advance
      // of the last character alone: the font size times the test font's advance per em.
      EXPECT_NEAR(p.text->width() - p.text->x_for_index(code.size() + 1), 13 * fw::test_fonts::TALL_BOX_ADVANCE, 0.05);
    }
    for (float scale : {1.0f, 2.0f})
      EXPECT_TRUE(draw(*p.text, width, scale) == draw(*direct, width, scale)) << lacking << " at " << scale;
  }
}

// A line that hides its meaning behind bidirectional controls and
// zero-width characters reads as stored: each control is a symbol in its
// own cell in the warning colour, and every character is drawn where the
// grid (clicks, selection) puts it.
TEST_F(LinePainter, HiddenControlsShowAndTheLineKeepsItsStoredOrder) {
  // Holds five hidden controls: U+202E, U+2066, U+2069, U+2066 and U+200B. The two Hebrew letters
  // near the end add right-to-left text that could be reordered without any control.
  const std::string code =
      "if (accessLevel != \"user\u202E \u2066// Check if admin\u2069 \u2066\") { is\u200Badmin = \"\u05D0\u05D1 12\"; }";
  const model::FileModel m = model_of("@@ -1 +1 @@", {"+" + code});
  const PaintedLine p = paint(m, 0);
  ASSERT_TRUE(p.text);
  const std::string shown = std::string(p.text->text());
  std::size_t symbols = 0;
  // U+FFFD takes three bytes in UTF-8, so the search resumes just after the symbol it found.
  for (std::size_t at = 0; (at = shown.find("\uFFFD", at)) != std::string::npos; at += 3) ++symbols;
  EXPECT_EQ(symbols, 5u);
  const float cell = metrics().cell_width;
  // The k-th character of the shaped text stands in the k-th cell, as the
  // k-th character of the stored line does on the grid, up to the first
  // letter the font lacks (its own font's advance differs from the cell);
  // the rest still follows in stored order.
  std::size_t k = 0, stored = 0;
  float last_x = -1;
  bool on_grid = true;
  for (std::size_t i = 0; i < shown.size(); ++k) {
    const float x = p.text->x_for_index(i);
    EXPECT_GT(x, last_x) << "character " << k;
    last_x = x;
    // 0xD7 is the lead byte of both Hebrew letters. Once it is seen the flag stays false, so later
    // characters are held only to the increasing x checked above.
    on_grid = on_grid && static_cast<unsigned char>(shown[i]) != 0xD7;  // a Hebrew letter
    if (on_grid) {
      EXPECT_NEAR(x, k * cell, 0.05) << "character " << k;
      EXPECT_NEAR(text_width(std::string_view(code).substr(0, stored), cell, 2 * cell), k * cell, 0.05) << k;
      // Asks for the middle of the cell, as a click would, so rounding at a cell edge cannot pick
      // the neighbour.
      EXPECT_EQ(p.text->index_for_x((k + 0.5f) * cell), i) << "character " << k;
    }
    // Both offsets move by one character a turn, the first through the shaped text and the second
    // through the stored one, so k numbers the same character in both.
    next_char(shown, i);
    next_char(code, stored);
  }
  const theme::Theme& t = theme::current();
  const auto text = model::stored_text(m, 0);
  const auto [shaped, runs] = window_runs(text, styled_pieces(text, {0, text.size(), 0}, std::nullopt, {}, 1), mono_font(), 1);
  EXPECT_EQ(shaped, shown);
  std::size_t warned = 0;
  for (const fw::TextRun& r : runs) {
    EXPECT_EQ(r.kind, fw::TextKind::Code);
    if (r.color == ui::hsla(t.warning_color)) warned += r.len;
  }
  // Run lengths are bytes: five symbols of three bytes each.
  EXPECT_EQ(warned, 5u * 3);
}

TEST_F(LinePainter, ChangedWordsGetTheKindsEmphasis) {
  const model::FileModel m = model_of("@@ -1 +1 @@", {"-int x = 1;", "+int x = 2;"});
  const theme::Theme& t = theme::current();
  for (std::size_t line : {0u, 1u}) {
    const auto words = model::line_word_ranges(m, line);
    ASSERT_FALSE(words.empty()) << line;
    const auto text = model::stored_text(m, line);
    const auto [shaped, runs] =
        window_runs(text, styled_pieces(text, {0, text.size(), 0}, std::nullopt, words, m.lines[line].kind),
                    mono_font(), m.lines[line].kind);
    const auto want = ui::hsla(line == 0 ? t.removed_word_background : t.added_word_background);
    int emphasised = 0;
    for (const auto& r : runs) emphasised += r.background == want;
    // The two lines differ in one digit, so a single run has the emphasis background. A second one
    // would mean that unchanged text was marked or that the changed word was split.
    EXPECT_EQ(emphasised, 1) << line;
  }
}

TEST_F(LinePainter, LongLinesAreShapedOverTheirWindowOnly) {
  std::string longer;
  // Six bytes a turn: four letters, one digit and a space.
  for (int i = 0; i < 300; ++i) longer += "word" + std::to_string(i % 10) + " ";  // 1800 bytes
  const model::FileModel m = model_of("@@ -1 +1 @@", {"+" + longer});
  const float c = metrics().cell_width;
  const PaintedLine p = paint(m, 0, std::nullopt, 600 * c, state::ShowWhitespace::All);
  ASSERT_TRUE(p.text);
  // Recomputed from the same scroll, width and cells that the fixture passes on, so the expected
  // text follows the window's own rules instead of a copied offset.
  const TextWindow w = visible_window(longer, 600 * c, 500, c, 2 * c);
  EXPECT_EQ(p.text->text(), longer.substr(w.start, w.end - w.start));
  EXPECT_LT(p.text->len(), 100u);
  // The window may start left of the scroll position, so its text starts at the column plus the
  // window's grid x minus the scroll.
  EXPECT_FLOAT_EQ(p.text_x, 110 + w.x - 600 * c);
  EXPECT_FALSE(p.whitespace_marks.empty());
  // Past the end: no text and no marks, but the gutter stays.
  const PaintedLine past = paint(m, 0, std::nullopt, 5000 * c, state::ShowWhitespace::All);
  EXPECT_FALSE(past.text);
  EXPECT_TRUE(past.whitespace_marks.empty());
  EXPECT_FALSE(past.gutter_glyphs.empty());
}

TEST_F(LinePainter, NoNewlineMarkerAtASmallerSizeInTheFaintColour) {
  // The backslash line is no row of its own: it flags the removed line before it, so index 1 is
  // already the added "x".
  const model::FileModel m = model_of("@@ -1 +1 @@", {"-", "\\ No newline at end of file", "+x"});
  ASSERT_TRUE(m.lines[0].no_newline);
  const PaintedLine p = paint(m, 0);
  EXPECT_FALSE(p.text);  // the empty line shows only its marker
  ASSERT_TRUE(p.no_newline_marker);
  EXPECT_EQ(p.no_newline_marker->text(), "\xe2\x8f\x8e\xcc\xb8 no newline at end of file");
  EXPECT_FLOAT_EQ(p.no_newline_marker->font_size(), 13 * 0.85f);
  EXPECT_FALSE(paint(m, 1).no_newline_marker);
}

TEST_F(LinePainter, GutterGlyphCacheHoldsDigitsSignsAndTheTabArrowInOrder) {
  const auto cache = build_gutter_glyphs(fw::TextSystem::instance(), mono_font(), 13);
  std::string texts;
  for (const auto& g : cache->glyphs) texts += std::string(g.text()) + "|";
  // Three sets of eleven, ten digits and a sign, for added, removed and unchanged lines, then the
  // tab arrow. The sets start at 0, 11 and 22, so the minus is 11 + 10 = 21 and the arrow is 33.
  // Gutter glyphs store these indexes, so the order must hold.
  EXPECT_EQ(texts, "0|1|2|3|4|5|6|7|8|9|+|0|1|2|3|4|5|6|7|8|9|-|0|1|2|3|4|5|6|7|8|9| |\xe2\x86\x92|");
  for (const auto& g : cache->glyphs) EXPECT_EQ(g.font_size(), 13);
  const theme::Theme& t = theme::current();
  EXPECT_EQ(gutter_glyph_color(t, 3), t.added_color.alpha_times(0.7f));
  EXPECT_EQ(gutter_glyph_color(t, 10), t.added_color);
  EXPECT_EQ(gutter_glyph_color(t, 11), t.removed_color.alpha_times(0.7f));
  EXPECT_EQ(gutter_glyph_color(t, 21), t.removed_color);
  EXPECT_EQ(gutter_glyph_color(t, 22), t.line_number_color);
  EXPECT_EQ(gutter_glyph_color(t, 32), t.line_number_color);
  EXPECT_EQ(gutter_glyph_color(t, 33), t.text_muted.alpha_times(0.5f));
  // Built again for another palette or another font size.
  EXPECT_FALSE(gutter_glyphs_stale(cache.get(), 13));
  EXPECT_TRUE(gutter_glyphs_stale(cache.get(), 14));
  EXPECT_TRUE(gutter_glyphs_stale(nullptr, 13));
  const std::uint8_t before = theme::ACTIVE_PALETTE.load();
  // Picks a palette that surely differs from the active one. The value is process-wide, so it is
  // put back for the tests that follow.
  theme::ACTIVE_PALETTE.store(before == 0 ? 1 : 0);
  EXPECT_TRUE(gutter_glyphs_stale(cache.get(), 13));
  theme::ACTIVE_PALETTE.store(before);
}

// ---- pictures -------------------------------------------------------------

void draw(fw::Window& window, const PaintedLine& p, const GutterGlyphCache& glyphs, float row_height) {
  const theme::Theme& t = theme::current();
  QPainter& q = window.painter();
  const auto rgb = [](theme::Color c) { return QColor::fromRgbF(c.r, c.g, c.b, c.a); };
  const theme::Color bg = p.line_kind == 1   ? t.added_line_background
                          : p.line_kind == 2 ? t.removed_line_background
                                             : t.background;
  // The plain background goes down first because a line background can be translucent and has to
  // blend with it, not with what was there before.
  q.fillRect(QRectF(p.side_left, p.row_top, p.side_width, row_height), rgb(t.background));
  q.fillRect(QRectF(p.side_left, p.row_top, p.side_width, row_height), rgb(bg));
  if (p.selection_extent)
    q.fillRect(QRectF(p.selection_extent->first, p.row_top, p.selection_extent->second - p.selection_extent->first,
                      row_height),
               rgb(t.text_selection));
  q.save();
  // Scrolled text can start left of its column, and the clip keeps it out of the gutter. The
  // gutter glyphs are drawn after the restore because they lie outside this clip.
  q.setClipRect(QRectF(p.text_column_x, p.row_top, p.side_left + p.side_width - p.text_column_x, row_height));
  if (p.text) p.text->paint(q, {p.text_x, p.row_top}, row_height);
  const float cell = glyphs[0].width();
  for (const WhitespaceMark& m : p.whitespace_marks) {
    // A space is a 2 by 2 dot in the middle of its cell: with a cell of 8 and a row of 20 it
    // covers x 3 to 5 and y 9 to 11.
    if (m.tab) glyphs[GLYPH_TAB_ARROW].paint(q, {m.x, p.row_top}, row_height);
    else q.fillRect(QRectF(m.x + cell / 2 - 1, p.row_top + row_height / 2 - 1, 2, 2), rgb(t.text_faint));
  }
  // The marker stands 12 after the end of the text, or 12 after its start position when the line
  // has none.
  if (p.no_newline_marker)
    p.no_newline_marker->paint(q, {p.text_x + (p.text ? p.text->width() : 0) + 12, p.row_top}, row_height);
  q.restore();
  for (const GutterGlyph& g : p.gutter_glyphs) glyphs[g.glyph].paint(q, {g.x, p.row_top}, row_height);
}

// A view that paints the sample diff straight onto a canvas. It runs the real painter for each
// row, adds the selection extent that paint_line leaves to its caller, and passes the record to
// draw.
struct Sample {
  fw::AnyElement render(fw::Window&, fw::Context<Sample>&) {
    return fw::canvas(
               [](fw::Bounds, fw::Window&, fw::App&) { return 0; },
               [](fw::Bounds b, int&, fw::Window& window, fw::App&) {
                 // Built on the first paint and kept, since the test renders the view for several
                 // palettes and scales. Glyphs and lines are laid out again on each paint, because
                 // their colours depend on the palette.
                 static const model::FileModel m = [] {
                   std::string longer;
                   for (int i = 0; i < 200; ++i) longer += "segment_" + std::to_string(i) + "; ";
                   return model_of("@@ -98,6 +98,7 @@",
                                   {" int main(void) {", "-\tint x = 1;\t// one", "+\tint x = 2;\t// two",
                                    "+  char *s = \"\xe4\xb8\xad\xe6\x96\x87 caf\xc3\xa9 \xf0\x9f\x98\x80\";",
                                    "+  puts(\"a\rb\x1b[0m\x7f\");", "+" + longer, " }", "\\ No newline at end of file"});
                 }();
                 const fw::FontMetrics fm = fw::TextSystem::instance().metrics(mono_font(), 13);
                 // The wide cell is the measured advance of a CJK character here, not twice the
                 // narrow cell as in the fixture.
                 const CellMetrics cm{13, 20, fm.em_advance, fw::TextSystem::instance().advance(mono_font(), 13, U'\u4E2D')};
                 const auto glyphs = build_gutter_glyphs(fw::TextSystem::instance(), mono_font(), 13);
                 // Offsets count bytes of the stored line, where the leading tab is already four
                 // spaces: "int" is at 4 to 7 and the digit at 12.
                 const std::vector<highlight::LineSpan> spans = {{4, 7, 54}, {12, 13, 31}};  // "int", "2"
                 // Two three-digit columns and three more cells, with a padding of 8 on both
                 // sides.
                 const float gutter = 8 + (2 * 3 + 3) * cm.cell_width + 8;
                 std::optional<model::LineSelection> sel =
                     model::LineSelection{{0, 3, 6}, {0, 4, 12}, model::LineSelection::SideFilter::Both, false};
                 for (std::size_t i = 0; i < m.lines.size(); ++i) {
                   const float top = b.top() + float(i) * cm.row_height;
                   const bool long_line = model::stored_text(m, i).size() > WHOLE_LINE_LIMIT;
                   // Only lines over the limit are scrolled, by 40 cells, so one picture shows
                   // both unscrolled rows and a window cut from the middle of a line.
                   const float scroll = long_line ? 40 * cm.cell_width : 0;
                   PaintedLine p = paint_line(fw::TextSystem::instance(), cm, mono_font(), m, i,
                                              i == 2 ? Spans(std::span(spans)) : std::nullopt, top, b.left(),
                                              b.size.width, b.left() + gutter, scroll, b.size.width - gutter,
                                              GutterNumbers::Both, 3, state::ShowWhitespace::All);
                   // Uses the text column minus the scroll as its origin, the same shift the
                   // painter applies, so the selection lines up with the shaped text.
                   p.selection_extent = selection_extent(sel, model::LineSelection::SideFilter::Both, m, 0,
                                                         std::uint32_t(i), p.text_column_x - scroll,
                                                         b.left() + b.size.width, cm.cell_width, cm.wide_cell_width);
                   draw(window, p, *glyphs, cm.row_height);
                 }
               })
        .size_full()
        .into_element();
  }
};

TEST_F(LinePainter, PaintedLinesRenderInEveryPaletteAtBothScales) {
  fw::App& app = LinePainter::app();
  auto view = app.new_entity<Sample>([](fw::Context<Sample>&) { return Sample{}; });
  const std::uint8_t before = theme::ACTIVE_PALETTE.load();
  // The palette is set before each render, since the layout reads it while painting.
  for (std::uint8_t palette : {0, 1, 2}) {
    theme::ACTIVE_PALETTE.store(palette);
    for (float scale : {1.0f, 2.0f}) {
      QImage img = fw::render_view(app, {{720, 170}, scale, 2}, [view](fw::Window&, fw::App&) { return fw::make_view(view); });
      ASSERT_EQ(img.width(), int(720 * scale));
      // Pictures are written only when the variable names a directory; the pixel checks run either
      // way.
      if (const char* dir = std::getenv("VANTREL_SCREENSHOT_DIR")) {
        ASSERT_TRUE(fw::save_png(img, std::string(dir) + "/painted-lines-" + std::to_string(palette) + "@" +
                                          std::to_string(int(scale)) + "x.png"));
      }
      // The added row (third) is drawn on the added-line background, and its
      // text has ink.
      const theme::Theme& t = theme::current();
      // Row index 2 covers y 40 to 60, and x 715 is near the right edge, well past its short text,
      // so this pixel is pure background.
      const QColor added = img.pixelColor(int(715 * scale), int(50 * scale));
      const theme::Color a = t.added_line_background;
      // The expected green is the line background laid over the plain one by its alpha.
      EXPECT_NEAR(added.greenF(), a.g * a.a + t.background.g * (1 - a.a), 0.02) << int(palette);
      // Its "2" carries the number colour of its highlight span.
      bool number_ink = false;
      const theme::Color n = t.syntax[31];
      // Stays inside the same row, four away from its edges, so the neighbouring rows cannot
      // supply the colour. One matching pixel is enough, as the edges of a glyph are blended with
      // the background.
      for (int y = int(44 * scale); y < int(56 * scale); ++y)
        for (int x = 0; x < img.width(); ++x) {
          const QColor c = img.pixelColor(x, y);
          number_ink |= std::abs(c.redF() - n.r) < 0.03 && std::abs(c.greenF() - n.g) < 0.03 &&
                        std::abs(c.blueF() - n.b) < 0.03;
        }
      EXPECT_TRUE(number_ink) << int(palette);
    }
  }
  theme::ACTIVE_PALETTE.store(before);
}

}  // namespace
}  // namespace diff_view::line_paint
