#pragma once
// The fuzz targets of the desktop app's readers of repository content and of
// its own state file; the same conventions as targets.h.

#include <cstddef>
#include <cstdint>

#include "targets.h"

namespace fuzz {

int farbfeld(const std::uint8_t* data, std::size_t size);
int dds(const std::uint8_t* data, std::size_t size);
int hdr(const std::uint8_t* data, std::size_t size);
int image_size(const std::uint8_t* data, std::size_t size);
int svg_refs(const std::uint8_t* data, std::size_t size);
int state_file(const std::uint8_t* data, std::size_t size);

inline constexpr NamedTarget kAppTargets[] = {
    {"farbfeld", farbfeld}, {"dds", dds},           {"hdr", hdr},
    {"image_size", image_size}, {"svg_refs", svg_refs}, {"state_file", state_file},
};

}  // namespace fuzz
