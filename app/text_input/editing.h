#pragma once
// The text rules of the text input: word and grapheme steps, logical lines,
// the UTF-8/UTF-16 range conversions of the input-method boundary and the
// cleaning of pasted text. Every offset is a UTF-8 byte offset; every result
// lies on a character boundary of the text.

#include <cstddef>
#include <string>
#include <string_view>

namespace text_input {

// A byte range start..end of the input's text.
struct ByteRange {
  std::size_t start = 0, end = 0;
  bool empty() const { return start == end; }
  std::size_t len() const { return end - start; }
  bool operator==(const ByteRange&) const = default;
};

// A range in UTF-16 code units (what the platform's input methods count in).
struct Utf16Range {
  std::size_t start = 0, end = 0;
  bool operator==(const Utf16Range&) const = default;
};

// Letters (Unicode Alphabetic), numbers (Nd, Nl, No) and "_".
bool is_word_char(char32_t cp);

// From the offset, back over separators, then over word characters.
std::size_t word_boundary_left(std::string_view text, std::size_t offset);
// From the offset, forward over separators, then over word characters.
std::size_t word_boundary_right(std::string_view text, std::size_t offset);
// The word a double click at the offset selects: the word the offset touches,
// only that one (an offset at a word's first or last character stays inside
// it); between words, from the word before to the word after.
ByteRange word_range_at(std::string_view text, std::size_t offset);

// Extended grapheme cluster boundaries: the largest below the offset (0 when
// none), the smallest above it (the text's length when none).
std::size_t prev_grapheme_boundary(std::string_view text, std::size_t offset);
std::size_t next_grapheme_boundary(std::string_view text, std::size_t offset);

// One past the last "\n" before the caret (0 when none); the first "\n" at or
// after the caret (the length when none).
std::size_t line_start(std::string_view text, std::size_t caret);
std::size_t line_end(std::string_view text, std::size_t caret);

// Each end converted alone. UTF-8 to UTF-16 counts the characters that start
// before the byte offset; UTF-16 to UTF-8 walks characters until the count
// reaches the offset (inside a surrogate pair: after the character; beyond
// the text: its length). The ends are not reordered.
Utf16Range utf8_to_utf16_range(std::string_view text, ByteRange range);
ByteRange utf16_to_utf8_range(std::string_view text, Utf16Range range);

// The offset limited to the text and moved back to the start of the
// character it falls in.
std::size_t snap_to_char(std::string_view text, std::size_t offset);
// The range with its ends in order, limited to the text, on character
// boundaries.
ByteRange clamp_range(std::string_view text, ByteRange range);

// Pasted text made fit for the input: a multi-line input turns "\r\n" and
// lone "\r" into "\n"; a single-line input drops the trailing run of "\r" and
// "\n", then turns every remaining "\r" and "\n" into one space each.
std::string clean_paste(std::string_view text, bool multiline);

}  // namespace text_input
