// Radiance HDR through stb_image, built here with its HDR reader only; the
// picture is tone-mapped to 8 bits by stb's default gamma.

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_HDR
#define STBI_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb_image.h>
#pragma GCC diagnostic pop

#include <climits>
#include <cstring>
#include <string>

#include "preview/decoders.h"

namespace preview {

namespace {

// stb holds the float picture (4 channels of 4 bytes) and its 8-bit copy
// while it converts.
constexpr std::uint64_t HDR_BYTES_PER_PIXEL = 20;

Result<void> fits_int(std::string_view data) {
  if (data.size() > std::size_t(INT_MAX)) return fail("the picture is too large to decode");
  return {};
}

std::string reason() {
  const char* r = stbi_failure_reason();
  return r ? std::string(r) : std::string("unknown error");
}

}  // namespace

Result<Dimensions> hdr_dimensions(std::string_view data) {
  VT_TRY(fits_int(data));
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(data.data()), int(data.size()), &w, &h, &comp))
    return fail(reason());
  if (w <= 0 || h <= 0) return fail("the picture has no pixels");
  return Dimensions{std::uint32_t(w), std::uint32_t(h), HDR_BYTES_PER_PIXEL};
}

Result<Rgba> decode_hdr(std::string_view data) {
  VT_TRY(fits_int(data));
  int w = 0, h = 0, comp = 0;
  stbi_uc* px = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(data.data()), int(data.size()), &w, &h, &comp, 4);
  if (!px) return fail(reason());
  Rgba out{std::uint32_t(w), std::uint32_t(h), std::vector<std::uint8_t>(px, px + std::size_t(w) * std::size_t(h) * 4)};
  stbi_image_free(px);
  return out;
}

}  // namespace preview
