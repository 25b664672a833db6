// DDS: the first surface of uncompressed (bit-mask) pictures and of the
// block-compressed BC1 to BC5 ones, with the legacy header or the extended
// one. Other encodings are refused with a text that names them.

#include <array>
#include <string>

#include <fmt/format.h>

#include "preview/decoders.h"

namespace preview {

namespace {

constexpr std::size_t HEADER = 128;
constexpr std::size_t DX10_HEADER = 20;

constexpr std::uint32_t PF_ALPHAPIXELS = 0x1, PF_ALPHA = 0x2, PF_FOURCC = 0x4, PF_RGB = 0x40, PF_LUMINANCE = 0x20000;

// Goes through uint8_t because a plain char may be signed, and a byte of 0x80 or more would then
// spread ones over the higher bits. Callers check that at + 3 lies inside the data.
std::uint32_t le32(std::string_view d, std::size_t at) {
  auto b = [&](std::size_t k) { return std::uint32_t(std::uint8_t(d[at + k])); };
  return b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
}

// Packs the first letter into the lowest byte, the order le32 gives, so a code read from the
// header compares directly with a case label.
constexpr std::uint32_t fourcc(const char (&s)[5]) {
  return std::uint32_t(std::uint8_t(s[0])) | (std::uint32_t(std::uint8_t(s[1])) << 8) |
         (std::uint32_t(std::uint8_t(s[2])) << 16) | (std::uint32_t(std::uint8_t(s[3])) << 24);
}

enum class Encoding { Bc1, Bc2, Bc3, Bc4, Bc5, Rgba8, Bgra8, Bgrx8, Masks };

struct Layout {
  std::uint32_t width = 0, height = 0;
  Encoding encoding = Encoding::Masks;
  std::size_t data_start = HEADER;
  // Bit-mask pictures.
  std::uint32_t bits = 0, flags = 0;
  std::array<std::uint32_t, 4> masks{};  // R, G, B, A
};

// Leaves by an early return as soon as the encoding is known. On success both sides are nonzero
// and the data reaches at least to data_start, which decode_dds relies on.
Result<Layout> read_layout(std::string_view d) {
  // The size check covers the fixed-offset reads below, the last of which ends at byte 108.
  if (d.size() < HEADER || d.substr(0, 4) != "DDS ") return fail("not a DDS picture");
  if (le32(d, 4) != 124 || le32(d, 76) != 32) return fail("the DDS header is damaged");
  Layout l;
  l.height = le32(d, 12);
  l.width = le32(d, 16);
  if (l.width == 0 || l.height == 0) return fail("the picture has no pixels");
  l.flags = le32(d, 80);
  const std::uint32_t code = le32(d, 84);
  // Tested before the mask flags, so a header that sets both kinds is read by its four-letter
  // code.
  if (l.flags & PF_FOURCC) {
    switch (code) {
      case fourcc("DXT1"): l.encoding = Encoding::Bc1; return l;
      case fourcc("DXT2"):
      case fourcc("DXT3"): l.encoding = Encoding::Bc2; return l;
      case fourcc("DXT4"):
      case fourcc("DXT5"): l.encoding = Encoding::Bc3; return l;
      case fourcc("ATI1"):
      case fourcc("BC4U"): l.encoding = Encoding::Bc4; return l;
      case fourcc("ATI2"):
      case fourcc("BC5U"): l.encoding = Encoding::Bc5; return l;
      // The one code that leaves the switch without returning: the real format follows in the
      // extended header.
      case fourcc("DX10"): break;
      default: {
        std::string name;
        // The lowest byte is the first letter, so 0x32435441 reads as ATC2. Unprintable bytes
        // become question marks to keep the message readable.
        for (int k = 0; k < 4; ++k) {
          char c = char((code >> (8 * k)) & 0xff);
          name += (c >= 0x20 && c < 0x7f) ? c : '?';
        }
        return fail("DDS encoding " + name + " is not supported");
      }
    }
    if (d.size() < HEADER + DX10_HEADER) return fail("the DDS header is damaged");
    l.data_start = HEADER + DX10_HEADER;
    const std::uint32_t dxgi = le32(d, HEADER);
    switch (dxgi) {
      case 28:
      case 29: l.encoding = Encoding::Rgba8; return l;
      case 87:
      case 91: l.encoding = Encoding::Bgra8; return l;
      case 88:
      case 93: l.encoding = Encoding::Bgrx8; return l;
      case 71:
      case 72: l.encoding = Encoding::Bc1; return l;
      case 74:
      case 75: l.encoding = Encoding::Bc2; return l;
      case 77:
      case 78: l.encoding = Encoding::Bc3; return l;
      case 80: l.encoding = Encoding::Bc4; return l;
      case 83: l.encoding = Encoding::Bc5; return l;
      default: return fail(fmt::format("DDS format {} is not supported", dxgi));
    }
  }
  if (!(l.flags & (PF_RGB | PF_LUMINANCE | PF_ALPHA))) return fail("DDS pixel format is not supported");
  l.bits = le32(d, 88);
  // Keeps a pixel at 1 to 4 whole bytes, so decode_dds never divides by zero and a pixel fits its
  // 32-bit value.
  if (l.bits != 8 && l.bits != 16 && l.bits != 24 && l.bits != 32) return fail("DDS pixel size is not supported");
  l.masks = {le32(d, 92), le32(d, 96), le32(d, 100), le32(d, 104)};
  l.encoding = Encoding::Masks;
  return l;
}

// A channel read through its mask, scaled to 8 bits.
std::uint8_t channel(std::uint32_t pixel, std::uint32_t mask) {
  // Without a set bit the search for the lowest one below would never end.
  if (mask == 0) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  const std::uint64_t max = mask >> shift;
  const std::uint64_t v = (pixel & mask) >> shift;
  // Adding half of max rounds to nearest. With mask 0xf800 a field of 16 out of 31 gives (4080 +
  // 15) / 31 = 132. A full 32-bit mask makes the product pass 32 bits, hence the 64-bit values.
  return std::uint8_t((v * 255 + max / 2) / max);
}

struct Color {
  std::uint8_t r, g, b, a;
};

Color rgb565(unsigned v) {
  const unsigned r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
  return {std::uint8_t((r * 255 + 15) / 31), std::uint8_t((g * 255 + 31) / 63), std::uint8_t((b * 255 + 15) / 31), 255};
}

// The colour half of a BC1/BC2/BC3 block: 16 colours.
void colour_block(const std::uint8_t* b, bool four_always, std::array<Color, 16>& out) {
  const unsigned c0 = b[0] | (b[1] << 8), c1 = b[2] | (b[3] << 8);
  std::array<Color, 4> p{rgb565(c0), rgb565(c1), {}, {}};
  auto mix = [&](int wa, int wb, int div) {
    return Color{std::uint8_t((p[0].r * wa + p[1].r * wb) / div), std::uint8_t((p[0].g * wa + p[1].g * wb) / div),
                 std::uint8_t((p[0].b * wa + p[1].b * wb) / div), 255};
  };
  // The order of the two endpoints selects the mode: c0 > c1 gives two blends by thirds, otherwise
  // one midpoint and a transparent black. BC2 and BC3 carry their own alpha and use the thirds in
  // either order. Red 255 against 0 blends to 170 and 85.
  if (c0 > c1 || four_always) {
    p[2] = mix(2, 1, 3);
    p[3] = mix(1, 2, 3);
  } else {
    p[2] = mix(1, 1, 2);
    p[3] = {0, 0, 0, 0};
  }
  const std::uint32_t idx = b[4] | (b[5] << 8) | (b[6] << 16) | (std::uint32_t(b[7]) << 24);
  // Two bits per pixel, lowest first: an index byte of 0xe4 picks entries 0, 1, 2, 3 across a row.
  for (int i = 0; i < 16; ++i) out[i] = p[(idx >> (2 * i)) & 3];
}

// An 8-byte block of interpolated 8-bit values (BC3 alpha, BC4, BC5).
void value_block(const std::uint8_t* b, std::array<std::uint8_t, 16>& out) {
  const unsigned v0 = b[0], v1 = b[1];
  std::array<unsigned, 8> v{v0, v1};
  // Endpoint order picks the mode here too. Endpoints 255 and 0 give six steps between them, the
  // first 6 * 255 / 7 = 218. Equal or rising ones give four steps, 51 first for 0 and 255, plus
  // fixed 0 and 255.
  if (v0 > v1) {
    for (unsigned k = 1; k < 7; ++k) v[k + 1] = ((7 - k) * v0 + k * v1) / 7;
  } else {
    for (unsigned k = 1; k < 5; ++k) v[k + 1] = ((5 - k) * v0 + k * v1) / 5;
    v[6] = 0;
    v[7] = 255;
  }
  // Sixteen 3-bit indices fill 48 bits and cross byte borders, so the six bytes are joined before
  // any is taken out.
  std::uint64_t bits = 0;
  for (int k = 0; k < 6; ++k) bits |= std::uint64_t(b[2 + k]) << (8 * k);
  for (int i = 0; i < 16; ++i) out[i] = std::uint8_t(v[(bits >> (3 * i)) & 7]);
}

std::size_t block_bytes(Encoding e) { return (e == Encoding::Bc1 || e == Encoding::Bc4) ? 8 : 16; }

}  // namespace

Result<Dimensions> dds_dimensions(std::string_view data) {
  Layout l = VT_TRY(read_layout(data));
  // Four bytes a pixel is the finished frame alone, since the source is read in place and blocks
  // need only small fixed arrays.
  return Dimensions{l.width, l.height, 4};
}

// Takes one of two paths, pixel by pixel or block by block. Each checks the data's length before
// it allocates the frame, so a short file claiming a large size costs no memory.
Result<Rgba> decode_dds(std::string_view d) {
  Layout l = VT_TRY(read_layout(d));
  const std::uint64_t w = l.width, h = l.height;
  const std::uint64_t avail = d.size() - l.data_start;
  const auto* src = reinterpret_cast<const std::uint8_t*>(d.data() + l.data_start);
  Rgba out{l.width, l.height, {}};
  auto put = [&](std::uint64_t x, std::uint64_t y, Color c) {
    std::uint8_t* p = out.pixels.data() + (y * w + x) * 4;
    p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
  };
  if (l.encoding == Encoding::Masks || l.encoding == Encoding::Rgba8 || l.encoding == Encoding::Bgra8 ||
      l.encoding == Encoding::Bgrx8) {
    const std::uint64_t bpp = l.encoding == Encoding::Masks ? l.bits / 8 : 4;
    // Divides instead of multiplying, because w * h * bpp can pass 64 bits. A 3 x 2 picture at 3
    // bytes needs 18: with 17, 17 / 3 / 3 is 1, less than 2 rows, and it is refused.
    if (avail / bpp / w < h) return fail("the pixel data ends early");
    out.pixels.resize(w * h * 4);
    for (std::uint64_t i = 0; i < w * h; ++i) {
      std::uint32_t v = 0;
      // The first byte becomes the lowest, as the masks expect: bytes 30 20 10 80 (hex) form
      // 0x80102030, and mask 0x00ff0000 picks 0x10.
      for (std::uint64_t k = 0; k < bpp; ++k) v |= std::uint32_t(src[i * bpp + k]) << (8 * k);
      Color c{};
      switch (l.encoding) {
        case Encoding::Rgba8: c = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; break;
        case Encoding::Bgra8: c = {std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v), std::uint8_t(v >> 24)}; break;
        case Encoding::Bgrx8: c = {std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v), 255}; break;
        default:
          // Luminance sits in the first mask and is copied to all three colours. A picture with
          // alpha alone ends up black with its alpha applied below.
          if (l.flags & PF_LUMINANCE) {
            const std::uint8_t g = channel(v, l.masks[0]);
            c = {g, g, g, 255};
          } else if (l.flags & PF_RGB) {
            c = {channel(v, l.masks[0]), channel(v, l.masks[1]), channel(v, l.masks[2]), 255};
          } else {
            c = {0, 0, 0, 255};
          }
          if (l.flags & (PF_ALPHAPIXELS | PF_ALPHA)) c.a = channel(v, l.masks[3]);
      }
      put(i % w, i / w, c);
    }
    return out;
  }
  // Rounds up, as a partly covered block is still stored whole: 5 x 5 pixels take 2 x 2 blocks.
  const std::uint64_t bw = (w + 3) / 4, bh = (h + 3) / 4, bytes = block_bytes(l.encoding);
  if (avail / bytes / bw < bh) return fail("the pixel data ends early");
  out.pixels.resize(w * h * 4);
  std::array<Color, 16> colours{};
  std::array<std::uint8_t, 16> a{}, b{};
  for (std::uint64_t by = 0; by < bh; ++by) {
    for (std::uint64_t bx = 0; bx < bw; ++bx) {
      const std::uint8_t* blk = src + (by * bw + bx) * bytes;
      switch (l.encoding) {
        case Encoding::Bc1: colour_block(blk, false, colours); break;
        case Encoding::Bc2:
          colour_block(blk + 8, true, colours);
          // Two pixels share a byte, the low half first. Times 17 stretches 0 to 15 exactly over 0
          // to 255.
          for (int i = 0; i < 16; ++i) colours[i].a = std::uint8_t(((blk[i / 2] >> (4 * (i % 2))) & 15) * 17);
          break;
        case Encoding::Bc3:
          colour_block(blk + 8, true, colours);
          value_block(blk, a);
          for (int i = 0; i < 16; ++i) colours[i].a = a[i];
          break;
        case Encoding::Bc4:
          value_block(blk, a);
          for (int i = 0; i < 16; ++i) colours[i] = {a[i], a[i], a[i], 255};
          break;
        // Only Bc5 gets here: its two value blocks become red and green, with blue left at 0.
        default:
          value_block(blk, a);
          value_block(blk + 8, b);
          for (int i = 0; i < 16; ++i) colours[i] = {a[i], b[i], 0, 255};
      }
      for (int i = 0; i < 16; ++i) {
        const std::uint64_t x = bx * 4 + std::uint64_t(i % 4), y = by * 4 + std::uint64_t(i / 4);
        // Drops the block's pixels beyond the right and bottom edges, which would otherwise land
        // in the next row or past the buffer.
        if (x < w && y < h) put(x, y, colours[i]);
      }
    }
  }
  return out;
}

}  // namespace preview
