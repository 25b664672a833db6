#pragma once
// The font of diff text, gutter digits and code in cards: the embedded
// monospace family, regular weight, upright.

#include "framework/style.h"

namespace diff_view {

fw::Font mono_font();

}  // namespace diff_view
