#pragma once
// Painting one area in horizontal bands side by side on the paint workers:
// every band gets a painter of its own on the same image, clipped to the
// band's device rows, so the bands never touch each other's pixels and each
// pixel sees the same drawing, in the same order, as when one painter draws
// everything.
//
//   fw::paint_in_bands(p, area, [&](QPainter& q, float top, float bottom) {
//     for (const Row& r : rows) if (r.bottom() > top && r.top < bottom) draw(q, r);
//   });
//
// The callback runs once per band, on any thread, with the band's logical
// top and bottom; it must draw everything that reaches into them (more is
// clipped), nothing outside the area, and must not touch state another band
// uses. Text may be drawn only from row images already made
// (TextSystem::prepare_paint), and images only at whole device pixels
// (snap_to_device_pixels): the engine places an image that a clip cuts at a
// fractional place differently from one it draws whole.

#include <QPainter>
#include <QRectF>
#include <cstdint>
#include <functional>

namespace fw {

// Paints `area` (logical coordinates of `painter`) in bands; false, with
// nothing painted, when the painter's target cannot be shared that way (not
// an image of the raster engine, a transform other than scale and move, a
// clip that is not one rectangle, a composition other than source-over) or
// the area is too low to be worth splitting. The band painters have the
// painter's transform, clip, opacity, hints, pen and brush.
bool paint_in_bands(QPainter& painter, const QRectF& area,
                    const std::function<void(QPainter&, float top, float bottom)>& paint);

// The logical point nearest to `point` that lies on a whole device pixel, as
// the engine rounds the place of an image it draws whole.
QPointF snap_to_device_pixels(const QPainter& painter, QPointF point);

// Turns band painting off (it then always answers false) or on again; for
// comparing both ways in tests and benchmarks.
void set_band_painting(bool on);
// How many areas were painted in bands so far.
std::uint64_t banded_paints();

}  // namespace fw
