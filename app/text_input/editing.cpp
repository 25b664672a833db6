/*
 * Computes word and grapheme steps, line ends, UTF-16 ranges and cleaned paste text from UTF-8
 * strings, keeping nothing about a text for the next call. The word functions move the offset to a
 * character start, then step by whole clusters through one Graphemes object. That object points
 * the thread's shared ICU iterator at its own text, so a second one made on the same thread takes
 * the iterator over; finish with one before making the next.
 */
#include "text_input/editing.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <algorithm>

#include "base/panic.h"
#include "base/utf8.h"
#include "framework/text.h"

namespace text_input {

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx: 0xA9 masks to 0x80, while the lead byte 0xC3
// masks to 0xC0.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The scalar starting at `pos`; an invalid byte reads as U+FFFD (a separator).
char32_t char_at(std::string_view text, std::size_t pos) {
  char32_t cp = 0;
  std::size_t bad = 0;
  if (utf8::decode(text, pos, cp, bad) == 0) return U'\uFFFD';
  return cp;
}

// A grapheme cluster iterator over one text, set up once per query. ICU reads
// the UTF-8 bytes in place, so its indexes are our byte offsets.
class Graphemes {
 public:
  explicit Graphemes(std::string_view text) : len_(text.size()) {
    UErrorCode status = U_ZERO_ERROR;
    // The bytes are not copied, so the string behind the view must outlive this object.
    utext_openUTF8(&ut_, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status)) panic("can't read the text for grapheme clusters");
    ubrk_setUText(iterator(), &ut_, &status);
    if (U_FAILURE(status)) panic("can't set the grapheme iterator's text");
  }
  ~Graphemes() { utext_close(&ut_); }
  Graphemes(const Graphemes&) = delete;
  Graphemes& operator=(const Graphemes&) = delete;

  std::size_t prev(std::size_t offset) const {
    if (offset == 0) return 0;
    // An offset inside a cluster goes to that cluster's start: in "x", "e", U+0301, "y", offset 2
    // gives 1.
    int32_t p = ubrk_preceding(iterator(), static_cast<int32_t>(std::min(offset, len_)));
    return p == UBRK_DONE ? 0 : static_cast<std::size_t>(p);
  }
  std::size_t next(std::size_t offset) const {
    if (offset >= len_) return len_;
    int32_t p = ubrk_following(iterator(), static_cast<int32_t>(offset));
    return p == UBRK_DONE ? len_ : static_cast<std::size_t>(p);
  }

 private:
  // One iterator per thread, reused: opening one loads ICU's rules.
  static UBreakIterator* iterator() {
    struct Holder {
      UBreakIterator* bi = nullptr;
      Holder() {
        UErrorCode status = U_ZERO_ERROR;
        bi = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
        if (U_FAILURE(status)) panic("can't open ICU's grapheme cluster iterator");
      }
      ~Holder() { ubrk_close(bi); }
    };
    // A break iterator carries its current text and position, so threads can't share one; the
    // holder closes it when its thread ends.
    thread_local Holder holder;
    return holder.bi;
  }
  // ICU accepts a caller's own UText only if it starts out from this initializer.
  UText ut_ = UTEXT_INITIALIZER;
  std::size_t len_;
};

// Word and separator runs are walked cluster by cluster, each cluster taking
// the class of its first character, so a step never lands inside a cluster
// (between a letter and its combining accent).
bool word_cluster_at(std::string_view text, std::size_t pos) { return is_word_char(char_at(text, pos)); }

}  // namespace

