#include "framework/text.h"

#include "framework/glyph_bounds.h"
#include "framework/text_test_fonts.h"

#include "base/utf8.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QGlyphRun>
#include <QRawFont>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <cstring>
#include <string>
#include <new>

namespace fw {

// Makes sure of a Qt application and the test font. An application made here
// lives for the rest of the test run, so that apps created by tests do not
// tear Qt down between tests; one an earlier test's app owned (and took with
// it) is made again.
Font test_font() {
  static int argc = 1;
  static char arg0[] = "framework_tests";
  static char* argv[] = {arg0, nullptr};
  if (!QCoreApplication::instance()) new QApplication(argc, argv);
  bool loaded = QFontDatabase::hasFamily("JetBrains Mono") ||
                QFontDatabase::addApplicationFont("/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf") >= 0;
  EXPECT_TRUE(loaded);
  return Font{"JetBrains Mono", FontWeight::Normal, false};
}

namespace {

TextRun run(std::size_t len, Hsla color = Hsla::black()) {
  TextRun r;
  r.len = len;
  r.font = test_font();
  r.color = color;
  return r;
}

TEST(TextOffsets, Utf16ConversionsAcrossMultiByteAndAstral) {
  // "aé€😀b": 1 + 2 + 3 + 4 + 1 bytes; 1 + 1 + 1 + 2 + 1 UTF-16 units.
  std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "b";
  struct Case {
    std::size_t u16, byte;
  };
  for (Case c : {Case{0, 0}, Case{1, 1}, Case{2, 3}, Case{3, 6}, Case{4, 10} /* inside the pair: after it */,
                 Case{5, 10}, Case{6, 11}, Case{99, 11}}) {
    EXPECT_EQ(utf16_to_byte(s, c.u16), c.byte) << c.u16;
  }
  struct Back {
    std::size_t byte, u16;
  };
  for (Back c : {Back{0, 0}, Back{1, 1}, Back{3, 2}, Back{6, 3}, Back{10, 5}, Back{11, 6}, Back{2, 2} /* mid é */}) {
    EXPECT_EQ(byte_to_utf16(s, c.byte), c.u16) << c.byte;
  }
  EXPECT_EQ(utf16_length(s), 6u);
}

TEST(ShapedLine, ByteOffsetsMapToMonospaceColumns) {
  auto& ts = TextSystem::instance();
  std::string s = "a\xC3\xA9\xF0\x9F\x98\x80z";  // a é 😀 z
  ShapedLine line = ts.shape_line(s, 14, {run(s.size())});
  float em = ts.advance(test_font(), 14, 'm');
  ASSERT_GT(em, 0);
  EXPECT_FLOAT_EQ(line.x_for_index(0), 0);
  EXPECT_NEAR(line.x_for_index(1), em, 0.01);
  EXPECT_NEAR(line.x_for_index(3), 2 * em, 0.01);
  // Inside a character: the next glyph's x.
  EXPECT_NEAR(line.x_for_index(2), 2 * em, 0.01);
  EXPECT_FLOAT_EQ(line.x_for_index(s.size()), line.width());
  EXPECT_EQ(line.index_for_x(0.5f * em), 0u);
  EXPECT_EQ(line.index_for_x(1.5f * em), 1u);
  EXPECT_EQ(line.index_for_x(-3), 0u);
  EXPECT_EQ(line.closest_index_for_x(0.9f * em), 1u);
  EXPECT_EQ(line.closest_index_for_x(1e6f), s.size());
  EXPECT_FALSE(line.index_for_x_strict(line.width()).has_value());
  // The emoji falls back to another font; the last glyph still maps to its byte.
  float zx = line.x_for_index(7);
  EXPECT_EQ(line.index_for_x(zx + 0.1f), 7u);
}

TEST(ShapedLine, CacheReusesRepeatedLinesAcrossOneFrame) {
  auto& ts = TextSystem::instance();
  ts.finish_frame();
  ts.finish_frame();
  std::size_t before = ts.shape_count();
  auto a = ts.shape_line("cached line", 13, {run(11)});
  auto b = ts.shape_line("cached line", 13, {run(11)});
  EXPECT_EQ(a.data(), b.data());
  EXPECT_EQ(ts.shape_count(), before + 1);
  // A different colour is a different line.
  ts.shape_line("cached line", 13, {run(11, Hsla::white())});
  EXPECT_EQ(ts.shape_count(), before + 2);
  ts.finish_frame();
  ts.shape_line("cached line", 13, {run(11)});  // still there from the last frame
  EXPECT_EQ(ts.shape_count(), before + 2);
  ts.finish_frame();
  ts.finish_frame();
  ts.shape_line("cached line", 13, {run(11)});
  EXPECT_EQ(ts.shape_count(), before + 3);
}

TEST(WrappedText, WrapsAtWordsAndLocatesPositions) {
  auto& ts = TextSystem::instance();
  float em = ts.advance(test_font(), 10, 'm');
  std::string s = "aaaa bbbb cccc\nsecond";
  auto lines = ts.shape_text(s, 10, {run(s.size())}, em * 10.5f);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text(), "aaaa bbbb cccc");
  ASSERT_EQ(lines[0].wrap_boundaries().size(), 1u);
  EXPECT_EQ(lines[0].wrap_boundaries()[0], 10u);
  EXPECT_EQ(lines[0].row_count(), 2u);
  auto p = lines[0].position_for_index(11, 20);
  ASSERT_TRUE(p);
  EXPECT_NEAR(p->x, em, 0.01);
  EXPECT_FLOAT_EQ(p->y, 20);
  EXPECT_FALSE(lines[0].position_for_index(99, 20));
  bool exact = false;
  EXPECT_EQ(lines[0].index_for_position({em * 1.2f, 25}, 20, &exact), 11u);
  EXPECT_TRUE(exact);
  EXPECT_EQ(lines[0].index_for_position({1e5f, 25}, 20, &exact), 14u);
  EXPECT_FALSE(exact);
  EXPECT_EQ(lines[1].row_count(), 1u);
  // No width: no wrapping.
  auto one = ts.shape_text("aaaa bbbb cccc", 10, {run(14)}, std::nullopt);
  EXPECT_EQ(one[0].row_count(), 1u);
}

TEST(TextTruncation, EndMiddleStart) {
  auto& ts = TextSystem::instance();
  float em = ts.advance(test_font(), 10, 'm');
  std::string s = "abcdefghij";
  TextRun r = run(s.size());
  struct Case {
    Truncate where;
    float width_em;
    std::string expected;
  };
  for (const Case& c : {Case{Truncate::End, 5.2f, "abcd\u2026"}, Case{Truncate::Start, 5.2f, "\u2026ghij"},
                        Case{Truncate::Middle, 5.2f, "ab\u2026ij"}, Case{Truncate::End, 10, "abcdefghij"},
                        Case{Truncate::End, 0.5f, "\u2026"}}) {
    EXPECT_EQ(ts.truncate(s, 10, r, c.width_em * em, c.where), c.expected) << int(c.where) << " " << c.width_em;
  }
}

TEST(ShapedLine, PaintsColouredRunsWithBackgroundAndUnderline) {
  auto& ts = TextSystem::instance();
  TextRun red = run(3, rgb(0xff0000));
  TextRun blue = run(3, rgb(0x0000ff));
  blue.background = rgb(0x00ff00);
  blue.underline = Underline{};
  ShapedLine line = ts.shape_line("MMMMMM", 20, {red, blue});
  QImage img(200, 40, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::white);
  {
    QPainter p(&img);
    line.paint(p, {0, 0}, 40);
  }
  auto count = [&](int x0, int x1, QRgb c) {
    int n = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = x0; x < x1; ++x)
        if ((img.pixel(x, y) & 0xffffff) == (c & 0xffffff)) ++n;
    return n;
  };
  int mid = int(line.x_for_index(3));
  EXPECT_GT(count(0, mid, qRgb(255, 0, 0)), 20);
  EXPECT_EQ(count(0, mid, qRgb(0, 255, 0)), 0);
  EXPECT_GT(count(mid, int(line.width()), qRgb(0, 255, 0)), 100);
  EXPECT_GT(count(mid, int(line.width()), qRgb(0, 0, 255)), 20);
}

