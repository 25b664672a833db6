#pragma once
// One preview load: where the bytes come from, the key the result is kept
// under, and the background job that reads, checks and decodes or renders
// them into a picture or a finished failure text.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "framework/image.h"
#include "git/runner.h"

namespace preview {

// Which picture an entry of the cache holds.
struct PreviewKey {
  struct Blob {
    std::string id;  // the full hexadecimal object id
  };
  struct WorkTree {
    std::filesystem::path path;  // absolute
    std::uint64_t fingerprint = 0;
  };
  std::variant<Blob, WorkTree> v;

  static PreviewKey blob(std::string id) { return {Blob{std::move(id)}}; }
  static PreviewKey work_tree(std::filesystem::path path, std::uint64_t fingerprint) {
    return {WorkTree{std::move(path), fingerprint}};
  }
  // Blob ids byte for byte; work-tree paths component by component (both
  // "/" and "\" separate; case matters) and equal fingerprints.
  bool operator==(const PreviewKey& o) const;
};

struct PreviewKeyHash {
  std::size_t operator()(const PreviewKey& k) const;
};

// Where the bytes come from.
struct PreviewSource {
  struct Blob {
    std::string id;
  };
  struct File {
    std::filesystem::path path;  // absolute, in the work tree
  };
  std::variant<Blob, File> v;
  static PreviewSource blob(std::string id) { return {Blob{std::move(id)}}; }
  static PreviewSource file(std::filesystem::path path) { return {File{std::move(path)}}; }
};

struct PreviewRequest {
  std::optional<std::uint64_t> known_size;
  PreviewKey key;
  PreviewSource source;
  std::shared_ptr<const git::Repo> repo;
  bool svg = false;
};

// A loaded picture: the stored frame (at most 1600 x 480) and the picture's
// own size.
struct Loaded {
  std::shared_ptr<fw::ImageData> image;
  std::uint32_t width = 0, height = 0;
};

// The picture, or a message for people (already looked up).
using LoadResult = std::variant<Loaded, std::string>;

// Size limits before anything is decoded.
inline constexpr std::uint64_t SVG_LIMIT = 4194304;
inline constexpr std::uint64_t RASTER_LIMIT = 67108864;
inline constexpr std::uint64_t MAX_PIXELS = 32000000;
inline constexpr std::uint64_t DECODE_ALLOWANCE = 256000000;
inline constexpr std::uint32_t FRAME_W = 1600, FRAME_H = 480;

// The background job. Takes the request by value; looks its texts up itself.
LoadResult load(PreviewRequest request);

// "Too large to preview (…)" with the size text of `size_bytes`.
std::string too_large_message(std::uint64_t size_bytes);

// 999 B, 1.0 KB, 999.9 KB, 1.0 MB, … PB (decimal units, one decimal).
std::string format_size(std::uint64_t bytes);

// The sides of a raster frame scaled down to fit 1600 x 480 (unchanged when
// it fits already).
std::pair<std::uint32_t, std::uint32_t> fitted_size(std::uint32_t width, std::uint32_t height);

}  // namespace preview
