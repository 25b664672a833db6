#pragma once
// The offscreen screenshot harness: renders a view in a hidden window of a
// given size to an image or a PNG file. Used by tests and to show UI work.

#include <chrono>
#include <functional>
#include <string>

#include "base/error.h"
#include "framework/window.h"

class QImage;

namespace fw {

// Adds the JetBrains Mono fonts installed on the system and makes them the
// stand-in for the system UI font, so that screenshots do not depend on the
// machine's fonts. Returns false when the fonts are missing.
bool use_deterministic_fonts();

struct ScreenshotOptions {
  Size size{800, 600};
  float scale = 1;
  // Frames drawn before the image is taken (views that settle after a frame,
  // such as lists measuring their items, need two).
  int frames = 2;
  // Time the app's loop runs before the last frame, so that background work
  // the view started (loads, timers) can finish and be drawn.
  std::chrono::milliseconds settle{0};
};

// Renders the view built by `build` and returns the last frame.
QImage render_view(App& app, const ScreenshotOptions& options, std::function<AnyView(Window&, App&)> build);
// Renders an existing window's next frame.
QImage render_window(Window& window);
// Writes the image as a PNG.
Result<void> save_png(const QImage& image, const std::string& path);
// Writes the image in the named format ("PNG", "JPEG", ...).
Result<void> save_image(const QImage& image, const std::string& path, const char* format);

}  // namespace fw
