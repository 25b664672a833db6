// The palettes as painted: every UI and syntax colour of each palette drawn
// as a swatch, written to PNG, read back and compared with the palette's
// published values.

#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>

#include "framework/div.h"
#include "framework/screenshot.h"
#include "theme/theme.h"
#include "ui/color.h"
#include "ui/testing/view_harness.h"

namespace {

using ui::testing::near_rgb;
using ui::testing::over;

constexpr float SWATCH = 10;
constexpr int PER_ROW = 20;

struct PaletteCase {
  std::uint8_t index;
  std::uint32_t background, text, hover_over_background, accent, syntax_string;  // 0xRRGGBB
};

class PaletteRender : public ::testing::TestWithParam<std::tuple<PaletteCase, float>> {};

TEST_P(PaletteRender, EveryColourReadsBackFromThePng) {
  const auto [c, scale] = GetParam();
  theme::set_current(c.index);
  const theme::Theme& t = theme::current();
  ui::testing::ViewHarness h(
      [](fw::Window&, fw::Context<ui::testing::Probe>&) {
        const theme::Theme& th = theme::current();
        // Rows of PER_ROW swatches, UI colours first, then the syntax colours.
        std::vector<fw::AnyElement> rows;
        fw::Div row = fw::div().flex().flex_row();
        const std::size_t n = theme::UI_COLOR_COUNT + theme::CAPTURE_COUNT;
        for (std::size_t k = 0; k < n; ++k) {
          theme::Color col = k < theme::UI_COLOR_COUNT ? th.ui(k) : th.syntax[k - theme::UI_COLOR_COUNT];
          std::move(row).child(fw::div().size_px(SWATCH).flex_none().bg(ui::hsla(col)));
          if ((k + 1) % PER_ROW == 0 || k + 1 == n) {
            rows.push_back(std::move(row).into_element());
            row = fw::div().flex().flex_row();
          }
        }
        return fw::div().size_full().bg(ui::hsla(th.background)).flex().flex_col().children(std::move(rows)).into_element();
      },
      {SWATCH * PER_ROW, 100}, scale);
  const std::string path =
      (std::filesystem::path(::testing::TempDir()) /
       ("palette-" + std::to_string(c.index) + "@" + std::to_string(int(scale)) + "x.png"))
          .string();  // one file per case: the cases run side by side
  ASSERT_TRUE(fw::save_png(h.frame(), path));
  QImage png(QString::fromStdString(path));
  ASSERT_FALSE(png.isNull());

  auto pixel_of = [&](std::size_t k) {
    float x = (float(k % PER_ROW) + 0.5f) * SWATCH, y = (float(k / PER_ROW) + 0.5f) * SWATCH;
    return std::uint32_t(png.pixel(int(x * scale), int(y * scale))) & 0xffffff;
  };
  for (std::size_t k = 0; k < theme::UI_COLOR_COUNT + theme::CAPTURE_COUNT; ++k) {
    SCOPED_TRACE("swatch " + std::to_string(k));
    theme::Color col = k < theme::UI_COLOR_COUNT ? t.ui(k) : t.syntax[k - theme::UI_COLOR_COUNT];
    EXPECT_PRED3(near_rgb, pixel_of(k), over(col, t.background), 1);
  }
  // A few against literal values, not derived from the palette under test.
  EXPECT_PRED3(near_rgb, pixel_of(0), c.background, 0);
  EXPECT_PRED3(near_rgb, pixel_of(10), c.text, 0);
  EXPECT_PRED3(near_rgb, pixel_of(5), c.hover_over_background, 1);
  EXPECT_PRED3(near_rgb, pixel_of(13), c.accent, 0);
  EXPECT_PRED3(near_rgb, pixel_of(theme::UI_COLOR_COUNT + 44), c.syntax_string, 0);
  theme::set_current(theme::Dark);
}

// Hover over background: Dark #FFFFFF at 13/255 over #16181D; Light #1F2328
// at 15/255 over #FFFFFF; HighContrast #FFFFFF at 26/255 over #0A0B0D.
INSTANTIATE_TEST_SUITE_P(
    Palettes, PaletteRender,
    ::testing::Combine(::testing::Values(PaletteCase{0, 0x16181D, 0xD4D7DD, 0x222429, 0x5B9BFF, 0x98C379},
                                         PaletteCase{1, 0xFFFFFF, 0x1F2328, 0xF2F2F2, 0x0969DA, 0x2A7A2F},
                                         PaletteCase{2, 0x0A0B0D, 0xF2F4F8, 0x232426, 0x79B0FF, 0xA8E08A}),
                       ::testing::Values(1.0f, 2.0f)));

}  // namespace
