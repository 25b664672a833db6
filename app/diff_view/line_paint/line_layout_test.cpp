#include "diff_view/line_paint/line_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diff/parser.h"
#include "diff_view/line_paint/width.h"

namespace diff_view::line_paint {
namespace {

constexpr float CELL = 8;
constexpr float WIDE = 16;

// The model of the one file of a diff in git's format; `body` holds the
// hunk's lines with their prefixes.
model::FileModel model_of(const std::string& hunk_header, const std::vector<std::string>& body) {
  std::string diff = "diff --git a/f.txt b/f.txt\nindex 1111111..2222222 100644\n--- a/f.txt\n+++ b/f.txt\n" +
                     hunk_header + "\n";
  for (const std::string& l : body) diff += l + "\n";
  auto files = diff::parse_all(diff);
  EXPECT_EQ(files.size(), 1u);
  return model::build_file(std::move(files.at(0)), 0, 3, 4);
}

model::ModelLine line_of(std::uint32_t old_no, std::uint32_t new_no, std::uint8_t kind) {
  return model::ModelLine{old_no, new_no, 0, kind, false};
}

std::vector<std::pair<int, int>> cells_and_glyphs(const GutterGlyphs& gs, float left) {
  std::vector<std::pair<int, int>> out;
  for (const auto& g : gs) out.push_back({int((g.x - left - GUTTER_PADDING) / CELL), g.glyph});
  return out;
}

TEST(GutterGlyphs, NumbersRightAlignedWithTheSign) {
  using P = std::vector<std::pair<int, int>>;
  struct Case {
    model::ModelLine line;
    GutterNumbers numbers;
    std::uint32_t digits;
    P want;  // (cell, glyph index)
  };
  const std::vector<Case> cases = {
      // An added line in the unified layout: only the new number, in the
      // second column, then "+" at 2 x digits + 2.
      {line_of(0, 7, 1), GutterNumbers::Both, 3, P{{6, 7}, {8, 10}}},
      // A removed line: the old number in the first column, "-" (glyph 21).
      {line_of(42, 0, 2), GutterNumbers::Both, 3, P{{1, 15}, {2, 13}, {8, 21}}},
      // Context: both numbers from the context set (22 on), no sign.
      {line_of(5, 105, 0), GutterNumbers::Both, 3, P{{2, 27}, {4, 23}, {5, 22}, {6, 27}}},
      // One column: the sign at digits + 1.
      {line_of(0, 12, 1), GutterNumbers::NewOnly, 2, P{{0, 1}, {1, 2}, {3, 10}}},
      {line_of(9, 3, 0), GutterNumbers::OldOnly, 2, P{{1, 31}}},
      // More digits than the column holds: starts at column 0, not cut.
      {line_of(0, 12345, 1), GutterNumbers::NewOnly, 3, P{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {4, 10}}},
      // The fullest gutter: two ten-digit numbers and the sign.
      {line_of(4294967295u, 4294967295u, 1), GutterNumbers::Both, 10,
       P{{0, 4},  {1, 2},  {2, 9},  {3, 4},  {4, 9},  {5, 6},  {6, 7},  {7, 2},  {8, 9},  {9, 5},  {11, 4},
         {12, 2}, {13, 9}, {14, 4}, {15, 9}, {16, 6}, {17, 7}, {18, 2}, {19, 9}, {20, 5}, {22, 10}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cells_and_glyphs(gutter_glyphs(c.line, c.numbers, c.digits, 100, CELL), 100), c.want)
        << c.line.old_no << "/" << c.line.new_no;
  EXPECT_EQ(gutter_glyphs(line_of(0, 7, 1), GutterNumbers::Both, 3, 100, CELL).front().x, 100 + 8 + 6 * CELL);
}

TEST(DigitCount, TakesTheLargestNumberOfEveryLine) {
  // Old lines 10 to 1000 removed and three lines added: the file's last line
  // is the added new line 12, but the gutter must hold 1000.
  std::vector<std::string> body;
  for (int i = 10; i <= 1000; ++i) body.push_back("-old " + std::to_string(i));
  for (int i = 10; i <= 12; ++i) body.push_back("+new " + std::to_string(i));
  auto big = std::make_shared<model::FileModel>(model_of("@@ -10,991 +10,3 @@", body));
  ASSERT_EQ(big->lines.back().new_no, 12u);
  auto small = std::make_shared<model::FileModel>(model_of("@@ -1 +1 @@", {"-a", "+b"}));
  const std::vector<model::FileModelPtr> files = {big, small};
  EXPECT_EQ(digit_count(files), 4u);
  EXPECT_EQ(digit_count(std::span(files).subspan(1)), 1u);
  EXPECT_EQ(digit_count({}), 1u);
}

TEST(VisibleWindow, WholeUpToOneThousandBytes) {
  const std::string exact(1000, 'a');
  EXPECT_EQ(visible_window(exact, 500 * CELL, 10 * CELL, CELL, WIDE), (TextWindow{0, 1000, 0}));
  const std::string longer(1001, 'a');
  // Scrolled by 100 cells, 10 cells visible: the window runs from cell 100
  // to the first cell whose left edge lies beyond 100 + 10 + 2 cells.
  EXPECT_EQ(visible_window(longer, 100 * CELL, 10 * CELL, CELL, WIDE), (TextWindow{100, 113, 100 * CELL}));
  EXPECT_EQ(visible_window(longer, 0, 10 * CELL, CELL, WIDE), (TextWindow{0, 13, 0}));
  // Past the end: empty, at the end, x 0.
  EXPECT_EQ(visible_window(longer, 2000 * CELL, 10 * CELL, CELL, WIDE), (TextWindow{1001, 1001, 0}));
}

TEST(VisibleWindow, StartsAtTheWideCharacterTheOffsetFallsIn) {
  // 1000 ASCII bytes, then wide characters of 3 bytes each.
  std::string text(1000, 'a');
  for (int i = 0; i < 20; ++i) text += "\xe4\xb8\x80";
  // Scroll into the middle of the second wide character.
  const float scroll = 1000 * CELL + WIDE + WIDE / 2;
  const TextWindow w = visible_window(text, scroll, 4 * CELL, CELL, WIDE);
  EXPECT_EQ(w.start, 1003u);
  EXPECT_EQ(w.x, 1000 * CELL + WIDE);
  EXPECT_LT(w.x, scroll);
  // Limit = scroll + 4 cells + 2 cells = 1000 cells + 4.5 wide: the wide
  // characters starting at 1, 2, 3 and 4 wide are in, the one at 5 is not.
  EXPECT_EQ(w.end, 1015u);
}

TEST(StyledPieces, CutsAtEveryBoundaryAndTheShorterSpanWins) {
  const std::string text = "alpha beta gamma";
  const std::vector<highlight::LineSpan> spans = {{0, 16, 3}, {6, 10, 19}, {0, 5, 44}};
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> words = {{8, 13}};
  const auto pieces = styled_pieces(text, {0, text.size(), 0}, std::span(spans), words, 1);
  const std::vector<StyledPiece> want = {
      {5, 44, false, false},  // "alpha": inside 0-16 and 0-5, the shorter wins
      {1, 3, false, false},   // " "
      {2, 19, false, false},  // "be"
      {2, 19, true, false},   // "ta": keyword and changed word
      {3, 3, true, false},    // " ga"
      {3, 3, false, false},   // "mma"
  };
  EXPECT_EQ(pieces, want);
}

TEST(StyledPieces, ContextLinesGetNoEmphasisAndNoSpansMeansTextColour) {
  const std::string text = "same words";
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> words = {{0, 4}};
  const auto pieces = styled_pieces(text, {0, text.size(), 0}, std::nullopt, words, 0);
  const std::vector<StyledPiece> want = {{4, std::nullopt, false, false}, {6, std::nullopt, false, false}};
  EXPECT_EQ(pieces, want);
}

TEST(StyledPieces, BoundaryInsideAMultiByteCharacterIsDropped) {
  const std::string text = "x\xc3\xa9y";  // x é y
  const std::vector<highlight::LineSpan> spans = {{0, 2, 5}};  // ends inside "é"
  const auto pieces = styled_pieces(text, {0, text.size(), 0}, std::span(spans), {}, 1);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].len, 4u);
  EXPECT_EQ(pieces[0].syntax, std::nullopt);  // no span holds the whole run
}

TEST(StyledPieces, ControlCharactersArePiecesOfTheirOwnKeepingTheSyntax) {
  const std::string text = "ab\rc\x1b\xc2\x85";
  const std::vector<highlight::LineSpan> spans = {{0, 8, 44}};
  const auto pieces = styled_pieces(text, {0, text.size(), 0}, std::span(spans), {}, 0);
  const std::vector<StyledPiece> want = {
      {2, 44, false, false}, {1, 44, false, true}, {1, 44, false, false}, {1, 44, false, true}, {2, 44, false, true}};
  EXPECT_EQ(pieces, want);
}

// Bidirectional controls and zero-width characters are control pieces too,
// each in a cell of its own.
TEST(StyledPieces, HiddenControlsArePiecesOfTheirOwn) {
  const std::string text = "a\u202Eb\u2066c\u200Bd\uFEFF\u061C";
  const auto pieces = styled_pieces(text, {0, text.size(), 0}, std::nullopt, {}, 0);
  const std::vector<StyledPiece> want = {{1, {}, false, false}, {3, {}, false, true}, {1, {}, false, false},
                                         {3, {}, false, true},  {1, {}, false, false}, {3, {}, false, true},
                                         {1, {}, false, false}, {3, {}, false, true},  {2, {}, false, true}};
  EXPECT_EQ(pieces, want);
  EXPECT_EQ(text_width(text, 7, 14), 9 * 7);
}

TEST(StyledPieces, SpansAndWordsOutsideTheWindowAreClipped) {
  std::string text(1200, 'x');
  const std::vector<highlight::LineSpan> spans = {{0, 50, 1}, {1100, 1200, 2}, {500, 1105, 3}};
  const auto pieces = styled_pieces(text, {1090, 1110, 0}, std::span(spans), {}, 1);
  const std::vector<StyledPiece> want = {{10, 3, false, false}, {5, 2, false, false}, {5, 2, false, false}};
  EXPECT_EQ(pieces, want);
}

std::vector<std::pair<int, bool>> mark_cells(const std::vector<WhitespaceMark>& marks, float shift) {
  std::vector<std::pair<int, bool>> out;
  for (const auto& m : marks) out.push_back({int((m.x - shift) / CELL), m.tab});
  return out;
}

TEST(WhitespaceMarks, LeadingAllAndTabs) {
  using M = std::vector<std::pair<int, bool>>;
  // Line 0: two spaces, a tab (expanded to columns 2-3), "x", a space, "y",
  // a tab at column 7 (one space), "z".
  const model::FileModel m = model_of("@@ -1,2 +1,2 @@", {"+  \tx y\tz", "+    "});
  ASSERT_EQ(model::stored_text(m, 0), "    x y z");
  const auto text = model::stored_text(m, 0);
  const TextWindow whole{0, text.size(), 0};
  const float shift = 50;
  EXPECT_TRUE(whitespace_marks(m, 0, text, whole, state::ShowWhitespace::Off, CELL, WIDE, shift).empty());
  EXPECT_EQ(mark_cells(whitespace_marks(m, 0, text, whole, state::ShowWhitespace::Leading, CELL, WIDE, shift), shift),
            (M{{0, false}, {1, false}, {2, true}}));
  EXPECT_EQ(mark_cells(whitespace_marks(m, 0, text, whole, state::ShowWhitespace::All, CELL, WIDE, shift), shift),
            (M{{0, false}, {1, false}, {2, true}, {5, false}, {7, true}}));
  // A line of spaces only is marked in full in Leading mode.
  const auto spaces = model::stored_text(m, 1);
  EXPECT_EQ(whitespace_marks(m, 1, spaces, {0, 4, 0}, state::ShowWhitespace::Leading, CELL, WIDE, 0).size(), 4u);
}

TEST(WhitespaceMarks, ATabOfFourSpacesIsOneMark) {
  const model::FileModel m = model_of("@@ -1 +1 @@", {"+\tx"});
  const auto text = model::stored_text(m, 0);
  ASSERT_EQ(text, "    x");
  EXPECT_EQ(whitespace_marks(m, 0, text, {0, text.size(), 0}, state::ShowWhitespace::All, CELL, WIDE, 0),
            (std::vector<WhitespaceMark>{{0, true}}));
}

TEST(WhitespaceMarks, WideCharactersMoveLaterMarksAndTheWindowLimitsThem) {
  const std::string text = "\xe4\xb8\x80 a ";
  const model::FileModel m = model_of("@@ -1 +1 @@", {"+" + text});
  EXPECT_EQ(whitespace_marks(m, 0, text, {0, text.size(), 0}, state::ShowWhitespace::All, CELL, WIDE, 0),
            (std::vector<WhitespaceMark>{{WIDE, false}, {WIDE + 2 * CELL, false}}));
  // Scrolled past the end of a long line: no marks.
  const std::string longer(1500, ' ');
  const model::FileModel lm = model_of("@@ -1 +1 @@", {"+" + longer});
  const TextWindow past = visible_window(longer, 3000 * CELL, 10 * CELL, CELL, WIDE);
  EXPECT_TRUE(whitespace_marks(lm, 0, longer, past, state::ShowWhitespace::All, CELL, WIDE, 0).empty());
  EXPECT_TRUE(whitespace_marks(lm, 0, longer, past, state::ShowWhitespace::Leading, CELL, WIDE, 0).empty());
  // Inside the window only, at their absolute x.
  const TextWindow w = visible_window(longer, 1200 * CELL, 2 * CELL, CELL, WIDE);
  const auto marks = whitespace_marks(lm, 0, longer, w, state::ShowWhitespace::All, CELL, WIDE, -1200 * CELL);
  ASSERT_EQ(marks.size(), w.end - w.start);
  EXPECT_EQ(marks.front().x, 0);
}

TEST(SelectionExtent, OrderSidesAndEdges) {
  using Side = model::LineSelection::SideFilter;
  const model::FileModel m = model_of("@@ -1,3 +1,3 @@", {" first", " second", " third"});
  const auto sel = [](model::SelectionPoint a, model::SelectionPoint h, bool whole = false) {
    return std::optional(model::LineSelection{a, h, Side::Both, whole});
  };
  const auto extent = [&](const std::optional<model::LineSelection>& s, std::uint32_t line, Side side = Side::Both) {
    return selection_extent(s, side, m, 0, line, 100, 500, CELL, WIDE);
  };
  using X = std::optional<std::pair<float, float>>;
  const auto forward = sel({0, 0, 2}, {0, 2, 3});
  const auto backward = sel({0, 2, 3}, {0, 0, 2});
  for (std::uint32_t l = 0; l < 3; ++l) EXPECT_EQ(extent(forward, l), extent(backward, l)) << l;
  EXPECT_EQ(extent(forward, 0), (X{{100 + 2 * CELL, 500}}));  // to the edge
  EXPECT_EQ(extent(forward, 1), (X{{100, 500}}));             // a middle row
  EXPECT_EQ(extent(forward, 2), (X{{100, 100 + 3 * CELL}}));  // ends at the column
  EXPECT_EQ(extent(std::nullopt, 0), X{});
  // Another side shows none; a selection of both sides shows in either
  // column of a split row.
  const auto old_side = std::optional(model::LineSelection{{0, 0, 2}, {0, 2, 3}, Side::Old, false});
  EXPECT_EQ(extent(old_side, 0, Side::New), X{});
  EXPECT_EQ(extent(old_side, 0, Side::Old), (X{{100 + 2 * CELL, 500}}));
  EXPECT_EQ(extent(forward, 0, Side::New), (X{{100 + 2 * CELL, 500}}));
  EXPECT_EQ(extent(forward, 1, Side::Old), (X{{100, 500}}));
  // An empty span on the last row shows only with the extend flag, one cell
  // at least, reaching the edge.
  EXPECT_EQ(extent(sel({0, 1, 6}, {0, 1, 6}), 1), X{});
  EXPECT_EQ(extent(sel({0, 1, 6}, {0, 1, 6}, true), 1), (X{{100 + 6 * CELL, 500}}));
  EXPECT_EQ(selection_extent(sel({0, 1, 6}, {0, 1, 6}, true), Side::Both, m, 0, 1, 100, 110, CELL, WIDE),
            (X{{100 + 6 * CELL, 100 + 7 * CELL}}));
  // A column past the line's end is clamped.
  EXPECT_EQ(extent(sel({0, 2, 0}, {0, 2, 99}), 2), (X{{100, 100 + 5 * CELL}}));
  // Rows outside the range, and rows of another file.
  EXPECT_EQ(extent(sel({0, 1, 0}, {0, 1, 2}), 0), X{});
  EXPECT_EQ(selection_extent(forward, Side::Both, m, 1, 0, 100, 500, CELL, WIDE), X{});
}

TEST(ConflictMarker, ExactForms) {
  struct Case {
    std::string_view text;
    bool want;
  };
  const std::vector<Case> cases = {
      {"<<<<<<<", true},          {"=======", true},       {">>>>>>>", true},
      {"<<<<<<< HEAD", true},     {">>>>>>> topic", true}, {"||||||| base", true},
      {"||||||| ", true},         {"|||||||", false},      {"======= more", false},
      {"<<<<<<", false},          {"<<<<<<<<", false},     {"", false},
      {"<<<<<<<x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_conflict_marker(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace diff_view::line_paint