// The two passes together paint what one paint does, and the second leaves
// the backgrounds alone (so marks drawn between them stay visible).
TEST(ShapedLine, BackgroundAndGlyphPassesMakeTheWholePaint) {
  auto& ts = TextSystem::instance();
  TextRun green = run(4, rgb(0x000000));
  green.background = Hsla::from_rgba(Rgba{0, 1, 0, 0.5f});
  ShapedLine line = ts.shape_line("MMMM", 20, {green});
  auto image = [&](auto paint) {
    QImage img(120, 30, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter p(&img);
    paint(p);
    return img;
  };
  const QImage whole = image([&](QPainter& p) { line.paint(p, {0, 0}, 30); });
  const QImage passes = image([&](QPainter& p) {
    line.paint_background(p, {0, 0}, 30);
    line.paint_glyphs(p, {0, 0}, 30);
  });
  EXPECT_EQ(whole, passes);
  const QImage glyphs_only = image([&](QPainter& p) { line.paint_glyphs(p, {0, 0}, 30); });
  EXPECT_EQ(glyphs_only.pixel(1, 1) & 0xffffff, 0xffffffu);  // no background
  EXPECT_NE(whole.pixel(1, 1) & 0xffffff, 0xffffffu);
}

// Equal runs make one cache entry whatever the bytes between their fields
// hold: Underline has padding after its flag.
TEST(ShapedLine, CacheKeyIgnoresPaddingBytes) {
  auto& ts = TextSystem::instance();
  ts.finish_frame();
  ts.finish_frame();
  const auto with_padding = [](unsigned char fill) {
    alignas(Underline) unsigned char storage[sizeof(Underline)];
    std::memset(storage, fill, sizeof storage);
    auto* u = new (storage) Underline;
    u->color = rgb(0x336699);
    u->thickness = 1;
    u->wavy = false;
    TextRun r = run(7);
    r.underline.emplace();
    std::memcpy(static_cast<void*>(&*r.underline), storage, sizeof storage);
    return r;
  };
  const TextRun a = with_padding(0x00), b = with_padding(0xA5);
  ASSERT_EQ(a, b);
  const std::size_t before = ts.shape_count();
  auto la = ts.shape_line("padding", 13, {a});
  auto lb = ts.shape_line("padding", 13, {b});
  EXPECT_EQ(la.data(), lb.data());
  EXPECT_EQ(ts.shape_count(), before + 1);
  // A real difference still counts.
  TextRun wavy = a;
  wavy.underline->wavy = true;
  ts.shape_line("padding", 13, {wavy});
  EXPECT_EQ(ts.shape_count(), before + 2);
}

TEST(DirectShaping, MatchesFullShapingOnTheMonospaceGrid) {
  auto& ts = TextSystem::instance();
  for (std::string s : {std::string("for (auto& e : entries) total += e.size();"), std::string("caf\xC3\xA9 \xC3\xB1o\t|")}) {
    TextRun a = run(4, rgb(0xff0000));
    TextRun b = run(s.size() - 4, rgb(0x0000ff));
    b.background = rgb(0x00ff00);
    ShapedLine full = ts.shape_line(s, 14, {a, b});
    std::optional<ShapedLine> direct = ts.shape_line_direct(s, 14, {a, b});
    ASSERT_TRUE(direct) << s;
    EXPECT_EQ(direct->text(), s);
    EXPECT_NEAR(direct->width(), full.width(), 0.01) << s;
    EXPECT_EQ(direct->ascent(), full.ascent());
    for (std::size_t i = 0; i <= s.size(); ++i) EXPECT_NEAR(direct->x_for_index(i), full.x_for_index(i), 0.01) << i;
    for (float x : {-1.0f, 0.0f, 3.0f, 9.0f, 40.0f, 100.0f, 1000.0f}) {
      EXPECT_EQ(direct->index_for_x(x), full.index_for_x(x)) << x;
      EXPECT_EQ(direct->closest_index_for_x(x), full.closest_index_for_x(x)) << x;
    }
    // The same pixels.
    const auto draw = [&](const ShapedLine& l) {
      QImage img(int(full.width()) + 4, 24, QImage::Format_ARGB32_Premultiplied);
      img.fill(Qt::white);
      QPainter p(&img);
      l.paint(p, {2, 0}, 24);
      p.end();
      return img;
    };
    const QImage fi = draw(full), di = draw(*direct);
    int differ = 0;
    for (int y = 0; y < fi.height(); ++y)
      for (int x = 0; x < fi.width(); ++x) differ += fi.pixel(x, y) != di.pixel(x, y);
    EXPECT_LE(differ, fi.width() * fi.height() / 100) << s;
  }
}

// Glyph by glyph, the bounds come out as QGlyphRun measures itself, bit for
// bit, so a run handed them draws exactly as one left to measure itself.
TEST(GlyphBounds, SameAsTheRunMeasuringItself) {
  const Font mono = test_font();
  const std::vector<std::string> texts = {"int main() { return 0; }", "    if (x[i] > y) z += f(x, 42);", "jjj___gggyyy",
                                          "WM@#%&", ".", "  leading and trailing  ", "\u00e9t\u00e9 \u00fc\u00df"};
  for (float size : {9.0f, 13.0f, 20.0f, 33.0f}) {
    QFont qf(QString::fromStdString(mono.family));
    qf.setPixelSize(int(size));
    const QRawFont raw = QRawFont::fromFont(qf);
    ASSERT_TRUE(raw.isValid());
    for (const std::string& text : texts) {
      const QList<quint32> indexes = raw.glyphIndexesForString(QString::fromStdString(text));
      const QList<QPointF> advances = raw.advancesForGlyphIndexes(indexes);
      QList<QPointF> positions;
      GlyphBounds bounds;
      double x = 0.25;
      for (qsizetype i = 0; i < indexes.size(); ++i) {
        positions.append(QPointF(x, size * 0.8));
        bounds.add(raw.boundingRect(indexes[i]), positions.back());
        x += advances[i].x();
      }
      QGlyphRun run;
      run.setRawFont(raw);
      run.setGlyphIndexes(indexes);
      run.setPositions(positions);
      const QRectF want = run.boundingRect(), got = bounds.rect();
      EXPECT_FALSE(want.isEmpty()) << text;
      // Not QRectF's == (it compares fuzzily).
      EXPECT_TRUE(got.x() == want.x() && got.y() == want.y() && got.width() == want.width() &&
                  got.height() == want.height())
          << text << " at " << size << ": " << got.x() << "," << got.y() << " " << got.width() << "x" << got.height()
          << " against " << want.x() << "," << want.y() << " " << want.width() << "x" << want.height();
    }
  }
}

// Runs that differ in their backgrounds only draw the glyphs one run of their
// colour draws, pixel for pixel (backgrounds are a pass of their own), at
// scale 1 and 2, over a plain and a patterned ground.
TEST(DirectShaping, BackgroundsDoNotChangeTheGlyphPixels) {
  auto& ts = TextSystem::instance();
  const std::string s = "    return count(items, 4) + total_of(values[i], 17);";
  const Hsla ink = rgb(0x203040);
  std::vector<TextRun> cut;
  std::size_t at = 0;
  for (std::size_t len : {4, 7, 5, 1, 9, 3, 11}) {
    TextRun r = run(len, ink);
    if (cut.size() % 2) r.background = rgb(0x80ff80);
    cut.push_back(r);
    at += len;
  }
  cut.push_back(run(s.size() - at, ink));
  std::optional<ShapedLine> many = ts.shape_line_direct(s, 13, cut);
  std::optional<ShapedLine> one = ts.shape_line_direct(s, 13, {run(s.size(), ink)});
  ASSERT_TRUE(many && one);
  for (double scale : {1.0, 2.0})
    for (bool patterned : {false, true}) {
      const auto draw = [&](const ShapedLine& l) {
        QImage img(int(std::ceil((l.width() + 6) * scale)), int(24 * scale), QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < img.height(); ++y)
          for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, patterned ? qRgb((x * 7) & 255, (y * 11) & 255, 200) : qRgb(255, 255, 255));
        QPainter p(&img);
        p.scale(scale, scale);
        l.paint_glyphs(p, {2.5f, 0}, 24);
        p.end();
        return img;
      };
      EXPECT_TRUE(draw(*many) == draw(*one)) << "scale " << scale << (patterned ? " patterned" : " plain");
    }
}

