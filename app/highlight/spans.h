#pragma once
// Packed highlight spans: the writer a highlight job fills line by line, and
// the decoding of one line's spans for the diff view.
//
// Per span: a head byte (highlight id in bits 0-5, gap code in bits 6-7; code
// 3 means an extended gap, LEB128(gap - 3), follows), then LEB128(length).
// The gap runs from the end of the line's previous span (or column 0).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "highlight/line_highlights.h"

namespace model {
struct FileModel;
}

namespace highlight {

struct LineSpan {
  std::uint32_t start = 0;
  std::uint32_t end = 0;  // exclusive
  std::uint8_t id = 0;
  friend bool operator==(const LineSpan&, const LineSpan&) = default;
};

class SpanPacker {
 public:
  SpanPacker(std::string_view text, std::size_t line_count);

  // A span of line `line` (0-based; the line's text starts at byte
  // `line_start` of the text); start and end are offsets within the line,
  // start < end. Calls come in text order. A span of the same id that
  // follows the pending one after nothing but spaces joins it.
  void add(std::size_t line, std::size_t line_start, std::uint32_t start, std::uint32_t end, std::uint8_t id);

  // The finished spans; the packer is spent.
  LineHighlights finish() &&;

 private:
  struct Pending {
    std::uint32_t start, end;
    std::uint8_t id;
  };
  void push_span();

  std::vector<std::uint8_t> spans_;
  std::vector<std::uint32_t> line_offsets_;
  std::optional<Pending> pending_;
  std::string_view text_;
  std::uint64_t pending_line_ = 0;
  std::uint32_t last_end_ = 0;
  std::size_t line_count_;
};

// The decoded spans of line `n` (1-based) of one packed side; an empty list
// for a line without spans, none for a line the table does not hold.
std::optional<std::vector<LineSpan>> decode_line(const LineHighlights& h, std::uint32_t n);

// The spans of line `line_number` (1-based, as the model's line carries it)
// on the old (`side` false) or new side of a file model; none when the side
// has no highlighting or holds no such line.
std::optional<std::vector<LineSpan>> line_spans(const model::FileModel& file, bool side, std::uint32_t line_number);

// Where a diff line row is drawn: the old or the new column of the split
// layout, or a unified row.
enum class RowColumn { Old, New, Unified };

// The spans the diff view colours line `line` (an index into the model's line
// table) with in that column. The old column asks the old side by the line's
// old number and, unless the line is removed, falls back to the new side by
// its new number; the new column and unified rows ask the old side for a
// removed line, else the new side, falling back to the old side. Only none
// falls back: an empty list means the line has nothing to colour.
std::optional<std::vector<LineSpan>> row_spans(const model::FileModel& file, std::size_t line, RowColumn column);

}  // namespace highlight
