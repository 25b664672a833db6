#pragma once
// Drawing one laid-out side of a diff line row: its tints, gutter, line
// numbers, selection, whitespace marks and text, all from what the layout
// prepared (no text is shaped here).

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <vector>

#include "diff_view/gutter_glyphs.h"
#include "diff_view/painted_line.h"
#include "framework/window.h"
#include "theme/theme.h"

namespace diff_view::element {

// The diameter of a space's dot at a font size: 0.16 of it, at least 1.5 px.
float space_dot_diameter(float font_size);

// The colours of line rows in one palette. A row's tints always lie on the
// base background, so paint lays them over it itself and fills the result
// opaque: a plain fill per rectangle instead of a blend.
struct LineColors {
  theme::Color background;
  theme::Color added, removed, added_gutter, removed_gutter, marked, conflict, filler;
  theme::Color selection, dot;
};
LineColors line_colors(const theme::Theme& t);

// `top` laid over the opaque `under`.
theme::Color over(theme::Color top, theme::Color under);

// The parts of `area` that the base background must fill under these lines
// (in row order, both sides of a split row next to each other): everything
// but the sides that paint_line fills opaque itself (changed, conflict and
// filler lines). The rectangles share their edges with the lines' own, so
// each pixel is filled once and the result equals filling all of `area`
// first.
std::vector<QRectF> background_gaps(const QRectF& area, const std::vector<line_paint::PaintedLine>& lines,
                                    float row_height);

// Paints one record. Rectangles span the row's height. Any thread, once the
// record's text and the gutter glyphs are prepared for the painter
// (fw::TextSystem::prepare_paint).
void paint_line(QPainter& p, const line_paint::PaintedLine& line, const GutterGlyphCache& glyphs,
                const line_paint::CellMetrics& metrics, const LineColors& colors);
inline void paint_line(fw::Window& window, const line_paint::PaintedLine& line, const GutterGlyphCache& glyphs,
                       const line_paint::CellMetrics& metrics, const LineColors& colors) {
  paint_line(window.painter(), line, glyphs, metrics, colors);
}
inline void paint_line(fw::Window& window, const line_paint::PaintedLine& line, const GutterGlyphCache& glyphs,
                       const line_paint::CellMetrics& metrics, const theme::Theme& t) {
  paint_line(window, line, glyphs, metrics, line_colors(t));
}

}  // namespace diff_view::element
