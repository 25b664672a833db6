#include "ui/label.h"

#include <gtest/gtest.h>

#include "framework/app.h"
#include "framework/screenshot.h"
#include "framework/text.h"
#include "base/utf8.h"

namespace {

using fw::ByteRange;
using fw::HighlightStyle;
using ui::Cut;
using ui::Highlight;
using ui::Truncation;

fw::TextStyle base_style() {
  fw::TextStyle s;
  s.font.family = "JetBrains Mono";
  s.font_size = 13;
  s.color = fw::rgb(0x101010);
  return s;
}

const fw::Hsla RED = fw::rgb(0xff0000), BLUE = fw::rgb(0x0000ff);

std::vector<std::size_t> lengths(const std::vector<fw::TextRun>& runs) {
  std::vector<std::size_t> out;
  for (const auto& r : runs) out.push_back(r.len);
  return out;
}

TEST(LabelRuns, NoHighlightsIsOneBaseRun) {
  auto runs = ui::label_runs(10, base_style(), {});
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], fw::run_for(base_style(), 10));
}

TEST(LabelRuns, OverlappingHighlightsCombineInListOrder) {
  std::vector<Highlight> h = {{{0, 3}, HighlightStyle{.color = RED}},
                              {{2, 5}, HighlightStyle{.color = BLUE, .font_weight = fw::FontWeight::Bold}}};
  auto runs = ui::label_runs(10, base_style(), h);
  EXPECT_EQ(lengths(runs), (std::vector<std::size_t>{2, 1, 2, 5}));
  EXPECT_EQ(runs[0].color, RED);
  EXPECT_EQ(runs[0].font.weight, fw::FontWeight::Normal);
  // Both over 2..3: the later opaque colour wins, the weight is set.
  EXPECT_EQ(runs[1].color, BLUE);
  EXPECT_EQ(runs[1].font.weight, fw::FontWeight::Bold);
  EXPECT_EQ(runs[2].color, BLUE);
  EXPECT_EQ(runs[3], fw::run_for(base_style(), 5));
}

TEST(LabelRuns, RangesAreLimitedAndEmptyOnesStyleNothing) {
  std::vector<Highlight> h = {{{2, 100}, HighlightStyle{.color = RED}}, {{6, 4}, HighlightStyle{.color = BLUE}}};
  auto runs = ui::label_runs(10, base_style(), h);
  // Boundaries 0, 2, 4, 6, 10: the reversed range cuts but styles nothing.
  EXPECT_EQ(lengths(runs), (std::vector<std::size_t>{2, 2, 2, 4}));
  for (std::size_t i = 1; i < runs.size(); ++i) EXPECT_EQ(runs[i].color, RED);
  EXPECT_EQ(runs[0].color, base_style().color);
}

TEST(LabelRuns, TranslucentColourCompositesAndFadeOutMultiplies) {
  fw::Hsla half_red = RED.with_alpha(0.5f);
  auto runs = ui::label_runs(4, base_style(), {{{0, 4}, HighlightStyle{.color = half_red, .fade_out = 0.25f}}});
  ASSERT_EQ(runs.size(), 1u);
  fw::Rgba c = runs[0].color.to_rgba();
  // Half red over #101010, then alpha x 0.75.
  EXPECT_NEAR(c.r, 0.5f + 0.5f * 16 / 255.0f, 1e-3);
  EXPECT_NEAR(c.g, 0.5f * 16 / 255.0f, 1e-3);
  EXPECT_NEAR(c.a, 0.75f, 1e-4);
  // Two fade-outs: (0.5 + 1) x 0.25.
  runs = ui::label_runs(4, base_style(), {{{0, 4}, HighlightStyle{.fade_out = 0.25f}}, {{0, 4}, HighlightStyle{.fade_out = 0.5f}}});
  EXPECT_NEAR(runs[0].color.a, 1 - 0.375f, 1e-4);
}

// Ten 10 px glyphs: boundaries 0..10 at x = 10 i.
std::vector<ui::CutBoundary> ten_glyphs() {
  std::vector<ui::CutBoundary> b;
  for (std::size_t i = 0; i <= 10; ++i) b.push_back({i, float(10 * i)});
  return b;
}

