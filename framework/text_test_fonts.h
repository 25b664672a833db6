#pragma once
// A font made by the tests themselves, so that what they draw does not hang
// on the fonts a machine has: "Tall Box Test", one glyph (a box in the lower
// half of the em, TALL_BOX_ADVANCE em wide) for U+10FFFD, a private-use
// character no other font covers, with an ascent of TALL_BOX_ASCENT em,
// taller than any code font's. A line holding that character in another
// font takes it from this one as its fallback, whatever else is installed.

#include <QByteArray>
#include <QFont>
#include <QFontDatabase>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "framework/text.h"

namespace fw::test_fonts {

inline constexpr char32_t TALL_BOX_CHAR = 0x10FFFD;
inline constexpr const char* TALL_BOX_UTF8 = "\xF4\x8F\xBF\xBD";
inline constexpr const char* TALL_BOX_FAMILY = "Tall Box Test";
inline constexpr double TALL_BOX_ASCENT = 1.6;
inline constexpr double TALL_BOX_ADVANCE = 0.9;

namespace detail {

struct Writer {
  std::string bytes;
  void u8(std::uint8_t v) { bytes.push_back(char(v)); }
  void u16(std::uint16_t v) {
    u8(std::uint8_t(v >> 8));
    u8(std::uint8_t(v));
  }
  void i16(std::int16_t v) { u16(std::uint16_t(v)); }
  void u32(std::uint32_t v) {
    u16(std::uint16_t(v >> 16));
    u16(std::uint16_t(v));
  }
  void tag(const char* t) { bytes.append(t, 4); }
  void zeros(std::size_t n) { bytes.append(n, '\0'); }
};

inline std::uint32_t checksum(const std::string& t) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < t.size(); i += 4) {
    std::uint32_t word = 0;
    for (std::size_t k = 0; k < 4; ++k) word = (word << 8) | (i + k < t.size() ? std::uint8_t(t[i + k]) : 0);
    sum += word;
  }
  return sum;
}

}  // namespace detail

