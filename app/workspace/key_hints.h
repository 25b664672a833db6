#pragma once
// The shortcut texts the window's own controls show beside them (tooltips,
// the rail's tab rows, the tab menu, the empty window's button), written
// for this platform's keyboard and matching the keys the default keymap binds.

#include <cstddef>
#include <optional>
#include <string_view>

namespace workspace {

inline constexpr std::string_view kOpenRepoHint = "Ctrl+O";
inline constexpr std::string_view kCloseTabHint = "Ctrl+W";
inline constexpr std::string_view kSettingsHint = "Ctrl+,";

// The key that activates the tab at `index`, for the first nine tabs: Alt with
// the digit where that is bound, the Super key otherwise.
inline std::optional<std::string_view> tab_hint(std::size_t index) {
  static constexpr std::string_view hints[9] = {"Alt+1",   "Alt+2",   "Alt+3",   "Super+4", "Super+5",
                                                "Super+6", "Super+7", "Super+8", "Super+9"};
  if (index > 8) return std::nullopt;
  return hints[index];
}

}  // namespace workspace
