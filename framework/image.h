#pragma once
// Raster images: decoded pixels shared between frames, drawn scaled into the
// element's bounds (keeping the aspect ratio unless told to fill).

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/element.h"
#include "framework/element_style.h"

class QImage;

namespace fw {

class ImageData {
 public:
  // Straight (not premultiplied) RGBA8 pixels, row by row.
  static std::shared_ptr<ImageData> from_rgba(int width, int height, std::vector<std::uint8_t> pixels);
  static std::shared_ptr<ImageData> from_qimage(const QImage& image);
  ~ImageData();
  int width() const;
  int height() const;
  // The length of the pixel buffer: width x height x 4.
  std::uint64_t byte_count() const;
  // The pixel at (x, y) as straight 0xAARRGGBB.
  std::uint32_t argb(int x, int y) const;
  // A copy scaled to the size by area averaging (for shrinking).
  std::shared_ptr<ImageData> scaled(int width, int height) const;
  // The pixels as straight RGBA8, row by row.
  std::vector<std::uint8_t> to_rgba() const;
  const QImage& qimage() const { return *image_; }

 private:
  ImageData() = default;
  std::unique_ptr<QImage> image_;
};

enum class ObjectFit : std::uint8_t { Contain, Fill, ScaleDown };

class Img : public Styled<Img> {
 public:
  explicit Img(std::shared_ptr<ImageData> data) : data_(std::move(data)) {}
  Img&& object_fit(ObjectFit fit) && {
    fit_ = fit;
    return std::move(*this);
  }
  AnyElement into_element() &&;

 private:
  friend struct ImgElement;
  std::shared_ptr<ImageData> data_;
  ObjectFit fit_ = ObjectFit::Contain;
};

inline Img img(std::shared_ptr<ImageData> data) { return Img(std::move(data)); }

}  // namespace fw
