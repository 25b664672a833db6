#pragma once
// The three built-in colour palettes (Dark, Light, HighContrast), their syntax
// capture colours, and the one process-wide byte that says which is current.
//
//   const theme::Theme& t = theme::current();
//   t.text_color, t.ui(10), t.syntax[theme::capture_index("string")]
//
// Every view reads its colours while it renders; nothing keeps a colour from
// one frame to the next. No Qt here: ui/color.h turns a colour into the
// framework's.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace theme {

// Red, green, blue and alpha, each 0..1.
struct Color {
  float r = 0, g = 0, b = 0, a = 0;
  constexpr bool operator==(const Color&) const = default;
  // 0xRRGGBBAA, each byte b standing for b/255.
  static constexpr Color hex(std::uint32_t v) {
    return {float((v >> 24) & 0xff) / 255.0f, float((v >> 16) & 0xff) / 255.0f, float((v >> 8) & 0xff) / 255.0f,
            float(v & 0xff) / 255.0f};
  }
  // The same colour with its alpha multiplied by `factor`.
  constexpr Color alpha_times(float factor) const { return {r, g, b, a * factor}; }
};

inline constexpr std::size_t UI_COLOR_COUNT = 49;
inline constexpr std::size_t CAPTURE_COUNT = 59;

// The highlight capture names; a name's position is its colour index
// everywhere (the highlighter stores it with each span).
inline constexpr std::array<std::string_view, CAPTURE_COUNT> CAPTURE_NAMES = {
    "attribute",      "boolean",          "character",        "comment",          "conditional",
    "constant",       "constant.builtin", "constructor",      "delimiter",        "embedded",
    "escape",         "exception",        "field",            "float",            "function",
    "function.builtin", "function.macro", "function.method",  "include",          "keyword",
    "label",          "markup",           "markup.heading",   "markup.link",      "markup.list",
    "markup.quote",   "markup.raw",       "method",           "module",           "namespace",
    "none",           "number",           "operator",         "operator.keyword", "parameter",
    "preproc",        "property",         "punctuation",      "punctuation.bracket", "punctuation.delimiter",
    "punctuation.special", "regexp",      "repeat",           "storageclass",     "string",
    "string.escape",  "string.special",   "tag",              "text.emphasis",    "text.literal",
    "text.reference", "text.strong",      "text.title",       "text.uri",         "type",
    "type.builtin",   "variable",         "variable.builtin", "variable.parameter",
};

// The index of a capture name in CAPTURE_NAMES, if it is one.
constexpr std::optional<std::size_t> capture_index(std::string_view name) {
  for (std::size_t i = 0; i < CAPTURE_NAMES.size(); ++i)
    if (CAPTURE_NAMES[i] == name) return i;
  return std::nullopt;
}

// 15 syntax colours, 0x00RRGGBB, by slot.
using SyntaxPalette = std::array<std::uint32_t, 15>;

enum SyntaxSlot : std::uint8_t {
  SlotAttribute = 0,
  SlotComment,
  SlotConstant,
  SlotType,
  SlotEmbedded,
  SlotEscape,
  SlotFunction,
  SlotKeyword,
  SlotTag,
  SlotOperator,
  SlotProperty,
  SlotPunctuation,
  SlotString,
  SlotParameter,
  SlotPlain,
};

inline constexpr SyntaxPalette SYNTAX_DARK = {0xE5C07B, 0x737C8C, 0xD19A66, 0x5FC6C6, 0xC678DD,
                                              0x56B6C2, 0x61AFEF, 0xC678DD, 0xE06C75, 0xA9B2C3,
                                              0xE0848C, 0x8B93A3, 0x98C379, 0xE5A96B, 0xD4D7DD};
inline constexpr SyntaxPalette SYNTAX_LIGHT = {0x8A5D00, 0x6E7781, 0x0550AE, 0x0E7480, 0x9A32A8,
                                               0x0E7480, 0x1F5FBF, 0x9A32A8, 0xB3242E, 0x4D5562,
                                               0xB3242E, 0x57606A, 0x2A7A2F, 0x9C4A00, 0x1F2328};
inline constexpr SyntaxPalette SYNTAX_HIGH_CONTRAST = {0xF0D08A, 0xA3ACBA, 0xFFB77A, 0x7EE0E0, 0xDCAAF5,
                                                       0x6FD8E6, 0x82C0FF, 0xDCAAF5, 0xFF8A95, 0xD0D6E0,
                                                       0xFF9AA2, 0xB4BCC8, 0xA8E08A, 0xFFC08A, 0xF2F4F8};

