#pragma once
// The line painter: one side of one diff line row laid out into a record that
// the diff element's paint draws without further text work.
//
//   PaintedLine p = line_paint::paint_line(fw::TextSystem::instance(), metrics, mono_font(), file, i,
//                                          spans, top, left, width, text_x, scroll_x, text_w,
//                                          GutterNumbers::Both, digits, ShowWhitespace::Off);
//
// Syntax colours come in as the line's decoded highlight spans (none: plain
// text), so the caller chooses which side's spans a line gets.

#include <optional>
#include <utility>
#include <vector>

#include "diff_view/line_paint/line_layout.h"
#include "framework/text.h"

namespace diff_view::line_paint {

struct PaintedLine {
  std::optional<fw::ShapedLine> text;               // the visible window; none when it is empty
  std::optional<fw::ShapedLine> no_newline_marker;  // lines without a newline at the end of the file
  GutterGlyphs gutter_glyphs;
  std::vector<WhitespaceMark> whitespace_marks;
  std::optional<std::pair<float, float>> selection_extent;  // set by the caller
  float row_top = 0;
  float side_left = 0;
  float side_width = 0;
  float text_column_x = 0;
  float text_x = 0;  // where the shaped text starts
  bool filler = false;
  bool conflict_marker = false;
  bool commented = false;
  std::uint8_t line_kind = 0;
};

// The text of the no-newline marker ("⏎̸ " and the message).
std::string no_newline_text();

// The runs of the window's pieces in the current palette, and the text to
// shape (control characters replaced by their visible symbols).
std::pair<std::string, std::vector<fw::TextRun>> window_runs(std::string_view window_text,
                                                             const std::vector<StyledPiece>& pieces,
                                                             const fw::Font& mono, std::uint8_t kind);

PaintedLine paint_line(fw::TextSystem& text_system, const CellMetrics& metrics, const fw::Font& mono,
                       const model::FileModel& file, std::size_t line, Spans spans, float row_top, float side_left,
                       float side_width, float text_column_x, float scroll_x, float text_column_width,
                       GutterNumbers numbers, std::uint32_t digit_count, state::ShowWhitespace whitespace);

}  // namespace diff_view::line_paint
