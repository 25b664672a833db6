#pragma once
// What the picture targets share: a decoded picture is checked against the
// size its header declared.

#include <string_view>

#include "preview/decoders.h"
#include "support.h"

namespace fuzz {

// A decoder of this module on one input: its header and its pixels agree.
template <class Dims, class Decode>
void check_decoder(std::string_view data, Dims dimensions, Decode decode, std::uint64_t max_pixels) {
  const auto dims = dimensions(data);
  if (!dims) {
    check(!decode(data).has_value(), "a picture whose header is refused is not decoded");
    return;
  }
  check(dims->width > 0 && dims->height > 0, "a header that is taken declares pixels");
  // The app decodes only what passed the size checks (load.cpp).
  if (std::uint64_t(dims->width) * dims->height > max_pixels) return;
  const auto rgba = decode(data);
  if (!rgba) return;
  check(rgba->width == dims->width && rgba->height == dims->height, "the decoded size is the header's");
  check(rgba->pixels.size() == std::uint64_t(rgba->width) * rgba->height * 4, "four bytes per decoded pixel");
}

}  // namespace fuzz
