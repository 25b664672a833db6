#include "framework/band_paint.h"

#include <QImage>
#include <QPaintEngine>
#include <QRegion>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "framework/paint_workers.h"

namespace fw {

namespace {

std::atomic<bool> bands_on{true};
std::atomic<std::uint64_t> banded{0};

// Bands lower than this are not worth a thread's wake-up.
constexpr int MIN_BAND_ROWS = 32;

}  // namespace

void set_band_painting(bool on) { bands_on.store(on); }
std::uint64_t banded_paints() { return banded.load(); }

QPointF snap_to_device_pixels(const QPainter& painter, QPointF point) {
  const QTransform t = painter.deviceTransform();
  if (t.type() > QTransform::TxScale || t.m11() == 0 || t.m22() == 0) return point;
  const QPointF d = t.map(point);
  return QPointF((qRound(d.x()) - t.dx()) / t.m11(), (qRound(d.y()) - t.dy()) / t.m22());
}

bool paint_in_bands(QPainter& painter, const QRectF& area,
                    const std::function<void(QPainter&, float top, float bottom)>& paint) {
  if (!bands_on.load() || !painter.isActive()) return false;
  PaintWorkers& workers = PaintWorkers::instance();
  if (workers.thread_count() == 0 || PaintWorkers::on_worker()) return false;
  QPaintEngine* engine = painter.paintEngine();
  if (!engine || engine->type() != QPaintEngine::Raster) return false;
  QPaintDevice* device = engine->paintDevice();
  if (!device || device->devType() != QInternal::Image) return false;
  const QImage& image = *static_cast<const QImage*>(device);
  if (image.isNull() || painter.compositionMode() != QPainter::CompositionMode_SourceOver) return false;
  const QRegion system = engine->systemClip();
  if (!system.isEmpty() && !(system.rectCount() == 1 && system.boundingRect().contains(image.rect()))) return false;
  const QTransform t = painter.deviceTransform();
  if (t.type() > QTransform::TxScale || t.m11() <= 0 || t.m22() <= 0) return false;

  QRectF clip = area;
  const bool clipped = painter.hasClipping();
  if (clipped) {
    if (painter.clipRegion().rectCount() > 1) return false;
    clip = clip.intersected(painter.clipBoundingRect());
  }
  // The device rows the area covers, cut into bands of whole rows.
  const QRectF dev = t.mapRect(clip);
  const int y0 = std::max(0, int(std::floor(dev.top())));
  const int y1 = std::min(image.height(), int(std::ceil(dev.bottom())));
  const int rows = y1 - y0;
  const int bands = std::min<int>(2 * (int(workers.thread_count()) + 1), rows / MIN_BAND_ROWS);
  if (bands < 2) return false;

  // Each band paints through an image of its own over the same pixels, in
  // device pixels: its clip is then exactly its rows, whatever the scale.
  uchar* bits = const_cast<uchar*>(image.constBits());  // no detach: the painter draws on these very bytes
  // The painter's clip in device pixels, rounded as the engine rounds a
  // clip rectangle's edges; each band's is its part of it, set at once.
  QRect device_clip = image.rect();
  if (clipped) {
    const QRectF c = t.mapRect(painter.clipBoundingRect());
    device_clip = QRect(QPoint(qRound(c.left()), qRound(c.top())), QPoint(qRound(c.right()) - 1, qRound(c.bottom()) - 1))
                      .intersected(image.rect());
  }
  const QPen pen = painter.pen();
  const QBrush brush = painter.brush();
  const QPointF brush_origin = painter.brushOrigin();
  const qreal opacity = painter.opacity();
  const QPainter::RenderHints hints = painter.renderHints();
  const QTransform inverse = t.inverted();
  std::vector<int> edges;
  for (int b = 0; b <= bands; ++b) edges.push_back(y0 + int(std::int64_t(rows) * b / bands));
  workers.run(std::size_t(bands), [&](std::size_t b) {
    const int top = edges[b], bottom = edges[b + 1];
    QImage alias(bits, image.width(), image.height(), image.bytesPerLine(), image.format());
    QPainter q(&alias);
    q.setRenderHints(QPainter::RenderHints::fromInt(~0), false);
    q.setRenderHints(hints, true);
    q.setClipRect(device_clip.intersected(QRect(0, top, image.width(), bottom - top)));
    q.setWorldTransform(t);
    q.setOpacity(opacity);
    q.setPen(pen);
    q.setBrush(brush);
    q.setBrushOrigin(brush_origin);
    const QRectF band = inverse.mapRect(QRectF(0, top, image.width(), bottom - top));
    paint(q, float(band.top()), float(band.bottom()));
  });
  banded.fetch_add(1);
  return true;
}

}  // namespace fw
