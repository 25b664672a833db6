/*
 * Builds a new font value from the embedded family on every call.
 */
#include "diff_view/mono_font.h"

#include <string>

#include "assets/assets.h"

namespace diff_view {

fw::Font mono_font() { return fw::Font{std::string(assets::MONO_FAMILY), fw::FontWeight::Normal, false}; }

}  // namespace diff_view
