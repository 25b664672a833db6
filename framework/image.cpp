/*
 * Holds decoded pictures and draws them as elements. The ways to make an ImageData all end in
 * premultiplied ARGB, the format Qt blends quickest, while argb and to_rgba turn the pixels back
 * to straight colour. An Img becomes an ImgElement, which first tells the layout a size in the
 * picture's proportions and later paints the picture into the bounds that came out.
 */
#include "framework/image.h"

#include "framework/window.h"

#include <QImage>
#include <QPainter>
#include <algorithm>


namespace fw {

// The vector must hold at least width x height x 4 bytes. Rows are copied one by one because
// QImage decides where its own scan lines start.
std::shared_ptr<ImageData> ImageData::from_rgba(int width, int height, std::vector<std::uint8_t> pixels) {
  auto d = std::shared_ptr<ImageData>(new ImageData());
  QImage img(width, height, QImage::Format_RGBA8888);
  for (int y = 0; y < height; ++y)
    std::copy_n(pixels.data() + std::size_t(y) * std::size_t(width) * 4, std::size_t(width) * 4, img.scanLine(y));
  d->image_ = std::make_unique<QImage>(img.convertToFormat(QImage::Format_ARGB32_Premultiplied));
  return d;
}

std::shared_ptr<ImageData> ImageData::from_qimage(const QImage& image) {
  auto d = std::shared_ptr<ImageData>(new ImageData());
  d->image_ = std::make_unique<QImage>(image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
  return d;
}

// Defined here, where QImage is a complete type; the header merely declares it, and the unique_ptr
// needs the full type to delete it.
ImageData::~ImageData() = default;
int ImageData::width() const { return image_->width(); }
int ImageData::height() const { return image_->height(); }
std::uint64_t ImageData::byte_count() const { return std::uint64_t(image_->sizeInBytes()); }

std::uint32_t ImageData::argb(int x, int y) const { return image_->pixel(x, y); }

// Scaling premultiplied pixels keeps the colour of transparent ones from bleeding into the
// average. The source stays as it is.
std::shared_ptr<ImageData> ImageData::scaled(int width, int height) const {
  auto d = std::shared_ptr<ImageData>(new ImageData());
  d->image_ = std::make_unique<QImage>(
      image_->scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
          .convertToFormat(QImage::Format_ARGB32_Premultiplied));
  return d;
}

// Opaque pixels come back exactly. With a lower alpha the colour may be slightly off from
// premultiplying, and at alpha 0 it is lost.
std::vector<std::uint8_t> ImageData::to_rgba() const {
  QImage straight = image_->convertToFormat(QImage::Format_RGBA8888);
  std::vector<std::uint8_t> out(std::size_t(straight.width()) * std::size_t(straight.height()) * 4);
  for (int y = 0; y < straight.height(); ++y)
    std::copy_n(straight.constScanLine(y), std::size_t(straight.width()) * 4,
                out.data() + std::size_t(y) * std::size_t(straight.width()) * 4);
  return out;
}

struct ImgElement final : Element {
  Img i;
  explicit ImgElement(Img&& v) : i(std::move(v)) {}
  LayoutId request_layout(Window& window, App&) override {
    auto data = i.data_;
    // The callback holds its own reference to the pixels, so it doesn't depend on this element.
    // With one side known, the other follows the proportions: a 200 x 100 picture given width 50
    // measures 50 x 25. Without data the size is zero.
    return window.request_measured_layout(i.style().layout, [data](auto kw, auto kh, auto, auto) {
      if (!data || data->width() == 0 || data->height() == 0) return Size{};
      float w = float(data->width()), h = float(data->height());
      if (kw && !kh) return Size{*kw, *kw * h / w};
      if (kh && !kw) return Size{*kh * w / h, *kh};
      return Size{w, h};
    });
  }
  void paint(Bounds b, Window& window, App&) override {
    if (!i.data_ || b.empty() || i.style().visibility == Visibility::Hidden) return;
    float w = float(i.data_->width()), h = float(i.data_->height());
    Bounds target = b;
    if (i.fit_ != ObjectFit::Fill) {
      // The smaller ratio makes both sides fit, and the rest is split evenly: 200 x 100 in a 100 x
      // 100 box gives 0.5, so 100 x 50, moved down by 25. ScaleDown caps the ratio at 1, so a
      // small picture isn't enlarged.
      float s = std::min(b.size.width / w, b.size.height / h);
      if (i.fit_ == ObjectFit::ScaleDown) s = std::min(s, 1.0f);
      target.size = {w * s, h * s};
      target.origin = {b.left() + (b.size.width - w * s) / 2, b.top() + (b.size.height - h * s) / 2};
    }
    QPainter& p = window.painter();
    // Without this hint Qt scales by picking the nearest pixel, which looks jagged.
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(QRectF(target.origin.x, target.origin.y, target.size.width, target.size.height), i.data_->qimage());
  }
};

AnyElement Img::into_element() && { return AnyElement(ImgElement(std::move(*this))); }

}  // namespace fw
