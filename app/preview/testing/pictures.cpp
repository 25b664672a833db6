/*
 * Makes picture bytes for tests in two ways: solid_picture fills a buffer and has the toolkit
 * encode it through a temporary file, while png_header assembles the bytes by hand and seals them
 * with crc32, without allocating pixels for the size it declares.
 */
#include "preview/testing/pictures.h"

#include <vector>

#include "base/panic.h"
#include "framework/image.h"
#include "framework/screenshot.h"
#include "testing/temp_repo.h"

namespace preview::testing {

std::string solid_png(int width, int height, std::uint32_t rgba) { return solid_picture(width, height, rgba, "PNG"); }

std::string solid_picture(int width, int height, std::uint32_t rgba, const char* format) {
  std::vector<std::uint8_t> px(std::size_t(width) * std::size_t(height) * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = std::uint8_t(rgba >> 24);
    px[i + 1] = std::uint8_t(rgba >> 16);
    px[i + 2] = std::uint8_t(rgba >> 8);
    px[i + 3] = std::uint8_t(rgba);
  }
  auto image = fw::ImageData::from_rgba(width, height, std::move(px));
  testing_support::TempDir dir("vantrel-png");
  const auto path = dir.path() / "picture";
  // A picture that can't be written ends the test run here. The folder must live until read_file
  // has returned the bytes.
  if (!fw::save_image(image->qimage(), path.string(), format)) panic("can't write a test picture");
  return testing_support::read_file(path);
}

std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t c = 0xffffffffu;
  for (char ch : bytes) {
    // The cast keeps a byte above 0x7f from being sign-extended into the upper bits.
    c ^= std::uint8_t(ch);
    // 0 - (c & 1) is all ones when the low bit is set, else 0, so the polynomial is applied
    // without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return c ^ 0xffffffffu;
}

std::string png_header(std::uint32_t width, std::uint32_t height) {
  auto be32 = [](std::uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  std::string body = "IHDR" + be32(width) + be32(height) + std::string("\x08\x06\x00\x00\x00", 5);
  // The length 13 counts 4 + 4 + 5 bytes and leaves out the chunk's type, which the checksum does
  // cover.
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + body + be32(crc32(body));
}

}  // namespace preview::testing
