/*
 * Recognises a picture by its leading bytes, reads its declared size and decodes it to a frame.
 * Formats for which reader_name gives a name are decoded by the toolkit, which is handed the
 * allowance. For the others the size is read and checked against the allowance first, and only
 * then does the format's own decoder run. PNG is split: its size is read here, its pixels by the
 * toolkit. Format and data must belong together, as sniff_format returns them.
 */
#include "preview/decoders.h"

#include <string>

#include "framework/image_reader.h"

namespace preview {

namespace {

// Data shorter than the signature yields a shorter piece and so compares unequal.
bool starts(std::string_view data, std::string_view sig) { return data.substr(0, sig.size()) == sig; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The toolkit reader's name for a format it reads; empty for ours.
std::string_view reader_name(ImageFormat f, std::string_view data) {
  switch (f) {
    case ImageFormat::Png: return "png";
    case ImageFormat::Jpeg: return "jpeg";
    case ImageFormat::Gif: return "gif";
    case ImageFormat::WebP: return "webp";
    case ImageFormat::Bmp: return "bmp";
    case ImageFormat::Ico: return "ico";
    case ImageFormat::Tiff: return "tiff";
    case ImageFormat::Pnm:
      // Reads the second byte unchecked, relying on sniff_format having seen at least three for
      // this format.
      switch (data[1]) {
        case '1':
        case '4': return "pbm";
        case '2':
        case '5': return "pgm";
        default: return "ppm";
      }
    default: return {};
  }
}

// Counted in 128 bits: two 32-bit sides and the bytes per pixel can pass 2^64.
Result<void> check_allowance(const Dimensions& d, std::uint64_t allowance) {
  unsigned __int128 need = (unsigned __int128)d.width * d.height * d.bytes_per_pixel;
  if (need <= allowance) return {};
  std::string digits;
  // std::to_string takes no 128-bit number, so the digits are built from the last to the first.
  for (; need > 0; need /= 10) digits.insert(digits.begin(), char('0' + int(need % 10)));
  return fail("the picture needs " + digits + " bytes to decode, more than the allowed " + std::to_string(allowance));
}

// PNG's size from its IHDR chunk: no reader needed, and no pixel data either.
Result<Dimensions> png_dimensions(std::string_view d) {
  // 26 bytes reach past the bit depth at offset 24, the last byte read below.
  if (d.size() < 26 || d.substr(12, 4) != "IHDR") return fail("the PNG header is damaged");
  auto be32 = [&](std::size_t at) {
    auto b = [&](std::size_t k) { return std::uint32_t(std::uint8_t(d[at + k])); };
    return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
  };
  // 16-bit channels count as 8 bytes a pixel, the other depths as 4.
  Dimensions dims{be32(16), be32(20), std::uint8_t(d[24]) == 16 ? 8u : 4u};
  if (dims.width == 0 || dims.height == 0) return fail("the picture has no pixels");
  return dims;
}

}  // namespace

std::optional<ImageFormat> sniff_format(std::string_view d) {
  if (starts(d, "\x89PNG\r\n\x1a\n")) return ImageFormat::Png;
  if (starts(d, "\xff\xd8\xff")) return ImageFormat::Jpeg;
  if (starts(d, "GIF87a") || starts(d, "GIF89a")) return ImageFormat::Gif;
  if (d.size() >= 12 && starts(d, "RIFF") && d.substr(8, 4) == "WEBP") return ImageFormat::WebP;
  if (starts(d, "BM") && d.size() >= 26) return ImageFormat::Bmp;
  // The explicit length keeps the zero bytes, at which a plain literal would stop. An icon count
  // of zero is not taken as an ICO.
  if (starts(d, std::string_view("\0\0\1\0", 4)) && d.size() >= 6 && (d[4] != 0 || d[5] != 0)) return ImageFormat::Ico;
  if (starts(d, std::string_view("II*\0", 4)) || starts(d, std::string_view("MM\0*", 4))) return ImageFormat::Tiff;
  // The digit and the space after it keep out plain text such as "Photo", and P7 as well.
  if (d.size() >= 3 && d[0] == 'P' && d[1] >= '1' && d[1] <= '6' && is_space(d[2])) return ImageFormat::Pnm;
  if (starts(d, "#?RADIANCE") || starts(d, "#?RGBE")) return ImageFormat::Hdr;
  if (starts(d, "\x76\x2f\x31\x01")) return ImageFormat::Exr;
  if (starts(d, "DDS ")) return ImageFormat::Dds;
  if (starts(d, "farbfeld")) return ImageFormat::Farbfeld;
  return std::nullopt;
}

Result<Dimensions> read_dimensions(ImageFormat format, std::string_view data) {
  switch (format) {
    case ImageFormat::Farbfeld: return farbfeld_dimensions(data);
    case ImageFormat::Dds: return dds_dimensions(data);
    case ImageFormat::Exr: return exr_dimensions(data);
    case ImageFormat::Hdr: return hdr_dimensions(data);
    case ImageFormat::Png: return png_dimensions(data);
    default: {
      auto h = VT_TRY(fw::read_image_header(data, reader_name(format, data)));
      return Dimensions{h.width, h.height, h.bytes_per_pixel};
    }
  }
}

Result<std::shared_ptr<fw::ImageData>> decode(ImageFormat format, std::string_view data, std::uint64_t allowance) {
  std::string_view name = reader_name(format, data);
  if (!name.empty()) return fw::decode_image(data, name, allowance);
  Dimensions dims = VT_TRY(read_dimensions(format, data));
  // Must come before the decoders below, which take no allowance and size their buffers from the
  // header.
  VT_TRY(check_allowance(dims, allowance));
  Rgba rgba;
  switch (format) {
    case ImageFormat::Farbfeld: rgba = VT_TRY(decode_farbfeld(data)); break;
    case ImageFormat::Dds: rgba = VT_TRY(decode_dds(data)); break;
    case ImageFormat::Exr: rgba = VT_TRY(decode_exr(data)); break;
    // Only Hdr is left here, as the toolkit's formats returned above.
    default: rgba = VT_TRY(decode_hdr(data)); break;
  }
  return fw::ImageData::from_rgba(int(rgba.width), int(rgba.height), std::move(rgba.pixels));
}

}  // namespace preview
