// The text rules on their own: word and grapheme steps, lines, the UTF-16
// conversions and paste cleaning.

#include "text_input/editing.h"

#include <gtest/gtest.h>

namespace text_input {
namespace {

TEST(WordBoundaries, UnderscoreAndLettersMakeWordsPunctuationSeparates) {
  const std::string t = "foo_bar baz";
  EXPECT_EQ(word_boundary_left(t, 11), 8u);
  EXPECT_EQ(word_boundary_left(t, 8), 0u);
  EXPECT_EQ(word_boundary_left(t, 0), 0u);
  EXPECT_EQ(word_boundary_right(t, 0), 7u);
  EXPECT_EQ(word_boundary_right(t, 7), 11u);
  EXPECT_EQ(word_boundary_right("a.b", 0), 1u);
  EXPECT_EQ(word_boundary_right("a.b", 1), 3u);
  EXPECT_EQ(word_boundary_left("  ", 2), 0u);
  EXPECT_EQ(word_boundary_right("  ", 0), 2u);
}

TEST(WordBoundaries, UnicodeLettersNumbersAndClusters) {
  // é (2 bytes), ö (2 bytes).
  const std::string t = "h\xC3\xA9llo w\xC3\xB6rld";
  EXPECT_EQ(word_boundary_right(t, 0), 6u);
  EXPECT_EQ(word_boundary_left(t, 13), 7u);
  // Superscript two is a number (No): one word "a²b".
  EXPECT_EQ(word_boundary_right("a\xC2\xB2" "b c", 0), 4u);
  // Mathematical bold letters above U+FFFF are letters.
  EXPECT_EQ(word_boundary_right("\xF0\x9D\x90\xB1\xF0\x9D\x90\xB2 z", 0), 8u);
  // An emoji is a separator.
  EXPECT_EQ(word_boundary_left("ab\xF0\x9F\x98\x80", 6), 0u);
  // A combining accent stays with its letter: the step never splits the cluster.
  EXPECT_EQ(word_boundary_right("cafe\xCC\x81 bar", 0), 6u);
  EXPECT_EQ(word_boundary_left("cafe\xCC\x81", 6), 0u);
  EXPECT_EQ(word_boundary_right("x \xCC\x81y", 1), 5u);
}

TEST(WordBoundaries, DoubleClickRangeIsTheWordUnderThePointerOnly) {
  const std::string t = "foo bar baz";
  struct Case {
    std::size_t offset;
    ByteRange word;
  } cases[] = {
      {0, {0, 3}},   // first character of the first word
      {4, {4, 7}},   // first character of "bar": not "foo bar"
      {5, {4, 7}},   // inside
      {7, {4, 7}},   // after the last character of "bar": not "bar baz"
      {3, {0, 3}},   // right after "foo"
      {11, {8, 11}}, // the end of the text
  };
  for (const auto& c : cases) EXPECT_EQ(word_range_at(t, c.offset), c.word) << c.offset;
  EXPECT_EQ(word_range_at("a  b", 2), (ByteRange{0, 4}));  // between words
  EXPECT_EQ(word_range_at("", 0), (ByteRange{0, 0}));
}

TEST(Graphemes, StepsOverWholeClusters) {
  struct Case {
    std::string text;
    std::size_t from, prev, next;
  } cases[] = {
      {"abc", 1, 0, 2},
      {"a\xF0\x9F\x98\x80" "b", 1, 0, 5},            // U+1F600: 4 bytes
      {"a\xF0\x9F\x98\x80" "b", 5, 1, 6},
      {"xe\xCC\x81y", 1, 0, 4},                     // e + combining acute
      {"xe\xCC\x81y", 4, 1, 5},
      {"x\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 9, 1, 9},  // thumbs up + skin tone
      {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA!", 0, 0, 8},  // a flag: two regional indicators
      {"a\r\nb", 1, 0, 3},                          // CR LF is one cluster
      {"", 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(prev_grapheme_boundary(c.text, c.from), c.prev) << c.text << " @" << c.from;
    EXPECT_EQ(next_grapheme_boundary(c.text, c.from), c.next) << c.text << " @" << c.from;
  }
}

TEST(Lines, LogicalLineEnds) {
  EXPECT_EQ(line_start("ab\ncd", 4), 3u);
  EXPECT_EQ(line_end("ab\ncd", 4), 5u);
  EXPECT_EQ(line_start("ab\ncd", 3), 3u);
  EXPECT_EQ(line_end("ab\ncd", 2), 2u);
  EXPECT_EQ(line_start("ab\ncd", 2), 0u);
  EXPECT_EQ(line_start("", 0), 0u);
  EXPECT_EQ(line_end("", 0), 0u);
}

TEST(Utf16, ConversionsCountSurrogatePairsAndClampAtTheEnd) {
  const std::string t = "a\xF0\x9F\x98\x80" "b";
  EXPECT_EQ(utf8_to_utf16_range(t, {1, 5}), (Utf16Range{1, 3}));
  EXPECT_EQ(utf16_to_utf8_range(t, {1, 3}), (ByteRange{1, 5}));
  EXPECT_EQ(utf16_to_utf8_range(t, {2, 2}), (ByteRange{5, 5}));  // inside the pair: after the character
  EXPECT_EQ(utf16_to_utf8_range(t, {3, 99}), (ByteRange{5, 6}));
  EXPECT_EQ(utf8_to_utf16_range("", {0, 0}), (Utf16Range{0, 0}));
  EXPECT_EQ(utf16_to_utf8_range("", {3, 7}), (ByteRange{0, 0}));
  // é is 2 bytes and 1 unit; か is 3 bytes and 1 unit.
  EXPECT_EQ(utf16_to_utf8_range("\xC3\xA9\xE3\x81\x8B", {1, 2}), (ByteRange{2, 5}));
}

TEST(Ranges, ClampedToTheTextAndCharacterBoundariesInOrder) {
  const std::string t = "h\xC3\xA9";  // 3 bytes
  EXPECT_EQ(clamp_range(t, {0, 10}), (ByteRange{0, 3}));
  EXPECT_EQ(clamp_range(t, {2, 2}), (ByteRange{1, 1}));  // inside é
  EXPECT_EQ(clamp_range(t, {3, 0}), (ByteRange{0, 3}));
  EXPECT_EQ(snap_to_char(t, 99), 3u);
}

TEST(Paste, LineBreaksCleanedForEachKind) {
  EXPECT_EQ(clean_paste("one\r\ntwo\n", false), "one  two");
  EXPECT_EQ(clean_paste("one\r\ntwo\n", true), "one\ntwo\n");
  EXPECT_EQ(clean_paste("a\rb\r\r\nc", true), "a\nb\n\nc");
  EXPECT_EQ(clean_paste("\r\n\n", false), "");
  EXPECT_EQ(clean_paste("\nlead", false), " lead");
}

}  // namespace
}  // namespace text_input
