/*
 * Packs coloured text spans into a byte stream with a table of line offsets, and decodes single
 * lines from it. add() holds one span back so that a following one can join it; push_span() writes
 * it once the next span doesn't join or finish() is called. Columns are stored relative to the
 * previous end, so a line has to be decoded from its first byte. line_spans() and row_spans()
 * choose which side of a file model to decode.
 */
#include "highlight/spans.h"

#include "model/file_model.h"

namespace highlight {

namespace {

// Writes seven bits per byte, lowest first, with the top bit set on all but the last: 128 becomes
// 0x80 0x01.
void write_leb128(std::vector<std::uint8_t>& out, std::uint32_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

// Reads a LEB128 value from [p, end); a value cut off by the end stops there.
std::uint32_t read_leb128(const std::uint8_t*& p, const std::uint8_t* end) {
  std::uint32_t v = 0;
  unsigned shift = 0;
  while (p < end) {
    const std::uint8_t b = *p++;
    // Once the shift reaches 32 the bits are dropped, as such a shift is undefined; the bytes are
    // still consumed.
    if (shift < 32) v |= static_cast<std::uint32_t>(b & 0x7F) << shift;
    shift += 7;
    if (!(b & 0x80)) break;
  }
  return v;
}

}  // namespace

SpanPacker::SpanPacker(std::string_view text, std::size_t line_count) : text_(text), line_count_(line_count) {
  line_offsets_.reserve(line_count + 1);
}

void SpanPacker::add(std::size_t line, std::size_t line_start, std::uint32_t start, std::uint32_t end,
                     std::uint8_t id) {
  if (pending_ && pending_line_ == line && pending_->id == id) {
    // An overlapping span has from > to and doesn't join; push_span() clips it later.
    const std::size_t from = line_start + pending_->end, to = line_start + start;
    bool spaces = from <= to && to <= text_.size();
    for (std::size_t i = from; spaces && i < to; ++i) spaces = text_[i] == ' ';
    if (spaces) {
      pending_->end = end;
      return;
    }
  }
  // The held span must be written before later lines take their offsets, or its bytes would count
  // towards the wrong line. The loop below also gives lines without spans an empty range.
  push_span();
  while (line_offsets_.size() <= line) {
    line_offsets_.push_back(static_cast<std::uint32_t>(spans_.size()));
    last_end_ = 0;
  }
  pending_ = Pending{start, end, id};
  pending_line_ = line;
}

void SpanPacker::push_span() {
  if (!pending_) return;
  const Pending p = *pending_;
  pending_.reset();
  // Leaves out the part of the line that is already covered; a span with nothing left is dropped.
  const std::uint32_t s = std::max(p.start, last_end_);
  if (p.end <= s) return;
  const std::uint32_t gap = s - last_end_;
  spans_.push_back(static_cast<std::uint8_t>((p.id & 0x3F) | (std::min<std::uint32_t>(gap, 3) << 6)));
  if (gap >= 3) write_leb128(spans_, gap - 3);
  write_leb128(spans_, p.end - s);
  last_end_ = p.end;
}

LineHighlights SpanPacker::finish() && {
  push_span();
  while (line_offsets_.size() <= line_count_) line_offsets_.push_back(static_cast<std::uint32_t>(spans_.size()));
  spans_.shrink_to_fit();
  return LineHighlights{std::move(spans_), std::move(line_offsets_)};
}

std::optional<std::vector<LineSpan>> decode_line(const LineHighlights& h, std::uint32_t n) {
  // The table has one entry more than there are lines: the last one only closes the last line.
  if (n == 0 || n >= h.line_offsets.size()) return std::nullopt;
  const std::uint32_t b = h.line_offsets[n - 1], e = h.line_offsets[n];
  std::vector<LineSpan> out;
  if (b >= e || e > h.spans.size()) return out;
  if (e - b >= 3) out.reserve((e - b) / 3);
  const std::uint8_t* p = h.spans.data() + b;
  const std::uint8_t* end = h.spans.data() + e;
  std::uint32_t prev = 0;
  while (p < end) {
    const std::uint8_t head = *p++;
    std::uint32_t gap = head >> 6;
    if (gap == 3 && p < end) gap = 3 + read_leb128(p, end);
    const std::uint32_t length = read_leb128(p, end);
    const std::uint32_t start = prev + gap;
    out.push_back(LineSpan{start, start + length, static_cast<std::uint8_t>(head & 0x3F)});
    prev = start + length;
  }
  return out;
}

std::optional<std::vector<LineSpan>> line_spans(const model::FileModel& file, bool side, std::uint32_t line_number) {
  const model::HighlightPair* pair = file.highlights.get();
  if (!pair) return std::nullopt;
  const auto& h = side ? pair->new_side : pair->old_side;
  if (!h) return std::nullopt;
  return decode_line(*h, line_number);
}

std::optional<std::vector<LineSpan>> row_spans(const model::FileModel& file, std::size_t line, RowColumn column) {
  if (line >= file.lines.size()) return std::nullopt;
  const model::ModelLine& ml = file.lines[line];
  const bool removed = ml.line_kind() == diff::LineKind::del;
  if (column == RowColumn::Old) {
    auto spans = line_spans(file, false, ml.old_no);
    // A line number of 0 gives none in decode_line(), so a line that is absent from the old side
    // gets here.
    if (!spans && !removed) spans = line_spans(file, true, ml.new_no);
    return spans;
  }
  if (removed) return line_spans(file, false, ml.old_no);
  auto spans = line_spans(file, true, ml.new_no);
  if (!spans) spans = line_spans(file, false, ml.old_no);
  return spans;
}

}  // namespace highlight
