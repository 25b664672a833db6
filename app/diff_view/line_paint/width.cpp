/*
 * Adds up character advances, with a shortcut for plain ASCII. text_width asks is_ascii first; if
 * that holds, one byte is one cell and a multiplication is enough. Otherwise next_char steps
 * through the text and char_width gives the advance of each code point.
 */
#include "diff_view/line_paint/width.h"

#include <cstring>

namespace diff_view::line_paint {

namespace {

constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ull;

std::uint64_t load8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

}  // namespace

bool is_ascii(std::string_view text) {
  const char* p = text.data();
  std::size_t n = text.size();
  if (n > 63) {
    for (; n >= 64; p += 64, n -= 64) {
      std::uint64_t acc = 0;
      for (int k = 0; k < 8; ++k) acc |= load8(p + k * 8);
      if (acc & HIGH_BITS) return false;
    }
  }
  for (; n >= 8; p += 8, n -= 8)
    if (load8(p) & HIGH_BITS) return false;
  for (; n > 0; ++p, --n)
    if (static_cast<unsigned char>(*p) & 0x80) return false;
  return true;
}

char32_t next_char(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  const std::size_t len = char_len(lead);
  // Tested before any continuation byte is read, so a cut character cannot index past the end: E4
  // B8 gives U+FFFD twice.
  if (len == 1 || i + len > text.size()) {
    ++i;
    return lead < 0x80 ? char32_t(lead) : char32_t(0xFFFD);
  }
  // For length 3 the mask is 0x0F, so E4 B8 80 goes 0x4, 0x138, 0x4E00.
  char32_t cp = lead & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += len;
  return cp;
}

float text_width(std::string_view text, float cell, float wide_cell) {
  if (is_ascii(text)) return cell * float(text.size());
  float x = 0;
  for (std::size_t i = 0; i < text.size();) x += char_width(next_char(text, i), cell, wide_cell);
  return x;
}

}  // namespace diff_view::line_paint
