#pragma once
// Drawing one laid-out side of a diff line row: its tints, gutter, line
// numbers, selection, whitespace marks and text, all from what the layout
// prepared (no text is shaped here).

#include "diff_view/gutter_glyphs.h"
#include "diff_view/painted_line.h"
#include "framework/window.h"
#include "theme/theme.h"

namespace diff_view::element {

// The diameter of a space's dot at a font size: 0.16 of it, at least 1.5 px.
float space_dot_diameter(float font_size);

// Paints one record in the palette `t`. Rectangles span the row's height.
void paint_line(fw::Window& window, const line_paint::PaintedLine& line, const GutterGlyphCache& glyphs,
                const line_paint::CellMetrics& metrics, const theme::Theme& t);

}  // namespace diff_view::element
