/*
 * Fits one line of styled text into a given width, replacing what does not fit with an ellipsis at
 * the end, start or middle. The element measures the natural size during layout, calls fit_label
 * in prepaint once its real width is known, and paints the line kept from there. Fitting shapes
 * the text, plans a cut in byte offsets, moves the highlights to match and shapes the shortened
 * string again. Long texts are shaped only in pieces near the ends that stay visible. Offsets are
 * bytes throughout, and cuts fall on character boundaries.
 */
#include "ui/label.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/utf8.h"
#include "framework/window.h"

namespace ui {

namespace {

constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";  // "…"

// `top` composited over `bottom`.
fw::Hsla over(fw::Hsla top, fw::Hsla bottom) {
  if (top.a >= 1) return top;
  if (top.a <= 0) return bottom;
  fw::Rgba t = top.to_rgba(), b = bottom.to_rgba();
  float a = t.a + b.a * (1 - t.a);
  if (a <= 0) return fw::Hsla::clear();
  // Colours are stored without alpha multiplied in, so the weighted sum is divided by the
  // resulting alpha. With both alphas 0.5, `a` is 0.75 and the result is two thirds top and one
  // third bottom.
  auto mix = [&](float tc, float bc) { return (tc * t.a + bc * b.a * (1 - t.a)) / a; };
  return fw::Hsla::from_rgba({mix(t.r, b.r), mix(t.g, b.g), mix(t.b, b.b), a});
}

// Folds `later` into `combined`.
void fold(fw::HighlightStyle& combined, const fw::HighlightStyle& later) {
  // Colour is blended with what earlier highlights gave, so a translucent later colour tints it;
  // the fields below are simply replaced by the later value.
  if (later.color) combined.color = combined.color ? over(*later.color, *combined.color) : *later.color;
  if (later.font_weight) combined.font_weight = later.font_weight;
  if (later.italic) combined.italic = later.italic;
  if (later.background) combined.background = later.background;
  if (later.underline) combined.underline = later.underline;
  if (later.strikethrough) combined.strikethrough = later.strikethrough;
  // A later fade scales the earlier one up: 0.5 followed by 0.2 gives 1.2 * 0.5 = 0.6. The result
  // therefore depends on the order of the highlights.
  if (later.fade_out)
    combined.fade_out =
        combined.fade_out ? std::clamp((*later.fade_out + 1) * *combined.fade_out, 0.0f, 1.0f) : *later.fade_out;
}

}  // namespace

// Splits the text at every highlight edge and emits one run per segment, so the run lengths add up
// to `len`. For length 10 with highlights 2..6 and 4..8 the edges are 0, 2, 4, 6, 8, 10: five
// runs, of which 4..6 folds both styles.
std::vector<fw::TextRun> label_runs(std::size_t len, const fw::TextStyle& base, const std::vector<Highlight>& highlights) {
  std::vector<std::size_t> bounds{0, len};
  bounds.reserve(2 + 2 * highlights.size());
  for (const auto& [range, _] : highlights) {
    bounds.push_back(std::min(range.start, len));
    bounds.push_back(std::min(range.end, len));
  }
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());

  std::vector<fw::TextRun> runs;
  // An empty text has a single edge and would produce no run; one run of length 0 still carries
  // the base font.
  if (len == 0) {
    runs.push_back(fw::run_for(base, 0));
    return runs;
  }
  runs.reserve(bounds.size() - 1);
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    std::size_t b = bounds[i], c = bounds[i + 1];
    fw::HighlightStyle combined;
    // Since both ends of each highlight are edges, a segment lies either wholly inside or wholly
    // outside it. Folding in list order lets later highlights win.
    for (const auto& [range, style] : highlights)
      if (range.start < range.end && range.start <= b && c <= range.end) fold(combined, style);
    fw::TextRun run = fw::run_for(base, c - b);
    if (combined.color) run.color = over(*combined.color, run.color);
    if (combined.font_weight) run.font.weight = *combined.font_weight;
    if (combined.italic) run.font.italic = *combined.italic;
    if (combined.background) run.background = combined.background;
    if (combined.underline) run.underline = combined.underline;
    if (combined.strikethrough) run.strikethrough = combined.strikethrough;
    // Applied after the colour is settled, because it scales the final alpha: a fade of 0.6 leaves
    // 0.4 of it.
    if (combined.fade_out) run.color.a *= 1 - std::clamp(*combined.fade_out, 0.0f, 1.0f);
    runs.push_back(run);
  }
  return runs;
}

