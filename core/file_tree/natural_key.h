#pragma once
// Reading runs of digits out of names, for the natural order of names and
// paths (digit runs compare by value, letters without regard to case).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace file_tree {

// Reads a text one Unicode scalar value at a time, with one character of
// look-ahead. Invalid UTF-8 reads as U+FFFD, one per maximal invalid subpart.
class CharCursor {
 public:
  explicit CharCursor(std::string_view text) : text_(text) {}

  // The current character (looking ahead when not done yet), or none at the end.
  std::optional<char32_t> peek();
  // Moves past the current character; nothing at the end.
  void advance();
  // Byte offset of the current character.
  std::size_t position() const { return pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;  // byte length of the looked-at character; 0 when not looked at
  char32_t current_ = 0;
};

// When the current character is an ASCII digit: the run of ASCII digits that
// starts there, leaving the cursor at the first character after the run (or at
// the end). Otherwise an empty text, the cursor unchanged.
std::string natural_key_digits(CharCursor& cursor);

}  // namespace file_tree
