/*
 * Drives an offscreen window for UI tests and checks the colours it draws. The constructor puts a
 * probe view into a window that stays hidden; tests then alternate input calls, passed straight to
 * the window's handlers, with frame(), which renders an image. run_until() serves what depends on
 * timers, over() and near_rgb() the colour comparisons.
 */
#include "ui/testing/view_harness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cmath>
#include <cstdlib>

#include "assets/assets.h"
#include "framework/screenshot.h"

namespace ui::testing {

ViewHarness::ViewHarness(Build build, fw::Size size, float scale) {
  fw::use_deterministic_fonts();
  app.set_asset_source(std::make_shared<assets::Assets>());
  probe = app.new_entity<Probe>([&](fw::Context<Probe>&) { return Probe{std::move(build)}; });
  fw::WindowOptions o;
  o.size = size;
  o.show = false;
  o.scale_factor = scale;
  auto p = probe;
  window = std::make_unique<fw::Window>(app, o, [p](fw::Window&, fw::App&) { return fw::make_view(p); });
  // Lays the view out once, so that input sent right after construction meets existing geometry.
  frame();
}

ViewHarness::~ViewHarness() { window.reset(); }

QImage ViewHarness::frame() { return window->render_to_image(); }

void ViewHarness::move(fw::Point p, std::optional<fw::MouseButton> held) {
  window->handle_mouse_move({p, held, {}});
}
void ViewHarness::down(fw::Point p, fw::MouseButton button) { window->handle_mouse_down({button, p, {}, 1, false}); }
void ViewHarness::up(fw::Point p, fw::MouseButton button) { window->handle_mouse_up({button, p, {}, 1}); }

bool ViewHarness::run_until(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    // Tested only after done() fails, so a condition that already holds succeeds even with a zero
    // deadline.
    if (t.elapsed() > deadline.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    app.flush_effects();
  }
  return true;
}

std::uint32_t over(theme::Color c, theme::Color base) {
  auto ch = [&](float fg, float bg) {
    // White at alpha 0.2 over black: 0.2 x 255 = 51, 0x33 per channel.
    return std::uint32_t(std::lround((fg * c.a + bg * (1 - c.a)) * 255.0f));
  };
  return (ch(c.r, base.r) << 16) | (ch(c.g, base.g) << 8) | ch(c.b, base.b);
}

bool near_rgb(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int shift : {16, 8, 0})
    if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > tolerance) return false;
  return true;
}

}  // namespace ui::testing
