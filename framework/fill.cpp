#include "framework/fill.h"

#include <QTransform>
#include <QtGlobal>
#include <algorithm>

namespace fw {

namespace {

// Fewer rows than the raster engine hands to its thread pool (it splits span
// lists of 96 rows or more).
constexpr int BAND_ROWS = 64;

// The engine's own rounding of a fill rectangle's edges to device pixels.
int device_edge(double v) { return qRound(v); }

}  // namespace

void fill_rect(QPainter& painter, const QRectF& rect, const QColor& color) {
  const QTransform t = painter.deviceTransform();
  const bool opaque = color.alpha() == 255 && painter.opacity() >= 1.0 &&
                      painter.compositionMode() == QPainter::CompositionMode_SourceOver;
  if (opaque || painter.testRenderHint(QPainter::Antialiasing) || t.type() > QTransform::TxScale || t.m11() <= 0 ||
      t.m22() <= 0 || !(rect.width() > 0) || !(rect.height() > 0)) {
    painter.fillRect(rect, color);
    return;
  }
  // The device rectangle the engine would fill, in whole pixels.
  const QRectF device = t.mapRect(rect);
  const int x1 = device_edge(device.x()), x2 = device_edge(device.x() + device.width());
  const int y1 = device_edge(device.y()), y2 = device_edge(device.y() + device.height());
  if (y2 - y1 < 2 * BAND_ROWS) {
    painter.fillRect(rect, color);
    return;
  }
  // Bands with whole-pixel edges map back onto exactly these rows.
  const auto logical_x = [&](int x) { return (x - t.dx()) / t.m11(); };
  const auto logical_y = [&](int y) { return (y - t.dy()) / t.m22(); };
  const double left = logical_x(x1), right = logical_x(x2);
  for (int y = y1; y < y2; y += BAND_ROWS) {
    const int end = std::min(y + BAND_ROWS, y2);
    painter.fillRect(QRectF(QPointF(left, logical_y(y)), QPointF(right, logical_y(end))), color);
  }
}

}  // namespace fw