TEST(LabelCut, EndMiddleStart) {
  const auto b = ten_glyphs();
  EXPECT_EQ(ui::plan_cut(b, 100, 45, Truncation::End), (Cut{4, 10}));
  EXPECT_EQ(ui::plan_cut(b, 100, 5, Truncation::End), (Cut{0, 10})) << "not even one glyph: the ellipsis alone";
  EXPECT_EQ(ui::plan_cut(b, 100, 45, Truncation::Start), (Cut{0, 6}));
  EXPECT_EQ(ui::plan_cut(b, 100, 5, Truncation::Start), (Cut{0, 10}));
  // Middle: head within 22.5 (2 glyphs, X = 20), tail within 25 (2 glyphs).
  EXPECT_EQ(ui::plan_cut(b, 100, 45, Truncation::Middle), (Cut{2, 8}));
  EXPECT_EQ(ui::plan_cut(b, 100, 0, Truncation::Middle), (Cut{0, 10}));
}

TEST(LabelCut, HighlightsMoveOntoTheCutText) {
  HighlightStyle s{.color = RED};
  // Head 0..2, "…" at 2..5, tail 8..10 at 5..7.
  auto moved = ui::move_highlights({{{1, 9}, s}, {{8, 10}, s}, {{3, 6}, s}, {{0, 1}, s}}, Cut{2, 8});
  std::vector<ByteRange> ranges;
  for (auto& [r, _] : moved) ranges.push_back(r);
  EXPECT_EQ(ranges, (std::vector<ByteRange>{{1, 2}, {2, 5}, {5, 6}, {5, 7}, {0, 1}}));
}

TEST(LabelMeasure, NaturalSizeRoundsToDevicePixelsAndLineHeightToWholePixels) {
  fw::TextStyle s = base_style();
  s.line_height = fw::LineHeight::factor(1.3f);  // 16.9 px
  fw::Size size = ui::natural_size(100.2f, s, 1.5f);
  EXPECT_NEAR(size.width, 151 / 1.5f, 1e-4);
  EXPECT_EQ(size.height, 17);
  s.line_height = fw::LineHeight::px(18.5f);
  EXPECT_EQ(ui::whole_pixel_line_height(s), 19) << "halves away from zero";
  EXPECT_EQ(ui::natural_size(0, s, 2).width, 0);
}

class LabelFit : public ::testing::Test {
 protected:
  fw::App app;
  void SetUp() override { fw::use_deterministic_fonts(); }
  float width(const std::string& text) {
    return fw::TextSystem::instance().shape_line(text, 13, {fw::run_for(base_style(), text.size())}).width();
  }
};

TEST_F(LabelFit, CutsOnlyBeyondHalfAPixel) {
  const std::string text = "src/app/ui/label.cpp";
  const float w = width(text);
  ASSERT_GT(w, 50);
  auto fit = ui::fit_label(text, {}, base_style(), w - 0.4f, Truncation::End);
  EXPECT_FALSE(fit.cut);
  EXPECT_EQ(fit.shown, text);
  fit = ui::fit_label(text, {}, base_style(), w - 0.6f, Truncation::End);
  EXPECT_TRUE(fit.cut);
  EXPECT_EQ(fit.shown, "src/app/ui/label.c\xE2\x80\xA6");
}

// A text of megabytes is cut as its short form would be: the ends kept are
// those that fit, whatever lies between them. Oracle: the same ends of a
// short text (shaped whole).
TEST_F(LabelFit, AVeryLongTextKeepsTheSameEndsAsAShortOne) {
  std::string head = "head:", tail;
  for (int i = 0; i < 60; ++i) head += "h";
  for (int i = 0; i < 60; ++i) tail += "t";
  tail += ":tail";
  const std::string filler(2 * 1024 * 1024, 'm');
  const std::string long_text = head + filler + tail, short_text = head + "mmmm" + tail;
  struct Case {
    Truncation truncation;
    float width;
  };
  for (const Case c : {Case{Truncation::End, 200}, Case{Truncation::Start, 200}, Case{Truncation::Middle, 300},
                       Case{Truncation::End, 1}, Case{Truncation::Middle, 40}}) {
    const auto want = ui::fit_label(short_text, {}, base_style(), c.width, c.truncation);
    const auto got = ui::fit_label(long_text, {}, base_style(), c.width, c.truncation);
    ASSERT_TRUE(want.cut);
    EXPECT_TRUE(got.cut);
    EXPECT_EQ(got.shown, want.shown) << int(c.truncation) << " at " << c.width;
    EXPECT_LE(got.line.width(), c.width + 0.5f + width("\xE2\x80\xA6"));
  }
  // A highlight past the cut comes along onto the kept tail.
  const std::size_t t = long_text.size() - 5;
  auto fit = ui::fit_label(long_text, {{{t, long_text.size()}, HighlightStyle{.color = RED}}}, base_style(), 200,
                           Truncation::Start);
  ASSERT_EQ(fit.highlights.size(), 1u);
  EXPECT_EQ(fit.shown.substr(fit.highlights[0].first.start), ":tail");
  // The width asked for is that of the first kilobyte, not of the megabytes.
  const float natural = ui::natural_width(long_text, {}, base_style());
  EXPECT_GT(natural, 1000);
  EXPECT_LT(natural, width(std::string(1100, 'm')));
  // A long text that fits is shown whole.
  const std::string fits(3000, 'i');
  EXPECT_FALSE(ui::fit_label(fits, {}, base_style(), width(fits) + 1, Truncation::End).cut);
}

