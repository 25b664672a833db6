/*
 * Works out, on a monospace grid, what goes where for one side of a diff line: gutter digits and
 * sign, text pieces, whitespace marks and the selected x range. The functions keep no state
 * between calls and take their widths from the same character measure, so their positions line up.
 * visible_window comes first for the text, because styled_pieces and whitespace_marks work from
 * the byte range it returns, and whitespace_marks also from its x. The stored text holds spaces
 * where tabs stood, so whitespace_marks reads the tab records alongside it to tell the two apart.
 */
#include "diff_view/line_paint/line_layout.h"

#include <algorithm>

#include "base/panic.h"
#include "diff_view/line_paint/width.h"

namespace diff_view::line_paint {

namespace {

std::uint32_t decimal_digits(std::uint32_t n) {
  std::uint32_t d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

// UTF-8 continuation bytes have the top bits 10, so 0xA9 & 0xC0 gives 0x80 and is no start.
// Position 0 and the end of the text count as starts, which keeps a window's outer bounds there.
bool starts_char(std::string_view text, std::size_t at) {
  return at == 0 || at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// The tab records of one line, decoded one at a time.
class TabRecords {
 public:
  TabRecords(const model::FileModel& file, std::size_t line) {
    // The search needs tab_lines in ascending order. Its index k also selects the line's first
    // byte in tab_starts, and the last entry runs to the end of the table. A line without tabs
    // leaves bytes_ empty, so next() gives none at once.
    const auto it = std::lower_bound(file.tab_lines.begin(), file.tab_lines.end(), line);
    if (it == file.tab_lines.end() || *it != line) return;
    const std::size_t k = std::size_t(it - file.tab_lines.begin());
    const std::size_t begin = file.tab_starts[k];
    const std::size_t end = k + 1 < file.tab_starts.size() ? file.tab_starts[k + 1] : file.tab_table.size();
    bytes_ = std::span(file.tab_table).subspan(begin, end - begin);
  }

  // The next tab's run of spaces [start, end) in line bytes, or none.
  std::optional<std::pair<std::size_t, std::size_t>> next() {
    std::size_t distance = 0;
    int shift = 0;
    while (pos_ < bytes_.size()) {
      const std::uint8_t b = bytes_[pos_++];
      // Distances come seven bits per byte, lowest first, with the top bit set while more follow:
      // 0x85 0x01 is 5 + (1 << 7) = 133. The limit on shift avoids shifting by the type's width or
      // more on an overlong record.
      if (shift < 63) distance |= std::size_t(b & 0x7F) << shift;
      shift += 7;
      if (!(b & 0x80)) {
        if (pos_ >= bytes_.size()) return std::nullopt;  // a record without its width byte
        // The distance counts from the end of the previous tab's run, so records only make sense
        // read in order. Distance 2 and width 2 give [2, 4); distance 3 and width 1 then give [7,
        // 8).
        const std::size_t start = last_end_ + distance;
        last_end_ = start + bytes_[pos_++];
        return std::pair{start, last_end_};
      }
    }
    return std::nullopt;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  std::size_t last_end_ = 0;
};

}  // namespace

std::uint8_t glyph_base(std::uint8_t kind) {
  switch (kind) {
    case 1: return GLYPHS_ADDED;
    case 2: return GLYPHS_REMOVED;
    default: return GLYPHS_CONTEXT;
  }
}

void GutterGlyphs::push_back(const GutterGlyph& g) {
  if (size_ == CAPACITY) panic("more gutter glyphs than a gutter holds");
  items_[size_++] = g;
}

GutterGlyphs gutter_glyphs(const model::ModelLine& line, GutterNumbers numbers, std::uint32_t digit_count,
                           float side_left, float cell_width) {
  GutterGlyphs out;
  const std::uint8_t base = glyph_base(line.kind);
  const auto at = [&](std::uint32_t column, std::uint8_t glyph) {
    out.push_back({side_left + GUTTER_PADDING + float(column) * cell_width, glyph});
  };
  const auto number = [&](std::uint32_t n, std::uint32_t first_column) {
    // Zero stands for no number on that side, and its column stays blank.
    if (n == 0) return;
    const std::uint32_t digits = decimal_digits(n);
    // Right-aligns the number: 42 in a column of 3 starts at cell 1. A number wider than the
    // column starts at first_column, since the unsigned subtraction would otherwise wrap.
    const std::uint32_t start = first_column + (digit_count > digits ? digit_count - digits : 0);
    std::uint32_t div = 1;
    // div ends as the power of ten of the leading digit, at most 10^9 for ten digits, which fits
    // 32 bits. For 105 it goes 100, 10, 1 and yields 1, 0, 5.
    for (std::uint32_t k = 1; k < digits; ++k) div *= 10;
    for (std::uint32_t k = 0; k < digits; ++k, div /= 10) at(start + k, std::uint8_t(base + (n / div) % 10));
  };
  std::uint32_t sign_column = digit_count + 1;
  switch (numbers) {
    case GutterNumbers::Both:
      number(line.old_no, 0);
      number(line.new_no, digit_count + 1);
      // With 3 digits the numbers take cells 0-2 and 4-6, and the sign cell 8, a blank cell before
      // each of the latter two.
      sign_column = 2 * digit_count + 2;
      break;
    case GutterNumbers::OldOnly: number(line.old_no, 0); break;
    case GutterNumbers::NewOnly: number(line.new_no, 0); break;
  }
  if (line.kind == 1 || line.kind == 2) at(sign_column, std::uint8_t(base + GLYPH_SIGN));
  return out;
}

TextWindow visible_window(std::string_view text, float scroll_x, float column_width, float cell, float wide_cell) {
  if (text.size() <= WHOLE_LINE_LIMIT) return {0, text.size(), 0};
  const float limit = scroll_x + column_width + 2 * cell;
  std::size_t i = 0;
  float x = 0;
  while (i < text.size()) {
    const std::size_t at = i;
    const float right = x + char_width(next_char(text, i), cell, wide_cell);
    // The comparison is strict: a character ending exactly at scroll_x is skipped, while one cut
    // by it starts the window, so the returned x can be less than scroll_x.
    if (right > scroll_x) {
      // The window ends before the first character whose left edge lies
      // beyond the limit.
      std::size_t end = at;
      float left = x;
      while (end < text.size() && left <= limit) left += char_width(next_char(text, end), cell, wide_cell);
      return {at, end, x};
    }
    x = right;
  }
  return {text.size(), text.size(), 0};
}

std::vector<StyledPiece> styled_pieces(std::string_view text, TextWindow window, Spans spans, WordRanges words,
                                       std::uint8_t kind) {
  std::vector<StyledPiece> out;
  if (window.empty()) return out;
  const std::size_t ws = window.start, we = window.end;
  const auto overlaps = [&](std::size_t s, std::size_t e) { return s < we && e > ws; };
  const auto clamp = [&](std::size_t v) { return std::clamp(v, ws, we); };

  std::vector<std::size_t> bounds;
  bounds.reserve(2 + 2 * ((spans ? spans->size() : 0) + words.size()));
  bounds.push_back(ws);
  bounds.push_back(we);
  if (spans)
    for (const auto& s : *spans)
      if (overlaps(s.start, s.end)) {
        bounds.push_back(clamp(s.start));
        bounds.push_back(clamp(s.end));
      }
  for (const auto& [s, e] : words)
    if (overlaps(s, e)) {
      bounds.push_back(clamp(s));
      bounds.push_back(clamp(e));
    }
  // Must come before the pieces are cut, or a piece could begin or end in the middle of a
  // character.
  std::erase_if(bounds, [&](std::size_t b) { return !starts_char(text, b); });
  if (bounds.size() <= 20) {
    for (std::size_t i = 1; i < bounds.size(); ++i)
      for (std::size_t j = i; j > 0 && bounds[j - 1] > bounds[j]; --j) std::swap(bounds[j - 1], bounds[j]);
  } else {
    std::sort(bounds.begin(), bounds.end());
  }
  // Needs the sorted order to bring equal bounds together; a duplicate left in would make an empty
  // piece.
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());

  const bool changed = kind == 1 || kind == 2;
  out.reserve(bounds.size() + 2);  // a piece between bounds, more only around control characters
  for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
    const std::size_t a = bounds[k], b = bounds[k + 1];
    StyledPiece piece{b - a, std::nullopt, false, false};
    if (spans) {
      std::optional<std::size_t> best;
      for (const auto& s : *spans) {
        // A span must hold the whole piece, which can fail where a bound inside a character was
        // dropped. The shortest span wins by its full length, not its part in the window, and on a
        // tie the earlier one stays.
        if (!overlaps(s.start, s.end) || s.start > a || s.end < b) continue;
        const std::size_t len = s.end - s.start;
        if (!best || len < *best) {
          best = len;
          piece.syntax = s.id;
        }
      }
    }
    if (changed)
      for (const auto& [s, e] : words)
        if (overlaps(s, e) && s <= a && e >= b) piece.emphasis = true;

    // Control characters become pieces of their own.
    std::size_t run_start = a;
    for (std::size_t i = a; i < b;) {
      const std::size_t at = i;
      const unsigned char lead = static_cast<unsigned char>(text[i]);
      const char32_t cp = lead < 0x80 ? char32_t(text[i++]) : next_char(text, i);
      if (!is_control(cp)) continue;
      // The plain run before the control character is flushed first to keep text order: "ab\rc"
      // gives lengths 2, 1 (control) and 1.
      if (at > run_start) out.push_back({at - run_start, piece.syntax, piece.emphasis, false});
      out.push_back({i - at, piece.syntax, piece.emphasis, true});
      run_start = i;
    }
    if (b > run_start) out.push_back({b - run_start, piece.syntax, piece.emphasis, false});
  }
  return out;
}

std::vector<WhitespaceMark> whitespace_marks(const model::FileModel& file, std::size_t line, std::string_view text,
                                             TextWindow window, state::ShowWhitespace mode, float cell, float wide_cell,
                                             float shift) {
  std::vector<WhitespaceMark> out;
  if (mode == state::ShowWhitespace::Off) return out;
  const bool leading = mode == state::ShowWhitespace::Leading;
  // Leading mode walks from the line's beginning even when scrolled, since only that shows whether
  // the spaces in the window are still leading ones.
  std::size_t i = leading ? 0 : window.start;
  float x = leading ? 0 : window.x;
  TabRecords records(file, line);
  std::optional<std::pair<std::size_t, std::size_t>> run = records.next();
  while (i < window.end) {
    if (text[i] != ' ') {
      if (leading) break;
      x += char_width(next_char(text, i), cell, wide_cell);
      continue;
    }
    if (i >= window.start) {
      while (run && run->second <= i) run = records.next();
      // Inside a tab's run only the first cell gets a mark. A window that starts partway through a
      // run shows none for that tab.
      if (run && run->first <= i) {
        if (run->first == i) out.push_back({x + shift, true});
      } else {
        out.push_back({x + shift, false});
      }
    }
    x += cell;
    ++i;
  }
  return out;
}

std::optional<std::pair<float, float>> selection_extent(const std::optional<model::LineSelection>& selection,
                                                        model::LineSelection::SideFilter row_side,
                                                        const model::FileModel& file, std::uint32_t file_index,
                                                        std::uint32_t line, float text_left, float right_edge,
                                                        float cell, float wide_cell) {
  if (!selection || (selection->side != row_side && selection->side != model::LineSelection::SideFilter::Both))
    return std::nullopt;
  const model::SelectionPoint& a = selection->anchor;
  const model::SelectionPoint& h = selection->head;
  // The head lies before the anchor after a backward selection; ordering the two makes both
  // directions give the same extent.
  const bool head_first = h < a;
  const model::SelectionPoint& start = head_first ? h : a;
  const model::SelectionPoint& end = head_first ? a : h;
  const auto row = std::pair{file_index, line};
  // Pairs compare by file first, then line, so a selection may span several files.
  if (row < std::pair{start.file, start.line} || row > std::pair{end.file, end.line}) return std::nullopt;

  const std::string_view text = model::stored_text(file, line);
  const bool on_start = row == std::pair{start.file, start.line};
  const bool on_end = row == std::pair{end.file, end.line};
  const std::size_t from = on_start ? std::min<std::size_t>(start.column, text.size()) : 0;
  std::size_t to = text.size();
  bool to_edge = true;
  if (on_end) {
    to = std::min<std::size_t>(end.column, text.size());
    to_edge = selection->whole_lines;
    // Covers a selection that ends at column 0 of its last row, as well as an empty one.
    if (from >= to && !to_edge) return std::nullopt;
  }
  const float x0 = text_left + text_width(text.substr(0, from), cell, wide_cell);
  // Keeps at least one cell when the text passes the edge: x0 148, right_edge 110 and cell 8 give
  // 148 to 156.
  if (to_edge) return std::pair{x0, std::max(right_edge, x0 + cell)};
  return std::pair{x0, x0 + text_width(text.substr(from, to - from), cell, wide_cell)};
}

bool is_conflict_marker(std::string_view text) {
  if (text.size() == 7) return text == "=======" || text == "<<<<<<<" || text == ">>>>>>>";
  if (text.size() < 8) return false;
  // The eighth character must be a space, so "<<<<<<<x" does not count.
  const std::string_view head = text.substr(0, 8);
  return head == "<<<<<<< " || head == ">>>>>>> " || head == "||||||| ";
}

std::uint32_t digit_count(std::span<const model::FileModelPtr> files) {
  std::uint32_t largest = 0;
  for (const auto& f : files) {
    if (!f) continue;
    for (const model::ModelLine& l : f->lines) largest = std::max({largest, l.old_no, l.new_no});
  }
  return decimal_digits(largest);
}

}  // namespace diff_view::line_paint
