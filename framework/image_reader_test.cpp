/*
 * Makes small PNGs in memory and reads them back, checking size, colour, the exact edge of the
 * memory allowance and the errors for bad input. Nothing is read from disk, as encode and filled
 * supply the pictures. A last test takes ImageData alone, through shrinking and back to raw bytes.
 */
#include "framework/image_reader.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <string>

namespace fw {
namespace {

std::string encode(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, format));
  return bytes.toStdString();
}

QImage filled(int w, int h, QRgb colour) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(colour);
  return image;
}

TEST(ImageReader, HeaderGivesTheSizeAndDecodeGivesTheFirstFrame) {
  const std::string png = encode(filled(30, 20, qRgb(200, 10, 20)), "PNG");
  auto h = read_image_header(png, "png");
  ASSERT_TRUE(h) << h.error().to_string();
  EXPECT_EQ(h->width, 30u);
  EXPECT_EQ(h->height, 20u);
  auto image = decode_image(png, "png", 1000000);
  ASSERT_TRUE(image) << image.error().to_string();
  EXPECT_EQ((*image)->width(), 30);
  EXPECT_EQ((*image)->height(), 20);
  // Opaque alpha, then 200, 10 and 20 in hex: c8, 0a, 14. PNG is lossless, so the match is exact.
  EXPECT_EQ((*image)->argb(5, 5), 0xffc80a14u);
  EXPECT_EQ((*image)->byte_count(), 30u * 20u * 4u);
}

TEST(ImageReader, PictureAboveTheAllowanceFailsBeforeDecoding) {
  const std::string png = encode(filled(100, 100, qRgb(1, 2, 3)), "PNG");
  // 100 x 100 x 4 = 40000 bytes.
  auto refused = decode_image(png, "png", 39999);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "the picture needs 40000 bytes, more than the allowed 39999");
  // An allowance of just the bytes needed is enough; one byte less was refused above.
  EXPECT_TRUE(decode_image(png, "png", 40000));
}

TEST(ImageReader, BrokenDataAndWrongFormatGiveTheReadersText) {
  const std::string png = encode(filled(8, 8, qRgb(1, 2, 3)), "PNG");
  // A PNG's signature and header chunk take 33 bytes, so 40 bytes still declare a size, but the
  // pixels are missing and it is the decoding that fails.
  EXPECT_FALSE(decode_image(png.substr(0, 40), "png", 1u << 20));
  // The format is the caller's: PNG bytes are not read as a JPEG.
  auto as_jpeg = decode_image(png, "jpeg", 1u << 20);
  ASSERT_FALSE(as_jpeg);
  EXPECT_FALSE(as_jpeg.error().to_string().empty());
  EXPECT_FALSE(read_image_header("not a picture", "png"));
}

TEST(ImageData, ScaledAveragesTheAreaItShrinks) {
  // Left half black, right half white: one pixel of the average.
  std::vector<std::uint8_t> px = {0, 0, 0, 255, 255, 255, 255, 255};
  auto d = ImageData::from_rgba(2, 1, px);
  auto s = d->scaled(1, 1);
  ASSERT_EQ(s->width(), 1);
  const std::uint32_t v = s->argb(0, 0);
  // Blue, green and red in turn. The exact average is 127.5, so the tolerance leaves room for
  // rounding.
  for (int shift : {0, 8, 16}) {
    const int c = int((v >> shift) & 0xff);
    EXPECT_NEAR(c, 128, 2);
  }
  // Both pixels are opaque, so premultiplying lost nothing, and scaling left the source untouched.
  EXPECT_EQ(d->to_rgba(), px);
}

}  // namespace
}  // namespace fw