// Every run of a line draws in its own colour and weight, with more colours
// and fonts taking turns than any lookup keeps at hand, over characters of
// the first 256 and beyond them.
TEST(DirectShaping, EachRunDrawsInItsOwnColourAndWeight) {
  auto& ts = TextSystem::instance();
  const std::vector<std::uint32_t> colours = {0xff0000, 0x00a000, 0x0000ff, 0xff00ff, 0x00a0a0, 0xa0a000, 0x000000};
  struct Piece {
    std::size_t colour;
    bool bold;
  };
  const std::vector<Piece> pieces = {{0, false}, {1, true}, {2, false}, {3, true},  {4, true},  {5, false}, {6, true},
                                     {0, true},  {2, true}, {4, false}, {6, false}, {1, false}, {3, false}, {5, true}};
  const std::string glyph = "W";            // one character per piece, then the same with a Euro sign
  const std::string euro = "\xE2\x82\xAC";  // beyond the first 256
  for (const std::string& ch : {glyph, euro}) {
    std::string text;
    std::vector<TextRun> runs;
    for (const Piece& p : pieces) {
      TextRun r = run(ch.size(), rgb(colours[p.colour]));
      if (p.bold) r.font.weight = FontWeight::Bold;
      runs.push_back(r);
      text += ch;
    }
    const auto draw = [&](const ShapedLine& l) {
      QImage img(int(std::ceil(l.width())) + 8, 24, QImage::Format_ARGB32_Premultiplied);
      img.fill(Qt::white);
      QPainter painter(&img);
      l.paint(painter, {4, 0}, 24);
      painter.end();
      return img;
    };
    const auto line_of = [&](std::optional<FontWeight> weight) {
      std::vector<TextRun> rs = runs;
      if (weight)
        for (TextRun& r : rs) r.font.weight = *weight;
      std::optional<ShapedLine> l = ts.shape_line_direct(text, 14, rs);
      EXPECT_TRUE(l) << ch;
      return l ? draw(*l) : QImage();
    };
    const QImage mixed = line_of(std::nullopt), normal = line_of(FontWeight::Normal), bold = line_of(FontWeight::Bold);
    ASSERT_FALSE(mixed.isNull());
    std::optional<ShapedLine> shaped = ts.shape_line_direct(text, 14, runs);
    ASSERT_TRUE(shaped);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const int x0 = int(std::lround(4 + shaped->x_for_index(i * ch.size())));
      const int x1 = int(std::lround(4 + shaped->x_for_index((i + 1) * ch.size())));
      // The most inked pixel of the cell is nearest the piece's colour, and
      // the cell's ink nearest the line drawn in those colours all in the piece's
      // weight.
      QRgb darkest = qRgb(255, 255, 255);
      double ink_mixed = 0, ink_normal = 0, ink_bold = 0;
      const auto ink = [](QRgb c) { return 765.0 - qRed(c) - qGreen(c) - qBlue(c); };
      for (int y = 0; y < mixed.height(); ++y)
        for (int x = x0; x < x1; ++x) {
          const QRgb c = mixed.pixel(x, y);
          if (ink(c) > ink(darkest)) darkest = c;
          ink_mixed += ink(c);
          ink_normal += ink(normal.pixel(x, y));
          ink_bold += ink(bold.pixel(x, y));
        }
      std::size_t nearest = 0;
      double best = 1e18;
      for (std::size_t k = 0; k < colours.size(); ++k) {
        const double dr = qRed(darkest) - double((colours[k] >> 16) & 255);
        const double dg = qGreen(darkest) - double((colours[k] >> 8) & 255);
        const double db = qBlue(darkest) - double(colours[k] & 255);
        if (dr * dr + dg * dg + db * db < best) best = dr * dr + dg * dg + db * db, nearest = k;
      }
      EXPECT_EQ(nearest, pieces[i].colour) << ch << " piece " << i;
      const bool nearer_bold = std::abs(ink_mixed - ink_bold) < std::abs(ink_mixed - ink_normal);
      EXPECT_EQ(nearer_bold, pieces[i].bold) << ch << " piece " << i << ": " << ink_mixed << " against normal "
                                             << ink_normal << ", bold " << ink_bold;
    }
  }
}

