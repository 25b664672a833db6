#include "diff_view/element/paint_line.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace diff_view::element {

namespace {

QColor qcolor(theme::Color c) { return QColor::fromRgbF(c.r, c.g, c.b, c.a); }

// Clips to the text area only when something drawn could leave it: sideways
// from `from` to `to`, and up and down as far as `reach` says (tall marks).
class TextClip {
 public:
  TextClip(QPainter& p, const QRectF& area, float from, float to, std::pair<float, float> reach = {0, 0})
      : p_(p) {
    if (from >= float(area.left()) && to <= float(area.right()) && reach.first >= 0 &&
        reach.second <= float(area.height()))
      return;
    p_.save();
    p_.setClipRect(area, Qt::IntersectClip);
    saved_ = true;
  }
  ~TextClip() {
    if (saved_) p_.restore();
  }
  TextClip(const TextClip&) = delete;
  TextClip& operator=(const TextClip&) = delete;

 private:
  QPainter& p_;
  bool saved_ = false;
};

}  // namespace

float space_dot_diameter(float font_size) { return std::max(font_size * 0.16f, 1.5f); }

theme::Color over(theme::Color top, theme::Color under) {
  const auto mix = [&](float a, float b) { return a * top.a + b * (1 - top.a); };
  return {mix(top.r, under.r), mix(top.g, under.g), mix(top.b, under.b), 1};
}

LineColors line_colors(const theme::Theme& t) {
  return {t.background,
          t.added_line_background,
          t.removed_line_background,
          t.added_gutter_background,
          t.removed_gutter_background,
          t.marked_line_background,
          t.danger_color.alpha_times(0.22f),
          over(t.filler_background, t.background),
          t.text_selection,
          t.text_muted.alpha_times(0.5f)};
}

namespace {
bool fills_opaque(const line_paint::PaintedLine& l) {
  return l.filler || l.line_kind == 1 || l.line_kind == 2 || l.conflict_marker;
}
}  // namespace

std::vector<QRectF> background_gaps(const QRectF& area, const std::vector<line_paint::PaintedLine>& lines,
                                    float row_height) {
  std::vector<QRectF> out;
  const double left = area.left(), right = area.right(), bottom = area.bottom();
  double y = area.top();  // everything above is done
  const auto fill = [&](double x0, double y0, double x1, double y1) {
    if (x1 > x0 && y1 > y0) out.emplace_back(QPointF(x0, y0), QPointF(x1, y1));
  };
  for (std::size_t i = 0; i < lines.size();) {
    // The sides of one row: those with the same top.
    std::size_t j = i + 1;
    while (j < lines.size() && lines[j].row_top == lines[i].row_top) ++j;
    const double top = lines[i].row_top;
    const double row_bottom = lines[i].row_top + row_height;
    // The opaque sides must tile the row from the area's left edge.
    double covered = left;
    for (std::size_t k = i; k < j; ++k) {
      if (!fills_opaque(lines[k]) || lines[k].side_left != covered) break;
      covered = lines[k].side_left + lines[k].side_width;
    }
    i = j;
    if (covered == left || top < y || row_bottom > bottom) continue;  // filled with the gaps
    fill(left, y, right, top);
    fill(covered, top, right, row_bottom);
    y = row_bottom;
  }
  fill(left, y, right, bottom);
  return out;
}

void paint_line(QPainter& p, const line_paint::PaintedLine& line, const GutterGlyphCache& glyphs,
                const line_paint::CellMetrics& metrics, const LineColors& colors) {
  const float h = metrics.row_height;
  const float top = line.row_top;
  const QRectF side(line.side_left, top, line.side_width, h);
  if (line.filler) {
    p.fillRect(side, qcolor(colors.filler));
    return;
  }
  const bool added = line.line_kind == 1, removed = line.line_kind == 2;
  // The row's tint, the conflict band, the gutter's tint and the comment mark,
  // each laid over what lies beneath.
  theme::Color row = colors.background;
  if (added || removed) row = over(added ? colors.added : colors.removed, row);
  if (line.conflict_marker) row = over(colors.conflict, row);
  const QRectF gutter(line.side_left, top, std::max(0.0f, line.text_column_x - 4 - line.side_left), h);
  theme::Color g = row;
  if (added || removed) g = over(added ? colors.added_gutter : colors.removed_gutter, g);
  if (line.commented) g = over(colors.marked, g);
  const bool tinted_gutter = added || removed || line.commented;
  // The row's tint right of a tinted gutter only: both are opaque.
  if (added || removed || line.conflict_marker) {
    if (tinted_gutter && gutter.width() > 0)
      p.fillRect(QRectF(QPointF(gutter.right(), top), QPointF(side.right(), side.bottom())), qcolor(row));
    else
      p.fillRect(side, qcolor(row));
  }
  if (tinted_gutter) p.fillRect(gutter, qcolor(g));

  const float right = line.side_left + line.side_width;
  const QRectF area(line.text_column_x, top, std::max(0.0f, right - line.text_column_x), h);
  if (line.selection_extent) {
    const auto [x0, x1] = *line.selection_extent;
    TextClip clip(p, area, x0, x1);
    p.fillRect(QRectF(x0, top, x1 - x0, h), qcolor(colors.selection));
  }
  for (const line_paint::GutterGlyph& g : line.gutter_glyphs) glyphs[g.glyph].paint(p, {g.x, top}, h);

  if (line.text) {
    const float text_end = line.text_x + line.text->width();
    float from = line.text_x, to = text_end;
    for (const line_paint::WhitespaceMark& m : line.whitespace_marks) {
      from = std::min(from, m.x);
      to = std::max(to, m.x + metrics.wide_cell_width);
    }
    TextClip clip(p, area, from, to, line.text->paint_extent(h));
    line.text->paint_background(p, {line.text_x, top}, h);
    if (!line.whitespace_marks.empty()) {
      const float d = space_dot_diameter(metrics.font_size);
      const QColor dot = qcolor(colors.dot);
      const float dy = top + (h - d) / 2;
      bool antialiased = false;
      for (const line_paint::WhitespaceMark& m : line.whitespace_marks) {
        if (m.tab) {
          glyphs[line_paint::GLYPH_TAB_ARROW].paint(p, {m.x, top}, h);
          continue;
        }
        if (!antialiased) {
          p.save();
          p.setRenderHint(QPainter::Antialiasing, true);
          p.setPen(Qt::NoPen);
          p.setBrush(dot);
          antialiased = true;
        }
        p.drawEllipse(QRectF(m.x + (metrics.cell_width - d) / 2, dy, d, d));
      }
      if (antialiased) p.restore();
    }
    line.text->paint_glyphs(p, {line.text_x, top}, h);
  }
  if (line.no_newline_marker) {
    const float x = (line.text ? line.text->width() : 0) + line.text_x + 12;
    TextClip clip(p, area, x, x + line.no_newline_marker->width(), line.no_newline_marker->paint_extent(h));
    line.no_newline_marker->paint(p, {x, top}, h);
  }
}

}  // namespace diff_view::element
