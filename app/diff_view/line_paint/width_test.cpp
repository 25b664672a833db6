#include "diff_view/line_paint/width.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <cstdio>
#include <string>
#include <vector>

namespace diff_view::line_paint {
namespace {

constexpr float CELL = 7.5f;
constexpr float WIDE = 15.0f;

TEST(CharWidth, CharactersByClass) {
  struct Case {
    char32_t cp;
    float want;
  };
  const std::vector<Case> cases = {
      {U'a', CELL},       {U'\t', CELL},      {U'\r', CELL},     {0x00, CELL},      {0x7F, CELL},
      {0x85, CELL},       {0x9F, CELL},       {0xA0, CELL},      {0xA1, CELL},      {0xAD, 0},
      {0x301, 0},         {0x4E00, WIDE},     {0x3000, WIDE},    {0xFF21, WIDE},    {0x1F600, WIDE},
      {0x1F1E6, CELL},    {0xFE0F, 0},        {0x200B, CELL},    {0x2060, CELL},    {0xFEFF, CELL},
      {0x3164, 0},        {0xFFA0, 0},        {0x115F, WIDE},    {0x17A4, WIDE},    {0x1160, 0},
      {0x11FF, 0},        {0xD7B0, 0},        {0xA8FA, 0},       {0x09BE, 0},       {0x0D4E, 0},
      {0x0600, CELL},     {0x06DD, CELL},     {0x110BD, CELL},   {0xFFF9, CELL},    {0x13430, CELL},
      {0x1F3FB, WIDE},    {0x1F3FF, WIDE},    {0x2D7F, CELL},    {0x0627, CELL},    {0x1780, CELL},
      {0x2D30, CELL},     {0xE000, CELL},     {0x20000, WIDE},   {0x2FFF0, WIDE},   {0x3FFF0, WIDE},
      {0xE0001, 0},       {0xE0FFF, 0},       {0xE01EF, 0},      {0x2630, WIDE},    {0x1FAE9, WIDE},
      {0x10FFFF, CELL},   {0x110000, CELL},   {0x0E33, CELL},    {0x1100, WIDE},    {0xAC00, WIDE},
      // The hidden controls take the cell of the symbol they show as, their
      // neighbours stay zero.
      {0x061C, CELL},     {0x200C, CELL},     {0x200D, CELL},    {0x200E, CELL},    {0x200F, CELL},
      {0x202A, CELL},     {0x202E, CELL},     {0x2066, CELL},    {0x2069, CELL},    {0x2061, 0},
      {0x206A, 0},        {0x034F, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(char_width(c.cp, CELL, WIDE), c.want) << std::hex << "U+" << std::uint32_t(c.cp);
}

// Debian's ICU is one Unicode version older. Where both databases agree on a
// character's properties the classes must agree; the only characters allowed
// to differ are those whose East Asian Width 16.0 changed.
WidthClass icu_class(UChar32 c) {
  if (c < 0xA0) return WidthClass::Narrow;
  if (c == 0x115F || c == 0x17A4 || (c >= 0x1F3FB && c <= 0x1F3FF)) return WidthClass::Wide;
  const bool visible_format = (c >= 0x0600 && c <= 0x0604) || c == 0x06DD || c == 0x110BD || c == 0x110CD ||
                              (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0x13430 && c <= 0x1343F);
  if (c == 0x2D7F || (c >= 0x1F1E6 && c <= 0x1F1FF) || visible_format) return WidthClass::Narrow;
  const auto gc = u_charType(c);
  if (gc == U_NON_SPACING_MARK || gc == U_ENCLOSING_MARK || gc == U_FORMAT_CHAR ||
      u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) || u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) ||
      u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_PREPEND)
    return WidthClass::Zero;
  if ((c >= 0x1160 && c <= 0x11FF) || (c >= 0xD7B0 && c <= 0xD7FF && gc != U_UNASSIGNED) || c == 0xA8FA)
    return WidthClass::Zero;
  const auto eaw = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
  if (eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH || u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION))
    return WidthClass::Wide;
  return WidthClass::Narrow;
}

TEST(CharWidth, AgreesWithIcuOnCharactersBothKnow) {
  // What 16.0 changed: East Asian Wide for the Yijing monograms, digrams,
  // trigrams and hexagrams, the Tai Xuan Jing symbols and the counting rod
  // numerals; Grapheme_Extend for a set of spacing vowel signs and viramas
  // (now zero); U+1171E became a spacing mark (now narrow).
  struct Changed {
    UChar32 lo, hi;
    WidthClass now;
  };
  const Changed changed[] = {
      {0x2630, 0x2637, WidthClass::Wide},   {0x268A, 0x268F, WidthClass::Wide},   {0x4DC0, 0x4DFF, WidthClass::Wide},
      {0x1D300, 0x1D356, WidthClass::Wide}, {0x1D360, 0x1D376, WidthClass::Wide}, {0x0CC0, 0x0CC0, WidthClass::Zero},
      {0x0CC7, 0x0CC8, WidthClass::Zero},   {0x0CCA, 0x0CCB, WidthClass::Zero},   {0x1715, 0x1715, WidthClass::Zero},
      {0x1734, 0x1734, WidthClass::Zero},   {0x1B3B, 0x1B3B, WidthClass::Zero},   {0x1B3D, 0x1B3D, WidthClass::Zero},
      {0x1B43, 0x1B44, WidthClass::Zero},   {0x1BAA, 0x1BAA, WidthClass::Zero},   {0x1BF2, 0x1BF3, WidthClass::Zero},
      {0xA953, 0xA953, WidthClass::Zero},   {0xA9C0, 0xA9C0, WidthClass::Zero},   {0x111C0, 0x111C0, WidthClass::Zero},
      {0x11235, 0x11235, WidthClass::Zero}, {0x1134D, 0x1134D, WidthClass::Zero}, {0x116B6, 0x116B6, WidthClass::Zero},
      {0x1193D, 0x1193D, WidthClass::Zero}, {0x11F41, 0x11F41, WidthClass::Zero}, {0x16FF0, 0x16FF1, WidthClass::Zero},
      {0x1D166, 0x1D166, WidthClass::Zero}, {0x1D16D, 0x1D16D, WidthClass::Zero}, {0x1171E, 0x1171E, WidthClass::Narrow},
  };
  const auto expected = [&](UChar32 c) {
    for (const Changed& ch : changed)
      if (c >= ch.lo && c <= ch.hi) return ch.now;
    return icu_class(c);
  };
  std::vector<std::string> differ;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (u_charType(c) == U_UNASSIGNED && !u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) &&
        u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH) != U_EA_WIDE)
      continue;  // unassigned in ICU's version: 16.0 may have given it any class
    const WidthClass want = expected(c);
    if (width_class(char32_t(c)) != want) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "U+%04X", unsigned(c));
      differ.push_back(buf);
    }
  }
  EXPECT_TRUE(differ.empty()) << differ.size() << " differ, first " << (differ.empty() ? "" : differ.front())
                              << ", last " << (differ.empty() ? "" : differ.back());
  EXPECT_EQ(icu_class(0x2630), WidthClass::Narrow) << "ICU is no longer older than 16.0: drop the exceptions";
}

