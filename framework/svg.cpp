/*
 * Turns an SVG asset into an image of the wanted pixel size, keeps it for later calls, and
 * provides the element that places an icon in a window. The element takes its size from the layout
 * style and leaves the drawing to the window, passing the path and tint.
 */
#include "framework/svg.h"

#include "framework/window.h"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>
#include <map>


namespace fw {

namespace {
// The source is part of the key, so equal paths from two asset sources stay apart.
struct MaskKey {
  const AssetSource* source;
  std::string path;
  int w, h;
  bool operator<(const MaskKey& o) const {
    return std::tie(source, path, w, h) < std::tie(o.source, o.path, o.w, o.h);
  }
};
std::map<MaskKey, std::optional<QImage>>& masks() {
  static std::map<MaskKey, std::optional<QImage>> m;
  return m;
}
}  // namespace

const QImage* svg_mask(const App& app, std::string_view path, Size size, float scale) {
  // Sizes are in device pixels and at least 1: 16 at scale 1.25 gives 20, and 0 gives 1.
  int w = std::max(1, int(std::lround(size.width * scale))), h = std::max(1, int(std::lround(size.height * scale)));
  MaskKey key{app.asset_source(), std::string(path), w, h};
  auto it = masks().find(key);
  if (it == masks().end()) {
    std::optional<QImage> img;
    if (auto bytes = app.load_asset(path)) {
      QSvgRenderer r(QByteArray(reinterpret_cast<const char*>(bytes->data()), qsizetype(bytes->size())));
      if (r.isValid()) {
        QImage i(w, h, QImage::Format_ARGB32_Premultiplied);
        i.fill(Qt::transparent);
        QPainter p(&i);
        r.render(&p, QRectF(0, 0, w, h));
        p.end();
        img = std::move(i);
      }
    }
    // Failures are stored too, as an empty optional, so a missing or broken asset is not loaded
    // again. Map entries do not move, so pointers returned earlier stay valid as others are added.
    it = masks().emplace(std::move(key), std::move(img)).first;
  }
  return it->second ? &*it->second : nullptr;
}

struct SvgElement final : Element {
  Svg s;
  explicit SvgElement(Svg&& v) : s(std::move(v)) {}
  LayoutId request_layout(Window& window, App&) override { return window.request_layout(s.style().layout, {}); }
  void paint(Bounds bounds, Window& window, App&) override {
    if (s.style().visibility == Visibility::Hidden || bounds.empty()) return;
    // The inherited colour as painted: it follows the hover and focus styles
    // of the elements around the icon.
    window.paint_svg(bounds, s.path_, s.color_ ? *s.color_ : window.text_style().color);
  }
};

AnyElement Svg::into_element() && { return AnyElement(SvgElement(std::move(*this))); }

}  // namespace fw