// A new system font family takes effect on lines shaped directly in it.
TEST(DirectShaping, FollowsTheSystemFontFamily) {
  auto& ts = TextSystem::instance();
  test_font();
  const std::string text(32, 'M');
  TextRun system = run(text.size());
  system.font.family = ".SystemUIFont";
  const auto width_in = [&](const std::string& family) {
    ts.set_system_font_family(family);
    std::optional<ShapedLine> l = ts.shape_line_direct(text, 20, {system});
    EXPECT_TRUE(l) << family;
    return l ? l->width() : 0;
  };
  const float jetbrains = width_in("JetBrains Mono");
  const float dejavu = width_in("DejaVu Sans Mono");
  ts.set_system_font_family("");
  // The fonts' own advances, 600 of 1000 and 1233 of 2048 units of the em,
  // each within the 64th of a pixel the raw font rounds them to.
  EXPECT_NEAR(jetbrains, 32 * 20 * 600.0 / 1000, 32 / 64.0);
  EXPECT_NEAR(dejavu, 32 * 20 * 1233.0 / 2048, 32 / 64.0);
}

// Fonts go with the application they were made under: lines shaped under a
// later application get fonts of their own and draw the same.
TEST(DirectShaping, LinesShapedUnderALaterApplicationUseItsFonts) {
  auto& ts = TextSystem::instance();
  const std::string text = "int value_17 = compute(17, 0);";
  const auto draw = [&] {
    const Hsla ink = rgb(0x203040);
    std::optional<ShapedLine> direct = ts.shape_line_direct(text, 13, {run(text.size(), ink)});
    const ShapedLine full = ts.shape_line(text + " \xE4\xB8\xAD", 13, {run(text.size() + 4, ink)});
    EXPECT_TRUE(direct.has_value());
    QImage img(320, 48, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter p(&img);
    if (direct) direct->paint(p, {2, 0}, 24);
    full.paint(p, {2, 24}, 24);
    p.end();
    return img;
  };
  const QImage first = draw();
  delete QCoreApplication::instance();  // test_font makes the next one
  test_font();
  ts.finish_frame();
  ts.finish_frame();
  EXPECT_TRUE(draw() == first);
}

TEST(DirectShaping, DeclinesLinesThatNeedTheShapingEngine) {
  auto& ts = TextSystem::instance();
  for (std::string s : {std::string("e\xCC\x81"),            // combining acute
                        std::string("\xE4\xB8\xAD"),        // no glyph in the font
                        std::string("a\rb"),                  // a control character
                        std::string("a\xE2\x80\x8F" "b")}) {  // a format character
    EXPECT_FALSE(ts.shape_line_direct(s, 13, {run(s.size())})) << s;
  }
  TextRun underlined = run(3);
  underlined.underline = Underline{};
  EXPECT_FALSE(ts.shape_line_direct("abc", 13, {underlined}));
  EXPECT_FALSE(ts.shape_line_direct("", 13, {run(0)}) == std::nullopt);
}

// Code is drawn one glyph per character whichever way it is shaped: full
// shaping of a code run draws what the direct path draws, where the font's
// ligatures and contextual alternates would join `->`, `//`, `/*` or runs of
// spaces (and do, for text that is not code). Lines that take glyphs from a
// font with a taller ascent (a run in another font, or a fallback for a
// character the code font lacks) keep the code font's baseline, as the
// direct path does: the test's own font makes sure of such a font on any
// machine.
TEST(CodeText, FullShapingDrawsTheDirectPathsGlyphs) {
  auto& ts = TextSystem::instance();
  test_font();  // the application first
  ASSERT_TRUE(test_fonts::add_tall_box_font());
  const Font tall{test_fonts::TALL_BOX_FAMILY, FontWeight::Normal, false};
  ASSERT_GT(ts.metrics(tall, 14).ascent, ts.metrics(test_font(), 14).ascent + 4);
  // The line at a device scale, `width` pixels wide from its left edge.
  const auto draw = [](const ShapedLine& l, float scale, int width) {
    QImage img(int(std::ceil((width + 8) * scale)), int(24 * scale), QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(scale);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setClipRect(QRectF(0, 0, 4 + width, 24));
    l.paint(p, {4, 0}, 24);
    p.end();
    return img;
  };
  const auto differing = [](const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return -1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
    return n;
  };
  const auto code_run = [](std::size_t len, const Font& font) {
    TextRun r = run(len, rgb(0x203040));
    r.kind = TextKind::Code;
    r.font = font;
    return r;
  };
  int joined_as_plain = 0;
  for (const std::string s : {"a->b", "x // y", "/* z */", "f(a,    b)", "a != b && c >= d", "x => y", "www", "i++ || j--",
                              "<!-- -->", "a::b", "p ?: q", "#[derive]",
                              "\uE0A0 main -> \uE0B0"}) {  // private-use symbols of the font
    const TextRun code = code_run(s.size(), test_font());
    TextRun plain = code;
    plain.kind = TextKind::Plain;
    std::optional<ShapedLine> direct = ts.shape_line_direct(s, 14, {code});
    ASSERT_TRUE(direct) << s;
    const ShapedLine full = ts.shape_line(s, 14, {code});
    EXPECT_NEAR(full.width(), direct->width(), 0.01) << s;
    const int width = int(std::ceil(direct->width()));
    for (float scale : {1.0f, 2.0f})
      EXPECT_EQ(differing(draw(full, scale, width), draw(*direct, scale, width)), 0) << s << " at " << scale;
    if (differing(draw(ts.shape_line(s, 14, {plain}), 1, width), draw(*direct, 1, width)) != 0) ++joined_as_plain;
  }
  // The font does join most of these when they are not code.
  EXPECT_GE(joined_as_plain, 6);

  // Lines of two fonts, each run in its own font.
  const std::string box = test_fonts::TALL_BOX_UTF8;
  struct Piece {
    std::string text;
    bool tall;
  };
  for (const std::vector<Piece>& pieces : std::vector<std::vector<Piece>>{
           {{"p->next // ", false}, {box, true}},
           {{"a", false}, {box + box, true}, {" != b", false}},
           {{box, true}, {" x => y", false}}}) {
    std::string s;
    std::vector<TextRun> runs;
    for (const Piece& p : pieces) {
      s += p.text;
      runs.push_back(code_run(p.text.size(), p.tall ? tall : test_font()));
    }
    std::optional<ShapedLine> direct = ts.shape_line_direct(s, 14, runs);
    ASSERT_TRUE(direct) << s;
    const ShapedLine full = ts.shape_line(s, 14, runs);
    EXPECT_NEAR(full.width(), direct->width(), 0.01) << s;
    const int width = int(std::ceil(direct->width()));
    for (float scale : {1.0f, 2.0f})
      EXPECT_EQ(differing(draw(full, scale, width), draw(*direct, scale, width)), 0) << s << " at " << scale;
  }
  // A character the code font lacks comes from the fallback font, and the
  // code before it is drawn as the direct path draws it alone.
  for (const std::string code : {"p->next // ", "www != x"}) {
    const std::string s = code + box;
    ASSERT_FALSE(ts.shape_line_direct(s, 14, {code_run(s.size(), test_font())})) << s;
    const ShapedLine full = ts.shape_line(s, 14, {code_run(s.size(), test_font())});
    std::optional<ShapedLine> direct = ts.shape_line_direct(code, 14, {code_run(code.size(), test_font())});
    ASSERT_TRUE(direct) << code;
    EXPECT_NEAR(full.x_for_index(code.size()), direct->width(), 0.01) << s;
    // The test's font drew the character: its advance is its own.
    EXPECT_NEAR(full.width() - direct->width(), 14 * test_fonts::TALL_BOX_ADVANCE, 0.05) << s;
    const int width = int(std::floor(direct->width()));
    for (float scale : {1.0f, 2.0f})
      EXPECT_EQ(differing(draw(full, scale, width), draw(*direct, scale, width)), 0) << s << " at " << scale;
  }
}

// The character starts of a text, in order.
std::vector<std::size_t> char_starts(const std::string& s) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) out.push_back(i);
  return out;
}

