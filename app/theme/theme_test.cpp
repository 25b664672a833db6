/*
 * Pins the palettes to literal values, so an edit to a colour table that touches a sampled entry
 * must be repeated here. UI colours are checked by index, syntax colours by going from capture
 * name to index to colour. The later tests cover the process-wide palette index, which starts on
 * Dark and is put back to Dark after the switches, and the panics on bad indices.
 */
#include "theme/theme.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using theme::Color;
using theme::THEMES;

// Appends an opaque alpha byte, so 0xD4D7DD becomes 0xD4D7DDFF before conversion.
Color rgb(std::uint32_t v) { return Color::hex((v << 8) | 0xff); }

TEST(Theme, RoleColoursOfEachPalette) {
  struct Case {
    std::size_t k;
    std::uint32_t dark, light, high;  // 0xRRGGBBAA
  };
  // The samples include both ends of each array, 36 and 41 for the lanes and 42 and 48 for the
  // avatars, where a wrong offset in ui() would show.
  const Case cases[] = {
      {0, 0x16181DFF, 0xFFFFFFFF, 0x0A0B0DFF},  {4, 0x262A32FF, 0xFFFFFFFF, 0x1E2229FF},
      {5, 0xFFFFFF0D, 0x1F23280F, 0xFFFFFF1A},  {6, 0xFFFFFF12, 0x1F232814, 0xFFFFFF24},
      {8, 0x2A2E36FF, 0xDDE2E7FF, 0x4A505CFF},  {9, 0x383D47FF, 0xC8D0D8FF, 0x6B7280FF},
      {10, 0xD4D7DDFF, 0x1F2328FF, 0xF2F4F8FF}, {11, 0x9097A3FF, 0x59636EFF, 0xC4CAD4FF},
      {12, 0x5F6673FF, 0x8C959FFF, 0x9AA2AEFF}, {13, 0x5B9BFFFF, 0x0969DAFF, 0x79B0FFFF},
      {15, 0xFFFFFFFF, 0xFFFFFFFF, 0x0A0B0DFF}, {17, 0x00000080, 0x1F232859, 0x000000A6},
      {21, 0x56D364FF, 0x1A7F37FF, 0x7EE787FF}, {25, 0xF47067FF, 0xCF222EFF, 0xFF8A80FF},
      {33, 0xC8A2FFFF, 0x8250DFFF, 0xD7BBFFFF}, {35, 0xFF6B6BFF, 0xCF222EFF, 0xFF8080FF},
      {36, 0x5B9BFFFF, 0x0969DAFF, 0x79B0FFFF}, {41, 0x98C379FF, 0x1A7F37FF, 0xA8E08AFF},
      {42, 0x5B9BFFFF, 0x0969DAFF, 0x79B0FFFF}, {48, 0xE5A96BFF, 0xBC4C00FF, 0xFFC08AFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("colour " + std::to_string(c.k));
    EXPECT_EQ(THEMES[0].ui(c.k), Color::hex(c.dark));
    EXPECT_EQ(THEMES[1].ui(c.k), Color::hex(c.light));
    EXPECT_EQ(THEMES[2].ui(c.k), Color::hex(c.high));
  }
  // Named fields and indices agree.
  EXPECT_EQ(&THEMES[1].ui(10), &THEMES[1].text_color);
  // Addresses are compared because values can repeat: in this palette graph_lanes[2] has the same
  // colour as warning_color, so equal values would not prove that index 38 reaches the right
  // field.
  EXPECT_EQ(&THEMES[2].ui(38), &THEMES[2].graph_lanes[2]);
  EXPECT_EQ(&THEMES[0].ui(44), &THEMES[0].avatar_colors[2]);
  // The low byte of 0x1F23280F is 0x0F, or 15. Exact float equality holds because hex() does this
  // same division.
  EXPECT_EQ(THEMES[1].ui(5).a, 15.0f / 255.0f);
  EXPECT_TRUE(THEMES[0].is_dark);
  EXPECT_FALSE(THEMES[1].is_dark);
  EXPECT_TRUE(THEMES[2].is_dark);
}

TEST(Theme, CaptureNamesAreInByteOrderAndUnique) {
  ASSERT_EQ(theme::CAPTURE_NAMES.size(), 59u);
  EXPECT_EQ(theme::CAPTURE_NAMES.front(), "attribute");
  EXPECT_EQ(theme::CAPTURE_NAMES[30], "none");
  EXPECT_EQ(theme::CAPTURE_NAMES[44], "string");
  EXPECT_EQ(theme::CAPTURE_NAMES.back(), "variable.parameter");
  // Strict less-than between neighbours proves both the order and the absence of duplicates. A new
  // name must go in at its sorted place, which shifts the index of every name after it.
  for (std::size_t i = 1; i < theme::CAPTURE_NAMES.size(); ++i)
    EXPECT_LT(theme::CAPTURE_NAMES[i - 1], theme::CAPTURE_NAMES[i]);
  EXPECT_EQ(theme::capture_index("string"), 44u);
  EXPECT_EQ(theme::capture_index("String"), std::nullopt);
}

TEST(Theme, CaptureSlots) {
  struct Case {
    const char* name;
    std::uint32_t dark, light, high;
  };
  // The first three names are absent from the table in capture_slot(), so they show the fallback
  // to SlotPlain. Pairs such as "operator" and "operator.keyword" show that a dotted name gets its
  // own slot and does not inherit one.
  const Case cases[] = {
      {"variable", 0xD4D7DD, 0x1F2328, 0xF2F4F8},         {"none", 0xD4D7DD, 0x1F2328, 0xF2F4F8},
      {"markup.quote", 0xD4D7DD, 0x1F2328, 0xF2F4F8},     {"operator.keyword", 0xC678DD, 0x9A32A8, 0xDCAAF5},
      {"operator", 0xA9B2C3, 0x4D5562, 0xD0D6E0},         {"punctuation.special", 0xC678DD, 0x9A32A8, 0xDCAAF5},
      {"punctuation", 0x8B93A3, 0x57606A, 0xB4BCC8},      {"string.special", 0x56B6C2, 0x0E7480, 0x6FD8E6},
      {"string", 0x98C379, 0x2A7A2F, 0xA8E08A},           {"markup.link", 0x61AFEF, 0x1F5FBF, 0x82C0FF},
      {"text.uri", 0x61AFEF, 0x1F5FBF, 0x82C0FF},         {"text.reference", 0x61AFEF, 0x1F5FBF, 0x82C0FF},
      {"markup", 0xD19A66, 0x0550AE, 0xFFB77A},           {"text.strong", 0xD19A66, 0x0550AE, 0xFFB77A},
      {"text.emphasis", 0xD19A66, 0x0550AE, 0xFFB77A},    {"label", 0xE06C75, 0xB3242E, 0xFF8A95},
      {"text.title", 0xE06C75, 0xB3242E, 0xFF8A95},       {"tag", 0xE06C75, 0xB3242E, 0xFF8A95},
      {"field", 0xE0848C, 0xB3242E, 0xFF9AA2},            {"type", 0x5FC6C6, 0x0E7480, 0x7EE0E0},
      {"escape", 0x56B6C2, 0x0E7480, 0x6FD8E6},           {"comment", 0x737C8C, 0x6E7781, 0xA3ACBA},
      {"namespace", 0xE5C07B, 0x8A5D00, 0xF0D08A},        {"variable.builtin", 0xE5A96B, 0x9C4A00, 0xFFC08A},
      {"keyword", 0xC678DD, 0x9A32A8, 0xDCAAF5},          {"regexp", 0x98C379, 0x2A7A2F, 0xA8E08A},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto i = theme::capture_index(c.name);
    // Stops the test on an unknown name, before the empty optional would be dereferenced below.
    ASSERT_TRUE(i);
    EXPECT_EQ(THEMES[0].syntax[*i], rgb(c.dark));
    EXPECT_EQ(THEMES[1].syntax[*i], rgb(c.light));
    EXPECT_EQ(THEMES[2].syntax[*i], rgb(c.high));
  }
  // Only whole names match: no prefix or parent matching.
  EXPECT_EQ(theme::capture_slot("function.call"), theme::SlotPlain);
  EXPECT_EQ(theme::capture_slot("Keyword"), theme::SlotPlain);
  EXPECT_EQ(theme::capture_slot("keywor"), theme::SlotPlain);
}

TEST(Theme, SyntaxColoursAreOpaqueAndPlainIsTheTextColour) {
  // Written out as decimal bytes, 0xD4 = 212, 0xD7 = 215 and 0xDD = 221, so this check does not
  // depend on Color::hex().
  Color expected{212.0f / 255, 215.0f / 255, 221.0f / 255, 1.0f};
  EXPECT_EQ(theme::syntax_colors(theme::SYNTAX_DARK)[*theme::capture_index("variable")], expected);
  std::set<std::size_t> slot_users;
  for (const theme::Theme& t : THEMES) {
    for (const Color& c : t.syntax) EXPECT_EQ(c.a, 1.0f);
    // SlotPlain and text_color come from separate tables, so changing one without the other in any
    // palette fails here.
    EXPECT_EQ(t.syntax[*theme::capture_index("none")], t.text_color);
  }
  // Every one of the 15 slots is used by some capture name.
  for (std::string_view name : theme::CAPTURE_NAMES) slot_users.insert(theme::capture_slot(name));
  // The set drops repeats, so 15 means that no slot, SlotPlain included, is without a name.
  EXPECT_EQ(slot_users.size(), 15u);
}

TEST(Theme, CurrentFollowsTheIndex) {
  // Holds only if nothing earlier in the same process has switched the palette.
  EXPECT_EQ(theme::ACTIVE_PALETTE.load(), theme::Dark) << "the process starts on Dark";
  EXPECT_EQ(&theme::current(), &THEMES[0]);
  EXPECT_EQ(theme::set_current(theme::Light), theme::Dark);
  EXPECT_EQ(&theme::current(), &THEMES[1]);
  // Setting the palette already in use is allowed and still returns the stored index.
  EXPECT_EQ(theme::set_current(theme::Light), theme::Light) << "same value back as the previous one";
  EXPECT_EQ(theme::set_current(theme::HighContrast), theme::Light);
  EXPECT_EQ(theme::current().background, Color::hex(0x0A0B0DFF));
  // Puts Dark back, so a repeated run in the same process passes the first check again.
  EXPECT_EQ(theme::set_current(theme::Dark), theme::HighContrast);
  // Equal addresses show that both names refer to one atomic, not to two that could drift apart.
  EXPECT_EQ(&theme::PALETTE_INDEX, &theme::ACTIVE_PALETTE);
}

TEST(ThemeDeathTest, IndexOutOfRangeIsABrokenInvariant) {
  // The call runs in a child process, which must die with this text in its error output. 3 is the
  // first index past the palettes, as 49 is for the UI colours.
  EXPECT_DEATH(theme::set_current(3), "palette index 3");
  EXPECT_DEATH((void)THEMES[0].ui(49), "UI colour index 49");
}

}  // namespace
