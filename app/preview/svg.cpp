/*
 * Turns SVG bytes into a straight RGBA image through librsvg and cairo functions that are looked
 * up at run time. render_svg gets the function table from svg_api, parses the data, asks
 * intrinsic_size for the picture's size and svg_raster_size for the raster's, then draws into a
 * cairo surface and converts its pixels. The table is the only shared state: it is filled once, on
 * the first call, and only read afterwards. A failure at any step returns an SvgError.
 */
#include "preview/svg.h"

#include <librsvg/rsvg.h>

#include <cmath>
#include <limits>
#include <vector>

#include "platform/library.h"

namespace preview {

namespace {

// librsvg and cairo, opened the first time an SVG is drawn: the app starts
// without them (they and what they need took a sixteenth of the app's start).
struct SvgApi {
  decltype(&rsvg_handle_new_from_data) handle_new_from_data;
  decltype(&rsvg_handle_get_intrinsic_size_in_pixels) handle_get_intrinsic_size_in_pixels;
  decltype(&rsvg_handle_get_intrinsic_dimensions) handle_get_intrinsic_dimensions;
  decltype(&rsvg_handle_render_document) handle_render_document;
  decltype(&g_object_unref) object_unref;
  decltype(&g_error_free) error_free;
  decltype(&cairo_image_surface_create) image_surface_create;
  decltype(&cairo_surface_status) surface_status;
  decltype(&cairo_surface_destroy) surface_destroy;
  decltype(&cairo_surface_flush) surface_flush;
  decltype(&cairo_create) create;
  decltype(&cairo_scale) scale;
  decltype(&cairo_destroy) destroy;
  decltype(&cairo_image_surface_get_stride) image_surface_get_stride;
  decltype(&cairo_image_surface_get_data) image_surface_get_data;
};

// Binds the functions one by one and gives out the table only when each was found, so a caller
// never meets a half-filled one. The table is static because the returned pointer outlives this
// call.
Result<const SvgApi*> load_svg_api() {
  // librsvg needs cairo and GLib, so their functions are found through it.
  const platform::Library lib = VT_TRY(platform::Library::open("librsvg-2.so.2"));
  static SvgApi api;
  VT_TRY(lib.bind(api.handle_new_from_data, "rsvg_handle_new_from_data"));
  VT_TRY(lib.bind(api.handle_get_intrinsic_size_in_pixels, "rsvg_handle_get_intrinsic_size_in_pixels"));
  VT_TRY(lib.bind(api.handle_get_intrinsic_dimensions, "rsvg_handle_get_intrinsic_dimensions"));
  VT_TRY(lib.bind(api.handle_render_document, "rsvg_handle_render_document"));
  VT_TRY(lib.bind(api.object_unref, "g_object_unref"));
  VT_TRY(lib.bind(api.error_free, "g_error_free"));
  VT_TRY(lib.bind(api.image_surface_create, "cairo_image_surface_create"));
  VT_TRY(lib.bind(api.surface_status, "cairo_surface_status"));
  VT_TRY(lib.bind(api.surface_destroy, "cairo_surface_destroy"));
  VT_TRY(lib.bind(api.surface_flush, "cairo_surface_flush"));
  VT_TRY(lib.bind(api.create, "cairo_create"));
  VT_TRY(lib.bind(api.scale, "cairo_scale"));
  VT_TRY(lib.bind(api.destroy, "cairo_destroy"));
  VT_TRY(lib.bind(api.image_surface_get_stride, "cairo_image_surface_get_stride"));
  VT_TRY(lib.bind(api.image_surface_get_data, "cairo_image_surface_get_data"));
  return &api;
}

// A function-local static is initialised once even when threads race for it. A failed load is kept
// too: later calls get the same error without trying again.
const Result<const SvgApi*>& svg_api() {
  static const Result<const SvgApi*> api = load_svg_api();
  return api;
}

constexpr float MAX_W = 1600, MAX_H = 480, MAX_SCALE = 4;
// Times the 4 bytes of a pixel this is 2147483644, which still fits the signed 32-bit int that
// render_svg compares with the stride.
constexpr std::uint32_t MAX_SIDE = 536870911;

// Drops the fraction (2.9 gives 2). The test is written as !(v > 0) so that NaN, for which any
// comparison is false, gives 0 as well; converting NaN or an out-of-range double directly would be
// undefined.
std::uint32_t saturate_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return std::uint32_t(v);
}

std::uint32_t nearest_u32(double v) { return saturate_u32(std::round(v)); }

// Owns the parsed document, so each return of render_svg after the parse releases it.
struct Handle {
  const SvgApi& api;
  RsvgHandle* h = nullptr;
  ~Handle() {
    if (h) api.object_unref(h);
  }
};

// Copies the message before freeing the error that owns it; e must not be used afterwards. A null
// e gives a fixed text.
std::string take_error(const SvgApi& api, GError* e) {
  std::string s = e && e->message ? e->message : "unknown error";
  if (e) api.error_free(e);
  return s;
}

// The size the document declares: absolute width and height, else the view
// box's size.
bool intrinsic_size(const SvgApi& api, RsvgHandle* h, double& w, double& hh) {
  // This call fails when the size can't be told in pixels, as with percentages. A picture with no
  // width or height but a view box of 0 0 24 24 then takes 24 x 24 from below.
  if (api.handle_get_intrinsic_size_in_pixels(h, &w, &hh) && w > 0 && hh > 0) return true;
  gboolean has_w = false, has_h = false, has_vb = false;
  RsvgLength lw{}, lh{};
  RsvgRectangle vb{};
  api.handle_get_intrinsic_dimensions(h, &has_w, &lw, &has_h, &lh, &has_vb, &vb);
  if (has_vb && vb.width > 0 && vb.height > 0) {
    w = vb.width;
    hh = vb.height;
    return true;
  }
  return false;
}

}  // namespace