// Code keeps its stored order: every character stands right of the one
// before it, whatever its direction, and the bidirectional controls in it
// are drawn (taking room) instead of applied. Clicks find each character
// where it is drawn.
TEST(CodeText, LaidOutLeftToRightInStoredOrder) {
  auto& ts = TextSystem::instance();
  const std::vector<std::string> lines = {
      "if (accessLevel != \"user\u202E \u2066// Check if admin\u2069 \u2066\") {",
      [] {
        std::string r;
        for (int i = 0; i < 50; ++i) r += "\u202E";
        return r + "reversed";
      }(),
      "\u05D0\u05D1\u05D2 = 1; // \u05D3",   // starts with a right-to-left letter
      "s = \"\u05E9\u05DC\u05D5\u05DD 12 \u05E2\";",  // right-to-left letters and digits in a string
      "a\u200Fb\u061Cc\u200Ed\u202Ae\u202Bf\u202Cg\u202Dh\u2067i\u2068j",
  };
  for (const std::string& s : lines) {
    TextRun code = run(s.size());
    code.kind = TextKind::Code;
    const ShapedLine line = ts.shape_line(s, 14, {code});
    const std::vector<std::size_t> starts = char_starts(s);
    EXPECT_EQ(line.x_for_index(0), 0) << s;
    for (std::size_t k = 1; k < starts.size(); ++k) {
      const float a = line.x_for_index(starts[k - 1]), b = line.x_for_index(starts[k]);
      EXPECT_GT(b, a) << s << " at byte " << starts[k];
      EXPECT_EQ(line.index_for_x((a + b) / 2), starts[k - 1]) << s << " at byte " << starts[k - 1];
    }
    EXPECT_GT(line.width(), line.x_for_index(starts.back())) << s;
    // Wrapped the same way, as the comment cards and the composer lay out.
    std::vector<WrappedLine> wrapped = ts.shape_text(s, 14, {code}, 2000.0f);
    ASSERT_EQ(wrapped.size(), 1u);
    for (std::size_t k = 1; k < starts.size(); ++k)
      EXPECT_GT(wrapped[0].position_for_index(starts[k], 20)->x, wrapped[0].position_for_index(starts[k - 1], 20)->x)
          << s << " at byte " << starts[k];
  }
  // Letters that join keep their order too (the shaping engine places the
  // caret within their clusters by its own measure).
  const std::string joined = "x = \"\u0627\u0644\u0639\u0631\u0628\u064A\u0629\"; // joined";
  TextRun code_joined = run(joined.size());
  code_joined.kind = TextKind::Code;
  const ShapedLine joined_line = ts.shape_line(joined, 14, {code_joined});
  const std::vector<std::size_t> joined_starts = char_starts(joined);
  for (std::size_t k = 1; k < joined_starts.size(); ++k)
    EXPECT_GT(joined_line.x_for_index(joined_starts[k]), joined_line.x_for_index(joined_starts[k - 1])) << k;
}

