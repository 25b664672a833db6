/*
 * Turns pointer positions into text columns, columns into selected ranges, and ranges into the
 * text to copy. The functions keep no state and share one coordinate: a byte offset into a line's
 * display text, kept on character boundaries when a column is measured or a word expanded.
 * column_at() gives the column that expand_to_unit() can widen to a word or line, and copy_text()
 * takes the finished selection and filters its lines through is_shown() and on_side(). Line
 * indexes passed to expand_to_unit() and location_text() must exist in the file, as neither checks
 * them.
 */
#include "diff_view/input/text_ops.h"

#include <algorithm>
#include <cmath>
#include <unicode/uchar.h>

#include "base/utf8.h"
#include "diff_view/line_paint/width.h"
#include "i18n/i18n.h"

namespace diff_view::input {

namespace lp = diff_view::line_paint;

std::uint32_t line_len(const model::FileModel& file, std::size_t line) {
  return static_cast<std::uint32_t>(model::stored_text(file, line).size());
}

std::uint32_t column_at(std::string_view text, float x, float text_x, float scroll_x, float cell, float wide_cell) {
  const float d = x - text_x + scroll_x;
  // Written as a negation so that a NaN distance also ends at column 0.
  if (!(d > 0)) return 0;
  if (lp::is_ascii(text)) {
    if (!(cell > 0)) return 0;
    const double c = std::round(double(d) / double(cell));
    // The limit is applied while the value is still a double, so a far pointer cannot overflow the
    // conversion to an integer.
    return static_cast<std::uint32_t>(std::min<double>(c, double(text.size())));
  }
  float sum = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t next = i;
    const char32_t cp = lp::next_char(text, next);
    const float w = lp::char_width(cp, cell, wide_cell);
    // The boundary lies at the middle of each character. With cells of 8 and 16 and d = 17 in
    // "a漢b", "a" and "漢" (middle at 16) are passed and "b" (middle at 28) stops the walk, giving
    // byte 4.
    if (d < sum + w / 2) break;
    sum += w;
    i = next;
  }
  return static_cast<std::uint32_t>(i);
}

namespace {

enum class CharClass : std::uint8_t { Word, Space, Other };

CharClass class_of(char32_t c) {
  // The underscore is neither alphabetic nor a number in Unicode, so it needs its own test to
  // count as part of a word.
  if (c == U'_') return CharClass::Word;
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(u) & U_GC_N_MASK) != 0) return CharClass::Word;
  if (utf8::is_white_space(c)) return CharClass::Space;
  return CharClass::Other;
}

// The start of the character that byte `i` belongs to.
std::size_t char_start(std::string_view text, std::size_t i) {
  while (i > 0 && i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
  return i;
}

// Steps back over UTF-8 continuation bytes (10xxxxxx) to the byte that begins the previous
// character.
std::size_t prev_char_start(std::string_view text, std::size_t i) {
  if (i == 0) return 0;
  --i;
  while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
  return i;
}

char32_t char_at(std::string_view text, std::size_t i) { return lp::next_char(text, i); }

}  // namespace

std::pair<model::SelectionPoint, model::SelectionPoint> expand_to_unit(const model::FileModel& file,
                                                                       model::SelectionPoint point, SelectionUnit unit) {
  const std::string_view text = model::stored_text(file, point.line);
  const auto len = static_cast<std::uint32_t>(text.size());
  auto at = [&](std::size_t column) { return model::SelectionPoint{point.file, point.line, std::uint32_t(column)}; };
  switch (unit) {
    case SelectionUnit::Character:
      return {point, point};
    case SelectionUnit::Line:
      return {at(0), at(len)};
    case SelectionUnit::Word:
      break;
  }
  if (text.empty()) return {at(0), at(0)};
  // A column inside a character moves back to its first byte, and one at or past the end takes the
  // last character. In "let größe", column 7 is the second byte of "ö", so the search starts at 6
  // and spreads to 4 and 11.
  std::size_t pos = point.column < len ? char_start(text, point.column) : prev_char_start(text, text.size());
  const CharClass cls = class_of(char_at(text, pos));
  std::size_t left = pos;
  while (left > 0) {
    const std::size_t p = prev_char_start(text, left);
    if (class_of(char_at(text, p)) != cls) break;
    left = p;
  }
  std::size_t right = pos;
  while (right < text.size()) {
    std::size_t next = right;
    const char32_t cp = lp::next_char(text, next);
    if (class_of(cp) != cls) break;
    right = next;
  }
  return {at(left), at(right)};
}

