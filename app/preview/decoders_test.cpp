// Signature sniffing and the decoders of this module (farbfeld, DDS,
// OpenEXR, Radiance HDR) on pictures written byte by byte or by the
// format's own library.

#include "preview/decoders.h"

#include <gtest/gtest.h>

#include <ImfRgbaFile.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "preview/testing/pictures.h"
#include "testing/temp_repo.h"

namespace preview {
namespace {

using namespace std::string_literals;

std::string be16(unsigned v) { return {char(v >> 8), char(v)}; }
std::string be32(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string le32(std::uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

std::uint32_t rgba_at(const Rgba& img, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = img.pixels.data() + (std::size_t(y) * img.width + x) * 4;
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

TEST(PreviewSniff, SignaturesNotNames) {
  using F = ImageFormat;
  const std::pair<std::string, std::optional<F>> cases[] = {
      {testing::png_header(1, 1), F::Png},
      {"\xff\xd8\xff\xe0rest", F::Jpeg},
      {"GIF89a....", F::Gif},
      {"GIF87a....", F::Gif},
      {"RIFF\x10\0\0\0WEBPVP8 "s, F::WebP},
      {"RIFF\x10\0\0\0WAVEfmt "s, std::nullopt},
      {"BM" + std::string(30, '\0'), F::Bmp},
      {std::string("\0\0\1\0\1\0", 6) + std::string(20, '\0'), F::Ico},
      {std::string("II*\0", 4) + "rest", F::Tiff},
      {std::string("MM\0*", 4) + "rest", F::Tiff},
      {"P6\n2 2\n255\n", F::Pnm},
      {"P1 1 1 0", F::Pnm},
      {"P7\nWIDTH 1", std::nullopt},
      {"Photo", std::nullopt},
      {"#?RADIANCE\n", F::Hdr},
      {"#?RGBE\n", F::Hdr},
      {"\x76\x2f\x31\x01rest", F::Exr},
      {"DDS |", F::Dds},
      {"farbfeld", F::Farbfeld},
      {"", std::nullopt},
      {"<svg xmlns='http://www.w3.org/2000/svg'/>", std::nullopt},
      {"just text", std::nullopt},
  };
  for (const auto& [data, want] : cases) EXPECT_EQ(sniff_format(data), want) << data;
}

TEST(PreviewFarbfeld, SixteenBitChannelsToEightBits) {
  std::string ff = "farbfeld" + be32(2) + be32(1);
  ff += be16(0xffff) + be16(0x0000) + be16(0x8080) + be16(0xffff);
  ff += be16(0x0101) + be16(0x7fff) + be16(0xfeff) + be16(0x0000);
  auto d = farbfeld_dimensions(ff);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->width, 2u);
  EXPECT_EQ(d->height, 1u);
  auto img = decode_farbfeld(ff);
  ASSERT_TRUE(img) << img.error().to_string();
  EXPECT_EQ(rgba_at(*img, 0, 0), 0xff0080ffu);
  EXPECT_EQ(rgba_at(*img, 1, 0), 0x017ffe00u);
  EXPECT_FALSE(decode_farbfeld(ff.substr(0, ff.size() - 1)));
  EXPECT_FALSE(farbfeld_dimensions("farbfeld" + be32(0) + be32(5)));
}

std::string dds_header(std::uint32_t w, std::uint32_t h, std::uint32_t pf_flags, std::uint32_t fourcc,
                       std::uint32_t bits = 0, std::array<std::uint32_t, 4> masks = {}) {
  std::string d = "DDS " + le32(124) + le32(0x1007) + le32(h) + le32(w) + le32(0) + le32(0) + le32(1);
  d += std::string(44, '\0');
  d += le32(32) + le32(pf_flags) + le32(fourcc) + le32(bits);
  for (auto m : masks) d += le32(m);
  d += le32(0x1000) + std::string(16, '\0');
  EXPECT_EQ(d.size(), 128u);
  return d;
}

constexpr std::uint32_t FOURCC_DXT1 = 0x31545844, FOURCC_DXT5 = 0x35545844, FOURCC_DX10 = 0x30315844;

TEST(PreviewDds, BlockCompressedColoursAndAlpha) {
  // BC1: colour 0 pure red, colour 1 pure blue, 4-colour mode (c0 > c1);
  // indices per row: 0, 1, 2, 3.
  std::string bc1 = dds_header(4, 4, 0x4, FOURCC_DXT1);
  bc1 += std::string("\x00\xf8\x1f\x00", 4) + std::string(4, char(0xe4));
  auto img = decode_dds(bc1);
  ASSERT_TRUE(img) << img.error().to_string();
  EXPECT_EQ(rgba_at(*img, 0, 0), 0xff0000ffu);
  EXPECT_EQ(rgba_at(*img, 1, 0), 0x0000ffffu);
  EXPECT_EQ(rgba_at(*img, 2, 0), 0xaa0055ffu);
  EXPECT_EQ(rgba_at(*img, 3, 3), 0x5500aaffu);
  // BC3: alpha endpoints 255 and 0 with every index 1 (alpha 0), over BC1 colour 0.
  std::string bc3 = dds_header(2, 2, 0x4, FOURCC_DXT5);
  bc3 += std::string("\xff\x00", 2) + std::string("\x49\x92\x24\x49\x92\x24", 6);
  bc3 += std::string("\x00\xf8\x1f\x00", 4) + std::string(4, '\0');
  auto a = decode_dds(bc3);
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(a->width, 2u);
  EXPECT_EQ(rgba_at(*a, 1, 1), 0xff000000u);
  // One block short.
  EXPECT_FALSE(decode_dds(bc1.substr(0, bc1.size() - 1)));
}

TEST(PreviewDds, UncompressedMasksAndTheExtendedHeader) {
  // 32-bit BGRA by masks.
  std::string masks = dds_header(1, 1, 0x41, 0, 32, {0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000});
  masks += std::string("\x30\x20\x10\x80", 4);
  auto m = decode_dds(masks);
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(rgba_at(*m, 0, 0), 0x10203080u);
  // 16-bit 565 without alpha: white.
  std::string rgb16 = dds_header(1, 1, 0x40, 0, 16, {0xf800, 0x07e0, 0x001f, 0});
  rgb16 += std::string("\xff\xff", 2);
  EXPECT_EQ(rgba_at(*decode_dds(rgb16), 0, 0), 0xffffffffu);
  // DX10 with R8G8B8A8.
  std::string dx10 = dds_header(1, 1, 0x4, FOURCC_DX10) + le32(28) + le32(3) + le32(0) + le32(1) + le32(0);
  dx10 += std::string("\x01\x02\x03\x04", 4);
  EXPECT_EQ(rgba_at(*decode_dds(dx10), 0, 0), 0x01020304u);
  // An encoding this decoder doesn't know says which.
  auto bc7 = decode_dds(dds_header(4, 4, 0x4, FOURCC_DX10) + le32(98) + std::string(16, '\0') + std::string(16, '\0'));
  ASSERT_FALSE(bc7);
  EXPECT_EQ(bc7.error().to_string(), "DDS format 98 is not supported");
  auto odd = decode_dds(dds_header(4, 4, 0x4, 0x32435441));
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().to_string(), "DDS encoding ATC2 is not supported");
}

TEST(PreviewExr, HalfFloatPixelsToSrgb) {
  testing_support::TempDir dir;
  const auto path = (dir.path() / "p.exr").string();
  {
    Imf::Rgba px[2] = {Imf::Rgba(1.0f, 0.0f, 0.2140f, 1.0f), Imf::Rgba(0.25f, 0.25f, 0.25f, 0.5f)};
    Imf::RgbaOutputFile out(path.c_str(), 2, 1, Imf::WRITE_RGBA);
    out.setFrameBuffer(px, 1, 2);
    out.writePixels(1);
  }
  const std::string data = testing_support::read_file(path);
  EXPECT_EQ(sniff_format(data), ImageFormat::Exr);
  auto d = exr_dimensions(data);
  ASSERT_TRUE(d) << d.error().to_string();
  EXPECT_EQ(d->width, 2u);
  auto img = decode_exr(data);
  ASSERT_TRUE(img) << img.error().to_string();
  // Linear 0.214 is sRGB 127.5; premultiplied 0.25 at alpha 0.5 is 0.5 straight (sRGB 188).
  const std::uint32_t p0 = rgba_at(*img, 0, 0), p1 = rgba_at(*img, 1, 0);
  EXPECT_EQ(p0 >> 16, 0xff00u);
  EXPECT_NEAR(int((p0 >> 8) & 0xff), 128, 1);
  EXPECT_NEAR(int(p1 >> 24), 188, 1);
  EXPECT_EQ(p1 & 0xff, 128u);
  EXPECT_FALSE(decode_exr(data.substr(0, data.size() / 2)));
}

TEST(PreviewHdr, FlatPixelsToneMapped) {
  // Two pixels: 0.5 grey and black, as flat RGBE (too narrow for run-length rows).
  std::string hdr = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 2\n";
  hdr += std::string("\x80\x80\x80\x80", 4) + std::string(4, '\0');
  auto d = hdr_dimensions(hdr);
  ASSERT_TRUE(d) << d.error().to_string();
  EXPECT_EQ(d->width, 2u);
  EXPECT_EQ(d->height, 1u);
  auto img = decode_hdr(hdr);
  ASSERT_TRUE(img) << img.error().to_string();
  // 0.5 ^ (1 / 2.2) x 255.
  EXPECT_EQ(rgba_at(*img, 0, 0), 0xbababaffu);
  EXPECT_EQ(rgba_at(*img, 1, 0), 0x000000ffu);
  EXPECT_FALSE(hdr_dimensions("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n"));
}


// Run-length rows: whole ones decode; a run count of zero, or a row cut short
// (past the end the reader sees zeros), is refused instead of keeping the
// reader going for ever. Each case runs on a thread of its own with a deadline.
TEST(PreviewHdr, RunLengthRowsAndDamagedOnes) {
  const std::string head = "#?RGBE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 8\n";
  // One row: each channel a run of 8 (0x88) of one value.
  const auto row = [](unsigned char r, unsigned char g, unsigned char b, unsigned char e) {
    return std::string("\x02\x02\x00\x08", 4) + std::string{char(0x88), char(r), char(0x88), char(g), char(0x88),
                                                            char(b), char(0x88), char(e)};
  };
  const std::string whole = head + row(128, 128, 128, 128) + row(0, 0, 0, 0);
  // Red: a dump of 8 literal bytes (count 8), the others runs.
  const std::string dump = head + std::string("\x02\x02\x00\x08\x08", 5) + std::string(8, char(128)) +
                           std::string{char(0x88), 0, char(0x88), 0, char(0x88), char(128)} + row(0, 0, 0, 0);
  struct Case {
    std::string name, data;
    bool decodes;
  } cases[] = {
      {"whole", whole, true},
      {"literal bytes", dump, true},
      {"cut in the second row", whole.substr(0, whole.size() - 5), false},
      // Cut between rows, the next row's start reads as flat pixels (zeros): black.
      {"cut after the first row", whole.substr(0, head.size() + 12), true},
      // A line starting with a NUL byte ends the header, as an empty one does.
      {"cut, after a header line of a NUL byte",
       "#?RGBE\nFORMAT=32-bit_rle_rgbe\n"s + '\0' + "x\n-Y 2 +X 8\n" + row(128, 128, 128, 128) + "\x02\x02\x00\x08\x88",
       false},
      {"a zero count", head + row(128, 128, 128, 128) + std::string("\x02\x02\x00\x08\x00", 5) + std::string(8, 'x'),
       false},
  };
  for (const Case& c : cases) {
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    std::thread([done, data = c.data] { done->set_value(decode_hdr(data).has_value()); }).detach();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready) << c.name << ": still decoding";
    EXPECT_EQ(result.get(), c.decodes) << c.name;
  }
  auto img = decode_hdr(whole);
  ASSERT_TRUE(img) << img.error().to_string();
  EXPECT_EQ(rgba_at(*img, 7, 0), 0xbababaffu);
  EXPECT_EQ(rgba_at(*img, 0, 1), 0x000000ffu);
  EXPECT_EQ(decode_hdr(cases[5].data).error().to_string(), "the picture's run-length data is damaged");
}


// The allowance is checked on the full product of the sides and the bytes per
// pixel, also where it passes 64 bits (2^31 x 2^31 x 4 is 2^64).
TEST(PreviewAllowance, SizesPastSixtyFourBitsAreRefusedForIt) {
  struct Case {
    std::uint32_t width, height;
    const char* need;
  } cases[] = {
      {1000, 1000, "4000000"},
      {0x80000000u, 0x80000000u, "18446744073709551616"},
      {0xffffffffu, 0xffffffffu, "73786976260478468100"},
  };
  for (const Case& c : cases) {
    const std::string ff = "farbfeld" + be32(c.width) + be32(c.height) + std::string(64, '\0');
    const auto image = decode(ImageFormat::Farbfeld, ff, 1000);
    ASSERT_FALSE(image) << c.width;
    EXPECT_EQ(image.error().to_string(),
              std::string("the picture needs ") + c.need + " bytes to decode, more than the allowed 1000");
  }
}

}  // namespace
}  // namespace preview
