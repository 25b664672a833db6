/*
 * Checks the packed span format byte by byte and through round trips with decode_line(), then the
 * choice of side for a diff row. The helper pack() stands in for a highlight job and feeds spans
 * in order to a SpanPacker; truncated data and file models are built by hand. The expected values
 * tell none from an empty list, because the fallback in row_spans() depends on that difference.
 */
#include "highlight/spans.h"

#include <gtest/gtest.h>

#include <string>

#include "model/file_model.h"

namespace {

using highlight::decode_line;
using highlight::LineHighlights;
using highlight::LineSpan;
using highlight::SpanPacker;
using Bytes = std::vector<std::uint8_t>;

// Packs spans (line, start, end, id) of a text whose lines are all `width`
// bytes of spaces.
LineHighlights pack(std::string_view text, std::size_t lines,
                    std::initializer_list<std::tuple<std::size_t, std::uint32_t, std::uint32_t, std::uint8_t>> spans) {
  // Entry i is the byte where line i starts, which add() needs to look at the text between two
  // spans.
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') starts.push_back(i + 1);
  SpanPacker p(text, lines);
  for (const auto& [line, s, e, id] : spans) p.add(line, starts[line], s, e, id);
  // finish() can be called on an rvalue only, hence the move.
  return std::move(p).finish();
}

TEST(PackedSpans, ExampleBytes) {
  const std::string text = "abc d   e\n";
  const auto h = pack(text, 2, {{0, 0, 3, 19}, {0, 4, 5, 5}, {0, 8, 9, 13}});
  // 0x13 is id 19 with gap 0, then length 3. 0x45 is id 5 with gap 1 in the top bits (0x40). 0xCD
  // is id 13 with gap code 3 (0xC0): the gap from 5 to 8 is 3, so the extra byte is 3 - 3 = 0.
  EXPECT_EQ(h.spans, (Bytes{0x13, 0x03, 0x45, 0x01, 0xCD, 0x00, 0x01}));
  // All seven bytes belong to the first line; the empty line after the final LF starts and ends at
  // 7.
  EXPECT_EQ(h.line_offsets, (std::vector<std::uint32_t>{0, 7, 7}));
  EXPECT_EQ(decode_line(h, 1), (std::vector<LineSpan>{{0, 3, 19}, {4, 5, 5}, {8, 9, 13}}));
}

TEST(PackedSpans, GapAndLengthEncodings) {
  const std::string line(400, 'x');
  // The cases sit on both sides of the size steps: gap 2 fits the head byte and gap 3 doesn't; gap
  // 130 stores 127 in one byte and gap 131 stores 128 in two.
  struct Case {
    std::uint32_t start, end;
    Bytes bytes;
  } cases[] = {
      {0, 1, {0x01, 0x01}},          {1, 2, {0x41, 0x01}},          {2, 3, {0x81, 0x01}},
      {3, 4, {0xC1, 0x00, 0x01}},    {130, 131, {0xC1, 0x7F, 0x01}}, {131, 132, {0xC1, 0x80, 0x01, 0x01}},
      {0, 128, {0x01, 0x80, 0x01}},  {200, 201, {0xC1, 0xC5, 0x01, 0x01}},
  };
  for (const Case& c : cases) {
    const auto h = pack(line, 1, {{0, c.start, c.end, 1}});
    EXPECT_EQ(h.spans, c.bytes) << c.start;
    EXPECT_EQ(decode_line(h, 1), (std::vector<LineSpan>{{c.start, c.end, 1}})) << c.start;
  }
}

TEST(PackedSpans, SameIdJoinsOverSpacesOnly) {
  // The only byte between 2 and 3 is a space, so the pending end moves from 2 to 5 and one span is
  // written.
  EXPECT_EQ(decode_line(pack("ab cd\n", 2, {{0, 0, 2, 7}, {0, 3, 5, 7}}), 1), (std::vector<LineSpan>{{0, 5, 7}}));
  EXPECT_EQ(decode_line(pack("ab     cd\n", 2, {{0, 0, 2, 7}, {0, 7, 9, 7}}), 1),
            (std::vector<LineSpan>{{0, 9, 7}}));
  EXPECT_EQ(decode_line(pack("ab(cd\n", 2, {{0, 0, 2, 7}, {0, 3, 5, 7}}), 1),
            (std::vector<LineSpan>{{0, 2, 7}, {3, 5, 7}}));
  // Touching spans of different ids stay apart.
  EXPECT_EQ(decode_line(pack("abcd\n", 2, {{0, 0, 2, 7}, {0, 2, 4, 8}}), 1),
            (std::vector<LineSpan>{{0, 2, 7}, {2, 4, 8}}));
  // Spans on different lines never join.
  const auto two = pack("ab\ncd\n", 3, {{0, 0, 2, 7}, {1, 0, 2, 7}});
  EXPECT_EQ(decode_line(two, 1), (std::vector<LineSpan>{{0, 2, 7}}));
  // The start is 0 again because add() resets last_end_ when it opens a new line.
  EXPECT_EQ(decode_line(two, 2), (std::vector<LineSpan>{{0, 2, 7}}));
}

TEST(PackedSpans, OverlapIsWrittenFromThePreviousEnd) {
  // The line is already written up to 4, so the second span shrinks from 2..6 to 4..6 with gap 0.
  EXPECT_EQ(decode_line(pack("abcdef\n", 2, {{0, 0, 4, 1}, {0, 2, 6, 2}}), 1),
            (std::vector<LineSpan>{{0, 4, 1}, {4, 6, 2}}));
  // 1..3 lies wholly inside 0..4, so nothing of it remains to write.
  EXPECT_EQ(decode_line(pack("abcdef\n", 2, {{0, 0, 4, 1}, {0, 1, 3, 2}}), 1), (std::vector<LineSpan>{{0, 4, 1}}));
}

TEST(PackedSpans, LineTableAndLookups) {
  // Three lines without a final LF: four entries.
  const auto h = pack("a\nb\nc", 3, {{1, 0, 1, 4}});
  EXPECT_EQ(h.line_offsets.size(), 4u);
  EXPECT_EQ(decode_line(h, 1), std::vector<LineSpan>{});
  EXPECT_EQ(decode_line(h, 2), (std::vector<LineSpan>{{0, 1, 4}}));
  EXPECT_EQ(decode_line(h, 3), std::vector<LineSpan>{});
  EXPECT_EQ(decode_line(h, 0), std::nullopt);
  EXPECT_EQ(decode_line(h, 4), std::nullopt);
  // One character and LF: two lines, three entries.
  EXPECT_EQ(pack("a\n", 2, {}).line_offsets, (std::vector<std::uint32_t>{0, 0, 0}));
}

TEST(PackedSpans, TruncatedDataDecodesAsFarAsItGoes) {
  const LineHighlights escape_only{{0xC5}, {0, 1}};
  // Gap code 3 without its extra byte counts as a gap of 3, and the absent length reads as 0,
  // which gives an empty span at 3.
  EXPECT_EQ(decode_line(escape_only, 1), (std::vector<LineSpan>{{3, 3, 5}}));
  const LineHighlights cut_length{{0x05, 0x80}, {0, 2}};
  // 0x80 announces another byte that isn't there; its own seven bits are 0, so the length is 0.
  EXPECT_EQ(decode_line(cut_length, 1), (std::vector<LineSpan>{{0, 0, 5}}));
}

TEST(PackedSpans, FileModelSides) {
  model::FileModel m;
  EXPECT_EQ(highlight::line_spans(m, true, 1), std::nullopt);  // slot not set yet
  model::HighlightPair pair;
  pair.new_side = pack("ab\n", 2, {{0, 0, 2, 9}});
  m.highlights.set(std::move(pair));
  EXPECT_EQ(highlight::line_spans(m, true, 1), (std::vector<LineSpan>{{0, 2, 9}}));
  EXPECT_EQ(highlight::line_spans(m, false, 1), std::nullopt);  // old side none
  EXPECT_EQ(highlight::line_spans(m, true, 3), std::nullopt);
}

TEST(PackedSpans, RowColumnsPickTheirSideAndFallBackOnlyOnNone) {
  using highlight::RowColumn;
  using Got = std::optional<std::vector<LineSpan>>;
  // Old text "a\nb\n", new text "a\nc\n": a context line, a removed and an added one.
  model::FileModel m;
  // The first two values are the old and new line numbers, with 0 on the side where the line is
  // absent. decode_line() answers none for 0, which drives the fallback.
  m.lines = {{1, 1, 0, 0, false}, {2, 0, 2, 2, false}, {0, 2, 4, 1, false}};
  model::HighlightPair pair;
  pair.old_side = pack("a\nb\n", 3, {{0, 0, 1, 1}, {1, 0, 1, 2}});
  pair.new_side = pack("a\nc\n", 3, {{1, 0, 1, 3}});  // line 1 highlighted, nothing to colour
  m.highlights.set(std::move(pair));
  // Row 0 must get this list in the new column: the new side holds the line, so the old side's
  // span is not used.
  const Got empty = std::vector<LineSpan>{};
  const Got one = std::vector<LineSpan>{{0, 1, 1}}, two = std::vector<LineSpan>{{0, 1, 2}},
            three = std::vector<LineSpan>{{0, 1, 3}};
  struct Case {
    std::size_t line;
    RowColumn column;
    Got want;
  } cases[] = {
      {0, RowColumn::Old, one},   {0, RowColumn::New, empty}, {0, RowColumn::Unified, empty},
      {1, RowColumn::Old, two},   {1, RowColumn::New, two},   {1, RowColumn::Unified, two},
      {2, RowColumn::Old, three}, {2, RowColumn::New, three}, {2, RowColumn::Unified, three},
      {3, RowColumn::New, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(highlight::row_spans(m, c.line, c.column), c.want) << c.line;

  // A new side without highlighting: the context line takes the old side's
  // spans in every column; the added line has none.
  model::FileModel old_only;
  old_only.lines = m.lines;
  model::HighlightPair old_pair;
  old_pair.old_side = pack("a\nb\n", 3, {{0, 0, 1, 1}, {1, 0, 1, 2}});
  old_only.highlights.set(std::move(old_pair));
  for (RowColumn c : {RowColumn::Old, RowColumn::New, RowColumn::Unified}) {
    EXPECT_EQ(highlight::row_spans(old_only, 0, c), one);
    // The added line has old number 0 and there is no new side to ask, so both lookups give none.
    EXPECT_EQ(highlight::row_spans(old_only, 2, c), std::nullopt);
  }
}

}  // namespace
