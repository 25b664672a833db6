#pragma once
// The 34 gutter glyphs shaped once per font size and palette, so line
// numbers, signs and tab marks are never shaped per row: the digits and the
// sign of added lines (0-10), of removed lines (11-21), of context lines
// (22-32), then the tab arrow (33). Painted lines refer to them by index
// (line_paint::GutterGlyph::glyph).

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "diff_view/line_paint/line_layout.h"
#include "framework/text.h"
#include "theme/theme.h"

namespace diff_view {

struct GutterGlyphCache {
  std::array<fw::ShapedLine, line_paint::GUTTER_GLYPH_COUNT> glyphs;
  std::uint8_t palette = 0;  // the palette index the colours were taken from
  float font_size = 0;

  const fw::ShapedLine& operator[](std::size_t index) const { return glyphs.at(index); }
};

// The text of glyph `index` (below GUTTER_GLYPH_COUNT).
std::string gutter_glyph_text(std::size_t index);
// Its colour in a palette.
theme::Color gutter_glyph_color(const theme::Theme& t, std::size_t index);

// Shapes the glyphs in the current palette.
std::shared_ptr<const GutterGlyphCache> build_gutter_glyphs(fw::TextSystem& text_system, const fw::Font& mono,
                                                            float font_size);

// Whether a kept cache must be built again for the current palette and size.
bool gutter_glyphs_stale(const GutterGlyphCache* cache, float font_size);

}  // namespace diff_view
