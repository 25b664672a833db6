/*
 * Checks, repairs and splits UTF-8 on top of one strict decoder, which judges a single sequence
 * and reports either its length or how many bytes to skip. The prefix scan runs that decoder
 * across the text with a fast path for ASCII, and validation and lossy conversion start from the
 * position it returns. Trimming and splitting use the same decoder, so an invalid byte stops a
 * trim and stays inside its piece.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace utf8 {

// Reads s[pos] without a test, so pos must be below s.size(). cp is set only on success, bad_len
// only on failure.
std::size_t decode(std::string_view s, std::size_t pos, char32_t& cp, std::size_t& bad_len) {
  const auto n = s.size();
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t need;
  // Bounds for the second byte only. Four lead bytes narrow them: E0 and F0 to rule out overlong
  // forms, ED surrogates, and F4 values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t value;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    bad_len = 1;
    return 0;
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (pos + i >= n) {
      // The bytes accepted so far form one bad run: for E2 82 at the end of the text, i is 2 here.
      bad_len = i;
      return 0;
    }
    const auto b = static_cast<unsigned char>(s[pos + i]);
    const unsigned char l = (i == 1) ? lo : 0x80;
    const unsigned char h = (i == 1) ? hi : 0xBF;
    if (b < l || b > h) {
      // The offending byte is not counted, as it may start a character of its own: E2 41 gives 1,
      // and 41 is decoded next.
      bad_len = i;
      return 0;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (b & 0x3F);
  }
  cp = value;
  return need + 1;
}

std::size_t valid_prefix(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    // Plain ASCII is passed over eight bytes at a time.
    for (std::uint64_t word; pos + 8 <= s.size(); pos += 8) {
      // memcpy reads the word at any alignment. The mask tests the top bit of all eight bytes, so
      // byte order does not matter.
      std::memcpy(&word, s.data() + pos, sizeof word);
      if (word & 0x8080808080808080ull) break;
    }
    if (pos == s.size()) break;
    // Steps over the ASCII bytes ahead of a non-ASCII one, and over a tail shorter than eight
    // bytes.
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
      continue;
    }
    char32_t cp;
    std::size_t bad;
    const auto len = decode(s, pos, cp, bad);
    if (len == 0) return pos;
    pos += len;
  }
  return pos;
}

bool valid(std::string_view s) { return valid_prefix(s) == s.size(); }

std::string lossy(std::string_view s) {
  std::size_t first_bad = valid_prefix(s);
  if (first_bad == s.size()) return std::string(s);
  std::string out;
  out.reserve(s.size() + 16);
  out.append(s.substr(0, first_bad));
  std::size_t pos = first_bad;
  while (pos < s.size()) {
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      out.push_back(s[pos++]);
      continue;
    }
    char32_t cp;
    std::size_t bad;
    const auto len = decode(s, pos, cp, bad);
    if (len == 0) {
      // U+FFFD in UTF-8. `bad` is at least 1, so the loop moves on.
      out.append("\xEF\xBF\xBD");
      pos += bad;
    } else {
      out.append(s.substr(pos, len));
      pos += len;
    }
  }
  return out;
}

std::string from_latin1(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  // Without the cast a negative char would turn into a huge code point.
  for (char c : s) append(out, static_cast<unsigned char>(c));
  return out;
}

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

// Byte length of the white-space character starting at `pos`, or 0.
std::size_t space_at(std::string_view s, std::size_t pos) {
  char32_t cp = 0;
  std::size_t bad = 0;
  const std::size_t n = decode(s, pos, cp, bad);
  return (n > 0 && is_white_space(cp)) ? n : 0;
}

// Byte length of the white-space character ending at `end`, or 0.
std::size_t space_before(std::string_view s, std::size_t end) {
  for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
    const std::size_t start = end - len;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    // The character must end exactly at `end`: for 20 80 the space found is one byte long, not
    // two, so nothing is trimmed.
    return space_at(s, start) == len ? len : 0;
  }
  return 0;
}

}  // namespace

std::string_view trim_start(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    const std::size_t n = space_at(s, b);
    if (n == 0) break;
    b += n;
  }
  return s.substr(b);
}

std::string_view trim(std::string_view s) {
  s = trim_start(s);
  std::size_t e = s.size();
  while (e > 0) {
    const std::size_t n = space_before(s, e);
    if (n == 0) break;
    e -= n;
  }
  return s.substr(0, e);
}

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  while (pos < s.size()) {
    char32_t cp = 0;
    std::size_t bad = 0;
    const std::size_t n = decode(s, pos, cp, bad);
    if (n != 0 && is_white_space(cp)) {
      // `start` is npos while no piece is open, so a run of white space adds nothing.
      if (start != std::string_view::npos) out.push_back(s.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = pos;
    }
    pos += n == 0 ? bad : n;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

}  // namespace utf8
