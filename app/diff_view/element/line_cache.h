#pragma once
// The line rows of the last frames, kept for the next ones: a row that stays
// in view keeps its shaped text, gutter glyphs and whitespace marks and only
// moves, so scrolling lays out just the rows that come into view.
//
//   LineLayoutCache& cache = ...;  // one per diff view
//   cache.begin_frame(model, palette, mono, no_newline_text());
//   PaintedLine p = cache.layout(key, params, spans, [&] { return line_paint::paint_line(...); }, row_top);
//
// A record is reused only for the same line, column and layout inputs (its
// side's place and width, the horizontal offset, the text grid, the digit
// count, the whitespace mode, the syntax spans). Whatever a whole frame shares
// (the model, the palette, the font, the no-newline text) clears the cache when
// it changes. Records not used for a whole frame are dropped.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "diff_view/painted_line.h"
#include "highlight/spans.h"
#include "model/file_model.h"
#include "state/settings.h"

namespace diff_view::element {

// Which column of a row a record is for.
enum class LineColumn : std::uint8_t { Unified, Old, New };

struct LineKey {
  const model::FileModel* file = nullptr;
  std::uint32_t line = 0;
  LineColumn column = LineColumn::Unified;
  friend bool operator==(const LineKey&, const LineKey&) = default;
};

// The inputs of one record besides its line and its row's top.
struct LineParams {
  float side_left = 0, side_width = 0, text_column_x = 0, scroll_x = 0, text_column_width = 0;
  line_paint::CellMetrics metrics;
  std::uint32_t digits = 3;
  state::ShowWhitespace whitespace = state::ShowWhitespace::Off;
  friend bool operator==(const LineParams&, const LineParams&) = default;
};

using LineSpans = std::optional<std::vector<highlight::LineSpan>>;

class LineLayoutCache {
 public:
  // Starts a frame: records of another model, palette, font or no-newline
  // text are dropped, and so are those the last frame did not use. The
  // dropped records come back, for the caller to free once the frame is
  // drawn (freeing shaped text takes a while).
  std::vector<line_paint::PaintedLine> begin_frame(std::shared_ptr<const void> model, std::uint8_t palette,
                                                   const fw::Font& mono, const std::string& no_newline);
  // The record of `key` for these inputs at `row_top`: the kept one, or the
  // one `build` makes (at any top), which is kept.
  template <class Build>
  line_paint::PaintedLine layout(const LineKey& key, const LineParams& params, const LineSpans& spans,
                                 const Build& build, float row_top) {
    Entry& e = entry(key);
    if (e.fresh || e.params != params || e.spans != spans) {
      e.params = params;
      e.spans = spans;
      e.line = build();
      e.fresh = false;
      ++built_;
    }
    line_paint::PaintedLine out = e.line;
    out.row_top = row_top;
    return out;
  }
  std::size_t size() const { return entries_.size(); }
  std::uint64_t built() const { return built_; }  // records made since the cache began

 private:
  struct Hash {
    std::size_t operator()(const LineKey& k) const;
  };
  struct Entry {
    LineParams params;
    LineSpans spans;
    line_paint::PaintedLine line;
    std::uint64_t used = 0;  // the last frame that asked for it
    bool fresh = true;       // nothing built yet
  };
  // The entry of `key`, marked used in this frame.
  Entry& entry(const LineKey& key);
  using Entries = std::unordered_map<LineKey, Entry, Hash>;
  Entries entries_;
  // Entries let go, kept for the rows that come into view next: scrolling
  // turns rows over every frame, and a kept node saves allocating one.
  std::vector<Entries::node_type> spare_;
  std::uint64_t frame_ = 0;
  std::uint64_t built_ = 0;
  std::shared_ptr<const void> model_;
  std::uint8_t palette_ = 0xff;
  fw::Font mono_;
  std::string no_newline_;
};

}  // namespace diff_view::element
