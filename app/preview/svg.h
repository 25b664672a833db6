#pragma once
// SVG pictures rendered for previews. Plain and gzip-compressed SVG are
// read from memory with no base location, so the renderer loads nothing the
// picture refers to (no local files, no network); only data embedded in the
// picture itself is drawn. Text uses the system's installed fonts, which the
// font library loads the first time a picture needs one. Safe on any thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "framework/image.h"

namespace preview {

struct SvgRender {
  std::shared_ptr<fw::ImageData> image;
  // The picture's intrinsic size, each to the nearest integer.
  std::uint32_t width = 0, height = 0;
};

// Why no picture came out.
struct SvgError {
  enum Kind : std::uint8_t { Parse, Empty, Frame } kind;
  std::string text;  // the renderer's text, for Parse
};

// Renders at the scale that fits 1600 x 480, at most 4 times the intrinsic size.
std::variant<SvgRender, SvgError> render_svg(std::string_view data);

// The raster size for an intrinsic size, computed in 32-bit floating point
// as the renderer does: the scale and the sides (each at least 1,
// saturating at 2^32 - 1).
struct SvgRaster {
  float scale = 0;
  std::uint32_t width = 0, height = 0;
};
SvgRaster svg_raster_size(float width, float height);

}  // namespace preview