bool is_shown(LineRanges ranges, std::size_t line) {
  const auto it = std::upper_bound(ranges.begin(), ranges.end(), line,
                                   [](std::size_t v, const std::pair<std::uint64_t, std::uint64_t>& r) {
                                     return v < r.first;
                                   });
  return it != ranges.begin() && line < std::prev(it)->second;
}

bool on_side(Side side, diff::LineKind kind) {
  switch (side) {
    case Side::New:
      return kind != diff::LineKind::del;
    case Side::Old:
      return kind != diff::LineKind::add;
    case Side::Both:
      return true;
  }
  return false;
}


CopiedText copy_text(std::span<const model::FileModelPtr> files, const ShownLines& shown,
                     const model::LineSelection& selection, bool new_side_only) {
  CopiedText out;
  const model::SelectionPoint start = std::min(selection.anchor, selection.head);
  const model::SelectionPoint end = std::max(selection.anchor, selection.head);
  for (std::size_t f = start.file; f <= end.file && f < files.size(); ++f) {
    // Skipping files without lines also keeps the size() - 1 below from wrapping around.
    if (!files[f] || files[f]->binary || files[f]->lines.empty()) continue;
    const model::FileModel& file = *files[f];
    const std::size_t last = file.lines.size() - 1;
    const std::size_t first = f == start.file ? start.line : 0;
    const std::size_t stop = f == end.file ? std::min<std::size_t>(end.line, last) : last;
    const LineRanges ranges = shown(f);
    for (std::size_t i = first; i <= stop; ++i) {
      if (!is_shown(ranges, i)) continue;
      const diff::LineKind kind = file.lines[i].line_kind();
      if (!on_side(selection.side, kind) || (new_side_only && kind == diff::LineKind::del)) continue;
      const std::size_t len = line_len(file, i);
      const bool is_start = f == start.file && i == start.line;
      const bool is_end = f == end.file && i == end.line;
      const std::size_t from = is_start ? std::min<std::size_t>(start.column, len) : 0;
      std::size_t to = len;
      if (is_end) {
        // Never lets the end fall before the start, even when both columns were cut to the line's
        // length.
        to = std::max(std::min<std::size_t>(end.column, len), from);
        // A drag that ends at column 0 takes nothing from that last line, and the line is not
        // counted. Whole-line selections keep it, so an empty last line still copies as a line
        // feed.
        if (to == from && !selection.whole_lines) continue;
      }
      out.text += model::line_text(file, i, from, to).view();
      // A character selection that ends within a line gets no line feed after its last piece.
      if (!is_end || selection.whole_lines) out.text += '\n';
      ++out.lines;
    }
  }
  return out;
}

std::string location_text(const model::FileModel& file, std::size_t line, Side hit_side, bool split) {
  const model::ModelLine& l = file.lines[line];
  // A new number of 0 means the line has none. A context line has both numbers, so the clicked
  // column decides in the split layout, while the unified one uses the new number.
  const bool old_form = l.new_no == 0 || (hit_side != Side::New && l.line_kind() == diff::LineKind::context && split);
  if (old_form) {
    // A renamed file is named by its old path here, to match the old line number.
    const model::SharedText& path = file.old_path ? *file.old_path : file.path;
    return i18n::t("copy-location-old", {{"path", path.str()}, {"line", l.old_no}});
  }
  return file.path.str() + ":" + std::to_string(l.new_no);
}

}  // namespace diff_view::input
