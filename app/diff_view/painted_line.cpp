/*
 * Lays out one row side in stages: gutter glyphs, the part of the stored line that is in view, its
 * styled pieces, the runs made from them, then the shaped text, whitespace marks and no-newline
 * marker. paint_line drives the stages and window_runs turns pieces into colours. The palette is
 * read here, during layout, so a finished record keeps the colours it was built with.
 */
#include "diff_view/painted_line.h"

#include "i18n/i18n.h"
#include "theme/theme.h"
#include "ui/color.h"
#include "ui/shared.h"

namespace diff_view::line_paint {

std::string no_newline_text() { return "\u23CE\u0338 " + i18n::t("diff-no-newline"); }

std::pair<std::string, std::vector<fw::TextRun>> window_runs(std::string_view window_text,
                                                             const std::vector<StyledPiece>& pieces,
                                                             const fw::Font& mono, std::uint8_t kind) {
  const theme::Theme& t = theme::current();
  const bool any_control = std::any_of(pieces.begin(), pieces.end(), [](const StyledPiece& p) { return p.control; });
  // Without control characters the window is copied whole and the loop adds no text; with one, the
  // text starts empty and is put together piece by piece, since symbols change its length.
  std::string text = any_control ? std::string() : std::string(window_text);
  std::vector<fw::TextRun> runs;
  runs.reserve(pieces.size());
  std::size_t at = 0;
  for (const StyledPiece& p : pieces) {
    // Pieces carry only lengths, so they must follow each other without gaps from the start of the
    // window.
    const std::string_view piece = window_text.substr(at, p.len);
    at += p.len;
    fw::TextRun run;
    run.font = mono;
    run.kind = fw::TextKind::Code;
    run.len = p.len;
    if (p.control) {
      const std::string symbol = ui::visible_code_chars(std::string(piece));
      text += symbol;
      // Run lengths count bytes of the shaped text, not of the stored one: a one-byte \r becomes a
      // three-byte symbol.
      run.len = symbol.size();
      run.color = ui::hsla(t.warning_color);
      run.background = ui::hsla(t.warning_color.alpha_times(0.16f));
    } else {
      if (any_control) text += piece;
      run.color = ui::hsla(p.syntax && *p.syntax < theme::CAPTURE_COUNT ? t.syntax[*p.syntax] : t.text_color);
      // Kind 1 takes the added colour; an emphasised piece of any other kind takes the removed
      // one.
      if (p.emphasis) run.background = ui::hsla(kind == 1 ? t.added_word_background : t.removed_word_background);
    }
    // Neighbouring pieces of one style shape as one run.
    if (!runs.empty() && runs.back().color == run.color && runs.back().background == run.background)
      runs.back().len += run.len;
    else
      runs.push_back(std::move(run));
  }
  return {std::move(text), std::move(runs)};
}

PaintedLine paint_line(fw::TextSystem& text_system, const CellMetrics& metrics, const fw::Font& mono,
                       const model::FileModel& file, std::size_t line, Spans spans, float row_top, float side_left,
                       float side_width, float text_column_x, float scroll_x, float text_column_width,
                       GutterNumbers numbers, std::uint32_t digit_count, state::ShowWhitespace whitespace) {
  const model::ModelLine& ml = file.lines[line];
  PaintedLine out;
  out.gutter_glyphs = gutter_glyphs(ml, numbers, digit_count, side_left, metrics.cell_width);

  const std::string_view text = model::stored_text(file, line);
  const TextWindow window =
      visible_window(text, scroll_x, text_column_width, metrics.cell_width, metrics.wide_cell_width);
  // Turns an x on the line's own grid into a painted x: with the column at 110 and a scroll of 40,
  // grid x 48 lands at 118. Text and whitespace marks share it, so they stay aligned.
  const float shift = text_column_x - scroll_x;
  if (!window.empty()) {
    const std::vector<StyledPiece> pieces =
        styled_pieces(text, window, spans, model::line_word_ranges(file, line), ml.kind);
    auto [shaped_text, runs] =
        window_runs(text.substr(window.start, window.end - window.start), pieces, mono, ml.kind);
    // Most lines map character by character onto the font's glyphs; the
    // shaping engine only takes the rest (marks, missing glyphs).
    std::optional<fw::ShapedLine> direct = text_system.shape_line_direct(shaped_text, metrics.font_size, runs);
    out.text = direct ? std::move(*direct) : text_system.shape_line(shaped_text, metrics.font_size, runs);
  }
  out.text_x = window.x + shift;
  out.whitespace_marks = whitespace_marks(file, line, text, window, whitespace, metrics.cell_width,
                                          metrics.wide_cell_width, shift);
  if (ml.no_newline) {
    const std::string marker = no_newline_text();
    fw::TextRun run;
    run.len = marker.size();
    run.font = mono;
    run.color = ui::hsla(theme::current().text_faint);
    out.no_newline_marker = text_system.shape_line(marker, metrics.font_size * 0.85f, {run});
  }
  out.row_top = row_top;
  out.side_left = side_left;
  out.side_width = side_width;
  out.text_column_x = text_column_x;
  out.line_kind = ml.kind;
  return out;
}

}  // namespace diff_view::line_paint