// Returns the bytes to keep as [0, head) and [tail, n). `budget` is the width left after the
// ellipsis, and `boundaries` must be in index order, ending with the text's length. For five 10 px
// characters and a budget of 30, End gives {3, 5}, Start {0, 2} and Middle {1, 3}.
Cut plan_cut(const std::vector<CutBoundary>& boundaries, float width, float budget, Truncation truncation) {
  const std::size_t n = boundaries.empty() ? 0 : boundaries.back().index;
  auto last_within = [&](float limit) {
    std::size_t h = 0;
    for (const CutBoundary& b : boundaries)
      if (b.x <= limit) h = b.index;
    return h;
  };
  switch (truncation) {
    case Truncation::End:
      return {last_within(budget), n};
    case Truncation::Start:
      for (const CutBoundary& b : boundaries)
        if (width - b.x <= budget) return {0, b.index};
      return {0, n};
    case Truncation::Middle: {
      // The head gets at most half the budget, and what it leaves unused goes to the tail: in the
      // example the head stops at 10 of 15 px, leaving 20 for the tail.
      std::size_t h = last_within(budget / 2);
      float head_x = 0;
      for (const CutBoundary& b : boundaries)
        if (b.index == h) {
          head_x = b.x;
          break;
        }
      // Tails starting before `h` are passed over, otherwise the same characters would appear on
      // both sides of the ellipsis.
      for (const CutBoundary& b : boundaries)
        if (b.index >= h && width - b.x <= budget - head_x) return {h, b.index};
      return {h, n};
    }
  }
  return {0, n};
}

// Translates ranges of the full text into ranges of head + ellipsis + tail. With cut {3, 7} and
// the 3-byte ellipsis, a highlight 2..8 becomes 2..3, 3..6 and 6..7. The ellipsis takes a style
// only when the highlight covers the first byte cut away.
std::vector<Highlight> move_highlights(const std::vector<Highlight>& highlights, Cut cut) {
  const std::size_t h = cut.head, t = cut.tail, e = ELLIPSIS.size();
  std::vector<Highlight> out;
  for (const auto& [range, style] : highlights) {
    if (range.start < h) out.push_back({{range.start, std::min(range.end, h)}, style});
    if (h < t && range.start <= h && h < range.end) out.push_back({{h, h + e}, style});
    if (t < range.end) {
      std::size_t start = range.start > t ? range.start - t : 0;
      out.push_back({{start + h + e, range.end - t + h + e}, style});
    }
  }
  return out;
}

float whole_pixel_line_height(const fw::TextStyle& style) { return std::round(style.line_height_px()); }

fw::Size natural_size(float line_width, const fw::TextStyle& style, float scale_factor) {
  return {std::ceil(line_width * scale_factor) / scale_factor, whole_pixel_line_height(style)};
}

namespace {

fw::ShapedLine shape(std::string_view text, const std::vector<Highlight>& highlights, const fw::TextStyle& style) {
  return fw::TextSystem::instance().shape_line(text, style.font_size, label_runs(text.size(), style, highlights));
}

}  // namespace

