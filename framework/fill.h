#pragma once
// Solid rectangle fills that keep the raster engine on the painting thread.
//
//   fw::fill_rect(painter, QRectF(x, y, w, h), QColor(0, 0, 0, 80));
//
// Qt's raster engine blends a translucent fill taller than about a hundred
// device rows in pieces on its own thread pool and waits for them: on a busy
// machine that wait costs far more than the blend. fill_rect paints the same
// pixels as QPainter::fillRect, but blends a tall translucent rectangle as
// bands of whole device rows short enough to stay on this thread. Opaque
// fills (a plain memory fill) and antialiased or rotated painters go straight
// to QPainter::fillRect.

#include <QColor>
#include <QPainter>
#include <QRectF>

namespace fw {

void fill_rect(QPainter& painter, const QRectF& rect, const QColor& color);

}  // namespace fw
