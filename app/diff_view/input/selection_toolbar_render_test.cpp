#include <filesystem>

#include <QImage>
#include <gtest/gtest.h>

#include "diff_view/input/selection_toolbar.h"
#include "framework/div.h"
#include "framework/screenshot.h"
#include "theme/theme.h"
#include "ui/color.h"
#include "ui/testing/view_harness.h"

namespace diff_view::element {
namespace {

using ui::testing::near_rgb;
using ui::testing::over;

constexpr float ROW_H = 36;

// The pieces one under the other: stage (unstaged), unstage (staged), the
// comment piece, and the stage piece while a job runs.
class ToolbarRender : public ::testing::TestWithParam<std::tuple<std::uint8_t, float>> {};

TEST_P(ToolbarRender, PiecesInThePalettesColours) {
  const auto [palette, scale] = GetParam();
  theme::set_current(palette);
  const theme::Theme& t = theme::current();
  ui::testing::ViewHarness h(
      [](fw::Window&, fw::Context<ui::testing::Probe>&) {
        ToolbarPlan::StagePiece stage{0, STAGE_PIECE_WIDTH, false, 3, {}};
        ToolbarPlan::StagePiece unstage{0, UNSTAGE_PIECE_WIDTH, true, 1, {}};
        ToolbarPlan::CommentPiece comment{0, {"f.txt", false, 1, 2}};
        const fw::WeakEntity<DiffView> none;
        auto row = [](fw::AnyElement e) { return fw::div().h_px(ROW_H).p(4).flex().flex_row().child(std::move(e)); };
        return fw::div()
            .size_full()
            .bg(ui::hsla(theme::current().background))
            .flex()
            .flex_col()
            .child(row(stage_piece(stage, false, none)))
            .child(row(stage_piece(unstage, false, none)))
            .child(row(comment_piece(comment, none)))
            .child(row(stage_piece(stage, true, none)))
            .into_element();
      },
      {270, 4 * ROW_H}, scale);
  const QImage frame = h.frame();
  const std::string path = (std::filesystem::path(::testing::TempDir()) /
                            ("selection-toolbar-" + std::to_string(palette) + "@" + std::to_string(int(scale)) + "x.png"))
                               .string();
  ASSERT_TRUE(fw::save_png(frame, path));
  auto px = [&](float x, float y) { return std::uint32_t(frame.pixel(int(x * scale), int(y * scale))) & 0xffffff; };
  const float mid = 4 + 14;
  // The stage button ends at the piece's right edge, on the accent colour;
  // the discard button ends 8 px to the left of where it starts.
  EXPECT_PRED3(near_rgb, px(4 + 250 - 4, mid), over(t.accent_color, t.background), 2);
  // Its left edge, found along a row above the text.
  float start = 4 + 250 - 4;
  while (start > 4 && near_rgb(px(start - 1, 4 + 7), over(t.accent_color, t.background), 2)) --start;
  EXPECT_LT(start, 4 + 250 - 60);
  EXPECT_PRED3(near_rgb, px(start - 8 - 4, mid), over(t.card_background, t.background), 2);
  // The discard button's border: the first pixel off the background left of the gap.
  float edge = start - 1;
  while (edge > start - 12 && near_rgb(px(edge, mid), over(t.background, t.background), 3)) edge -= 1.0f / scale;
  EXPECT_NEAR(start - edge, 8, 1.5);
  EXPECT_PRED3(near_rgb, px(edge, mid), over(t.control_border, t.background), 40);
  // The staged piece is 150 px wide and has no discard button.
  EXPECT_PRED3(near_rgb, px(4 + 150 - 4, ROW_H + mid), over(t.accent_color, t.background), 2);
  EXPECT_PRED3(near_rgb, px(4 + 150 + 2, ROW_H + mid), over(t.background, t.background), 0);
  // The comment button on the raised background.
  EXPECT_PRED3(near_rgb, px(4 + 110 - 4, 2 * ROW_H + mid), over(t.card_background, t.background), 2);
  // While busy the stage button shows at 60 % opacity.
  theme::Color dim = t.accent_color;
  dim.a *= 0.6f;
  EXPECT_PRED3(near_rgb, px(4 + 250 - 4, 3 * ROW_H + mid), over(dim, t.background), 3);
}

INSTANTIATE_TEST_SUITE_P(Palettes, ToolbarRender,
                         ::testing::Combine(::testing::Values(theme::Dark, theme::Light, theme::HighContrast),
                                            ::testing::Values(1.0f, 2.0f)));

}  // namespace
}  // namespace diff_view::element
