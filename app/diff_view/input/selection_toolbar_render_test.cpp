#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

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
  // The staged piece is at least 150 px wide, wider when its label needs it.
  EXPECT_PRED3(near_rgb, px(4 + 150 - 4, ROW_H + mid), over(t.accent_color, t.background), 2);
  float end = 4 + 150 - 4;
  while (end < 266 && !near_rgb(px(end, ROW_H + 4 + 2), over(t.background, t.background), 0)) end += 1;
  EXPECT_GE(end, 4 + 150 - 1);
  EXPECT_LT(end, 266) << "the unstage piece fills the row";
  // The comment button on the raised background.
  EXPECT_PRED3(near_rgb, px(4 + 110 - 4, 2 * ROW_H + mid), over(t.card_background, t.background), 2);
  // While busy the stage button shows at 60 % opacity.
  theme::Color dim = t.accent_color;
  dim.a *= 0.6f;
  EXPECT_PRED3(near_rgb, px(4 + 250 - 4, 3 * ROW_H + mid), over(dim, t.background), 3);
}

// The stage button's label and its key hint stay apart, whatever the count:
// along the button's middle, a run of the button's own colour lies between
// the label's last glyph and the hint's first.
TEST(ToolbarRenderText, TheLabelAndTheKeyHintDoNotTouch) {
  for (const float scale : {1.0f, 2.0f}) {
    for (const bool unstage : {true, false}) {
      for (const std::size_t count : {std::size_t(1), std::size_t(2), std::size_t(120), std::size_t(12345)}) {
        SCOPED_TRACE((unstage ? "unstage " : "stage ") + std::to_string(count) + " at " + std::to_string(int(scale)));
        theme::set_current(theme::Dark);
        const theme::Theme& t = theme::current();
        ui::testing::ViewHarness h(
            [&](fw::Window&, fw::Context<ui::testing::Probe>&) {
              ToolbarPlan::StagePiece piece{0, unstage ? UNSTAGE_PIECE_WIDTH : STAGE_PIECE_WIDTH, unstage, count, {}};
              return fw::div()
                  .size_full()
                  .bg(ui::hsla(theme::current().background))
                  .flex()
                  .flex_row()
                  .justify_end()
                  .p(4)
                  .child(stage_piece(piece, false, fw::WeakEntity<DiffView>()))
                  .into_element();
            },
            {400, ROW_H}, scale);
        h.window->record_element_bounds(true);
        (void)h.frame();
        const QImage frame = h.frame();
        const auto button = h.window->element_bounds("stage-lines-button");
        const auto hint = h.window->element_bounds("stage-lines-hint");
        ASSERT_TRUE(button && hint);
        const std::uint32_t fill = over(t.accent_color, t.background);
        // No glyph of the label in the 4 px before the hint, and the hint
        // inside the button's padding.
        auto inked = [&](float x) {
          for (int y = int((button->top() + 4) * scale); y < int((button->bottom() - 4) * scale); ++y)
            if (!near_rgb(std::uint32_t(frame.pixel(int(x * scale), y)) & 0xffffff, fill, 24)) return true;
          return false;
        };
        for (float x = hint->left() - 4; x < hint->left(); x += 1.0f / scale)
          EXPECT_FALSE(inked(x)) << "the label runs into the hint at " << x;
        EXPECT_LE(hint->right(), button->right() - 10);
        const std::string path = (std::filesystem::path(::testing::TempDir()) /
                                  ("toolbar-label-" + std::to_string(unstage) + "-" + std::to_string(count) + "@" +
                                   std::to_string(int(scale)) + "x.png"))
                                     .string();
        ASSERT_TRUE(fw::save_png(frame, path));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Palettes, ToolbarRender,
                         ::testing::Combine(::testing::Values(theme::Dark, theme::Light, theme::HighContrast),
                                            ::testing::Values(1.0f, 2.0f)));

}  // namespace
}  // namespace diff_view::element
