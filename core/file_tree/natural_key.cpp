/*
 * Decodes text one character at a time: peek caches the character and its byte length, and advance
 * spends that length, so the digit reader can stop at a character without consuming it.
 */
#include "file_tree/natural_key.h"

#include "base/utf8.h"

namespace file_tree {

std::optional<char32_t> CharCursor::peek() {
  if (pos_ >= text_.size()) return std::nullopt;
  if (len_ == 0) {
    std::size_t bad = 0;
    len_ = utf8::decode(text_, pos_, current_, bad);
    if (len_ == 0) {
      // The invalid part's length becomes the step, so advance skips just those bytes.
      len_ = bad;
      current_ = 0xFFFD;
    }
  }
  return current_;
}

void CharCursor::advance() {
  if (!peek()) return;
  pos_ += len_;
  len_ = 0;
}

std::string natural_key_digits(CharCursor& cursor) {
  std::string run;
  while (true) {
    const auto c = cursor.peek();
    if (!c || *c < U'0' || *c > U'9') break;
    run.push_back(static_cast<char>(*c));
    cursor.advance();
  }
  return run;
}

}  // namespace file_tree
