/*
 * Turns a string into an element that measures and paints itself. Layout copies the window's
 * current text style and registers a measure callback; that callback and painting both go through
 * one shaping step, which keeps its latest lines for reuse. Layout therefore has to come before
 * painting, since painting reads the style and lines left there. Highlights are cut into
 * consecutive runs that cover the whole text before it is shaped.
 */
#include "framework/text_element.h"

#include <algorithm>
#include <cmath>

#include "base/utf8.h"
#include "framework/window.h"

namespace fw {

namespace {

// Skips UTF-8 continuation bytes (10xxxxxx), so an index inside a character moves to its end: in
// "aé", 2 becomes 3. An index past the end becomes the size.
std::size_t boundary_at_or_after(std::string_view s, std::size_t i) {
  i = std::min(i, s.size());
  while (i < s.size() && (std::uint8_t(s[i]) & 0xC0) == 0x80) ++i;
  return i;
}

struct TextElement final : Element {
  std::string text;
  std::vector<std::pair<ByteRange, HighlightStyle>> highlights;
  std::optional<std::vector<TextRun>> explicit_runs;
  TextStyle style;
  // Shared with the measure callback.
  struct Layout {
    std::vector<WrappedLine> lines;
    std::optional<float> wrap;
    std::string shown;
    std::vector<TextRun> runs;
  };
  std::shared_ptr<Layout> layout = std::make_shared<Layout>();

  std::vector<TextRun> runs_for(std::string_view shown) const {
    // Explicit runs win over highlights. Both index bytes of the full text, so a string of another
    // length gets a single run in the base style.
    if (explicit_runs && shown.size() == text.size()) return *explicit_runs;
    if (!highlights.empty() && shown.size() == text.size()) return runs_with_highlights(shown, style, highlights);
    return {run_for(style, shown.size())};
  }

  std::optional<float> shaped_limit;
  float natural_width = -1;  // the widest line unwrapped

  // A negative limit means unbounded. With a natural width of 120, a limit of 200 keeps the
  // unwrapped lines, while 80 goes on to truncate or wrap.
  void shape(float width_limit_or_neg) {
    if (shaped_limit && *shaped_limit == width_limit_or_neg) return;
    shaped_limit = width_limit_or_neg;
    auto& ts = TextSystem::instance();
    if (natural_width < 0 || width_limit_or_neg < 0 || natural_width <= width_limit_or_neg) {
      // Unwrapped first: when it fits, no width gives another result.
      if (natural_width < 0 || layout->wrap || layout->shown != text) {
        layout->runs = runs_for(text);
        layout->lines = ts.shape_text(text, style.font_size, layout->runs, std::nullopt);
        layout->wrap.reset();
        layout->shown = text;
        natural_width = 0;
        for (const auto& l : layout->lines) natural_width = std::max(natural_width, l.width());
      }
      if (width_limit_or_neg < 0 || natural_width <= width_limit_or_neg + 0.01f) return;
    }
    std::optional<float> wrap;
    if (width_limit_or_neg >= 0 && style.white_space == WhiteSpace::Normal) wrap = width_limit_or_neg;
    std::string shown = text;
    // Text with a line break is never truncated.
    if (style.truncate != Truncate::None && width_limit_or_neg >= 0 && text.find('\n') == std::string::npos)
      shown = ts.truncate(text, style.font_size, run_for(style, text.size()), width_limit_or_neg, style.truncate);
    layout->runs = runs_for(shown);
    layout->lines = ts.shape_text(shown, style.font_size, layout->runs, wrap);
    layout->wrap = wrap;
    layout->shown = std::move(shown);
  }

  LayoutId request_layout(Window& window, App&) override {
    style = window.text_style();
    shaped_limit.reset();  // the style may differ from the last frame's
    natural_width = -1;
    LayoutStyle ls;
    auto self = this;
    // The callback holds a plain pointer to this element, so the element must stay in place for as
    // long as the callback can run.
    return window.request_measured_layout(ls, [self](std::optional<float> kw, std::optional<float>,
                                                     std::optional<float> aw, std::optional<float>) {
      // A known width takes precedence over the available one; with neither, the text is measured
      // unwrapped.
      float limit = kw ? *kw : (aw ? *aw : -1.0f);
      self->shape(limit);
      float lh = self->style.line_height_px();
      float w = 0, h = 0;
      for (const auto& l : self->layout->lines) {
        w = std::max(w, l.width());
        h += lh * float(l.row_count());
      }
      return Size{std::ceil(w), h};
    });
  }

  void paint(Bounds bounds, Window& window, App&) override {
    // The half pixel of slack keeps rounding in the given width from wrapping a line that fitted
    // when measured.
    shape(bounds.size.width + 0.5f);
    float lh = style.line_height_px();
    Point at = bounds.origin;
    for (const auto& l : layout->lines) {
      l.paint(window.painter(), at, lh, style.align, bounds.size.width);
      at.y += lh * float(l.row_count());
    }
  }
};

}  // namespace

std::vector<TextRun> runs_with_highlights(std::string_view text, const TextStyle& base,
                                          const std::vector<std::pair<ByteRange, HighlightStyle>>& highlights) {
  std::vector<TextRun> runs;
  // Everything before pos is already covered by runs, so the lengths add up to the text's size. In
  // 10 bytes, a highlight over 2 to 5 gives runs of 2, 3 and 5.
  std::size_t pos = 0;
  auto push = [&](std::size_t len, const HighlightStyle* h) {
    if (len == 0) return;
    TextRun r = run_for(base, len);
    if (h) {
      if (h->color) r.color = *h->color;
      if (h->font_weight) r.font.weight = *h->font_weight;
      if (h->italic) r.font.italic = *h->italic;
      if (h->background) r.background = *h->background;
      if (h->underline) r.underline = *h->underline;
      if (h->strikethrough) r.strikethrough = *h->strikethrough;
      // Comes after the colour override, so the fade applies to the highlight's own colour when it
      // has one.
      if (h->fade_out) r.color.a *= 1 - std::clamp(*h->fade_out, 0.0f, 1.0f);
    }
    runs.push_back(r);
  };
  for (const auto& [range, h] : highlights) {
    // Starting no earlier than pos trims a range that overlaps the previous one; if nothing is
    // left, it is skipped.
    std::size_t s = boundary_at_or_after(text, std::max(range.start, pos));
    std::size_t e = boundary_at_or_after(text, range.end);
    if (e <= s) continue;
    push(s - pos, nullptr);
    push(e - s, &h);
    pos = e;
  }
  push(text.size() - pos, nullptr);
  // Empty text still yields one zero-length run carrying the base style.
  if (runs.empty()) runs.push_back(run_for(base, 0));
  return runs;
}

AnyElement make_text_element(std::string s) {
  TextElement e;
  e.text = std::move(s);
  return AnyElement(std::move(e));
}

AnyElement StyledText::into_element() && {
  TextElement e;
  e.text = std::move(text_);
  e.highlights = std::move(highlights_);
  e.explicit_runs = std::move(runs_);
  return AnyElement(std::move(e));
}

}  // namespace fw
