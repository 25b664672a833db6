// Paint work split across threads: the worker pool runs every item once, band
// painting draws the very pixels one painter draws, and row images made on the
// workers equal those made on the UI thread.

#include "framework/band_paint.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "framework/paint_workers.h"
#include "framework/text.h"

namespace fw {

Font test_font();  // text_test.cpp

namespace {

// A run of `len` bytes in black, with no background or lines.
TextRun black_run(std::size_t len, const Font& font) {
  TextRun run;
  run.len = len;
  run.font = font;
  return run;
}

TEST(PaintWorkers, EveryItemRunsOnceAndTheCallerWorkFirst) {
  for (std::size_t threads : {0, 1, 3}) {
    PaintWorkers pool(threads);
    EXPECT_EQ(pool.thread_count(), threads);
    // Runs back to back (the threads are still spinning from the last one),
    // after a pause (they sleep and must be woken) and after a pause and a
    // wake-up ahead of the run.
    for (int round = 0; round < 60; ++round) {
      if (round % 20 == 19 || round % 20 == 9) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (round % 20 == 9) pool.wake_ahead();
      const std::size_t n = std::size_t(round % 7 == 0 ? 0 : round % 5 == 0 ? 1 : 50 + round * 13);
      std::vector<std::atomic<int>> seen(n);
      std::atomic<bool> caller_ran{false}, caller_done{false}, taken_before_caller_done{false};
      const std::thread::id caller = std::this_thread::get_id();
      std::thread::id caller_first_on;
      pool.run(
          n,
          [&](std::size_t i) {
            seen[i].fetch_add(1);
            if (std::this_thread::get_id() == caller && !caller_done.load()) taken_before_caller_done = true;
          },
          [&] {
            caller_first_on = std::this_thread::get_id();
            caller_ran = true;
            caller_done = true;
          });
      ASSERT_TRUE(caller_ran) << round;
      EXPECT_EQ(caller_first_on, caller);
      EXPECT_FALSE(taken_before_caller_done);
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(seen[i].load(), 1) << "item " << i << " of " << n << ", round " << round;
    }
  }
}

TEST(PaintWorkers, ItemsSpreadOverThePoolsThreads) {
  PaintWorkers pool(3);
  std::mutex m;
  std::set<std::thread::id> ids;
  std::set<bool> on_worker;
  // Each item waits (up to ten seconds) until another thread has taken one.
  pool.run(64, [&](std::size_t) {
    {
      std::lock_guard lock(m);
      ids.insert(std::this_thread::get_id());
      on_worker.insert(PaintWorkers::on_worker());
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      std::lock_guard lock(m);
      if (ids.size() > 1) break;
    }
  });
  EXPECT_GT(ids.size(), 1u);
  EXPECT_EQ(on_worker, (std::set<bool>{false, true}));
  EXPECT_FALSE(PaintWorkers::on_worker());
}

// A function for each thread runs once on every one of the pool's threads,
// whether they spin or sleep, and never on the caller's.
TEST(PaintWorkers, EachThreadRunsItsOwnWorkOnce) {
  for (std::size_t threads : {0, 1, 3, 7}) {
    PaintWorkers pool(threads);
    for (int round = 0; round < 20; ++round) {
      if (round % 5 == 4) std::this_thread::sleep_for(std::chrono::milliseconds(5));  // asleep by now
      if (round % 3 == 0) pool.run(100, [](std::size_t) {});                          // still spinning
      std::mutex m;
      std::vector<std::thread::id> ran;
      bool all_on_workers = true;
      pool.run_on_each_thread([&] {
        std::lock_guard lock(m);
        ran.push_back(std::this_thread::get_id());
        all_on_workers = all_on_workers && PaintWorkers::on_worker();
      });
      EXPECT_EQ(ran.size(), threads) << round;
      EXPECT_EQ(std::set<std::thread::id>(ran.begin(), ran.end()).size(), threads) << round;
      EXPECT_TRUE(all_on_workers);
    }
  }
}

// The scene: opaque and translucent fills (a band painted twice would blend
// twice), antialiased shapes, an image at a fractional place, clips inside,
// and text from lines whose row images were prepared.
struct Scene {
  std::vector<ShapedLine> lines;
  QImage sprite;

