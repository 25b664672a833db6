#pragma once
// HighlightedLabel: the app's single-line text element. It draws one line in
// the text style where it stands, styles chosen byte ranges with their own
// highlight style (the characters a filter matched, for example), and when the
// line does not fit the width it is given, cuts it at its end, middle or start
// and puts "…" in the cut.
//
//   ui::HighlightedLabel(name, {{{0, 3}, HighlightStyle{.color = accent}}}, ui::Truncation::Middle)

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/element.h"
#include "framework/element_style.h"
#include "framework/text.h"
#include "framework/text_element.h"

namespace ui {

enum class Truncation : std::uint8_t { End = 0, Middle = 1, Start = 2 };

// A byte range (on character boundaries, in any order, may overlap and may
// reach past the end) and how it differs from the base style.
using Highlight = std::pair<fw::ByteRange, fw::HighlightStyle>;

// The runs that cover a text of `len` bytes exactly once, in order: one per
// stretch between the highlights' ends, each in the base style refined by
// every highlight that covers all of it, in list order.
std::vector<fw::TextRun> label_runs(std::size_t len, const fw::TextStyle& base, const std::vector<Highlight>& highlights);

// A place where the shaped line can be cut: a byte index and the x of the
// glyph that starts there.
struct CutBoundary {
  std::size_t index = 0;
  float x = 0;
};

// What a too-wide label keeps: text[0..head] + "…" + text[tail..].
struct Cut {
  std::size_t head = 0, tail = 0;
  bool operator==(const Cut&) const = default;
};

// The kept head and tail for a line of width `width` whose cut boundaries
// (sorted by index, ending with (n, width)) are given, within `budget` (the
// width less the ellipsis's).
Cut plan_cut(const std::vector<CutBoundary>& boundaries, float width, float budget, Truncation truncation);

// The highlights moved onto the cut text (head, "…" of 3 bytes, tail); a
// highlight that spans the cut also covers the ellipsis.
std::vector<Highlight> move_highlights(const std::vector<Highlight>& highlights, Cut cut);

// The label's natural size: the shaped width up to the next whole device
// pixel, by the line height in whole pixels.
fw::Size natural_size(float line_width, const fw::TextStyle& style, float scale_factor);

// The line height of a text style in whole pixels (halves away from zero).
float whole_pixel_line_height(const fw::TextStyle& style);

// The line a label paints at `width`: the whole text when it fits (within
// 0.5 px), else the text cut with "…" and the highlights moved onto it.
struct FittedLabel {
  fw::ShapedLine line;
  std::string shown;  // the text of `line`
  std::vector<Highlight> highlights;
  bool cut = false;
};
// A text of any length costs what the width can show: only pieces at the
// ends it keeps are shaped.
FittedLabel fit_label(const std::string& text, const std::vector<Highlight>& highlights, const fw::TextStyle& style,
                      float width, Truncation truncation);

// The width a label asks for: its shaped width, or for a long text (over a
// kilobyte) that of its first kilobyte, wider than any window.
float natural_width(const std::string& text, const std::vector<Highlight>& highlights, const fw::TextStyle& style);

class HighlightedLabel : public fw::Styled<HighlightedLabel> {
 public:
  HighlightedLabel(std::string text, std::vector<Highlight> highlights = {}, Truncation truncation = Truncation::End);
  // The window records the label's bounds under this id (when it records bounds).
  HighlightedLabel&& id(fw::ElementId id) && {
    id_ = std::move(id);
    return std::move(*this);
  }
  fw::AnyElement into_element() &&;

  const std::string& text() const { return *text_; }

 private:
  friend struct HighlightedLabelElement;
  std::shared_ptr<const std::string> text_;
  std::vector<Highlight> highlights_;
  Truncation truncation_;
  std::optional<fw::ElementId> id_;
};

}  // namespace ui
