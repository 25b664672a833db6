#pragma once
// What the line painter works out for one side of one diff line before any
// text is shaped: the gutter glyphs, the visible window of a long line, the
// styled pieces of that window, the whitespace marks and the selection
// extent. All positions come from the monospace grid (width.h), never from
// shaped text, so the pointer hit test and the paint agree with them.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "diff_view/line_paint/width.h"
#include "highlight/spans.h"
#include "model/file_model.h"
#include "state/settings.h"

namespace diff_view::line_paint {

// The diff's text grid, measured at the start of every frame.
struct CellMetrics {
  float font_size = 13;
  float row_height = 20;
  float cell_width = 8;       // advance of a narrow character
  float wide_cell_width = 16;  // advance of a double-width character, never below cell_width
  friend bool operator==(const CellMetrics&, const CellMetrics&) = default;
};

// Indices into the diff element's cache of pre-shaped gutter glyphs: three
// sets of the digits 0 to 9 followed by the sign, then the tab arrow.
inline constexpr std::uint8_t GLYPHS_ADDED = 0;     // sign "+"
inline constexpr std::uint8_t GLYPHS_REMOVED = 11;  // sign "-"
inline constexpr std::uint8_t GLYPHS_CONTEXT = 22;  // sign " "
inline constexpr std::uint8_t GLYPH_SIGN = 10;      // offset of the sign within a set
inline constexpr std::uint8_t GLYPH_TAB_ARROW = 33;
inline constexpr std::size_t GUTTER_GLYPH_COUNT = 34;
// The gutter's text starts this far right of the side's left edge.
inline constexpr float GUTTER_PADDING = 8;
// Lines longer than this are laid out only over their visible window.
inline constexpr std::size_t WHOLE_LINE_LIMIT = 1000;

struct GutterGlyph {
  float x = 0;  // left edge, window coordinates
  std::uint8_t glyph = 0;
  friend bool operator==(const GutterGlyph&, const GutterGlyph&) = default;
};

struct WhitespaceMark {
  float x = 0;       // left edge of the cell, window coordinates
  bool tab = false;  // first cell of an expanded tab; otherwise a space
  friend bool operator==(const WhitespaceMark&, const WhitespaceMark&) = default;
};

// The glyphs of one gutter, held in place: two numbers of at most ten digits
// and a sign never need more room, and a row's record is copied each frame
// it is drawn.
class GutterGlyphs {
 public:
  static constexpr std::size_t CAPACITY = 24;
  void push_back(const GutterGlyph& g);
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const GutterGlyph* begin() const { return items_.data(); }
  const GutterGlyph* end() const { return items_.data() + size_; }
  const GutterGlyph& operator[](std::size_t i) const { return items_[i]; }
  const GutterGlyph& front() const { return items_[0]; }
  friend bool operator==(const GutterGlyphs& a, const GutterGlyphs& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::array<GutterGlyph, CAPACITY> items_;
  std::uint8_t size_ = 0;
};

// Which line numbers a gutter shows.
enum class GutterNumbers : std::uint8_t { Both, OldOnly, NewOnly };

// The first glyph of the set a line kind uses (0 context, 1 added, 2 removed).
std::uint8_t glyph_base(std::uint8_t kind);

GutterGlyphs gutter_glyphs(const model::ModelLine& line, GutterNumbers numbers, std::uint32_t digit_count,
                           float side_left, float cell_width);

// The bytes [start, end) of a line that are laid out, and the x of `start`
// from the line's beginning.
struct TextWindow {
  std::size_t start = 0, end = 0;
  float x = 0;
  bool empty() const { return start >= end; }
  friend bool operator==(const TextWindow&, const TextWindow&) = default;
};

TextWindow visible_window(std::string_view text, float scroll_x, float column_width, float cell, float wide_cell);

// One stretch of the window's text with its style. A control piece is a
// single control character, to be shown as its visible symbol.
struct StyledPiece {
  std::size_t len = 0;                 // bytes of the line's text
  std::optional<std::uint8_t> syntax;  // highlight id; none: the text colour
  bool emphasis = false;               // inside a changed-word range of a changed line
  bool control = false;
  friend bool operator==(const StyledPiece&, const StyledPiece&) = default;
};

using Spans = std::optional<std::span<const highlight::LineSpan>>;
using WordRanges = std::span<const std::pair<std::uint32_t, std::uint32_t>>;

// The pieces covering the window exactly, in order. Boundaries inside a
// multi-byte character are dropped.
std::vector<StyledPiece> styled_pieces(std::string_view text, TextWindow window, Spans spans, WordRanges words,
                                       std::uint8_t kind);

// Whether the character is drawn as a visible symbol (C0, DEL, C1, and the
// hidden controls of width.h).
inline bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || is_hidden_control(cp); }

// The whitespace marks of a line, shifted by `shift` (text column x minus the
// horizontal scroll offset).
std::vector<WhitespaceMark> whitespace_marks(const model::FileModel& file, std::size_t line, std::string_view text,
                                             TextWindow window, state::ShowWhitespace mode, float cell, float wide_cell,
                                             float shift);

// The x range of the line selection on one row side; none when the row shows
// none of it. `row_side` is the side the row belongs to (Both in unified rows);
// a selection of both sides shows on either column of a split row too.
std::optional<std::pair<float, float>> selection_extent(const std::optional<model::LineSelection>& selection,
                                                        model::LineSelection::SideFilter row_side,
                                                        const model::FileModel& file, std::uint32_t file_index,
                                                        std::uint32_t line, float text_left, float right_edge,
                                                        float cell, float wide_cell);

// Whether a line's text is a merge-conflict marker line.
bool is_conflict_marker(std::string_view text);

// The width in cells of one line-number column: the digits of the largest
// line number on either side of any line of any file (at least 1).
std::uint32_t digit_count(std::span<const model::FileModelPtr> files);

}  // namespace diff_view::line_paint
