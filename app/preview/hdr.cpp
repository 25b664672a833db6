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

#include <algorithm>
#include <climits>
#include <cstdio>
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

// stb's reader of run-length scanlines never ends on a count byte of zero
// (it advances by the count), and past the end of the data it reads zeros,
// so a damaged picture or one cut short would keep a loader busy for ever.
// The scanlines are walked here as stb walks them, and such a picture is
// refused before stb sees it.
Result<void> check_scanlines(std::string_view d) {
  std::size_t pos = 0;
  auto line = [&] {
    const std::size_t end = std::min(d.find('\n', pos), d.size());
    const std::string_view l = d.substr(pos, end - pos);
    pos = std::min(end + 1, d.size());
    return l;
  };
  line();  // the signature
  // The header ends at an empty line; stb reads each line as a C string, so
  // a line that starts with a NUL byte ends it too.
  while (pos < d.size()) {
    const std::string_view l = line();
    if (l.empty() || l[0] == '\0') break;
  }
  const std::string r(line());
  int height = 0, width = 0;
  // stb reads "-Y height +X width"; anything else it refuses itself.
  if (std::sscanf(r.c_str(), "-Y %d +X %d", &height, &width) != 2) return {};
  if (width < 8 || width >= 32768 || height <= 0) return {};  // stored flat
  auto byte = [&]() -> unsigned { return pos < d.size() ? std::uint8_t(d[pos++]) : 0u; };
  for (int y = 0; y < height; ++y) {
    const unsigned c1 = byte(), c2 = byte(), high = byte();
    if (c1 != 2 || c2 != 2 || (high & 0x80)) return {};  // the rest is read flat
    if (int((high << 8) | byte()) != width) return {};    // stb refuses it
    for (int channel = 0; channel < 4; ++channel) {
      for (int x = 0; x < width;) {
        unsigned count = byte();
        if (count == 0) return fail("the picture's run-length data is damaged");
        if (count > 128) {
          count -= 128;
          byte();
        } else {
          pos = std::min(d.size(), pos + count);
        }
        if (int(count) > width - x) return {};  // stb refuses it
        x += int(count);
      }
    }
  }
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
  VT_TRY(check_scanlines(data));
  int w = 0, h = 0, comp = 0;
  stbi_uc* px = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(data.data()), int(data.size()), &w, &h, &comp, 4);
  if (!px) return fail(reason());
  if (w <= 0 || h <= 0) {  // stb takes a width it can't read as 0; the header check refuses it
    stbi_image_free(px);
    return fail("the picture has no pixels");
  }
  Rgba out{std::uint32_t(w), std::uint32_t(h), std::vector<std::uint8_t>(px, px + std::size_t(w) * std::size_t(h) * 4)};
  stbi_image_free(px);
  return out;
}

}  // namespace preview
