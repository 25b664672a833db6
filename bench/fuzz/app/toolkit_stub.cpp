// The fuzz build has no toolkit (it is built against another C++ library):
// pictures are held as their size and RGBA bytes, and the toolkit's own
// readers refuse every input. Only the fuzz programs link this file.

#include <cstdint>
#include <memory>
#include <vector>

// The stand-in for the toolkit's image class, complete only here.
class QImage {
 public:
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

#include "framework/image.h"
#include "framework/image_reader.h"
#include "preview/decoders.h"

namespace fw {

std::shared_ptr<ImageData> ImageData::from_rgba(int width, int height, std::vector<std::uint8_t> pixels) {
  std::shared_ptr<ImageData> d(new ImageData());
  d->image_ = std::make_unique<QImage>(QImage{width, height, std::move(pixels)});
  return d;
}

ImageData::~ImageData() = default;
int ImageData::width() const { return image_->width; }
int ImageData::height() const { return image_->height; }
std::uint64_t ImageData::byte_count() const { return image_->rgba.size(); }
std::vector<std::uint8_t> ImageData::to_rgba() const { return image_->rgba; }

Result<ImageHeader> read_image_header(std::string_view, std::string_view) {
  return fail("the toolkit's readers are not in the fuzz build");
}

Result<std::shared_ptr<ImageData>> decode_image(std::string_view, std::string_view, std::uint64_t) {
  return fail("the toolkit's readers are not in the fuzz build");
}

}  // namespace fw

namespace preview {

// OpenEXR's library is built against the other C++ library too.
Result<Dimensions> exr_dimensions(std::string_view) { return fail("OpenEXR is not in the fuzz build"); }
Result<Rgba> decode_exr(std::string_view) { return fail("OpenEXR is not in the fuzz build"); }

}  // namespace preview
