// The multi-line layout and measurement: logical lines, wrapping, the row
// height in whole pixels and the row limits, in a real window.

#include "text_input/layout.h"

#include <gtest/gtest.h>

#include "framework/screenshot.h"
#include "keymap/actions.h"
#include "text_input/testing/input_harness.h"

namespace text_input {
namespace {

using testing::InputHarness;

fw::TextStyle mono(float line_height_px) {
  fw::use_deterministic_fonts();
  fw::TextStyle s;
  s.font.family = "JetBrains Mono";
  s.font_size = 14;
  s.line_height = fw::LineHeight::px(line_height_px);
  return s;
}

TEST(InputLayout, OneMoreLogicalLineThanLineBreaks) {
  fw::App app;
  TextInput t = TextInput::multi_line("Comment\xE2\x80\xA6", 2, 12);
  t.buffer = "a\n";
  auto lines = layout_lines(t, 300, mono(18));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].start, 0u);
  EXPECT_EQ(lines[1].start, 2u);
  EXPECT_EQ(lines[1].layout.len(), 0u);
  t.buffer = "x\r\ny";  // a CR stays in its line
  lines = layout_lines(t, 300, mono(18));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].layout.text(), "x\r");
  // An empty buffer lays out the placeholder, even with a composition set.
  t.buffer.clear();
  t.composing_range = ByteRange{0, 3};
  lines = layout_lines(t, 300, mono(18));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].layout.text(), "Comment\xE2\x80\xA6");
}

// What is typed or pasted shows as it will be sent: bidirectional controls
// and zero-width characters are drawn as U+FFFD where they stand, the caret
// steps over each of them, and the rest of the line keeps its place.
TEST(InputLayout, HiddenControlsShowWhereTheyStand) {
  fw::App app;
  const fw::TextStyle style = mono(18);
  const float em = fw::TextSystem::instance().advance(style.font, style.font_size, 'm');
  TextInput t = TextInput::multi_line("", 1, 12);
  for (const std::string ch : {"\u202E", "\u2066", "\u200F", "\u200B", "\u200D", "\uFEFF", "\u061C"}) {
    t.buffer = "if admin" + ch + " // x" + ch + ch + "y";
    const auto lines = layout_lines(t, 1000, style);
    ASSERT_EQ(lines.size(), 1u);
    const fw::WrappedLine& l = lines[0].layout;
    EXPECT_EQ(l.text(), t.buffer);
    // Every character, the controls too, takes the next cell.
    std::size_t k = 0;
    for (std::size_t i = 0; i <= t.buffer.size(); ++k) {
      EXPECT_NEAR(l.position_for_index(i, 18)->x, k * em, 0.01) << ch.size() << " at " << i;
      EXPECT_EQ(l.index_for_position({(k + 0.4f) * em, 5}, 18), i) << ch.size() << " at " << i;
      if (i == t.buffer.size()) break;
      i = std::string_view(ch) == t.buffer.substr(i, ch.size()) ? i + ch.size() : i + 1;
    }
    EXPECT_EQ(k, 17u);  // characters, each control one
  }
}

TEST(InputLayout, LongLinesWrapAtTheWidth) {
  fw::App app;
  TextInput t = TextInput::multi_line("", 1, 12);
  // JetBrains Mono at 14 px advances 8.4 px a character: 11 fit in 100 px.
  t.buffer = "aaaa bbbb cccc dddd";
  auto lines = layout_lines(t, 100, mono(18));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].layout.wrap_boundaries(), (std::vector<std::size_t>{10}));
  EXPECT_EQ(row_count(lines), 2u);
  EXPECT_EQ(row_count(layout_lines(t, 1000, mono(18))), 1u);
}

// A layout that takes lines over from the last one equals one made afresh.
TEST(InputLayout, LinesTakenOverFromTheLastLayoutMatchAFreshLayout) {
  fw::App app;
  const fw::TextStyle style = mono(18);
  TextInput t = TextInput::multi_line("", 1, 12);
  auto lay = [&](float width) {
    auto lines = layout_lines(t, width, style);
    t.wrapped_key = layout_key(t, width, style);
    t.wrapped_lines = lines;
    return lines;
  };
  auto fresh = [&](float width) {
    TextInput copy = t;
    copy.wrapped_lines.clear();
    copy.wrapped_key = {};
    return layout_lines(copy, width, style);
  };
  auto expect_same = [](const std::vector<WrappedLineEntry>& a, const std::vector<WrappedLineEntry>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].start, b[i].start) << i;
      EXPECT_EQ(a[i].layout.text(), b[i].layout.text()) << i;
      EXPECT_EQ(a[i].layout.wrap_boundaries(), b[i].layout.wrap_boundaries()) << i;
    }
  };
  t.buffer = "one\ntwo two two two two two\nthree\nfour\nfive five five five five\nsix";
  lay(100);
  struct Edit {
    std::size_t at, erase;
    const char* insert;
  } edits[] = {
      {5, 0, "x"},           // inside a line
      {4, 0, "new\n"},       // a line added
      {0, 4, ""},            // the first line removed
      {8, 20, "\n\n"},       // lines joined and split
      {t.buffer.size() - 1, 0, " tail"},
  };
  for (const auto& e : edits) {
    std::size_t at = std::min(e.at, t.buffer.size());
    t.buffer.replace(at, std::min(e.erase, t.buffer.size() - at), e.insert);
    expect_same(lay(100), fresh(100));
  }
  // Another width shapes every line again.
  expect_same(lay(1000), fresh(1000));
  EXPECT_EQ(row_count(t.wrapped_lines), t.wrapped_lines.size());
}

