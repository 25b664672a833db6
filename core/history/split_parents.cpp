/*
 * Walks the text one code point at a time and remembers just where the current word began; white
 * space closes that word, and the end of the text closes the last one.
 */
#include "history/split_parents.h"

#include "base/utf8.h"

namespace history {

namespace {

bool is_white_space(char32_t c) {
  switch (c) {
    case U' ':
    case U'\t':
    case U'\n':
    case U'\r':
    case U'\f':
    case U'\v':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

std::vector<std::string> split_parents(std::string_view text) {
  std::vector<std::string> words;
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;  // start of the word being read
  while (pos < text.size()) {
    char32_t cp = 0;
    std::size_t bad = 0;
    std::size_t len = utf8::decode(text, pos, cp, bad);
    bool space = len > 0 && is_white_space(cp);
    // Taking the invalid bytes' length moves pos past them; with a step of 0 the loop would not
    // end.
    if (len == 0) len = bad;  // invalid bytes belong to a word
    if (space) {
      if (start != std::string_view::npos) {
        // For "abc def" the space is met at pos 3 with start 0, which gives "abc".
        words.emplace_back(text.substr(start, pos - start));
        start = std::string_view::npos;
      }
    } else if (start == std::string_view::npos) {
      start = pos;
    }
    pos += len;
  }
  if (start != std::string_view::npos) words.emplace_back(text.substr(start));
  return words;
}

}  // namespace history
