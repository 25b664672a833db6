#pragma once
// The values of the three palettes (included by theme.h).

namespace theme {

namespace detail {
// One palette's 49 user-interface colours, 0xRRGGBBAA, in field order.
using UiTable = std::array<std::uint32_t, UI_COLOR_COUNT>;
inline constexpr UiTable UI_DARK = {
    0x16181DFFu,  // 0 background
    0x1B1E24FFu,  // 1 panel_background
    0x131519FFu,  // 2 rail_background
    0x1F2229FFu,  // 3 card_background
    0x262A32FFu,  // 4 elevated_background
    0xFFFFFF0Du,  // 5 hover_background
    0xFFFFFF12u,  // 6 active_background
    0x4C8DFF2Eu,  // 7 selected_background
    0x2A2E36FFu,  // 8 border_color
    0x383D47FFu,  // 9 control_border
    0xD4D7DDFFu,  // 10 text_color
    0x9097A3FFu,  // 11 text_muted
    0x5F6673FFu,  // 12 text_faint
    0x5B9BFFFFu,  // 13 accent_color
    0x5B9BFF26u,  // 14 accent_background
    0xFFFFFFFFu,  // 15 on_accent
    0x4C8DFF5Cu,  // 16 text_selection
    0x00000080u,  // 17 scrim
    0x2EA0431Fu,  // 18 added_line_background
    0x3FB9505Cu,  // 19 added_word_background
    0x2EA04326u,  // 20 added_gutter_background
    0x56D364FFu,  // 21 added_color
    0xF851491Fu,  // 22 removed_line_background
    0xF851495Cu,  // 23 removed_word_background
    0xF8514926u,  // 24 removed_gutter_background
    0xF47067FFu,  // 25 removed_color
    0x5B9BFF14u,  // 26 gap_background
    0x7D8AA3FFu,  // 27 gap_text
    0x4F5663FFu,  // 28 line_number_color
    0x5B9BFF47u,  // 29 marked_line_background
    0x1F2229FFu,  // 30 file_header_background
    0x0000001Fu,  // 31 filler_background
    0x6CB6FFFFu,  // 32 info_color
    0xC8A2FFFFu,  // 33 minor_color
    0xF0B35BFFu,  // 34 warning_color
    0xFF6B6BFFu,  // 35 danger_color
    0x5B9BFFFFu,  // 36 graph_lanes 0
    0xC8A2FFFFu,  // 37 graph_lanes 1
    0xF0B35BFFu,  // 38 graph_lanes 2
    0x56B6C2FFu,  // 39 graph_lanes 3
    0xE0848CFFu,  // 40 graph_lanes 4
    0x98C379FFu,  // 41 graph_lanes 5
    0x5B9BFFFFu,  // 42 avatar_colors 0
    0x56D364FFu,  // 43 avatar_colors 1
    0xE5C07BFFu,  // 44 avatar_colors 2
    0xC678DDFFu,  // 45 avatar_colors 3
    0x5FC6C6FFu,  // 46 avatar_colors 4
    0xF47067FFu,  // 47 avatar_colors 5
    0xE5A96BFFu,  // 48 avatar_colors 6
};

inline constexpr UiTable UI_LIGHT = {
    0xFFFFFFFFu,  // 0 background
    0xF6F8FAFFu,  // 1 panel_background
    0xEEF1F4FFu,  // 2 rail_background
    0xF6F8FAFFu,  // 3 card_background
    0xFFFFFFFFu,  // 4 elevated_background
    0x1F23280Fu,  // 5 hover_background
    0x1F232814u,  // 6 active_background
    0x0969DA21u,  // 7 selected_background
    0xDDE2E7FFu,  // 8 border_color
    0xC8D0D8FFu,  // 9 control_border
    0x1F2328FFu,  // 10 text_color
    0x59636EFFu,  // 11 text_muted
    0x8C959FFFu,  // 12 text_faint
    0x0969DAFFu,  // 13 accent_color
    0x0969DA1Fu,  // 14 accent_background
    0xFFFFFFFFu,  // 15 on_accent
    0x0969DA40u,  // 16 text_selection
    0x1F232859u,  // 17 scrim
    0x2DA44E21u,  // 18 added_line_background
    0x2DA44E52u,  // 19 added_word_background
    0x2DA44E30u,  // 20 added_gutter_background
    0x1A7F37FFu,  // 21 added_color
    0xCF222E1Au,  // 22 removed_line_background
    0xCF222E40u,  // 23 removed_word_background
    0xCF222E26u,  // 24 removed_gutter_background
    0xCF222EFFu,  // 25 removed_color
    0x0969DA12u,  // 26 gap_background
    0x57606AFFu,  // 27 gap_text
    0x8C959FFFu,  // 28 line_number_color
    0x0969DA33u,  // 29 marked_line_background
    0xF6F8FAFFu,  // 30 file_header_background
    0x1F23280Au,  // 31 filler_background
    0x0969DAFFu,  // 32 info_color
    0x8250DFFFu,  // 33 minor_color
    0x9A6700FFu,  // 34 warning_color
    0xCF222EFFu,  // 35 danger_color
    0x0969DAFFu,  // 36 graph_lanes 0
    0x8250DFFFu,  // 37 graph_lanes 1
    0xBC4C00FFu,  // 38 graph_lanes 2
    0x1B7C83FFu,  // 39 graph_lanes 3
    0xCF222EFFu,  // 40 graph_lanes 4
    0x1A7F37FFu,  // 41 graph_lanes 5
    0x0969DAFFu,  // 42 avatar_colors 0
    0x1A7F37FFu,  // 43 avatar_colors 1
    0x9A6700FFu,  // 44 avatar_colors 2
    0x8250DFFFu,  // 45 avatar_colors 3
    0x1B7C83FFu,  // 46 avatar_colors 4
    0xCF222EFFu,  // 47 avatar_colors 5
    0xBC4C00FFu,  // 48 avatar_colors 6
};

inline constexpr UiTable UI_HIGHCONTRAST = {
    0x0A0B0DFFu,  // 0 background
    0x101216FFu,  // 1 panel_background
    0x131519FFu,  // 2 rail_background
    0x15181DFFu,  // 3 card_background
    0x1E2229FFu,  // 4 elevated_background
    0xFFFFFF1Au,  // 5 hover_background
    0xFFFFFF24u,  // 6 active_background
    0x4C8DFF4Du,  // 7 selected_background
    0x4A505CFFu,  // 8 border_color
    0x6B7280FFu,  // 9 control_border
    0xF2F4F8FFu,  // 10 text_color
    0xC4CAD4FFu,  // 11 text_muted
    0x9AA2AEFFu,  // 12 text_faint
    0x79B0FFFFu,  // 13 accent_color
    0x79B0FF33u,  // 14 accent_background
    0x0A0B0DFFu,  // 15 on_accent
    0x4C8DFF80u,  // 16 text_selection
    0x000000A6u,  // 17 scrim
    0x2EA04338u,  // 18 added_line_background
    0x3FB95080u,  // 19 added_word_background
    0x2EA04352u,  // 20 added_gutter_background
    0x7EE787FFu,  // 21 added_color
    0xF8514938u,  // 22 removed_line_background
    0xF8514980u,  // 23 removed_word_background
    0xF8514952u,  // 24 removed_gutter_background
    0xFF8A80FFu,  // 25 removed_color
    0x79B0FF26u,  // 26 gap_background
    0xAAB6CCFFu,  // 27 gap_text
    0x8A93A3FFu,  // 28 line_number_color
    0x79B0FF59u,  // 29 marked_line_background
    0x15181DFFu,  // 30 file_header_background
    0x00000059u,  // 31 filler_background
    0x8CC8FFFFu,  // 32 info_color
    0xD7BBFFFFu,  // 33 minor_color
    0xFFC66BFFu,  // 34 warning_color
    0xFF8080FFu,  // 35 danger_color
    0x79B0FFFFu,  // 36 graph_lanes 0
    0xD7BBFFFFu,  // 37 graph_lanes 1
    0xFFC66BFFu,  // 38 graph_lanes 2
    0x6FD8E6FFu,  // 39 graph_lanes 3
    0xFF9AA2FFu,  // 40 graph_lanes 4
    0xA8E08AFFu,  // 41 graph_lanes 5
    0x79B0FFFFu,  // 42 avatar_colors 0
    0x7EE787FFu,  // 43 avatar_colors 1
    0xF0D08AFFu,  // 44 avatar_colors 2
    0xD7A0F0FFu,  // 45 avatar_colors 3
    0x7EE0E0FFu,  // 46 avatar_colors 4
    0xFF8A80FFu,  // 47 avatar_colors 5
    0xFFC08AFFu,  // 48 avatar_colors 6
};

constexpr Theme make_theme(const UiTable& ui, const SyntaxPalette& syntax, bool is_dark) {
  Theme t{};
  Color* fields[] = {
      &t.background, &t.panel_background, &t.rail_background, &t.card_background, &t.elevated_background,
      &t.hover_background, &t.active_background, &t.selected_background, &t.border_color, &t.control_border,
      &t.text_color, &t.text_muted, &t.text_faint, &t.accent_color, &t.accent_background, &t.on_accent,
      &t.text_selection, &t.scrim, &t.added_line_background, &t.added_word_background,
      &t.added_gutter_background, &t.added_color, &t.removed_line_background, &t.removed_word_background,
      &t.removed_gutter_background, &t.removed_color, &t.gap_background, &t.gap_text, &t.line_number_color,
      &t.marked_line_background, &t.file_header_background, &t.filler_background, &t.info_color,
      &t.minor_color, &t.warning_color, &t.danger_color,
  };
  std::size_t k = 0;
  for (Color* f : fields) *f = Color::hex(ui[k++]);
  for (Color& c : t.graph_lanes) c = Color::hex(ui[k++]);
  for (Color& c : t.avatar_colors) c = Color::hex(ui[k++]);
  t.syntax = syntax_colors(syntax);
  t.is_dark = is_dark;
  return t;
}

}  // namespace detail

constexpr std::array<Theme, 3> build_themes() {
  return {detail::make_theme(detail::UI_DARK, SYNTAX_DARK, true),
          detail::make_theme(detail::UI_LIGHT, SYNTAX_LIGHT, false),
          detail::make_theme(detail::UI_HIGHCONTRAST, SYNTAX_HIGH_CONTRAST, true)};
}

// Dark (0), Light (1), HighContrast (2). Built from constants at compile
// time, so it exists before any code can ask for it and never changes.
inline constexpr std::array<Theme, 3> THEMES = build_themes();

}  // namespace theme
