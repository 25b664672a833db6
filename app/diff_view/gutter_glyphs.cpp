/*
 * Shapes the fixed set of gutter glyphs into one shared cache, taking each glyph's text and colour
 * from its index alone. A holder asks gutter_glyphs_stale before reuse and builds a new cache when
 * the palette or font size differs.
 */
#include "diff_view/gutter_glyphs.h"

#include "base/panic.h"
#include "ui/color.h"

namespace diff_view {

using line_paint::GLYPH_SIGN;
using line_paint::GLYPH_TAB_ARROW;
using line_paint::GLYPHS_CONTEXT;
using line_paint::GLYPHS_REMOVED;

std::string gutter_glyph_text(std::size_t index) {
  // Tested before the modulo: 33 % 11 is 0, which would otherwise give the digit 0.
  if (index == GLYPH_TAB_ARROW) return "\u2192";
  if (index >= line_paint::GUTTER_GLYPH_COUNT) panic("gutter glyph index out of range");
  // Each set holds ten digits and then a sign, so index 14 gives 14 % 11 = 3, the digit 3 of the
  // removed set.
  const std::size_t in_set = index % (GLYPH_SIGN + 1);
  if (in_set < GLYPH_SIGN) return std::string(1, char('0' + in_set));
  return index < GLYPHS_REMOVED ? "+" : index < GLYPHS_CONTEXT ? "-" : " ";
}

theme::Color gutter_glyph_color(const theme::Theme& t, std::size_t index) {
  const bool sign = index % (GLYPH_SIGN + 1) == GLYPH_SIGN;
  if (index == GLYPH_TAB_ARROW) return t.text_muted.alpha_times(0.5f);
  if (index < GLYPHS_REMOVED) return sign ? t.added_color : t.added_color.alpha_times(0.7f);
  if (index < GLYPHS_CONTEXT) return sign ? t.removed_color : t.removed_color.alpha_times(0.7f);
  return t.line_number_color;
}

std::shared_ptr<const GutterGlyphCache> build_gutter_glyphs(fw::TextSystem& text_system, const fw::Font& mono,
                                                            float font_size) {
  auto cache = std::make_shared<GutterGlyphCache>();
  cache->palette = theme::ACTIVE_PALETTE.load();
  cache->font_size = font_size;
  const theme::Theme& t = theme::current();
  for (std::size_t i = 0; i < line_paint::GUTTER_GLYPH_COUNT; ++i) {
    const std::string text = gutter_glyph_text(i);
    fw::TextRun run;
    run.len = text.size();
    run.font = mono;
    run.color = ui::hsla(gutter_glyph_color(t, i));
    // Direct shaping may yield nothing, in which case shape_line supplies the glyph.
    std::optional<fw::ShapedLine> direct = text_system.shape_line_direct(text, font_size, {run});
    cache->glyphs[i] = direct ? std::move(*direct) : text_system.shape_line(text, font_size, {run});
  }
  return cache;
}

// A null cache counts as stale, and the font size is compared exactly.
bool gutter_glyphs_stale(const GutterGlyphCache* cache, float font_size) {
  return !cache || cache->palette != theme::ACTIVE_PALETTE.load() || cache->font_size != font_size;
}

}  // namespace diff_view
