#pragma once
// Raster decoding: the format read from the data's first bytes, the size the
// header declares, and the first frame decoded under an allocation
// allowance. PNG, JPEG, GIF, WebP, BMP, ICO, TIFF and PNM go through the
// toolkit's image readers; farbfeld and DDS are decoded here, OpenEXR and
// Radiance HDR through their libraries. Safe on any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "framework/image.h"

namespace preview {

enum class ImageFormat : std::uint8_t { Png, Jpeg, Gif, WebP, Bmp, Ico, Tiff, Pnm, Hdr, Exr, Dds, Farbfeld };

// The format whose signature starts the data; none for anything else. The
// file name plays no part.
std::optional<ImageFormat> sniff_format(std::string_view data);

struct Dimensions {
  std::uint32_t width = 0, height = 0;
  // What decoding holds per pixel at its peak (buffers of the decoder and
  // the finished frame), for the allocation check made before it starts.
  std::uint64_t bytes_per_pixel = 4;
};

// The size the header declares, read without decoding.
Result<Dimensions> read_dimensions(ImageFormat format, std::string_view data);

// Decodes the first frame. Fails with the decoder's text, and without
// allocating when width x height x bytes per pixel exceeds `allowance`.
Result<std::shared_ptr<fw::ImageData>> decode(ImageFormat format, std::string_view data, std::uint64_t allowance);

// Straight RGBA8 pixels, row by row.
struct Rgba {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

// The decoders of this module, one per format.
Result<Dimensions> farbfeld_dimensions(std::string_view data);
Result<Rgba> decode_farbfeld(std::string_view data);
Result<Dimensions> dds_dimensions(std::string_view data);
Result<Rgba> decode_dds(std::string_view data);
Result<Dimensions> exr_dimensions(std::string_view data);
Result<Rgba> decode_exr(std::string_view data);
Result<Dimensions> hdr_dimensions(std::string_view data);
Result<Rgba> decode_hdr(std::string_view data);

}  // namespace preview
