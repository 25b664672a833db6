#pragma once
// The highlight names the program colours; a name's position is its highlight id.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "theme/theme.h"

namespace highlight {

// The theme gives a colour for each of these names, by the same position.
inline constexpr std::size_t HIGHLIGHT_COUNT = theme::CAPTURE_COUNT;
inline constexpr const auto& HIGHLIGHT_NAMES = theme::CAPTURE_NAMES;
static_assert(HIGHLIGHT_COUNT <= 64, "highlight ids are stored in 6 bits");

// The highlight a query capture name stands for: the recognised name all of
// whose dot-separated parts occur among the capture's parts, the one with the
// most parts winning (the earlier one on a tie); none when no name fits.
std::optional<std::uint8_t> highlight_for_capture(std::string_view capture);

}  // namespace highlight
