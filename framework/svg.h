#pragma once
// SVG icons drawn as masks: the icon's alpha tinted with one colour. Icons are
// read through the app's asset source and rasterised once per size and scale.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/element.h"
#include "framework/element_style.h"

class QImage;

namespace fw {

// The icon's alpha mask at a logical size and scale; null when the asset is
// missing or does not parse.
const QImage* svg_mask(const App& app, std::string_view path, Size size, float scale);

class Svg : public Styled<Svg> {
 public:
  Svg&& path(std::string p) && {
    path_ = std::move(p);
    return std::move(*this);
  }
  // The tint; the inherited text colour when not set.
  Svg&& color(Hsla c) && {
    color_ = c;
    return std::move(*this);
  }
  AnyElement into_element() &&;

 private:
  friend struct SvgElement;
  std::string path_;
  std::optional<Hsla> color_;
};

inline Svg svg() { return Svg(); }

}  // namespace fw
