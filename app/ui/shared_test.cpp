#include "ui/shared.h"

#include <gtest/gtest.h>

#include "theme/theme.h"

namespace {

TEST(VisibleControlChars, ControlCharactersBecomeSymbols) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"a\tb", "a\xE2\x87\xA5"
               "b"},                                            // TAB: U+21E5
      {"a\nb", "a\xE2\x90\xA4"
               "b"},                                            // LF: U+2424
      {"\r", "\xE2\x90\x8D"},                                    // CR: U+240D
      {std::string("\0", 1), "\xE2\x90\x80"},                    // NUL: U+2400
      {"\x1b[31m", "\xE2\x90\x9B[31m"},                          // ESC: U+241B
      {"\x7f", "\xE2\x90\xA1"},                                  // DEL: U+2421
      {"\xC2\x85", "\xEF\xBF\xBD"},                              // U+0085: U+FFFD
      {"\xC2\x9F", "\xEF\xBF\xBD"},                              // U+009F
      {"\xC2\xA0 caf\xC3\xA9", "\xC2\xA0 caf\xC3\xA9"},          // U+00A0 and letters stay
      // Bidirectional controls would draw the rest reversed.
      {"evil\xE2\x80\xAEtxt.exe", "evil\xEF\xBF\xBDtxt.exe"},    // U+202E
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE2\x81\xA6x\xE2\x81\xA9", "\xEF\xBF\xBDx\xEF\xBF\xBD"},  // U+2066, U+2069
      {"\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // LRM, RLM, ALM
      // Line and paragraph separators would split the line.
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       "a\xE2\x90\xA4"
       "b\xE2\x90\xA4"},
      // Neighbours of those ranges stay.
      {"\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA", "\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
      // Invalid bytes pass through as they are.
      {"\xff\x01", "\xff\xE2\x90\x81"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ui::visible_control_chars(c.in), c.out);
  }
}

TEST(VisibleControlChars, CleanTextComesBackAsItIs) {
  std::string text(1000, 'x');
  const char* data = text.data();
  std::string out = ui::visible_control_chars(std::move(text));
  EXPECT_EQ(out.data(), data) << "moved, not copied";
}

// A ref name is drawn with the same symbols as other untrusted one-line
// texts: a name with a bidirectional control never reads as another one.
TEST(RefDisplayText, BidiControlsInRefNamesBecomeSymbols) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"main", "main"},
      {"feature/caf\xC3\xA9", "feature/caf\xC3\xA9"},
      {"\xE2\x80\xAEniam", "\xEF\xBF\xBDniam"},                        // U+202E before "niam"
      {"rtl-\xE2\x80\xAE" "evil", "rtl-\xEF\xBF\xBD" "evil"},
      {"a\xE2\x81\xA7" "b\xE2\x81\xA9", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},  // U+2067 ... U+2069
      {"x\xD8\x9Cy", "x\xEF\xBF\xBDy"},                                 // U+061C, two bytes
      {"origin/\xE2\x80\x8Fmain", "origin/\xEF\xBF\xBDmain"},          // U+200F
      {"v1\xC2\x85", "v1\xEF\xBF\xBD"},                                 // a C1 control
      {"bad\xff", "bad\xff"},                                           // not UTF-8: left to the font
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ui::ref_display_text(c.in), c.out);
    EXPECT_EQ(ui::ref_label(c.in).text(), c.out);
    EXPECT_EQ(ui::ref_display(c.in, {}).first, c.out);
  }
}

// The characters a filter matched stay marked on the text shown, where a
// replaced character is longer or shorter than its symbol.
TEST(RefDisplayText, HighlightsMoveOntoTheTextShown) {
  using R = fw::ByteRange;
  auto marks = [](std::vector<R> ranges) {
    std::vector<ui::Highlight> out;
    for (R r : ranges) out.push_back({r, fw::HighlightStyle{}});
    return out;
  };
  auto ranges = [](const std::vector<ui::Highlight>& hs) {
    std::vector<R> out;
    for (const auto& h : hs) out.push_back(h.first);
    return out;
  };
  struct Case {
    std::string name;
    std::vector<R> in, out;
  };
  const Case cases[] = {
      // Nothing replaced: the ranges stay.
      {"topic", {{0, 2}, {4, 5}}, {{0, 2}, {4, 5}}},
      // U+202E (3 bytes) becomes U+FFFD (3 bytes).
      {"\xE2\x80\xAE" "cipot", {{3, 8}}, {{3, 8}}},
      // U+061C (2 bytes) becomes U+FFFD (3 bytes): what follows moves on by one.
      {"x\xD8\x9Cyz", {{0, 1}, {3, 5}}, {{0, 1}, {4, 6}}},
      // A range over the replaced character covers its whole symbol.
      {"x\xD8\x9Cyz", {{1, 3}}, {{1, 4}}},
      // Ends inside a character reach the end of its symbol; ranges past the end stop there.
      {"x\xD8\x9Cyz", {{1, 2}, {3, 99}}, {{1, 4}, {4, 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [shown, moved] = ui::ref_display(c.name, marks(c.in));
    EXPECT_EQ(shown, ui::ref_display_text(c.name));
    EXPECT_EQ(ranges(moved), c.out);
  }
}

TEST(InlineCode, BackticksSwitchBetweenPlainAndCode) {
  using P = ui::CodePart;
  struct Case {
    std::string in, text;
    std::vector<P> parts;
  };
  const Case cases[] = {
      {"a`b`c", "abc", {{1, false}, {1, true}, {1, false}}},
      {"`x", "x", {{1, true}}},
      {"a``b", "ab", {{1, false}, {1, false}}},
      {"plain", "plain", {{5, false}}},
      {"", "", {}},
      {"``", "", {}},
      {"use `caf\xC3\xA9` now", "use caf\xC3\xA9 now", {{4, false}, {5, true}, {4, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto [text, parts] = ui::split_inline_code(c.in);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(parts, c.parts);
  }
}

TEST(StatusLetterColour, ByLetter) {
  for (std::uint8_t p = 0; p < 3; ++p) {
    theme::set_current(p);
    const theme::Theme& t = theme::current();
    EXPECT_EQ(theme::status_letter_color("A"), t.added_color);
    EXPECT_EQ(theme::status_letter_color("U"), t.added_color);
    EXPECT_EQ(theme::status_letter_color("D"), t.removed_color);
    EXPECT_EQ(theme::status_letter_color("C"), t.info_color);
    EXPECT_EQ(theme::status_letter_color("R"), t.info_color);
    EXPECT_EQ(theme::status_letter_color("!"), t.danger_color);
    for (const char* other : {"M", "?", "AM", "", "a"}) EXPECT_EQ(theme::status_letter_color(other), t.warning_color);
  }
  theme::set_current(theme::Dark);
  EXPECT_EQ(theme::status_letter_color("D"), theme::Color::hex(0xF47067FF));
}

}  // namespace