TEST_F(LabelFit, EachTruncationKeepsWhatFits) {
  const std::string text = "abcdefghijklmnopqrstuvwxyz";
  const float glyph = width("a"), ellipsis = width("\xE2\x80\xA6");
  const float bounds = ellipsis + 10 * glyph + 0.1f;  // room for ten glyphs and the ellipsis
  EXPECT_EQ(ui::fit_label(text, {}, base_style(), bounds, Truncation::End).shown, "abcdefghij\xE2\x80\xA6");
  EXPECT_EQ(ui::fit_label(text, {}, base_style(), bounds, Truncation::Start).shown, "\xE2\x80\xA6qrstuvwxyz");
  EXPECT_EQ(ui::fit_label(text, {}, base_style(), bounds, Truncation::Middle).shown, "abcde\xE2\x80\xA6vwxyz");
  // Not even the first glyph fits.
  EXPECT_EQ(ui::fit_label(text, {}, base_style(), ellipsis, Truncation::End).shown, "\xE2\x80\xA6");
  // A highlight across the middle cut colours the ellipsis too.
  auto fit = ui::fit_label(text, {{{3, 23}, HighlightStyle{.color = RED}}}, base_style(), bounds, Truncation::Middle);
  ASSERT_EQ(fit.highlights.size(), 3u);
  EXPECT_EQ(fit.highlights[1].first, (ByteRange{5, 8}));
  // Multi-byte text is cut on character boundaries.
  const std::string wide = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
  auto w = ui::fit_label(wide, {}, base_style(), width("\xC3\xA9\xC3\xA9") + ellipsis + 0.1f, Truncation::End);
  EXPECT_EQ(w.shown, "\xC3\xA9\xC3\xA9\xE2\x80\xA6");
  // An empty text never is cut.
  EXPECT_FALSE(ui::fit_label("", {}, base_style(), 0, Truncation::End).cut);
}

}  // namespace

namespace {

// Ranges that cut a character (the caller's mistake) still draw: no crash,
// and the cut text stays valid UTF-8.
TEST_F(LabelFit, HighlightsInsideACharacterDoNotBreakTheLine) {
  const std::string text = "caf\xC3\xA9 caf\xC3\xA9 caf\xC3\xA9 caf\xC3\xA9";
  std::vector<Highlight> h = {{{4, 5}, HighlightStyle{.color = RED}}, {{10, 11}, HighlightStyle{.color = BLUE}}};
  for (Truncation tr : {Truncation::End, Truncation::Middle, Truncation::Start}) {
    auto fit = ui::fit_label(text, h, base_style(), width("caf\xC3\xA9 c"), tr);
    EXPECT_TRUE(fit.cut);
    EXPECT_TRUE(utf8::valid(fit.shown)) << fit.shown;
    EXPECT_GT(fit.line.width(), 0);
  }
}

}  // namespace

#include <QImage>

#include "framework/div.h"
#include "ui/testing/view_harness.h"

namespace {

// The label's own text colour and size win over what it inherits.
TEST(LabelStyle, OwnTextRefinementsApply) {
  ui::testing::ViewHarness h(
      [](fw::Window&, fw::Context<ui::testing::Probe>&) {
        return fw::div()
            .size_full()
            .bg(fw::rgb(0xffffff))
            .text_color(fw::rgb(0x000000))
            .text_size(10)
            .child(ui::HighlightedLabel("MMMMMMMM").text_color(RED).text_size(24))
            .into_element();
      },
      {300, 60});
  QImage image = h.frame();
  int red = 0, dark = 0, tall = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      QRgb p = image.pixel(x, y);
      if (qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60) {
        ++red;
        if (y > 14) ++tall;  // a 10 px line would end above this
      }
      if (qRed(p) < 60 && qGreen(p) < 60 && qBlue(p) < 60) ++dark;
    }
  EXPECT_GT(red, 50);
  EXPECT_GT(tall, 0);
  EXPECT_EQ(dark, 0);
}

}  // namespace
