/*
 * Paints a table of rectangles twice onto equal patterned images, once with QPainter::fillRect and
 * once with fill_rect, and counts the device pixels that differ: there may be none. One loop runs
 * the table, so a new situation needs just a new row. The rows cover fills that are cut into
 * bands, with fractional edges, clips, scales and shifts, as well as an opaque and a short one
 * that go straight to Qt.
 */
#include "framework/fill.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <string>
#include <vector>

namespace fw {
namespace {

// A background that shows any pixel blended twice or missed: a different
// colour in every pixel.
QImage patterned(int w, int h, qreal scale) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgba((x * 7) & 0xff, (y * 5) & 0xff, (x + y) & 0xff, 0xff));
  img.setDevicePixelRatio(scale);
  return img;
}

// The rectangle, clip and shift are in logical units: at scale 2 a height of 450 covers 900 device
// rows, which fill_rect cuts into 15 bands, the last of 4 rows.
struct Case {
  std::string name;
  QRectF rect;
  QColor color;
  qreal scale = 1;
  qreal opacity = 1;
  std::optional<QRectF> clip;
  QPointF translate;
};

TEST(FillRect, PaintsTheSamePixelsAsQtsOwnFill) {
  // The gui thread pool exists only in an application; its blend is the one
  // that bands avoid, so run with one.
  int argc = 1;
  char arg0[] = "fill_test";
  char* argv[] = {arg0, nullptr};
  QGuiApplication qapp(argc, argv);
  const QColor half(40, 120, 200, 128), faint(250, 10, 90, 31);
  const std::optional<QRectF> none;
  const QPointF here;
  // 128 rows is the least height that is cut into bands. The opaque colour at opacity 0.6 is cut
  // too, because it has to be blended.
  const std::vector<Case> cases = {
      {"tall strip", {1188, 0, 12, 900}, half, 1, 1, none, here},
      {"tall strip at 2x", {588, 0, 12, 450}, half, 2, 1, none, here},
      {"fractional edges", {3.3, 0.4, 50.6, 700.5}, faint, 1, 1, none, here},
      {"half-pixel edges", {10.5, 20.5, 30, 400.5}, half, 1, 1, none, here},
      {"fractional at 2x", {3.25, 0.75, 20.5, 333.3}, faint, 2, 1, none, here},
      {"under a clip", {0, 0, 200, 900}, half, 1, 1, QRectF(5, 130, 100, 500), here},
      {"under a clip at 2x", {0, 0, 100, 450}, faint, 2, 1, QRectF(2.5, 65.5, 50, 250), here},
      {"painter opacity on an opaque colour", {0, 0, 40, 800}, QColor(10, 20, 30), 1, 0.6, none, here},
      {"translated", {0, 0, 30, 600}, half, 1, 1, none, {17.5, 33.25}},
      {"exactly two bands", {0, 0, 10, 128}, half, 1, 1, none, here},
      {"short", {0, 10, 300, 20}, half, 1, 1, none, here},
      {"opaque", {0, 0, 100, 900}, QColor(1, 2, 3), 1, 1, none, here},
  };
  for (const Case& c : cases) {
    const int w = 1200, h = 900;  // device pixels
    QImage want = patterned(w, h, c.scale), got = want.copy();
    got.setDevicePixelRatio(c.scale);
    const auto paint = [&](QImage& img, bool ours) {
      QPainter p(&img);
      p.setOpacity(c.opacity);
      p.translate(c.translate);
      if (c.clip) p.setClipRect(*c.clip, Qt::IntersectClip);
      if (ours) fill_rect(p, c.rect, c.color);
      else p.fillRect(c.rect, c.color);
    };
    paint(want, false);
    paint(got, true);
    // Guards the comparison below: two fills that both missed the image would also show no
    // difference.
    EXPECT_NE(want, patterned(w, h, c.scale)) << c.name << ": the fill painted nothing";
    int differing = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) differing += want.pixel(x, y) != got.pixel(x, y);
    EXPECT_EQ(differing, 0) << c.name;
  }
}

}  // namespace
}  // namespace fw
