// farbfeld: "farbfeld", width and height as 32-bit big-endian numbers, then
// 16-bit big-endian RGBA per pixel, row by row.

#include <string>

#include "preview/decoders.h"

namespace preview {

namespace {

constexpr std::size_t HEADER = 16;

std::uint32_t be32(std::string_view d, std::size_t at) {
  auto b = [&](std::size_t k) { return std::uint32_t(std::uint8_t(d[at + k])); };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

}  // namespace

Result<Dimensions> farbfeld_dimensions(std::string_view data) {
  if (data.size() < HEADER || data.substr(0, 8) != "farbfeld") return fail("not a farbfeld picture");
  Dimensions d{be32(data, 8), be32(data, 12), 4};
  if (d.width == 0 || d.height == 0) return fail("the picture has no pixels");
  return d;
}

Result<Rgba> decode_farbfeld(std::string_view data) {
  Dimensions d = VT_TRY(farbfeld_dimensions(data));
  const std::uint64_t count = std::uint64_t(d.width) * d.height;
  if ((data.size() - HEADER) / 8 < count) return fail("the pixel data ends early");
  Rgba out{d.width, d.height, std::vector<std::uint8_t>(count * 4)};
  const auto* src = reinterpret_cast<const std::uint8_t*>(data.data() + HEADER);
  // The high byte of each 16-bit channel, rounded.
  for (std::uint64_t i = 0; i < count * 4; ++i) {
    const unsigned v = (unsigned(src[2 * i]) << 8) | src[2 * i + 1];
    out.pixels[i] = std::uint8_t((v * 255u + 32767u) / 65535u);
  }
  return out;
}

}  // namespace preview
