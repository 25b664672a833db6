#pragma once
// Text elements: plain text in the inherited text style, and styled text whose
// highlights restyle byte ranges. Both wrap at the width they get (unless the
// style says nowrap) and truncate with "…" when the style asks.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/element.h"
#include "framework/style.h"
#include "framework/text.h"

namespace fw {

// How a highlighted range differs from the base style.
struct HighlightStyle {
  std::optional<Hsla> color = {};
  std::optional<FontWeight> font_weight = {};
  std::optional<bool> italic = {};
  std::optional<Hsla> background = {};
  std::optional<Underline> underline = {};
  std::optional<Strikethrough> strikethrough = {};
  std::optional<float> fade_out = {};  // 0..1: multiplies the colour's alpha by (1 - fade_out)
  bool operator==(const HighlightStyle&) const = default;
};

struct ByteRange {
  std::size_t start = 0, end = 0;
  bool operator==(const ByteRange&) const = default;
};

// Runs for `text` in `base` with highlights over byte ranges (sorted, not
// overlapping; ranges are clamped to the text and to character boundaries).
std::vector<TextRun> runs_with_highlights(std::string_view text, const TextStyle& base,
                                          const std::vector<std::pair<ByteRange, HighlightStyle>>& highlights);

class StyledText {
 public:
  explicit StyledText(std::string text) : text_(std::move(text)) {}
  StyledText&& with_highlights(std::vector<std::pair<ByteRange, HighlightStyle>> h) && {
    highlights_ = std::move(h);
    return std::move(*this);
  }
  // Explicit runs (their lengths must add up to the text's).
  StyledText&& with_runs(std::vector<TextRun> runs) && {
    runs_ = std::move(runs);
    return std::move(*this);
  }
  AnyElement into_element() &&;

 private:
  std::string text_;
  std::vector<std::pair<ByteRange, HighlightStyle>> highlights_;
  std::optional<std::vector<TextRun>> runs_;
};

inline AnyElement text(std::string s) { return make_text_element(std::move(s)); }
inline StyledText styled_text(std::string s) { return StyledText(std::move(s)); }

}  // namespace fw