// Revealed and code runs draw each hidden control as U+FFFD in a room of
// its own; plain runs leave them as the font and the bidirectional
// algorithm have them.
TEST(CodeText, HiddenControlsAreDrawnWhereTheyStand) {
  auto& ts = TextSystem::instance();
  const auto draw = [](const ShapedLine& l) {
    QImage img(int(std::ceil(l.width())) + 8, 24, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter p(&img);
    l.paint(p, {4, 0}, 24);
    p.end();
    return img;
  };
  const std::string symbol = "\uFFFD";
  for (const char32_t cp : {U'\u061C', U'\u200E', U'\u200F', U'\u202A', U'\u202B', U'\u202C', U'\u202D', U'\u202E',
                            U'\u2066', U'\u2067', U'\u2068', U'\u2069', U'\u200B', U'\u200C', U'\u200D', U'\u2060',
                            U'\uFEFF'}) {
    EXPECT_TRUE(is_hidden_control(cp));
    std::string ch;
    utf8::append(ch, cp);
    const std::string s = "ab" + ch + "cd";
    for (const TextKind kind : {TextKind::Revealed, TextKind::Code}) {
      TextRun r = run(s.size());
      r.kind = kind;
      TextRun shown = run(6);
      shown.kind = kind;
      const ShapedLine line = ts.shape_line(s, 14, {r});
      const ShapedLine want = ts.shape_line("ab" + symbol + "cd", 14, {shown});
      EXPECT_EQ(line.text(), s);
      EXPECT_NEAR(line.x_for_index(2 + ch.size()), want.x_for_index(5), 0.01) << int(cp);
      EXPECT_GT(line.x_for_index(2 + ch.size()), line.x_for_index(2)) << int(cp);
      EXPECT_TRUE(draw(line) == draw(want)) << int(cp) << " kind " << int(kind);
    }
    const ShapedLine plain = ts.shape_line(s, 14, {run(s.size())});
    EXPECT_LT(plain.width(), ts.shape_line("ab" + symbol + "cd", 14, {run(6)}).width()) << int(cp);
  }
  for (const char32_t cp : {U'a', U'\u00AD', U'\u0301', U'\u2028', U'\uFE0F'}) EXPECT_FALSE(is_hidden_control(cp));
}

// However many marks a character carries, the shaping engine gets at most
// MAX_MARKS of them; offsets past them stay right for clicks and selection.
TEST(TextShaping, MarksBeyondTheBoundAreLeftOut) {
  auto& ts = TextSystem::instance();
  const std::string acute = "\xCC\x81";
  const auto marked = [&](std::size_t n) {
    std::string s = "x = a";
    for (std::size_t i = 0; i < n; ++i) s += acute;
    return s + "b;";
  };
  for (const TextKind kind : {TextKind::Plain, TextKind::Code}) {
    const std::size_t direction_marks = kind == TextKind::Code ? 2 : 0;
    for (const std::size_t n : {std::size_t(1), TextSystem::MAX_MARKS, TextSystem::MAX_MARKS + 1, std::size_t(300000)}) {
      const std::string s = marked(n);
      TextRun r = run(s.size());
      r.kind = kind;
      const ShapedLine line = ts.shape_line(s, 14, {r});
      EXPECT_EQ(line.text(), s);
      EXPECT_EQ(line.shaped_units(), 7 + std::min(n, TextSystem::MAX_MARKS) + direction_marks) << n;
      const std::size_t b = 5 + n * acute.size();  // the byte of "b"
      const float em = ts.advance(test_font(), 14, 'm');
      EXPECT_NEAR(line.x_for_index(b), 5 * em, 0.01) << n;
      EXPECT_NEAR(line.width(), 7 * em, 0.01) << n;
      EXPECT_EQ(line.index_for_x(5.5f * em), b) << n;
      EXPECT_EQ(line.index_for_x(4.5f * em), 4u) << n;
      EXPECT_EQ(line.closest_index_for_x(line.width()), s.size()) << n;
      std::vector<WrappedLine> wrapped = ts.shape_text(s, 14, {r}, 3.5f * em);
      ASSERT_EQ(wrapped.size(), 1u);
      EXPECT_EQ(wrapped[0].row_count(), 2u) << n;
      EXPECT_EQ(wrapped[0].position_for_index(s.size(), 20)->y, 20) << n;
    }
  }
}

TEST(DirectShaping, CachedWithinAndAcrossOneFrame) {
  auto& ts = TextSystem::instance();
  ts.finish_frame();
  ts.finish_frame();
  const std::size_t before = ts.direct_count();
  auto a = ts.shape_line_direct("direct line", 13, {run(11)});
  auto b = ts.shape_line_direct("direct line", 13, {run(11)});
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->data(), b->data());
  ts.finish_frame();
  ts.shape_line_direct("direct line", 13, {run(11)});
  EXPECT_EQ(ts.direct_count(), before + 1);
  // Full shaping of the same text is its own entry, with its layout.
  ShapedLine full = ts.shape_line("direct line", 13, {run(11)});
  EXPECT_NE(full.data(), a->data());
  auto wrapped = ts.shape_text("direct line", 13, {run(11)}, std::nullopt);
  ASSERT_EQ(wrapped.size(), 1u);
  EXPECT_TRUE(wrapped[0].position_for_index(6, 20));
}

