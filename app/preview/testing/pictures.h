#pragma once
// Pictures for the preview tests: PNG files encoded by the toolkit, and
// PNG headers written by hand that declare any size.

#include <cstdint>
#include <filesystem>
#include <string>

namespace preview::testing {

// A PNG of one colour (0xRRGGBBAA).
std::string solid_png(int width, int height, std::uint32_t rgba);
// The same picture in another format the toolkit writes ("JPEG", "BMP", ...).
std::string solid_picture(int width, int height, std::uint32_t rgba, const char* format);

// A PNG signature and IHDR chunk (8-bit RGBA) declaring the size, with no
// pixel data after it.
std::string png_header(std::uint32_t width, std::uint32_t height);

// The CRC-32 of PNG chunks.
std::uint32_t crc32(std::string_view bytes);

}  // namespace preview::testing
