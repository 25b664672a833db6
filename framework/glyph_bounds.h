#pragma once
// The bounds of a run of glyphs, grown one glyph at a time from each glyph's
// own bounds (QRawFont::boundingRect) with the arithmetic QGlyphRun uses when
// it measures itself: a run shaped glyph by glyph can be handed the result
// (QGlyphRun::setBoundingRect) instead of asking the font for every glyph
// again when it is first drawn. The result is the same rectangle, to the bit.

#include <QPointF>
#include <QRectF>

namespace fw {

class GlyphBounds {
 public:
  void add(const QRectF& glyph, const QPointF& at) {
    const QRectF r = glyph.translated(at);
    if (!any_) {
      x0_ = r.left(), y0_ = r.top(), x1_ = r.right(), y1_ = r.bottom();
      any_ = true;
      return;
    }
    // qMin and qMax, argument order and all (it decides which zero wins).
    x0_ = r.left() < x0_ ? r.left() : x0_;
    y0_ = r.top() < y0_ ? r.top() : y0_;
    x1_ = r.right() < x1_ ? x1_ : r.right();
    y1_ = r.bottom() < y1_ ? y1_ : r.bottom();
  }
  QRectF rect() const { return QRectF(QPointF(x0_, y0_), QPointF(x1_, y1_)); }

 private:
  bool any_ = false;
  qreal x0_ = 0, y0_ = 0, x1_ = 0, y1_ = 0;
};

}  // namespace fw
