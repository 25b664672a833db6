/*
 * Looks up colours by reference and switches between the built-in palettes. The shared mutable
 * state is ACTIVE_PALETTE, which set_current() swaps and current() reads. A reference handed out
 * before a switch stays valid, since THEMES is constant, but it still points into the old palette.
 */
#include "theme/theme.h"

#include <string>

#include "base/panic.h"

namespace theme {

const Color& Theme::ui(std::size_t k) const {
  // The order must match the field list in make_theme(). The assertion below checks only the
  // count, so two swapped entries would still compile.
  static constexpr Color Theme::*fields[] = {
      &Theme::background, &Theme::panel_background, &Theme::rail_background, &Theme::card_background,
      &Theme::elevated_background, &Theme::hover_background, &Theme::active_background,
      &Theme::selected_background, &Theme::border_color, &Theme::control_border, &Theme::text_color,
      &Theme::text_muted, &Theme::text_faint, &Theme::accent_color, &Theme::accent_background,
      &Theme::on_accent, &Theme::text_selection, &Theme::scrim, &Theme::added_line_background,
      &Theme::added_word_background, &Theme::added_gutter_background, &Theme::added_color,
      &Theme::removed_line_background, &Theme::removed_word_background, &Theme::removed_gutter_background,
      &Theme::removed_color, &Theme::gap_background, &Theme::gap_text, &Theme::line_number_color,
      &Theme::marked_line_background, &Theme::file_header_background, &Theme::filler_background,
      &Theme::info_color, &Theme::minor_color, &Theme::warning_color, &Theme::danger_color,
  };
  constexpr std::size_t named = std::size(fields);
  static_assert(named + 6 + 7 == UI_COLOR_COUNT);
  if (k < named) return this->*fields[k];
  if (k < named + 6) return graph_lanes[k - named];
  // Skips the named fields and the 6 lanes: k = 44 gives 44 - 36 - 6 = 2.
  if (k < UI_COLOR_COUNT) return avatar_colors[k - named - 6];
  panic("theme: UI colour index " + std::to_string(k) + " out of range");
}

const Theme& current() {
  // A single load serves both the check and the lookup, so a concurrent switch cannot change the
  // index between them.
  std::uint8_t index = ACTIVE_PALETTE.load();
  if (index > 2) panic("theme: palette index " + std::to_string(index) + " out of range");
  return THEMES[index];
}

std::uint8_t set_current(std::uint8_t index) {
  if (index > 2) panic("theme: palette index " + std::to_string(index) + " out of range");
  return ACTIVE_PALETTE.exchange(index);
}

const Color& status_letter_color(std::string_view status) {
  const Theme& t = current();
  // Empty or longer text, such as "AM", skips the switch and takes the warning colour.
  if (status.size() == 1) {
    switch (status[0]) {
      case 'A':
      case 'U':
        return t.added_color;
      case 'D':
        return t.removed_color;
      case 'C':
      case 'R':
        return t.info_color;
      case '!':
        return t.danger_color;
      default:
        break;
    }
  }
  return t.warning_color;
}

}  // namespace theme