  Scene() {
    auto& ts = TextSystem::instance();
    const Font font = test_font();
    for (int i = 0; i < 24; ++i) {
      const std::string text = "row " + std::to_string(i) + ": return total_of(values[" + std::to_string(i * 7) + "]);";
      TextRun plain = black_run(text.size(), font);
      TextRun blue = plain;
      blue.len = 6;
      blue.color = Hsla{0.6f, 0.8f, 0.4f, 1};
      TextRun rest = plain;
      rest.len = text.size() - 6;
      rest.background = Hsla{0.3f, 0.7f, 0.6f, 0.5f};
      if (std::optional<ShapedLine> l = ts.shape_line_direct(text, 13, {blue, rest})) lines.push_back(*l);
    }
    // Lines the shaping engine shapes (a mark, a missing glyph) are made on
    // the calling thread.
    lines.push_back(ts.shape_line("e\xCC\x81t\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 mixed", 13, {black_run(30, font)}));
    sprite = QImage(9, 7, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 9; ++x) sprite.setPixel(x, y, qPremultiply(qRgba(x * 28, y * 36, 120, 90 + x * 15)));
  }

  std::vector<const ShapedLine*> pointers() const {
    std::vector<const ShapedLine*> out;
    for (const ShapedLine& l : lines) out.push_back(&l);
    return out;
  }