namespace {

// Labels up to this many bytes are shaped whole; a longer one is shaped a
// piece at a time from the end it keeps, doubling from FIRST_PIECE until the
// piece is wider than the label (or MOST_SHAPED is reached), so that a label
// costs what it shows, not what its text holds.
constexpr std::size_t WHOLE_UP_TO = 1024;
constexpr std::size_t FIRST_PIECE = 256;
// Bounds the doubling when the text has little or no width: pieces go from 256 to 16384 bytes in
// at most seven attempts.
constexpr std::size_t MOST_SHAPED = 16 * 1024;

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// `i`, or the start of the character it falls in (invalid bytes stand alone).
std::size_t char_floor(std::string_view text, std::size_t i) {
  if (i >= text.size()) return text.size();
  // A UTF-8 character has at most three continuation bytes, so three steps back are enough. If no
  // lead byte turns up, the byte is stray and `i` itself is kept.
  std::size_t j = i;
  while (j > 0 && i - j < 3 && continuation(text[j])) --j;
  return continuation(text[j]) ? i : j;
}

// The highlights of text[from, from + len), moved to start at 0.
std::vector<Highlight> highlights_within(const std::vector<Highlight>& highlights, std::size_t from, std::size_t len) {
  std::vector<Highlight> out;
  for (const auto& [range, style] : highlights) {
    // Clips each range to the piece; one that lies outside ends up with a >= b and is dropped.
    std::size_t a = std::max(range.start, from), b = std::min(range.end, from + len);
    if (a < b) out.push_back({{a - from, b - from}, style});
  }
  return out;
}

// The cut boundaries of a shaped piece that starts at `offset` of the text,
// in the text's offsets; ends with (offset + piece size, piece width).
std::vector<CutBoundary> piece_boundaries(std::string_view piece, const fw::ShapedLine& line, std::size_t offset) {
  std::vector<CutBoundary> boundaries;
  for (std::size_t i = 0; i < piece.size();) {
    boundaries.push_back({offset + i, line.x_for_index(i)});
    char32_t cp;
    std::size_t bad = 1;
    std::size_t n = utf8::decode(piece, i, cp, bad);
    // Bytes that do not decode are stepped over by `bad`, so the walk still moves forward on
    // invalid text.
    i += n ? n : bad;
  }
  boundaries.push_back({offset + piece.size(), line.width()});
  std::stable_sort(boundaries.begin(), boundaries.end(),
                   [](const CutBoundary& a, const CutBoundary& b) { return a.index < b.index; });
  return boundaries;
}

// A piece of the text shaped on its own: [start, start + text.size()).
struct Piece {
  // Offset of the piece in the full text. `text` is a view into the caller's string, which must
  // outlive the piece.
  std::size_t start = 0;
  std::string_view text;
  fw::ShapedLine line;
};

// The shortest head text[0, p) (doubling from FIRST_PIECE, on a character
// boundary) wider than `width`, or the one of MOST_SHAPED bytes; none when the
// head would cover the whole text.
std::optional<Piece> head_wider_than(std::string_view text, const std::vector<Highlight>& highlights,
                                     const fw::TextStyle& style, float width) {
  for (std::size_t want = FIRST_PIECE;; want *= 2) {
    const std::size_t p = char_floor(text, want);
    // Tells the caller to shape the whole text instead: 2000 bytes are tried at 256, 512 and 1024,
    // and at 2048 the head would cover everything.
    if (p >= text.size()) return std::nullopt;
    std::string_view piece = text.substr(0, p);
    fw::ShapedLine line = shape(piece, highlights_within(highlights, 0, p), style);
    if (line.width() > width || want >= MOST_SHAPED) return Piece{0, piece, std::move(line)};
  }
}

// The same from the end: the shortest tail text[s, n), not reaching before
// `from`, wider than `width` (or of MOST_SHAPED bytes, or all of text[from, n)).
Piece tail_wider_than(std::string_view text, std::size_t from, const std::vector<Highlight>& highlights,
                      const fw::TextStyle& style, float width) {
  const std::size_t n = text.size();
  for (std::size_t want = FIRST_PIECE;; want *= 2) {
    // The first test keeps `n - want` from wrapping below zero. The max is needed because moving
    // back to a character start could otherwise cross `from`.
    const std::size_t s = want >= n - from ? from : std::max(from, char_floor(text, n - want));
    std::string_view piece = text.substr(s);
    fw::ShapedLine line = shape(piece, highlights_within(highlights, s, n - s), style);
    if (s == from || line.width() > width || want >= MOST_SHAPED) return Piece{s, piece, std::move(line)};
  }
}

// Where a too-wide long text is cut, found from the pieces at its ends. The
// kept parts lie within the pieces shaped.
Cut plan_long_cut(std::string_view text, const Piece& head, const std::vector<Highlight>& highlights,
                  const fw::TextStyle& style, float budget, Truncation truncation) {
  const std::size_t n = text.size();
  switch (truncation) {
    case Truncation::End:
      return {plan_cut(piece_boundaries(head.text, head.line, 0), head.line.width(), budget, Truncation::End).head, n};
    case Truncation::Start: {
      Piece tail = tail_wider_than(text, 0, highlights, style, budget);
      // Positions within the tail are measured from the piece's own start, which is harmless: the
      // Start plan uses only the distance to the right end, the same for the piece as for the full
      // text.
      return {0, plan_cut(piece_boundaries(tail.text, tail.line, tail.start), tail.line.width(), budget,
                          Truncation::Start)
                     .tail};
    }
    case Truncation::Middle: {
      const std::vector<CutBoundary> hb = piece_boundaries(head.text, head.line, 0);
      const std::size_t h = plan_cut(hb, head.line.width(), budget / 2, Truncation::End).head;
      float head_x = 0;
      for (const CutBoundary& b : hb)
        if (b.index == h) {
          head_x = b.x;
          break;
        }
      const float rest = std::max(0.0f, budget - head_x);
      // Starting the search at `h` keeps the tail out of the head already chosen, and `rest` is
      // the budget less the head's real width.
      Piece tail = tail_wider_than(text, h, highlights, style, rest);
      const std::size_t t =
          plan_cut(piece_boundaries(tail.text, tail.line, tail.start), tail.line.width(), rest, Truncation::Start).tail;
      return {h, std::max(h, t)};
    }
  }
  return {0, n};
}

}  // namespace