TEST(InputMeasure, WidthFallsBackTo300AndRowsAreLimited) {
  fw::App app;
  TextInput t = TextInput::multi_line("Comment\xE2\x80\xA6", 2, 12);
  // No known width and no definite available width.
  fw::Size s = measure(std::nullopt, std::nullopt, mono(18), t);
  EXPECT_FLOAT_EQ(s.width, 300);
  EXPECT_FLOAT_EQ(s.height, 36);  // empty: min_lines rows, though the placeholder is one
  EXPECT_FLOAT_EQ(measure(std::nullopt, 120.0f, mono(18), t).width, 120);
  EXPECT_FLOAT_EQ(measure(80.0f, 120.0f, mono(18), t).width, 80);
  // 20.6 px rows count as 21.
  t.buffer = "a\nb\nc";
  EXPECT_FLOAT_EQ(measure(300.0f, std::nullopt, mono(20.6f), t).height, 63);
  t.buffer = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n15";
  EXPECT_FLOAT_EQ(measure(300.0f, std::nullopt, mono(20.6f), t).height, 252);
  // Wrapped rows count like lines: 19 characters at 100 px take 2 rows, 3 with a second line.
  t.buffer = "aaaa bbbb cccc dddd\nx";
  EXPECT_FLOAT_EQ(measure(100.0f, std::nullopt, mono(18), t).height, 54);
  TextInput one = TextInput::multi_line("", 1, 1);
  one.buffer = "a\nb\nc";
  EXPECT_FLOAT_EQ(measure(300.0f, std::nullopt, mono(18), one).height, 18);
}

TEST(InputMeasure, ComposerGrowsRowByRowThenScrollsToTheCaret) {
  InputHarness h(TextInput::multi_line("Comment\xE2\x80\xA6", 2, 12), {.window = {400, 400}});
  h.focus();
  EXPECT_FLOAT_EQ(h.state().text_bounds->size.height, 36);
  h.set("1\n2\n3\n4\n5", {9, 9});
  EXPECT_FLOAT_EQ(h.state().text_bounds->size.height, 5 * 18);
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "line\n";
  twenty += "end";
  h.set(twenty, {twenty.size(), twenty.size()});
  EXPECT_FLOAT_EQ(h.state().text_bounds->size.height, 12 * 18);
  EXPECT_FLOAT_EQ(h.state().scroll_y, (21 - 12) * 18);
  // Back to the top: the caret's row is the first visible one.
  h.set(twenty, {0, 0});
  EXPECT_FLOAT_EQ(h.state().scroll_y, 0);
}

TEST(InputMeasure, HomeEndAndVerticalMovesInAWrappedLine) {
  InputHarness h(TextInput::multi_line("", 1, 12), {.input_width = 100});
  h.focus();
  const std::string text = "aaaa bbbb cccc dddd\nxy";
  h.set(text, {12, 12});  // on the second visual row of the first line
  h.dispatch(Home{});
  EXPECT_EQ(h.state().selection, (ByteRange{0, 0}));  // the logical line's start, not the row's
  h.set(text, {12, 12});
  h.dispatch(End{});
  EXPECT_EQ(h.state().selection, (ByteRange{19, 19}));
  h.set(text, {2, 2});
  h.dispatch(Down{});
  EXPECT_EQ(h.state().selection, (ByteRange{12, 12}));  // the same column one row down
  h.dispatch(Down{});
  EXPECT_EQ(h.state().selection, (ByteRange{22, 22}));  // "xy" is shorter: its end
  h.dispatch(Up{});
  EXPECT_EQ(h.state().selection, (ByteRange{12, 12}));
  // A click on the second row of the wrapped line.
  fw::Bounds b = *h.state().text_bounds;
  h.click({b.left() + 8.4f * 3 + 1, b.top() + 18 * 1.5f});
  EXPECT_EQ(h.state().selection, (ByteRange{13, 13}));
}

}  // namespace
}  // namespace text_input
