/*
 * Builds a view into a window that is not shown, draws it as many times as asked and hands back
 * the last image, which the save functions write to disk. A failed write comes back as an error in
 * the Result.
 */
#include "framework/screenshot.h"

#include <QFontDatabase>
#include <QImage>

#include "framework/text.h"

namespace fw {

bool use_deterministic_fonts() {
  // The fonts are added once, on the first call; later calls reuse the answer but set the font
  // family again. One file that loads is enough for true.
  static bool ok = [] {
    const char* dir = "/usr/share/fonts/truetype/jetbrains-mono/";
    bool any = false;
    for (const char* f : {"JetBrainsMono-Regular.ttf", "JetBrainsMono-Bold.ttf", "JetBrainsMono-Italic.ttf"})
      any |= QFontDatabase::addApplicationFont(QString(dir) + f) >= 0;
    return any;
  }();
  if (ok) TextSystem::instance().set_system_font_family("JetBrains Mono");
  return ok;
}

QImage render_view(App& app, const ScreenshotOptions& o, std::function<AnyView(Window&, App&)> build) {
  WindowOptions wo;
  wo.size = o.size;
  wo.show = false;
  wo.scale_factor = o.scale;
  Window window(app, wo, std::move(build));
  QImage img;
  for (int i = 0; i < std::max(1, o.frames); ++i) img = window.render_to_image();
  // The condition never holds, so the loop runs for the whole settle time.
  if (o.settle.count() > 0) {
    (void)app.run_until([] { return false; }, o.settle);
    for (int i = 0; i < std::max(1, o.frames); ++i) img = window.render_to_image();
  }
  return img;
}

QImage render_window(Window& window) { return window.render_to_image(); }

Result<void> save_png(const QImage& image, const std::string& path) { return save_image(image, path, "PNG"); }

Result<void> save_image(const QImage& image, const std::string& path, const char* format) {
  if (!image.save(QString::fromStdString(path), format)) return std::unexpected(Error("can't write the image: " + path));
  return {};
}

}  // namespace fw