FittedLabel fit_label(const std::string& text, const std::vector<Highlight>& highlights, const fw::TextStyle& style,
                      float bounds_width, Truncation truncation) {
  FittedLabel out;
  std::optional<Piece> head;
  // A result means that the text counts as too wide, including a head that reached the size cap.
  // The half pixel matches the test below, so rounding alone does not cut a label: 100.4 px still
  // fits in 100.
  if (text.size() > WHOLE_UP_TO) head = head_wider_than(text, highlights, style, bounds_width + 0.5f);
  Cut cut;
  if (!head) {
    out.line = shape(text, highlights, style);
    const float width = out.line.width();
    if (bounds_width + 0.5f >= width) {
      out.shown = text;
      out.highlights = highlights;
      return out;
    }
  }
  fw::ShapedLine ellipsis =
      fw::TextSystem::instance().shape_line(ELLIPSIS, style.font_size, {fw::run_for(style, ELLIPSIS.size())});
  // When even the ellipsis is wider than the bounds, the budget is 0 and the ellipsis is still
  // shown.
  const float budget = std::max(0.0f, bounds_width - ellipsis.width());
  if (head) {
    cut = plan_long_cut(text, *head, highlights, style, budget, truncation);
  } else {
    cut = plan_cut(piece_boundaries(text, out.line, 0), out.line.width(), budget, truncation);
  }
  out.shown = text.substr(0, cut.head);
  out.shown += ELLIPSIS;
  out.shown += text.substr(cut.tail);
  // The moved ranges refer to `out.shown`, so they must be computed before it is shaped; the
  // original ranges would style the wrong bytes.
  out.highlights = move_highlights(highlights, cut);
  out.line = shape(out.shown, out.highlights, style);
  out.cut = true;
  return out;
}

float natural_width(const std::string& text, const std::vector<Highlight>& highlights, const fw::TextStyle& style) {
  if (text.size() <= WHOLE_UP_TO) return shape(text, highlights, style).width();
  // Wider than any window in any script but the narrowest: what lies
  // beyond is cut anyway.
  const std::size_t p = char_floor(text, WHOLE_UP_TO);
  return shape(std::string_view(text).substr(0, p), highlights_within(highlights, 0, p), style).width();
}

HighlightedLabel::HighlightedLabel(std::string text, std::vector<Highlight> highlights, Truncation truncation)
    : text_(std::make_shared<const std::string>(std::move(text))),
      highlights_(std::move(highlights)),
      truncation_(truncation) {}

// Carries the state between the three passes: request_layout resolves `style`, prepaint uses it to
// fill `line`, and paint draws that line.
struct HighlightedLabelElement final : fw::Element {
  HighlightedLabel label;
  fw::TextStyle style;
  fw::Size natural;
  fw::ShapedLine line;  // the line painted

  explicit HighlightedLabelElement(HighlightedLabel&& l) : label(std::move(l)) {}

  fw::LayoutId request_layout(fw::Window& window, fw::App&) override {
    style = window.text_style();
    // Must come before measuring, since a refined font size or weight changes the width.
    label.style().text.apply_to(style);  // the label's own text refinements, over the inherited style
    natural = natural_size(natural_width(*label.text_, label.highlights_, style), style, window.scale_factor());
    // Copied so that the measuring callback holds the value and not a pointer to this element.
    fw::Size size = natural;
    return window.request_measured_layout(
        label.style().layout,
        [size](std::optional<float> kw, std::optional<float> kh, std::optional<float>, std::optional<float>) {
          // A dimension already fixed by layout wins over the natural one; the available space,
          // passed last, is ignored.
          return fw::Size{kw ? *kw : size.width, kh ? *kh : size.height};
        });
  }

  void prepaint(fw::Bounds bounds, fw::Window& window, fw::App&) override {
    if (label.id_) window.note_element_bounds(*label.id_, bounds);
    // Fitted here because the final width is known only after layout, which may have made the box
    // narrower than the text.
    line = fit_label(*label.text_, label.highlights_, style, bounds.size.width, label.truncation_).line;
  }

  void paint(fw::Bounds bounds, fw::Window& window, fw::App&) override {
    line.paint(window.painter(), bounds.origin, whole_pixel_line_height(style));
  }
};

fw::AnyElement HighlightedLabel::into_element() && {
  return fw::AnyElement(HighlightedLabelElement(std::move(*this)));
}

}  // namespace ui
