#pragma once
// Character advances on the diff view's monospace grid. Every character is
// zero, narrow (one cell) or wide (two cells, or whatever the font's wide
// advance is); the class comes from the Unicode 16.0 database the way
// terminal width tables read East Asian Width, ambiguous characters narrow.
// The class of one character never depends on its neighbours.
//
// Both functions allocate nothing: code points below U+00A0 need no lookup,
// every other one is two array reads.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace diff_view::line_paint {

enum class WidthClass : std::uint8_t { Zero = 0, Narrow = 1, Wide = 2 };

namespace detail {
// Generated (width_table.cpp): a block number per 256 code points, then each
// distinct block's classes, 2 bits a code point, four a byte.
extern const std::uint8_t WIDTH_BLOCK_INDEX[0x1100];
extern const std::uint8_t WIDTH_BLOCKS[][64];
}  // namespace detail

// The class of a code point; anything beyond U+10FFFF is narrow.
inline WidthClass width_class(char32_t cp) {
  if (cp < 0xA0 || cp > 0x10FFFF) return WidthClass::Narrow;
  const std::uint8_t byte = detail::WIDTH_BLOCKS[detail::WIDTH_BLOCK_INDEX[cp >> 8]][(cp & 0xff) >> 2];
  return static_cast<WidthClass>((byte >> ((cp & 3) * 2)) & 3);
}

// The characters that take no room while they reorder or join the text
// around them: the bidirectional controls (U+061C, U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069) and the zero-width characters (U+200B to U+200D,
// U+2060, U+FEFF). Code shows each as a symbol of one cell.
inline bool is_hidden_control(char32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069) || (cp >= 0x200B && cp <= 0x200D) || cp == 0x2060 || cp == 0xFEFF;
}

// The advance of one character: 0, `cell` or `wide_cell`; a hidden control
// takes the cell its symbol is drawn in.
inline float char_width(char32_t cp, float cell, float wide_cell) {
  if (cp < 0xA0) return cell;
  switch (width_class(cp)) {
    case WidthClass::Zero: return is_hidden_control(cp) ? cell : 0;
    case WidthClass::Wide: return wide_cell;
    case WidthClass::Narrow: break;
  }
  return cell;
}

// Whether every byte of the text is below 0x80 (read a word at a time).
bool is_ascii(std::string_view text);

// Decodes the character starting at byte `i` of valid UTF-8 text and moves
// `i` past it. A byte that starts no character is taken as one character of
// its own (U+FFFD), so a broken text still advances.
char32_t next_char(std::string_view text, std::size_t& i);

// The byte length of the character a lead byte starts (1 for a stray byte).
inline std::size_t char_len(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return lead < 0xF8 ? 4 : 1;
}

// The sum of the advances of the text's characters.
float text_width(std::string_view text, float cell, float wide_cell);

}  // namespace diff_view::line_paint
