/*
 * Reads a picture's header, or its first frame, from bytes in memory through QImageReader. Both
 * entry points build a Reader over the caller's bytes and go through header_of, so a picture
 * without a usable size fails the same way in both. Decoding then compares the memory needed with
 * the allowance before any pixel is read.
 */
#include "framework/image_reader.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <string>

namespace fw {

namespace {

// The bytes are not copied, so the caller's data must outlive the Reader. The buffer points at
// bytes and the reader at buffer: the members must stay in this order, to be built and destroyed
// safely one after the other.
struct Reader {
  QByteArray bytes;
  QBuffer buffer;
  QImageReader reader;
  Reader(std::string_view data, std::string_view format)
      : bytes(QByteArray::fromRawData(data.data(), qsizetype(data.size()))), buffer(&bytes) {
    buffer.open(QIODevice::ReadOnly);
    reader.setDevice(&buffer);
    reader.setFormat(QByteArray(format.data(), qsizetype(format.size())));
    reader.setDecideFormatFromContent(false);
    reader.setAutoDetectImageFormat(false);
  }
  std::string error() const {
    std::string e = reader.errorString().toStdString();
    return e.empty() ? std::string("unknown error") : e;
  }
};

Result<ImageHeader> header_of(Reader& r) {
  if (!r.reader.canRead()) return fail(Error(r.error()));
  QSize size = r.reader.size();
  if (!size.isValid() || size.width() <= 0 || size.height() <= 0) return fail(Error("the picture has no size"));
  ImageHeader h{std::uint32_t(size.width()), std::uint32_t(size.height()), 4};
  QImage::Format f = r.reader.imageFormat();
  if (f != QImage::Format_Invalid) {
    int bits = QImage::toPixelFormat(f).bitsPerPixel();
    // Bits are rounded up to whole bytes, and at least 4 are counted because ImageData stores 4: 1
    // bit gives 4, 64 bits give 8.
    h.bytes_per_pixel = std::max(4, (bits + 7) / 8);
  }
  return h;
}

}  // namespace

Result<ImageHeader> read_image_header(std::string_view data, std::string_view format) {
  Reader r(data, format);
  return header_of(r);
}

Result<std::shared_ptr<ImageData>> decode_image(std::string_view data, std::string_view format,
                                                std::uint64_t allocation_limit) {
  Reader r(data, format);
  ImageHeader h = VT_TRY(header_of(r));
  // The first factor is widened so that the product is 64-bit: 50000 x 50000 x 4 is 10000000000,
  // too much for 32 bits.
  const std::uint64_t need = std::uint64_t(h.width) * h.height * h.bytes_per_pixel;
  if (need > allocation_limit)
    return fail(Error("the picture needs " + std::to_string(need) + " bytes, more than the allowed " +
                      std::to_string(allocation_limit)));
  // Qt counts in MiB; rounded up, so our own check above is the exact one.
  const std::uint64_t mib = (allocation_limit + (1u << 20) - 1) >> 20;
  // An allowance of 40000 bytes becomes 1 MiB. Qt takes 0 as no limit, but an allowance of 0 has
  // failed above, as any picture needs at least 4 bytes. The cap keeps the value within an int.
  r.reader.setAllocationLimit(int(std::min<std::uint64_t>(mib, 1u << 30)));
  QImage image;
  if (!r.reader.read(&image) || image.isNull()) return fail(Error(r.error()));
  return ImageData::from_qimage(image);
}

}  // namespace fw