TEST(TextWidth, SumsAdvances) {
  struct Case {
    std::string text;
    float want;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"abc", 3 * CELL},
      {"a\tb\r\x01", 5 * CELL},
      {"e\xcc\x81", CELL},                        // e + combining acute
      {"\xe4\xb8\x80x", WIDE + CELL},             // U+4E00 x
      {"\xf0\x9f\x98\x80\xef\xb8\x8f", WIDE},     // U+1F600 U+FE0F
      {"\xc2\xa0\xc2\xad", CELL},                 // no-break space, soft hyphen
      {"a\xe2\x80\xae" "b", 3 * CELL},            // U+202E between letters
      {std::string(64, 'x'), 64 * CELL},
      {std::string(200, 'x'), 200 * CELL},
      {std::string(63, 'x'), 63 * CELL},
  };
  for (const Case& c : cases) EXPECT_EQ(text_width(c.text, CELL, WIDE), c.want) << c.text;
}

TEST(TextWidth, OneWideCharacterAnywhereLeavesTheAsciiPath) {
  // Wide advance 3 cells, so an ASCII-only answer would be off by two cells.
  for (std::size_t len : {7u, 8u, 9u, 63u, 64u, 65u, 130u}) {
    for (std::size_t at : {std::size_t(0), len / 2, len - 1}) {
      std::string text(len, 'a');
      text.replace(at, 1, "\xe4\xb8\x80");
      EXPECT_EQ(text_width(text, 1, 3), float(len - 1 + 3)) << len << " at " << at;
      EXPECT_FALSE(is_ascii(text));
    }
  }
}

TEST(TextWidth, BrokenUtf8StillAdvances) {
  EXPECT_EQ(text_width("\xff" "a", CELL, WIDE), 2 * CELL);
  EXPECT_EQ(text_width("\xe4\xb8", CELL, WIDE), 2 * CELL);  // cut character: two stray bytes
}

}  // namespace
}  // namespace diff_view::line_paint
