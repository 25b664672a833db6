#pragma once
// A real offscreen window showing one probe view whose render a test sets,
// with the deterministic fonts and the app's icons, for the toolkit's tests.

#include <QImage>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "framework/app.h"
#include "framework/window.h"
#include "theme/theme.h"

namespace ui::testing {

struct Probe {
  std::function<fw::AnyElement(fw::Window&, fw::Context<Probe>&)> build;
  fw::AnyElement render(fw::Window& window, fw::Context<Probe>& cx) { return build(window, cx); }
};

class ViewHarness {
 public:
  using Build = std::function<fw::AnyElement(fw::Window&, fw::Context<Probe>&)>;
  explicit ViewHarness(Build build, fw::Size size = {400, 300}, float scale = 1);
  ~ViewHarness();

  fw::App app;
  fw::Entity<Probe> probe;
  std::unique_ptr<fw::Window> window;

  // Draws a frame and returns it.
  QImage frame();
  void move(fw::Point p, std::optional<fw::MouseButton> held = std::nullopt);
  void down(fw::Point p, fw::MouseButton button = fw::MouseButton::Left);
  void up(fw::Point p, fw::MouseButton button = fw::MouseButton::Left);
  // Runs the event loop until done() holds; false when `deadline` passes first.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds deadline);
};

// 0xRRGGBB of `c` composited over the opaque `base`, as 8-bit channels.
std::uint32_t over(theme::Color c, theme::Color base);

// Whether two 0xRRGGBB values differ by at most `tolerance` in every channel.
bool near_rgb(std::uint32_t a, std::uint32_t b, int tolerance = 1);

}  // namespace ui::testing
