// The farbfeld decoder: a picture is decoded exactly when its header is
// whole and eight bytes per pixel follow it, each channel its high byte
// rounded.

#include "app_targets.h"
#include "pictures.h"

namespace fuzz {

int farbfeld(const std::uint8_t* data, std::size_t size) {
  const std::string_view d = text(data, size);
  check_decoder(d, preview::farbfeld_dimensions, preview::decode_farbfeld, UINT64_MAX);
  const auto dims = preview::farbfeld_dimensions(d);
  const auto rgba = preview::decode_farbfeld(d);
  if (dims) {
    const unsigned __int128 need = (unsigned __int128)dims->width * dims->height * 8;
    check(rgba.has_value() == (d.size() - 16 >= need), "decoded exactly when the pixel data is all there");
  }
  if (rgba) {
    const auto u = [&](std::size_t i) { return std::uint8_t(d[i]); };
    const unsigned first = (unsigned(u(16)) << 8) | u(17);
    check(rgba->pixels[0] == std::uint8_t((first * 255u + 32767u) / 65535u), "a channel is its 16 bits scaled");
  }
  return 0;
}

}  // namespace fuzz
