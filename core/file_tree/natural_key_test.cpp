#include <gtest/gtest.h>

#include "file_tree/natural_key.h"

namespace {

using file_tree::CharCursor;
using file_tree::natural_key_digits;

TEST(NaturalKeyDigits, TakesTheWholeRunAndLeavesTheNextCharacterPending) {
  CharCursor c("v0123x");
  EXPECT_EQ(natural_key_digits(c), "");  // not a digit: nothing taken
  EXPECT_EQ(c.peek(), U'v');
  c.advance();
  EXPECT_EQ(natural_key_digits(c), "0123");
  EXPECT_EQ(c.peek(), U'x');
  EXPECT_EQ(c.position(), 5u);
}

TEST(NaturalKeyDigits, RunToTheEndAndNonAsciiDigits) {
  CharCursor end("12345678901234567890123");
  EXPECT_EQ(natural_key_digits(end), "12345678901234567890123");
  EXPECT_EQ(end.peek(), std::nullopt);
  EXPECT_EQ(natural_key_digits(end), "");

  // Arabic-Indic digit five is not an ASCII digit and stops the run.
  CharCursor other("7\xd9\xa5");
  EXPECT_EQ(natural_key_digits(other), "7");
  EXPECT_EQ(other.peek(), U'\u0665');
}

TEST(CharCursor, DecodesScalarsAndReplacesInvalidBytes) {
  CharCursor c("\xc3\xa9\xff" "a");
  EXPECT_EQ(c.peek(), U'\u00e9');
  c.advance();
  EXPECT_EQ(c.peek(), U'\ufffd');
  c.advance();
  EXPECT_EQ(c.peek(), U'a');
  c.advance();
  EXPECT_EQ(c.peek(), std::nullopt);
  c.advance();  // at the end: stays there
  EXPECT_EQ(c.position(), 4u);
}

}  // namespace
