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

Result<Dimensions> dimensions_of(Imf::RgbaInputFile& file) {
  const Imath::Box2i dw = file.dataWindow();
  const std::int64_t w = std::int64_t(dw.max.x) - dw.min.x + 1, h = std::int64_t(dw.max.y) - dw.min.y + 1;
  if (w <= 0 || h <= 0 || w > 0xffffffffll || h > 0xffffffffll) return fail("the picture has no pixels");
  return Dimensions{std::uint32_t(w), std::uint32_t(h), 4};
}

}  // namespace

Result<Dimensions> exr_dimensions(std::string_view data) {
  try {
    MemoryStream stream(data);
    Imf::RgbaInputFile file(stream, 0);
    return dimensions_of(file);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

Result<Rgba> decode_exr(std::string_view data) {
  try {
    MemoryStream stream(data);
    Imf::RgbaInputFile file(stream, 0);
    Dimensions d = VT_TRY(dimensions_of(file));
    const Imath::Box2i dw = file.dataWindow();
    const std::size_t w = d.width;
    Rgba out{d.width, d.height, std::vector<std::uint8_t>(std::size_t(d.width) * d.height * 4)};
    constexpr int ROWS = 16;
    std::vector<Imf::Rgba> rows(w * ROWS);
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
