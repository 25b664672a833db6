// OpenEXR through its library: the data window's size from the header, then
// the RGBA pixels read a few rows at a time and turned into 8-bit sRGB.

#include <ImfIO.h>
#include <ImfRgbaFile.h>
#include <ImfThreading.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <string>

#include "preview/decoders.h"

namespace preview {

namespace {

// The picture's bytes as the library's input stream.
class MemoryStream final : public Imf::IStream {
 public:
  explicit MemoryStream(std::string_view data) : Imf::IStream("picture"), data_(data) {}
  bool read(char c[], int n) override {
    if (n < 0 || std::uint64_t(n) > data_.size() - pos_) throw std::runtime_error("the picture ends early");
    std::memcpy(c, data_.data() + pos_, std::size_t(n));
    pos_ += std::uint64_t(n);
    return pos_ < data_.size();
  }
  std::uint64_t tellg() override { return pos_; }
  void seekg(std::uint64_t pos) override {
    if (pos > data_.size()) throw std::runtime_error("the picture ends early");
    pos_ = pos;
  }

 private:
  std::string_view data_;
  std::uint64_t pos_ = 0;
};

std::uint8_t to_srgb8(float linear) {
  if (!(linear > 0)) return 0;
  if (linear >= 1) return 255;
  const float s = linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
  return std::uint8_t(std::lround(s * 255.0f));
}

// The frame (4 bytes a pixel) and at worst one row of half-float RGBA.
constexpr std::uint64_t EXR_BYTES_PER_PIXEL = 12;
// Rows read at a time stay within about this many pixels.
constexpr std::uint64_t CHUNK_PIXELS = 1u << 20;

Result<Dimensions> size_of(std::int64_t min_x, std::int64_t min_y, std::int64_t max_x, std::int64_t max_y) {
  const std::int64_t w = max_x - min_x + 1, h = max_y - min_y + 1;
  if (w <= 0 || h <= 0 || w > 0xffffffffll || h > 0xffffffffll) return fail("the picture has no pixels");
  return Dimensions{std::uint32_t(w), std::uint32_t(h), EXR_BYTES_PER_PIXEL};
}

std::int32_t le32(std::string_view d, std::size_t at) {
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | std::uint8_t(d[at + std::size_t(k)]);
  return std::int32_t(v);
}

}  // namespace

// Read from the header's attributes ourselves, so a picture claiming a huge
// size is refused before the library sets up anything for it.
Result<Dimensions> exr_dimensions(std::string_view d) {
  if (d.size() < 8 || d.substr(0, 4) != "\x76\x2f\x31\x01") return fail("not an OpenEXR picture");
  if (std::uint8_t(d[5]) & 0x10) return fail("multi-part OpenEXR pictures are not supported");
  std::size_t at = 8;
  auto zstring = [&](std::string_view& out) {
    const std::size_t end = d.find('\0', at);
    if (end == std::string_view::npos) return false;
    out = d.substr(at, end - at);
    at = end + 1;
    return true;
  };
  for (;;) {
    std::string_view name, type;
    if (!zstring(name)) break;
    if (name.empty()) break;  // the end of the header
    if (!zstring(type) || d.size() - at < 4) break;
    const std::int32_t size = le32(d, at);
    at += 4;
    if (size < 0 || std::size_t(size) > d.size() - at) break;
    if (name == "dataWindow" && type == "box2i" && size == 16)
      return size_of(le32(d, at), le32(d, at + 4), le32(d, at + 8), le32(d, at + 12));
    at += std::size_t(size);
  }
  return fail("the OpenEXR header has no data window");
}

Result<Rgba> decode_exr(std::string_view data) {
  try {
    MemoryStream stream(data);
    Dimensions d = VT_TRY(exr_dimensions(data));
    Imf::RgbaInputFile file(stream, 0);
    const Imath::Box2i dw = file.dataWindow();
    Dimensions lib = VT_TRY(size_of(dw.min.x, dw.min.y, dw.max.x, dw.max.y));
    if (lib.width != d.width || lib.height != d.height) return fail("the OpenEXR header is damaged");
    const std::size_t w = d.width;
    Rgba out{d.width, d.height, std::vector<std::uint8_t>(std::size_t(d.width) * d.height * 4)};
    const std::int64_t ROWS = std::int64_t(std::max<std::uint64_t>(1, CHUNK_PIXELS / w));
    std::vector<Imf::Rgba> rows(w * std::size_t(std::min<std::int64_t>(ROWS, d.height)));
    for (std::int64_t y0 = dw.min.y; y0 <= dw.max.y; y0 += ROWS) {
      const std::int64_t y1 = std::min<std::int64_t>(y0 + ROWS - 1, dw.max.y);
      // The frame buffer is addressed by absolute coordinates.
      file.setFrameBuffer(rows.data() - dw.min.x - y0 * std::int64_t(w), 1, w);
      file.readPixels(int(y0), int(y1));
      for (std::int64_t y = y0; y <= y1; ++y) {
        const Imf::Rgba* src = rows.data() + std::size_t(y - y0) * w;
        std::uint8_t* dst = out.pixels.data() + std::size_t(y - dw.min.y) * w * 4;
        for (std::size_t x = 0; x < w; ++x) {
          float a = std::clamp(float(src[x].a), 0.0f, 1.0f);
          // Colours are stored premultiplied by alpha.
          const float k = (a > 0 && a < 1) ? 1.0f / a : 1.0f;
          dst[4 * x] = to_srgb8(float(src[x].r) * k);
          dst[4 * x + 1] = to_srgb8(float(src[x].g) * k);
          dst[4 * x + 2] = to_srgb8(float(src[x].b) * k);
          dst[4 * x + 3] = std::uint8_t(std::lround(a * 255.0f));
        }
      }
    }
    return out;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace preview
