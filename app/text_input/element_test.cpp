// What the text elements paint, read back from the rendered frame: the caret,
// the placeholder, the selection and the composition underline.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <cstdlib>

#include "text_input/testing/input_harness.h"

namespace text_input {
namespace {

using testing::InputHarness;

// Compares red, green and blue one by one, limits included, and ignores alpha. A difference of 3
// passes by default, which leaves room for rounding when colours are blended.
bool near(QColor c, int r, int g, int b, int tolerance = 3) {
  return std::abs(c.red() - r) <= tolerance && std::abs(c.green() - g) <= tolerance &&
         std::abs(c.blue() - b) <= tolerance;
}

// Whether some pixel in the rows [top, bottom) of the image is near the colour.
bool any_pixel(const QImage& img, int top, int bottom, int r, int g, int b, int tolerance) {
  for (int y = top; y < bottom; ++y)
    for (int x = 0; x < img.width(); ++x)
      if (near(img.pixelColor(x, y), r, g, b, tolerance)) return true;
  // An empty span of rows also ends here, so a false answer means something only when top is less
  // than bottom.
  return false;
}

// The longest horizontal run of pixels near the colour in the rows [top, bottom).
int longest_run(const QImage& img, int top, int bottom, int r, int g, int b) {
  int best = 0;
  for (int y = top; y < bottom; ++y) {
    // The count restarts on each row, so a streak at the right edge never joins one at the left
    // edge of the next row.
    int run = 0;
    for (int x = 0; x < img.width(); ++x) {
      run = near(img.pixelColor(x, y), r, g, b, 40) ? run + 1 : 0;
      best = std::max(best, run);
    }
  }
  return best;
}

// The dark palette: background (the harness's), text, faint text and accent.
constexpr int kBg[] = {0x16, 0x18, 0x1D};
// Text and faint text lie more than 100 apart in each channel, so the tolerances of 6 and 12 used
// below cannot take one for the other.
constexpr int kText[] = {0xD4, 0xD7, 0xDD};
constexpr int kFaint[] = {0x5F, 0x66, 0x73};
constexpr int kAccent[] = {0x5B, 0x9B, 0xFF};

// The parameter is the window's scale: bounds are in logical pixels and are multiplied by it to
// index the rendered image.
class InputPaint : public ::testing::TestWithParam<float> {};

TEST_P(InputPaint, CaretOnlyWhileFocusedPlaceholderInTheFaintColour) {
  const float s = GetParam();
  InputHarness h(TextInput("Filter files"), {.scale = s});
  QImage img = h.frame();
  fw::Bounds b = *h.state().text_bounds;
  // With an empty buffer the caret is at offset 0 and nothing is scrolled, so its quad starts at
  // the left edge of the bounds. The same pixel is read without and with focus.
  int cx = int(b.left() * s), cy = int((b.top() + 4) * s);
  EXPECT_TRUE(near(img.pixelColor(cx, cy), kBg[0], kBg[1], kBg[2])) << "no caret without focus";
  h.focus();
  img = h.frame();
  EXPECT_TRUE(near(img.pixelColor(cx, cy), kAccent[0], kAccent[1], kAccent[2]));
  int top = int(b.top() * s), bottom = int(b.bottom() * s);
  EXPECT_TRUE(any_pixel(img, top, bottom, kFaint[0], kFaint[1], kFaint[2], 6));
  EXPECT_FALSE(any_pixel(img, top, bottom, kText[0], kText[1], kText[2], 12));
  // A buffer with text in it replaces the placeholder and switches the run to the style's own
  // colour.
  h.set("typed", {5, 5});
  img = h.frame();
  EXPECT_TRUE(any_pixel(img, top, bottom, kText[0], kText[1], kText[2], 12));
}

TEST_P(InputPaint, SelectionIsTheAccentAtAThirdOfItsAlphaAndHidesTheCaret) {
  const float s = GetParam();
  InputHarness h(TextInput("x"), {.scale = s});
  h.focus();
  h.set("hello world", {0, 5});
  QImage img = h.frame();
  fw::Bounds b = *h.state().text_bounds;
  // Accent at 0.35 over the background.
  auto blend = [](int bg, int fg) { return int(bg + (fg - bg) * 0.35f + 0.5f); };
  // Read just inside the corner, where the selection shows without a glyph over it. The blended
  // red, for example, is 22 + (91 - 22) * 0.35 + 0.5, cut to 46.
  QColor inside = img.pixelColor(int((b.left() + 1) * s), int((b.top() + 1) * s));
  EXPECT_TRUE(near(inside, blend(kBg[0], kAccent[0]), blend(kBg[1], kAccent[1]), blend(kBg[2], kAccent[2])))
      << inside.name().toStdString();
  float end_x = h.state().line_layout->x_for_index(5);
  // A caret at the selection's end would be 1.5 wide and cover this point, so finding the
  // background here shows both that the selection stops and that no caret is drawn.
  QColor after = img.pixelColor(int((b.left() + end_x + 0.5f) * s), int((b.top() + 1) * s));
  EXPECT_TRUE(near(after, kBg[0], kBg[1], kBg[2])) << after.name().toStdString();
}

TEST_P(InputPaint, CompositionUnderlinedOnEveryLineItCovers) {
  const float s = GetParam();
  InputHarness h(TextInput::multi_line("", 2, 4), {.scale = s});
  h.focus();
  h.set("xxx\nxxx", {7, 7});
  fw::Bounds b = *h.state().text_bounds;
  float row = h.state().line_height;
  auto rows = [&](int r) { return std::pair{int((b.top() + row * float(r)) * s), int((b.top() + row * float(r + 1)) * s)}; };
  QImage plain = h.frame();
  auto [t0, b0] = rows(0);
  auto [t1, b1] = rows(1);
  // A character counts as 8.4 wide, with 2 device pixels of slack: 25 - 2 = 23 at scale 1 and 50 -
  // 2 = 48 at scale 2.
  const int three_chars = int(3 * 8.4f * s) - 2;
  EXPECT_LT(longest_run(plain, t0, b0, kText[0], kText[1], kText[2]), three_chars);
  // The range is set on the state directly, so text and caret stay as in the plain frame and the
  // underline is what differs.
  h.input.update(h.app, [](TextInput& t, fw::Context<TextInput>& cx) {
    t.composing_range = ByteRange{1, 6};  // from the first line into the second, over the "\n"
    cx.notify();
  });
  QImage composed = h.frame();
  // Bytes 1 and 2 of the first line and 4 and 5 of the second are covered, two characters on each
  // row, so a run of at least 14 pixels is expected at scale 1.
  EXPECT_GE(longest_run(composed, t0, b0, kText[0], kText[1], kText[2]), int(2 * 8.4f * s) - 2);
  EXPECT_GE(longest_run(composed, t1, b1, kText[0], kText[1], kText[2]), int(2 * 8.4f * s) - 2);
  // The upper limit shows that the underline stops before the last character of the second line.
  EXPECT_LT(longest_run(composed, t1, b1, kText[0], kText[1], kText[2]), three_chars);
}

TEST_P(InputPaint, SelectionOverThreeRowsIsPartialFullPartial) {
  const float s = GetParam();
  InputHarness h(TextInput::multi_line("", 3, 6), {.scale = s});
  // Byte 2 is after two characters of the first row; byte 12 is after two of the third, which
  // starts at byte 10.
  h.set("aaaa\nbbbb\ncccc", {2, 12});  // unfocused: the selection still shows
  QImage img = h.frame();
  fw::Bounds b = *h.state().text_bounds;
  float row = h.state().line_height;
  auto blend = [](int bg, int fg) { return int(bg + (fg - bg) * 0.35f + 0.5f); };
  auto selected = [&](float x, int r) {
    QColor c = img.pixelColor(int(x * s), int((b.top() + row * float(r) + 1) * s));
    return near(c, blend(kBg[0], kAccent[0]), blend(kBg[1], kAccent[1]), blend(kBg[2], kAccent[2]));
  };
  // The samples lie 1 px to either side of what matters: at 17.8 the first row is already selected
  // and the last row no longer is.
  const float two_chars = 2 * 8.4f;
  EXPECT_FALSE(selected(b.left() + 1, 0));
  EXPECT_TRUE(selected(b.left() + two_chars + 1, 0));
  EXPECT_TRUE(selected(b.right() - 1, 0));  // to the right edge
  EXPECT_TRUE(selected(b.left() + 1, 1));
  EXPECT_TRUE(selected(b.right() - 1, 1));
  EXPECT_TRUE(selected(b.left() + 1, 2));
  EXPECT_FALSE(selected(b.left() + two_chars + 1, 2));
}

INSTANTIATE_TEST_SUITE_P(Scales, InputPaint, ::testing::Values(1.0f, 2.0f));

}  // namespace
}  // namespace text_input