SvgRaster svg_raster_size(float w, float h) {
  // The tightest of the three limits wins. 100 x 50 could grow 16 times in width and 9.6 in
  // height, so the cap of 4 holds and gives 400 x 200; 3200 x 480 is halved to 1600 x 240.
  float s = std::fmin(std::fmin(MAX_W / w, MAX_H / h), MAX_SCALE);
  SvgRaster r{s, 0, 0};
  r.width = std::max<std::uint32_t>(1, saturate_u32(std::ceil(w * s)));
  r.height = std::max<std::uint32_t>(1, saturate_u32(std::ceil(h * s)));
  return r;
}

std::variant<SvgRender, SvgError> render_svg(std::string_view data) {
  const Result<const SvgApi*>& loaded = svg_api();
  if (!loaded) return SvgError{SvgError::Parse, loaded.error().to_string()};
  const SvgApi& api = **loaded;
  GError* err = nullptr;
  Handle handle{api};
  // No base file and no flags: external references are refused, and the
  // parser's own limits hold.
  handle.h = api.handle_new_from_data(reinterpret_cast<const guint8*>(data.data()), gsize(data.size()), &err);
  if (!handle.h) return SvgError{SvgError::Parse, take_error(api, err)};
  double dw = 0, dh = 0;
  if (!intrinsic_size(api, handle.h, dw, dh)) return SvgError{SvgError::Parse, "invalid size"};
  const float w = float(dw), h = float(dh);
  SvgRaster r = svg_raster_size(w, h);
  if (r.width == 0 || r.height == 0 || r.width > MAX_SIDE || r.height > MAX_SIDE) return SvgError{SvgError::Empty, {}};

  cairo_surface_t* surface = api.image_surface_create(CAIRO_FORMAT_ARGB32, int(r.width), int(r.height));
  // cairo reports a failed creation through the status of a surface object, not by a null pointer,
  // and that object may be destroyed like any other.
  if (api.surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    api.surface_destroy(surface);
    return SvgError{SvgError::Frame, {}};
  }
  cairo_t* cr = api.create(surface);
  // The viewport below is in the picture's own units; this scale maps it onto the raster, so it
  // has to be set before rendering.
  api.scale(cr, r.scale, r.scale);
  RsvgRectangle viewport{0, 0, dw, dh};
  // err is still null here, as GLib requires of an error pointer passed in: the parse sets it only
  // when it fails, and that has returned.
  const bool drawn = api.handle_render_document(handle.h, cr, &viewport, &err);
  api.destroy(cr);
  if (!drawn) {
    api.surface_destroy(surface);
    return SvgError{SvgError::Parse, take_error(api, err)};
  }
  // Pending drawing must reach memory before the pixels are read directly.
  api.surface_flush(surface);
  const int stride = api.image_surface_get_stride(surface);
  const unsigned char* px = api.image_surface_get_data(surface);
  if (!px || stride < int(r.width) * 4) {
    api.surface_destroy(surface);
    return SvgError{SvgError::Frame, {}};
  }
  // Native-endian premultiplied ARGB to straight RGBA.
  std::vector<std::uint8_t> rgba(std::size_t(r.width) * r.height * 4);
  for (std::uint32_t y = 0; y < r.height; ++y) {
    // Rows are stepped by the stride, which may be longer than width * 4; the output rows are
    // packed.
    const auto* row = reinterpret_cast<const std::uint32_t*>(px + std::size_t(y) * std::size_t(stride));
    std::uint8_t* out = rgba.data() + std::size_t(y) * r.width * 4;
    for (std::uint32_t x = 0; x < r.width; ++x) {
      const std::uint32_t v = row[x];
      const unsigned a = v >> 24;
      unsigned c[3] = {(v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff};
      if (a != 255) {
        // Undoes the premultiplication with rounding: a stored 64 at alpha 128 is 127.5 + 0.5, so
        // 128. Alpha 0 has no colour to recover and would divide by zero.
        for (unsigned& k : c) k = a == 0 ? 0 : std::min(255u, unsigned(double(k) * 255.0 / a + 0.5));
      }
      out[4 * x] = std::uint8_t(c[0]);
      out[4 * x + 1] = std::uint8_t(c[1]);
      out[4 * x + 2] = std::uint8_t(c[2]);
      out[4 * x + 3] = std::uint8_t(a);
    }
  }
  api.surface_destroy(surface);
  SvgRender out;
  out.image = fw::ImageData::from_rgba(int(r.width), int(r.height), std::move(rgba));
  // The caller gets the picture's own size here, not the raster's: 100 x 50 is reported although
  // the image is 400 x 200.
  out.width = nearest_u32(w);
  out.height = nearest_u32(h);
  return out;
}

}  // namespace preview
