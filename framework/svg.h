#pragma once
// SVG icons drawn as masks: the icon's alpha tinted with one colour. Icons are
// read through the asset source the app installs (`set_asset_source`) and
// rasterised once per size and scale.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/element.h"
#include "framework/element_style.h"

class QImage;

namespace fw {

// Answers the bytes of an asset by its path ("icons/close.svg"), or nothing.
using AssetSource = std::function<std::optional<std::string>(std::string_view path)>;
void set_asset_source(AssetSource source);
std::optional<std::string> load_asset(std::string_view path);

// The icon's alpha mask at a logical size and scale; null when the asset is
// missing or does not parse.
const QImage* svg_mask(std::string_view path, Size size, float scale);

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
