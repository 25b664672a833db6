// The checks made before any decoder runs: the format read from the first
// bytes, the size the header declares, the pixel limit and the decoding
// allowance. A picture is decoded only within the allowance, at the size its
// header declared; one that needs more is refused with the allowance text.

#include <string>

#include "app_targets.h"
#include "preview/decoders.h"
#include "preview/load.h"
#include "support.h"

namespace fuzz {

namespace {

// Small, so that runs stay quick; the checks do not depend on its value.
constexpr std::uint64_t kAllowance = 4'000'000;

}  // namespace

int image_size(const std::uint8_t* data, std::size_t size) {
  const std::string_view d = text(data, size);
  const auto format = preview::sniff_format(d);
  if (!format) return 0;
  const auto dims = preview::read_dimensions(*format, d);
  if (!dims) return 0;
  const unsigned __int128 pixels = (unsigned __int128)dims->width * dims->height;
  check(pixels > 0, "a declared size has pixels");
  if (pixels > preview::MAX_PIXELS) return 0;  // the loader stops here
  const auto image = preview::decode(*format, d, kAllowance);
  const unsigned __int128 need = pixels * dims->bytes_per_pixel;
  if (need > kAllowance) {
    check(!image, "a picture that needs more than the allowance is not decoded");
    // The toolkit's readers may refuse a damaged header first.
    const bool own = *format == preview::ImageFormat::Farbfeld || *format == preview::ImageFormat::Dds ||
                     *format == preview::ImageFormat::Hdr || *format == preview::ImageFormat::Exr;
    check(!own || image.error().to_string().find("more than the allowed") != std::string::npos,
          "a picture decoded here that needs more than the allowance is refused for it");
    return 0;
  }
  if (!image) return 0;
  check(*image != nullptr, "a decoded picture has pixels");
  check(std::uint64_t((*image)->width()) == dims->width && std::uint64_t((*image)->height()) == dims->height,
        "the decoded size is the declared one");
  return 0;
}

}  // namespace fuzz