// The slot a capture name takes: an exact, byte-for-byte match of the whole
// name; any name not listed takes SlotPlain.
constexpr SyntaxSlot capture_slot(std::string_view name) {
  struct Entry {
    std::string_view name;
    SyntaxSlot slot;
  };
  constexpr Entry table[] = {
      {"attribute", SlotAttribute},      {"module", SlotAttribute},
      {"namespace", SlotAttribute},      {"comment", SlotComment},
      {"boolean", SlotConstant},         {"constant", SlotConstant},
      {"constant.builtin", SlotConstant}, {"float", SlotConstant},
      {"markup", SlotConstant},          {"number", SlotConstant},
      {"text.emphasis", SlotConstant},   {"text.strong", SlotConstant},
      {"constructor", SlotType},         {"type", SlotType},
      {"type.builtin", SlotType},        {"embedded", SlotEmbedded},
      {"markup.list", SlotEmbedded},     {"punctuation.special", SlotEmbedded},
      {"escape", SlotEscape},            {"string.escape", SlotEscape},
      {"string.special", SlotEscape},    {"function", SlotFunction},
      {"function.builtin", SlotFunction}, {"function.macro", SlotFunction},
      {"function.method", SlotFunction}, {"markup.link", SlotFunction},
      {"method", SlotFunction},          {"text.reference", SlotFunction},
      {"text.uri", SlotFunction},        {"conditional", SlotKeyword},
      {"exception", SlotKeyword},        {"include", SlotKeyword},
      {"keyword", SlotKeyword},          {"operator.keyword", SlotKeyword},
      {"preproc", SlotKeyword},          {"repeat", SlotKeyword},
      {"storageclass", SlotKeyword},     {"label", SlotTag},
      {"markup.heading", SlotTag},       {"tag", SlotTag},
      {"text.title", SlotTag},           {"operator", SlotOperator},
      {"field", SlotProperty},           {"property", SlotProperty},
      {"delimiter", SlotPunctuation},    {"punctuation", SlotPunctuation},
      {"punctuation.bracket", SlotPunctuation}, {"punctuation.delimiter", SlotPunctuation},
      {"character", SlotString},         {"markup.raw", SlotString},
      {"regexp", SlotString},            {"string", SlotString},
      {"text.literal", SlotString},      {"parameter", SlotParameter},
      {"variable.builtin", SlotParameter}, {"variable.parameter", SlotParameter},
  };
  for (const Entry& e : table)
    if (e.name == name) return e.slot;
  return SlotPlain;
}

constexpr Color from_rgb24(std::uint32_t v) { return Color::hex((v << 8) | 0xff); }

// The 59 capture colours of a palette, in the order of CAPTURE_NAMES.
constexpr std::array<Color, CAPTURE_COUNT> syntax_colors(const SyntaxPalette& palette) {
  std::array<Color, CAPTURE_COUNT> out{};
  for (std::size_t i = 0; i < CAPTURE_COUNT; ++i) out[i] = from_rgb24(palette[capture_slot(CAPTURE_NAMES[i])]);
  return out;
}

// One palette: 49 user-interface colours (indices 0 to 48, in field order),
// the syntax colours and whether it is dark.
struct Theme {
  Color background;                 // 0
  Color panel_background;           // 1
  Color rail_background;            // 2
  Color card_background;            // 3
  Color elevated_background;        // 4
  Color hover_background;           // 5
  Color active_background;          // 6
  Color selected_background;        // 7
  Color border_color;               // 8
  Color control_border;             // 9
  Color text_color;                 // 10
  Color text_muted;                 // 11
  Color text_faint;                 // 12
  Color accent_color;               // 13
  Color accent_background;          // 14
  Color on_accent;                  // 15
  Color text_selection;             // 16
  Color scrim;                      // 17
  Color added_line_background;      // 18
  Color added_word_background;      // 19
  Color added_gutter_background;    // 20
  Color added_color;                // 21
  Color removed_line_background;    // 22
  Color removed_word_background;    // 23
  Color removed_gutter_background;  // 24
  Color removed_color;              // 25
  Color gap_background;             // 26
  Color gap_text;                   // 27
  Color line_number_color;          // 28
  Color marked_line_background;     // 29
  Color file_header_background;     // 30
  Color filler_background;          // 31
  Color info_color;                 // 32
  Color minor_color;                // 33
  Color warning_color;              // 34
  Color danger_color;               // 35
  std::array<Color, 6> graph_lanes;    // 36..41
  std::array<Color, 7> avatar_colors;  // 42..48
  std::array<Color, CAPTURE_COUNT> syntax;
  bool is_dark = false;

  // UI colour k (0 to 48); k above 48 is a broken invariant.
  const Color& ui(std::size_t k) const;
};

// Builds the three palettes: Dark, Light, HighContrast.
constexpr std::array<Theme, 3> build_themes();

enum PaletteIndex : std::uint8_t { Dark = 0, Light = 1, HighContrast = 2 };

// The current palette's index: 0 Dark, 1 Light, 2 HighContrast. Written by
// exchange (set_current), read without a lock by every render.
inline std::atomic<std::uint8_t> ACTIVE_PALETTE{Dark};
inline std::atomic<std::uint8_t>& PALETTE_INDEX = ACTIVE_PALETTE;

// The current palette.
const Theme& current();
// Stores a new palette index (0 to 2) and returns the previous one.
std::uint8_t set_current(std::uint8_t index);

// The colour of a one-letter file status in the current palette: "A" and "U"
// added, "D" removed, "C" and "R" info, "!" danger, anything else warning.
const Color& status_letter_color(std::string_view status);

}  // namespace theme

#include "theme/palettes.h"
