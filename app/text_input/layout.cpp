/*
 * Shapes the text, or the placeholder while the buffer is empty, and works out the sizes the
 * elements need. A base run gives the look, which is split around the composition before shaping.
 * For wrapped text, the lines of the input's last layout that the edit left alone are taken over,
 * so the stored lines and their key must be replaced together. The list's storage goes round
 * through a per-thread spare. The single-line element instead asks which part of a long text to
 * shape.
 */
#include "text_input/layout.h"

#include <algorithm>
#include <cmath>

#include "ui/color.h"

namespace text_input {

namespace {

// The faint text colour of the palette: placeholders.
constexpr std::size_t kFaintText = 12;

// The runs of one logical line [start, start + len) of the display text: one
// run, split around the composition (underlined) when it touches the line.
std::vector<fw::TextRun> line_runs(const fw::TextRun& base, std::size_t start, std::size_t len,
                                   const std::optional<ByteRange>& composition) {
  std::vector<fw::TextRun> runs;
  auto push = [&](std::size_t n, bool underline) {
    // Empty runs are dropped, as when the composition starts or ends at the line's edge; the
    // lengths left still add up to the line's.
    if (n == 0) return;
    fw::TextRun r = base;
    r.len = n;
    if (underline) r.underline = fw::Underline{base.color, 1, false};
    runs.push_back(r);
  };
  if (composition) {
    // Clamped to the line and made relative to it. For a line of 3 bytes at 4 and a composition
    // {1, 6}, a is 0 and b is 2: two bytes underlined, then one plain.
    std::size_t a = std::clamp(composition->start, start, start + len) - start;
    std::size_t b = std::clamp(composition->end, start, start + len) - start;
    // A composition wholly outside the line clamps to one edge, so a equals b and the line gets
    // the single plain run below.
    if (a < b) {
      push(a, false);
      push(b - a, true);
      push(len - b, false);
      return runs;
    }
  }
  // An empty line also gets a run, of length 0, so the list is never empty.
  fw::TextRun r = base;
  r.len = len;
  runs.push_back(r);
  return runs;
}

// The storage of a layout no longer used, for the next one: a long text's
// list is large, and allocating and freeing it at every keystroke costs more
// than filling it.
thread_local std::vector<WrappedLineEntry> spare_lines;

}  // namespace

void recycle_lines(std::vector<WrappedLineEntry>&& lines) {
  lines.clear();
  // Clearing keeps the capacity, and the larger of the two stores is kept. A smaller one stays
  // with the caller's vector, now empty.
  if (lines.capacity() > spare_lines.capacity()) spare_lines = std::move(lines);
}

fw::TextRun display_run(const TextInput& input, const fw::TextStyle& style) {
  // The length is a placeholder; line_runs sets the real one.
  fw::TextRun run = fw::run_for(style, 0);
  run.color = input.buffer.empty() ? ui::color(kFaintText) : style.color;
  // Decorations of the surrounding style are dropped, so an underline in the text can only mean a
  // composition.
  run.background.reset();
  run.underline.reset();
  run.strikethrough.reset();
  // The text is what gets sent: characters that would reorder or hide
  // parts of it show.
  run.kind = fw::TextKind::Revealed;
  return run;
}

std::vector<fw::TextRun> display_runs(const TextInput& input, const fw::TextStyle& style) {
  const std::string& shown = input.buffer.empty() ? input.placeholder : input.buffer;
  std::optional<ByteRange> composition;
  // The composition's offsets belong to the buffer, so the placeholder never gets them.
  if (!input.buffer.empty()) composition = input.composing_range;
  return line_runs(display_run(input, style), 0, shown.size(), composition);
}

ByteRange single_line_window(std::string_view text, std::size_t caret) {
  constexpr std::size_t PIECE = 2048;
  if (text.size() <= 3 * PIECE) return {0, text.size()};
  caret = std::min(caret, text.size());
  // The start of the caret's piece. With 10000 bytes and the caret at 5000 this is 4096, and the
  // part is [2048, 8192): the caret's piece and one on each side. The part stays put while the
  // caret moves within a piece, unless the text's end moves it.
  const std::size_t own = caret / PIECE * PIECE;
  std::size_t start = own >= PIECE ? own - PIECE : 0;
  std::size_t end = std::min(text.size(), own + 2 * PIECE);
  // UTF-8 continuation bytes have the form 10xxxxxx. The end of the text counts as no
  // continuation, which stops the loop on `end`.
  auto continuation = [&](std::size_t i) { return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  // A character cut by a piece's edge belongs to the piece it starts in.
  for (int i = 0; i < 3 && start > 0 && continuation(start); ++i) --start;
  // At most three such bytes follow a lead byte. Here the end moves forward, as the start moved
  // back, so the part only grows and still holds the caret.
  for (int i = 0; i < 3 && continuation(end); ++i) ++end;
  return {start, end};
}

std::vector<fw::TextRun> display_runs(const TextInput& input, const fw::TextStyle& style, ByteRange window) {
  std::optional<ByteRange> composition;
  if (!input.buffer.empty()) composition = input.composing_range;
  // Runs are relative to the part's start, and a composition reaching outside the part is cut to
  // it.
  return line_runs(display_run(input, style), window.start, window.len(), composition);
}

// Holds what the shaping depends on besides the text, which layout_lines compares line by line.
LayoutKey layout_key(const TextInput& input, float wrap_width, const fw::TextStyle& style) {
  LayoutKey key;
  key.width = wrap_width;
  key.font_size = style.font_size;
  key.font = style.font;
  key.color = display_run(input, style).color;
  key.placeholder = input.buffer.empty();
  if (!input.buffer.empty()) key.composition = input.composing_range;
  return key;
}

std::vector<WrappedLineEntry> layout_lines(const TextInput& input, float wrap_width, const fw::TextStyle& style) {
  auto& ts = fw::TextSystem::instance();
  std::string_view source = input.buffer.empty() ? std::string_view(input.placeholder) : std::string_view(input.buffer);
  const LayoutKey key = layout_key(input, wrap_width, style);
  fw::TextRun base = display_run(input, style);
  // The logical lines: [start, end) each (kept between calls: no large
  // allocation per keystroke).
  thread_local std::vector<std::pair<std::size_t, std::size_t>> pieces;
  pieces.clear();
  for (std::size_t start = 0;;) {
    std::size_t nl = source.find('\n', start);
    // There is always at least one piece: an empty text gives [0, 0), and "a\n" gives [0, 1) and
    // [2, 2), so the caret has a row after a final line break.
    pieces.push_back({start, nl == std::string_view::npos ? source.size() : nl});
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  auto touches = [](const std::optional<ByteRange>& c, std::size_t a, std::size_t b) {
    // Both ends count, so a line the composition merely borders is shaped again; an empty
    // composition touches nothing.
    return c && c->start < c->end && c->start <= b && c->end >= a;
  };
  // The last layout's lines that stand unchanged before and after the edit.
  const auto& old = input.wrapped_lines;
  // When the shaping differs, head and tail stay 0 and every line is shaped anew.
  const bool reuse = input.wrapped_key.same_shaping(key);
  auto same = [&](std::size_t n, std::size_t o) {
    const auto& [a, b] = pieces[n];
    const WrappedLineEntry& e = old[o];
    // Equal text is not enough, because the underline is part of a shaped line: the composition
    // must touch it neither now nor in the last layout, where the line may have had another
    // offset.
    return e.layout.text() == source.substr(a, b - a) && !touches(key.composition, a, b) &&
           !touches(input.wrapped_key.composition, e.start, e.start + e.layout.len());
  };
  std::size_t head = 0, tail = 0;
  if (reuse) {
    while (head < pieces.size() && head < old.size() && same(head, head)) ++head;
    // Lines already in the head are left out, so none is matched twice. Going from A, B, C to A,
    // X, C gives a head of 1 and a tail of 1, and only X is shaped.
    while (tail < pieces.size() - head && tail < old.size() - head &&
           same(pieces.size() - 1 - tail, old.size() - 1 - tail))
      ++tail;
  }
  std::vector<WrappedLineEntry> out = std::move(spare_lines);
  // A moved-from vector has unspecified contents, so the spare is set to empty outright.
  spare_lines = {};
  out.clear();
  out.resize(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const auto& [a, b] = pieces[i];
    // Taken from the new text even for a reused line, since an edit shifts the offsets of the
    // lines after it.
    out[i].start = a;
    if (i < head) {
      out[i].layout = old[i].layout;
    } else if (i >= pieces.size() - tail) {
      // Counted from the end, since the edit may have added or removed lines: with 6 lines now and
      // 5 before, the last one takes old[4].
      out[i].layout = old[old.size() - (pieces.size() - i)].layout;
    } else {
      auto shaped = ts.shape_text(source.substr(a, b - a), style.font_size, line_runs(base, a, b - a, key.composition),
                                  wrap_width);
      // The piece has no line break in it, so its one logical line is the front; its wrapped rows
      // are inside that layout.
      if (!shaped.empty()) out[i].layout = std::move(shaped.front());
    }
  }
  return out;
}

std::vector<WrappedLineEntry> layout_lines(const TextInput& input, float wrap_width, fw::Window& window) {
  return layout_lines(input, wrap_width, window.text_style());
}

// Whole pixels, and the same value for measuring, placing and painting, so the rows agree between
// them.
float row_height(const fw::TextStyle& style) { return std::round(style.line_height_px()); }

std::size_t row_count(const std::vector<WrappedLineEntry>& lines) {
  std::size_t rows = 0;
  // Counts rows after wrapping: a line that wraps twice adds three.
  for (const auto& l : lines) rows += l.layout.row_count();
  return rows;
}

fw::Size measure(std::optional<float> known_width, std::optional<float> available_width, const fw::TextStyle& style,
                 const TextInput& input, std::vector<WrappedLineEntry>* lines) {
  float width = known_width ? *known_width : available_width ? *available_width : 300.0f;
  auto laid = layout_lines(input, width, style);
  // Needs min_lines to be no more than max_lines. With limits 1 and 4, five rows give a height of
  // four, and the element scrolls to the rest.
  std::size_t rows = std::clamp<std::size_t>(row_count(laid), input.min_lines, input.max_lines);
  if (lines) {
    // The list from an earlier measurement gives up its storage before it is replaced.
    recycle_lines(std::move(*lines));
    *lines = std::move(laid);
  } else {
    recycle_lines(std::move(laid));
  }
  return {width, row_height(style) * float(rows)};
}

}  // namespace text_input