// A combining accent such as U+0301 is no word character by itself, which is why callers classify
// a cluster by its first character.
bool is_word_char(char32_t cp) {
  if (cp == U'_') return true;
  UChar32 c = static_cast<UChar32>(cp);
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Each loop looks at the cluster before `pos` and moves only if it belongs to the run. In "foo
// bar" from 4, the space takes `pos` to 3, then the letters take it to 0.
std::size_t word_boundary_left(std::string_view text, std::size_t offset) {
  std::size_t pos = snap_to_char(text, offset);
  if (pos == 0) return 0;
  Graphemes g(text);
  while (pos > 0) {
    std::size_t p = g.prev(pos);
    if (word_cluster_at(text, p)) break;
    pos = p;
  }
  while (pos > 0) {
    std::size_t p = g.prev(pos);
    if (!word_cluster_at(text, p)) break;
    pos = p;
  }
  return pos;
}

// In "a.b" from 1, the first loop passes the dot to 2 and the second passes "b" to 3.
std::size_t word_boundary_right(std::string_view text, std::size_t offset) {
  std::size_t pos = snap_to_char(text, offset);
  if (pos >= text.size()) return text.size();
  Graphemes g(text);
  while (pos < text.size() && !word_cluster_at(text, pos)) pos = g.next(pos);
  while (pos < text.size() && word_cluster_at(text, pos)) pos = g.next(pos);
  return pos;
}

ByteRange word_range_at(std::string_view text, std::size_t offset) {
  std::size_t pos = snap_to_char(text, offset);
  bool word_here = pos < text.size() && word_cluster_at(text, pos);
  bool word_before = pos > 0 && word_cluster_at(text, prev_grapheme_boundary(text, pos));
  // At a word's first character the word starts here (not at the word before
  // it); at the end of a word's last character it ends here.
  std::size_t start = word_here && !word_before ? pos : word_boundary_left(text, pos);
  // In "foo bar baz", offset 4 has a word only after it, giving 4..7; offset 7 has one only before
  // it, also giving 4..7. With separators on both sides, as at 2 in "a  b", both walks run and
  // give 0..4.
  std::size_t end = word_before && !word_here ? pos : word_boundary_right(text, pos);
  return {start, end};
}

// Every call sets up the iterator again, so a loop of many steps should hold one Graphemes, as the
// word functions do.
std::size_t prev_grapheme_boundary(std::string_view text, std::size_t offset) {
  if (offset == 0 || text.empty()) return 0;
  return Graphemes(text).prev(offset);
}

std::size_t next_grapheme_boundary(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return text.size();
  return Graphemes(text).next(offset);
}

std::size_t line_start(std::string_view text, std::size_t caret) {
  caret = std::min(caret, text.size());
  // The search starts before the caret, so a caret on a "\n" still belongs to the line that it
  // ends: in "ab\ncd", 2 gives 0 and 3 gives 3. At caret 0 the subtraction would wrap round and
  // search the whole text.
  std::size_t nl = caret == 0 ? std::string_view::npos : text.rfind('\n', caret - 1);
  return nl == std::string_view::npos ? 0 : nl + 1;
}

std::size_t line_end(std::string_view text, std::size_t caret) {
  std::size_t nl = text.find('\n', std::min(caret, text.size()));
  return nl == std::string_view::npos ? text.size() : nl;
}

Utf16Range utf8_to_utf16_range(std::string_view text, ByteRange range) {
  if (text.empty()) return {};
  return {fw::byte_to_utf16(text, range.start), fw::byte_to_utf16(text, range.end)};
}

ByteRange utf16_to_utf8_range(std::string_view text, Utf16Range range) {
  // An empty text gives 0..0 whatever the offsets, even for 3..7.
  if (text.empty()) return {};
  return {fw::utf16_to_byte(text, range.start), fw::utf16_to_byte(text, range.end)};
}

// The text's length is itself a valid result, and the loop must not read a byte there. In "hé",
// offset 2 falls on the second byte of "é" and moves back to 1.
std::size_t snap_to_char(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  while (offset > 0 && offset < text.size() && is_continuation(text[offset])) --offset;
  return offset;
}

ByteRange clamp_range(std::string_view text, ByteRange range) {
  // Both ends move backwards, so a range within one character becomes empty: 1..2 in "hé" gives
  // 1..1.
  std::size_t a = snap_to_char(text, range.start), b = snap_to_char(text, range.end);
  if (b < a) std::swap(a, b);
  return {a, b};
}

std::string clean_paste(std::string_view text, bool multiline) {
  std::string out;
  out.reserve(text.size());
  if (multiline) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r') {
        out.push_back('\n');
        // Skipping the "\n" of a pair keeps "\r\n" one line break, so "b\r\r\nc" becomes "b\n\nc".
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      } else {
        out.push_back(text[i]);
      }
    }
    return out;
  }
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n')) --end;
  // Each byte is replaced by itself, so an inner "\r\n" leaves two spaces: "one\r\ntwo\n" gives
  // "one  two". Going bytewise can't split a character, as UTF-8 never uses these values inside a
  // longer sequence.
  for (std::size_t i = 0; i < end; ++i) out.push_back(text[i] == '\r' || text[i] == '\n' ? ' ' : text[i]);
  return out;
}

}  // namespace text_input
