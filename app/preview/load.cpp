/*
 * Reads the bytes of one requested picture under a size limit and turns them into a frame to show
 * or a translated failure text. `load` checks a size known beforehand, reads the blob or work-tree
 * file and passes the bytes to `load_svg` or `load_raster`, as the request's `svg` flag says. The
 * raster path goes from format to header dimensions to full decoding, so an oversized picture is
 * turned down before its pixels are unpacked. Key equality and key hash split paths through the
 * same `path_components`, which keeps the two in agreement.
 */
#include "preview/load.h"

#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <string_view>
#include <vector>

#include "i18n/i18n.h"
#include "preview/decoders.h"
#include "preview/read.h"
#include "preview/svg.h"

namespace preview {

namespace {

// Path components with both separators, empty ones dropped but a leading
// root kept as a component of its own.
std::vector<std::string_view> path_components(const std::string& p) {
  // Apart from the root literal, the views point into `p`, so the caller's string must outlive the
  // vector.
  std::vector<std::string_view> out;
  std::string_view s = p;
  if (!s.empty() && (s[0] == '/' || s[0] == '\\')) out.emplace_back("/");
  std::size_t start = 0;
  // Running one step past the last character treats the end as a separator, which flushes the
  // final component. "/repo//img" gives "/", "repo", "img".
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '/' || s[i] == '\\') {
      if (i > start) out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

void mix(std::size_t& h, std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); }

LoadResult failed(std::string text) { return LoadResult(std::in_place_index<1>, std::move(text)); }

LoadResult load_svg(std::string_view bytes) {
  auto r = render_svg(bytes);
  if (auto* ok = std::get_if<SvgRender>(&r)) return Loaded{ok->image, ok->width, ok->height};
  const SvgError& e = std::get<SvgError>(r);
  switch (e.kind) {
    case SvgError::Parse: return failed(i18n::t("preview-render-failed", {{"error", e.text}}));
    case SvgError::Empty: return failed(i18n::t("preview-render-failed", {{"error", i18n::t("preview-empty-image")}}));
    default: return failed(i18n::t("preview-render-failed-plain"));
  }
}

LoadResult load_raster(std::string_view bytes) {
  auto format = sniff_format(bytes);
  if (!format) return failed(i18n::t("preview-unknown-format"));
  auto decode_failed = [](const Error& e) { return failed(i18n::t("preview-decode-failed", {{"error", e.to_string()}})); };
  auto dims = read_dimensions(*format, bytes);
  if (!dims) return decode_failed(dims.error());
  // Widened to 64 bits before multiplying, since two 32-bit sides can overflow. A picture exactly
  // at the limit passes: 8000 x 4000 is 32000000.
  if (std::uint64_t(dims->width) * dims->height > MAX_PIXELS)
    return failed(i18n::t("preview-too-large", {{"size", fmt::format("{}\u00d7{}", dims->width, dims->height)}}));
  auto image = decode(*format, bytes, DECODE_ALLOWANCE);
  if (!image) return decode_failed(image.error());
  // The header's size is the picture's; the decoder's frame is what is kept.
  const auto w = std::uint32_t((*image)->width()), h = std::uint32_t((*image)->height());
  auto [fw_, fh] = fitted_size(w, h);
  // A frame that already fits is shared with the decoder's result, not copied.
  std::shared_ptr<fw::ImageData> frame = (fw_ == w && fh == h) ? *image : (*image)->scaled(int(fw_), int(fh));
  return Loaded{std::move(frame), w, h};
}

}  // namespace

bool PreviewKey::operator==(const PreviewKey& o) const {
  // Once the indexes match, the `std::get` calls below can't throw.
  if (v.index() != o.v.index()) return false;
  if (auto* a = std::get_if<Blob>(&v)) return a->id == std::get<Blob>(o.v).id;
  const auto& a = std::get<WorkTree>(v);
  const auto& b = std::get<WorkTree>(o.v);
  return a.fingerprint == b.fingerprint && path_components(a.path.string()) == path_components(b.path.string());
}

std::size_t PreviewKeyHash::operator()(const PreviewKey& k) const {
  std::size_t h = k.v.index();
  if (auto* b = std::get_if<PreviewKey::Blob>(&k.v)) {
    mix(h, std::hash<std::string>()(b->id));
  } else {
    const auto& w = std::get<PreviewKey::WorkTree>(k.v);
    // Kept in a named string because the component views hashed below refer to it.
    const std::string p = w.path.string();
    for (std::string_view c : path_components(p)) mix(h, std::hash<std::string_view>()(c));
    mix(h, std::hash<std::uint64_t>()(w.fingerprint));
  }
  return h;
}

std::string format_size(std::uint64_t bytes) {
  if (bytes < 1000) return fmt::format("{} B", bytes);
  static constexpr const char* UNITS[] = {"KB", "MB", "GB", "TB", "PB"};
  double x = double(bytes) / 1000.0;
  int unit = 0;
  // From 999.95 on, one decimal would print as "1000.0", so the next unit takes over: 999950 bytes
  // become "1.0 MB". PB is the last unit and may go past 999.9.
  while (unit < 4 && x >= 999.95) {
    x /= 1000.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", x, UNITS[unit]);
}

std::string too_large_message(std::uint64_t size_bytes) {
  return i18n::t("preview-too-large", {{"size", format_size(size_bytes)}});
}

std::pair<std::uint32_t, std::uint32_t> fitted_size(std::uint32_t w, std::uint32_t h) {
  if (w <= FRAME_W && h <= FRAME_H) return {w, h};
  // The tighter side sets one ratio for both: 10 x 1000 gives 0.48 and so 5 x 480. The floor of 1
  // in `side` keeps a very thin picture from losing a side altogether.
  const double r = std::min(double(FRAME_W) / w, double(FRAME_H) / h);
  auto side = [&](std::uint32_t v) { return std::max<std::uint32_t>(1, std::uint32_t(std::round(double(v) * r))); };
  return {side(w), side(h)};
}

LoadResult load(PreviewRequest request) {
  const std::uint64_t limit = request.svg ? SVG_LIMIT : RASTER_LIMIT;
  if (request.known_size && *request.known_size > limit) return failed(too_large_message(*request.known_size));
  // Stands in when a file request carries no repository; a blob request without one fails as
  // unreadable in the visitor.
  static const git::Repo NO_REPO;
  const git::Repo& repo = request.repo ? *request.repo : NO_REPO;
  ReadResult bytes = std::visit(
      [&](const auto& s) -> ReadResult {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, PreviewSource::Blob>) {
          if (!request.repo) return std::unexpected(ReadFailure{ReadFailure::Unreadable, 0});
          return read_blob_limited(repo, s.id, limit);
        } else {
          return read_file_limited(repo, s.path, limit);
        }
      },
      request.source.v);
  if (!bytes) {
    if (bytes.error().kind == ReadFailure::TooLarge) return failed(too_large_message(bytes.error().size));
    return failed(i18n::t("preview-unreadable"));
  }
  return request.svg ? load_svg(*bytes) : load_raster(*bytes);
}

}  // namespace preview
