#pragma once
// Raster pictures through Qt's image readers: the size a picture's header
// declares, read without decoding, and the first frame decoded under an
// allocation allowance.
//
// Formats are Qt's reader names ("png", "jpeg", "gif", "webp", "bmp", "ico",
// "tiff", "pbm", "pgm", "ppm"); the caller has recognised the data, the
// reader does not guess. Safe on any thread.

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "framework/image.h"

namespace fw {

struct ImageHeader {
  std::uint32_t width = 0, height = 0;
  // Bytes per pixel of the frame the reader will produce (4 when it can't say).
  std::uint32_t bytes_per_pixel = 4;
};

// The picture's declared size; an error (the reader's text) when the header
// can't be read.
Result<ImageHeader> read_image_header(std::string_view data, std::string_view format);

// Decodes the first frame. Fails with the reader's text on broken data, and
// before allocating when width x height x bytes per pixel exceeds
// `allocation_limit` (Qt's own allocation limit is set as well).
Result<std::shared_ptr<ImageData>> decode_image(std::string_view data, std::string_view format,
                                                std::uint64_t allocation_limit);

}  // namespace fw