// The TrueType file of the font (units of 1000 to the em).
inline QByteArray tall_box_font_data() {
  using detail::Writer;
  constexpr std::int16_t ascent = std::int16_t(TALL_BOX_ASCENT * 1000), descent = 400;
  constexpr std::uint16_t advance = std::uint16_t(TALL_BOX_ADVANCE * 1000);
  std::vector<std::pair<const char*, std::string>> tables;
  {  // OS/2, version 4
    Writer w;
    w.u16(4);
    w.i16(std::int16_t(advance));  // average advance
    w.u16(400);  // weight
    w.u16(5);    // width
    w.u16(0);    // embedding: installable
    for (int i = 0; i < 10; ++i) w.i16(i == 8 ? 50 : i == 9 ? 250 : 300);  // sub/superscripts, strikeout
    w.i16(0);                                                               // family class
    w.zeros(10);                                                            // panose
    w.zeros(16);                                                            // unicode ranges
    w.tag("NONE");
    w.u16(0x40 | 0x80);  // regular, use the typographic metrics
    w.u16(0xFFFF);       // first and last character (beyond the basic plane)
    w.u16(0xFFFF);
    w.i16(ascent);
    w.i16(-descent);
    w.i16(0);
    w.u16(std::uint16_t(ascent));
    w.u16(std::uint16_t(descent));
    w.u32(1);  // code pages: Latin 1
    w.u32(0);
    w.i16(500);  // x height
    w.i16(500);  // cap height
    w.u16(0);
    w.u16(0x20);
    w.u16(1);
    tables.push_back({"OS/2", w.bytes});
  }
  {  // cmap: an empty basic-plane map and the one character beyond it
    Writer w;
    w.u16(0);
    w.u16(2);
    w.u16(3), w.u16(1), w.u32(4 + 2 * 8);
    w.u16(3), w.u16(10), w.u32(4 + 2 * 8 + 24);
    w.u16(4), w.u16(24), w.u16(0), w.u16(2), w.u16(2), w.u16(0), w.u16(0);
    w.u16(0xFFFF), w.u16(0), w.u16(0xFFFF), w.i16(1), w.u16(0);
    w.u16(12), w.u16(0), w.u32(28), w.u32(0), w.u32(1);
    w.u32(TALL_BOX_CHAR), w.u32(TALL_BOX_CHAR), w.u32(1);
    tables.push_back({"cmap", w.bytes});
  }
  {  // glyf: .notdef empty; the box from (100, 0) to (500, 500)
    Writer w;
    w.i16(1), w.i16(100), w.i16(0), w.i16(500), w.i16(500);
    w.u16(3);  // last point of the contour
    w.u16(0);  // no instructions
    for (int i = 0; i < 4; ++i) w.u8(1);  // on the curve, full-size coordinates
    for (std::int16_t x : {100, 0, 400, 0}) w.i16(x);
    for (std::int16_t y : {0, 500, 0, -500}) w.i16(y);
    w.zeros(2);
    tables.push_back({"glyf", w.bytes});
  }
  {  // head
    Writer w;
    w.u32(0x00010000), w.u32(0x00010000), w.u32(0), w.u32(0x5F0F3CF5);
    w.u16(3), w.u16(1000);
    w.zeros(16);  // created, modified
    w.i16(0), w.i16(0), w.i16(500), w.i16(500);
    w.u16(0), w.u16(8), w.i16(2), w.i16(0), w.i16(0);
    tables.push_back({"head", w.bytes});
  }
  {  // hhea
    Writer w;
    w.u32(0x00010000);
    w.i16(ascent), w.i16(-descent), w.i16(0);
    w.u16(advance), w.i16(0), w.i16(100), w.i16(500);
    w.i16(1), w.i16(0), w.i16(0);
    w.zeros(8);
    w.i16(0), w.u16(2);
    tables.push_back({"hhea", w.bytes});
  }
  {  // hmtx
    Writer w;
    w.u16(advance), w.i16(0), w.u16(advance), w.i16(100);
    tables.push_back({"hmtx", w.bytes});
  }
  {  // loca, in half offsets
    Writer w;
    w.u16(0), w.u16(0), w.u16(18);
    tables.push_back({"loca", w.bytes});
  }
  {  // maxp 1.0
    Writer w;
    w.u32(0x00010000);
    w.u16(2), w.u16(4), w.u16(1), w.u16(0), w.u16(0), w.u16(2);
    w.zeros(16);
    tables.push_back({"maxp", w.bytes});
  }
  {  // name: family, style, full name and PostScript name, in UTF-16
    const std::string family = TALL_BOX_FAMILY;
    const std::vector<std::pair<std::uint16_t, std::string>> names = {
        {1, family}, {2, "Regular"}, {4, family}, {6, "TallBoxTest-Regular"}};
    Writer w;
    w.u16(0), w.u16(std::uint16_t(names.size())), w.u16(std::uint16_t(6 + 12 * names.size()));
    Writer strings;
    for (const auto& [id, text] : names) {
      w.u16(3), w.u16(1), w.u16(0x0409), w.u16(id), w.u16(std::uint16_t(2 * text.size())),
          w.u16(std::uint16_t(strings.bytes.size()));
      for (char c : text) strings.u16(std::uint16_t(c));
    }
    w.bytes += strings.bytes;
    tables.push_back({"name", w.bytes});
  }
  {  // post 3.0
    Writer w;
    w.u32(0x00030000), w.u32(0), w.i16(-100), w.i16(50);
    w.zeros(20);
    tables.push_back({"post", w.bytes});
  }
  Writer out;
  const std::uint16_t count = std::uint16_t(tables.size());
  out.u32(0x00010000);
  out.u16(count), out.u16(128), out.u16(3), out.u16(std::uint16_t(count * 16 - 128));
  std::uint32_t offset = 12 + 16 * count;
  for (const auto& [tag, data] : tables) {
    out.tag(tag);
    out.u32(detail::checksum(data));
    out.u32(offset);
    out.u32(std::uint32_t(data.size()));
    offset += std::uint32_t((data.size() + 3) / 4 * 4);
  }
  for (const auto& [tag, data] : tables) {
    out.bytes += data;
    out.zeros((4 - data.size() % 4) % 4);
  }
  return QByteArray(out.bytes.data(), qsizetype(out.bytes.size()));
}

// Registers the font with the application there is (once per application);
// false when it did not load. Lines shaped from now on find it among their
// fallbacks: Qt keeps the fallback lists it has worked out when a font is
// added, but not when one is removed, so the font is added, removed and
// added again, and the text system makes its fonts again.
inline bool add_tall_box_font() {
  if (QFontDatabase::families().contains(TALL_BOX_FAMILY)) return true;
  const int id = QFontDatabase::addApplicationFontFromData(tall_box_font_data());
  if (id < 0 || !QFontDatabase::applicationFontFamilies(id).contains(TALL_BOX_FAMILY)) return false;
  QFontDatabase::removeApplicationFont(id);
  if (QFontDatabase::addApplicationFontFromData(tall_box_font_data()) < 0) return false;
  TextSystem& ts = TextSystem::instance();
  ts.set_system_font_family(ts.qfont(Font{".SystemUIFont", FontWeight::Normal, false}, 13).family().toStdString());
  return true;
}

}  // namespace fw::test_fonts