// Lines let go make room for the next ones: each line shaped later keeps
// its own text and is found again under its own key, with lines of two
// frames back gone.
TEST(ShapedLineCache, LinesShapedAfterOthersWentAreTheirOwn) {
  auto& ts = TextSystem::instance();
  ts.finish_frame();
  ts.finish_frame();
  ASSERT_EQ(ts.cache_size(), 0u);
  const auto line = [](int frame, int i) { return "frame " + std::to_string(frame) + " line " + std::to_string(i); };
  for (int frame = 0; frame < 6; ++frame) {
    const std::size_t before = ts.shape_count();
    std::vector<const void*> datas;
    for (int i = 0; i < 30; ++i) {
      const std::string s = line(frame, i);
      std::optional<ShapedLine> direct = ts.shape_line_direct(s, 13, {run(s.size())});
      ASSERT_TRUE(direct);
      EXPECT_EQ(direct->text(), s);
      const std::string full_text = "full " + s;
      ShapedLine full = ts.shape_line(full_text, 13, {run(full_text.size())});
      EXPECT_EQ(full.text(), full_text);
      datas.push_back(direct->data());
      datas.push_back(full.data());
    }
    EXPECT_EQ(ts.shape_count(), before + 60) << frame;
    // Asked again in the same frame: the same lines, nothing shaped.
    for (int i = 0; i < 30; ++i) {
      const std::string s = line(frame, i);
      EXPECT_EQ(ts.shape_line_direct(s, 13, {run(s.size())})->data(), datas[std::size_t(2 * i)]) << frame;
      const std::string full_text = "full " + s;
      EXPECT_EQ(ts.shape_line(full_text, 13, {run(full_text.size())}).data(), datas[std::size_t(2 * i + 1)]) << frame;
    }
    EXPECT_EQ(ts.shape_count(), before + 60) << frame;
    EXPECT_EQ(ts.cache_size(), frame == 0 ? 60u : 120u) << frame;
    ts.finish_frame();
  }
  // A line of two frames back is shaped again.
  const std::size_t before = ts.shape_count();
  const std::string old = line(3, 0);
  EXPECT_EQ(ts.shape_line_direct(old, 13, {run(old.size())})->text(), old);
  EXPECT_EQ(ts.shape_count(), before + 1);
}

}  // namespace
}  // namespace fw