  void paint(QPainter& q, float top, float bottom) const {
    const auto reaches = [&](double y0, double y1) { return y1 > top && y0 < bottom; };
    q.fillRect(QRectF(3.3, 2.6, 380.2, 500.7), QColor(240, 240, 230));
    q.fillRect(QRectF(10.25, 5.5, 200.5, 480.25), QColor(255, 0, 0, 90));
    q.fillRect(QRectF(0, 120.4, 400, 33.3), QColor(0, 0, 255, 60));
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const float y = 7.5f + float(i) * 19.75f;
      if (!reaches(y - 4, y + 24)) continue;
      q.save();
      if (i % 5 == 2) q.setClipRect(QRectF(20.5, y, 150.25, 19.75), Qt::IntersectClip);
      lines[i].paint(q, {14.5f + float(i % 3) * 0.3f, y}, 19.75f);
      q.restore();
    }
    q.save();
    q.setRenderHint(QPainter::Antialiasing, true);
    q.setPen(Qt::NoPen);
    q.setBrush(QColor(20, 160, 60, 130));
    for (int i = 0; i < 12; ++i) q.drawEllipse(QRectF(250.3 + i * 3.1, 30.7 + i * 37.9, 2.08, 2.08 + i));
    QPainterPath path;
    path.addRoundedRect(QRectF(300.5, 90.25, 60, 300.5), 7, 7);
    q.drawPath(path);
    q.restore();
    for (int i = 0; i < 10; ++i) q.drawImage(snap_to_device_pixels(q, QPointF(220.37 + i, 11.6 + i * 47.3)), sprite);
  }
};

QImage ground(double scale) {
  QImage img(int(std::ceil(420 * scale)), int(std::ceil(520 * scale)), QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(scale);
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, qRgb((x * 7) & 255, (y * 5) & 255, 180));
  return img;
}

TEST(BandPaint, DrawsThePixelsOnePainterDraws) {
  Scene scene;
  for (double scale : {1.0, 1.25, 1.5, 2.0, 3.0})
    for (bool clipped : {false, true}) {
      SCOPED_TRACE(testing::Message() << "scale " << scale << (clipped ? " clipped" : ""));
      const QRectF area(2, 1.5, 400, 505);
      const auto draw = [&](bool bands) {
        QImage img = ground(scale);
        QPainter p(&img);
        if (clipped) p.setClipRect(QRectF(5.5, 9.25, 390, 480.5));
        TextSystem::instance().prepare_paint(p, scene.pointers());
        const auto paint = [&](QPainter& q, float top, float bottom) { scene.paint(q, top, bottom); };
        const bool banded = paint_in_bands(p, area, paint);
        EXPECT_EQ(banded, bands);
        if (!banded) paint(p, -1e9f, 1e9f);
        p.end();
        return img;
      };
      set_band_painting(false);
      const QImage serial = draw(false);
      set_band_painting(true);
      const QImage banded = draw(PaintWorkers::instance().thread_count() > 0);
      EXPECT_TRUE(serial == banded);
      if (serial != banded) {
        int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
        for (int y = 0; y < serial.height(); ++y)
          for (int x = 0; x < serial.width(); ++x)
            if (serial.pixel(x, y) != banded.pixel(x, y)) {
              x0 = std::min(x0, x); y0 = std::min(y0, y); x1 = std::max(x1, x); y1 = std::max(y1, y);
            }
        ADD_FAILURE() << "differs in " << x0 << "," << y0 << " .. " << x1 << "," << y1;
      }
    }
}

TEST(BandPaint, DeclinesWhatItCannotSplit) {
  QImage img = ground(1);
  int calls = 0;
  const auto count = [&](QPainter&, float, float) { ++calls; };
  {
    QPainter p(&img);
    p.rotate(10);
    EXPECT_FALSE(paint_in_bands(p, QRectF(0, 0, 400, 500), count));
  }
  {
    QPainter p(&img);
    QPainterPath round;
    round.addEllipse(QRectF(0, 0, 300, 300));
    p.setClipPath(round);
    EXPECT_FALSE(paint_in_bands(p, QRectF(0, 0, 400, 500), count));
  }
  {
    QPainter p(&img);
    p.setCompositionMode(QPainter::CompositionMode_Multiply);
    EXPECT_FALSE(paint_in_bands(p, QRectF(0, 0, 400, 500), count));
  }
  {
    QPainter p(&img);
    EXPECT_FALSE(paint_in_bands(p, QRectF(0, 0, 400, 40), count));  // too low to split
  }
  EXPECT_EQ(calls, 0);
}

// Row images made on the workers (with their own copies of the fonts) draw
// like those the UI thread makes, at every scale.
TEST(PreparePaint, ImagesMadeOnTheWorkersEqualTheUiThreads) {
  auto& ts = TextSystem::instance();
  for (double scale : {1.0, 2.0, 1.5}) {
    SCOPED_TRACE(scale);
    const auto draw = [&](bool prepare) {
      ts.finish_frame();
      ts.finish_frame();  // nothing kept: the lines are shaped anew
      Scene scene;
      QImage img = ground(scale);
      QPainter p(&img);
      if (prepare) ts.prepare_paint(p, scene.pointers());
      scene.paint(p, -1e9f, 1e9f);
      p.end();
      return img;
    };
    EXPECT_TRUE(draw(true) == draw(false));
  }
}

// Row images the workers make under an application that went and under the
// one after it draw alike: the workers' fonts go with the first.
TEST(PreparePaint, WorkersMakeImagesUnderALaterApplication) {
  auto& ts = TextSystem::instance();
  const auto draw = [&] {
    ts.finish_frame();
    ts.finish_frame();
    Scene scene;
    QImage img = ground(1);
    QPainter p(&img);
    ts.prepare_paint(p, scene.pointers());
    scene.paint(p, -1e9f, 1e9f);
    p.end();
    return img;
  };
  const QImage first = draw();
  delete QCoreApplication::instance();  // test_font makes the next one
  test_font();
  EXPECT_TRUE(draw() == first);
}

// On a device of scale 2 text is drawn at the device's own resolution, not
// as a scale-1 picture with every pixel doubled.
TEST(PreparePaint, TextIsDrawnAtTheDevicesResolution) {
  auto& ts = TextSystem::instance();
  const std::string text = "Quick brown foxes jump over 13 lazy dogs: ({[|]}) ~ @ & %";
  const ShapedLine line = ts.shape_line(text, 13, {black_run(text.size(), test_font())});
  QImage img(int(std::ceil(line.width() + 8)) * 2, 48, QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(2);
  img.fill(Qt::white);
  {
    QPainter p(&img);
    line.paint(p, {3, 2}, 20);
  }
  // A doubled picture has a grid of 2x2 blocks that are all one colour.
  for (int px : {0, 1})
    for (int py : {0, 1}) {
      int mixed = 0;
      for (int y = py; y + 1 < img.height(); y += 2)
        for (int x = px; x + 1 < img.width(); x += 2) {
          const QRgb a = img.pixel(x, y);
          if (img.pixel(x + 1, y) != a || img.pixel(x, y + 1) != a || img.pixel(x + 1, y + 1) != a) ++mixed;
        }
      EXPECT_GT(mixed, 100) << "blocks at " << px << "," << py;
    }
}

}  // namespace
}  // namespace fw
