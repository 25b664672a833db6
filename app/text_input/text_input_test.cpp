// The input's commands, clipboard and mouse rules, through a real window:
// actions go along the focus path, keys through the key bindings.

#include "text_input/text_input.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <functional>

#include "framework/platform_services.h"
#include "keymap/actions.h"
#include "text_input/testing/input_harness.h"

namespace text_input {
namespace {

using testing::HarnessOptions;
using testing::InputHarness;

bool on_boundary(std::string_view t, std::size_t i) {
  return i <= t.size() && (i == t.size() || (static_cast<unsigned char>(t[i]) & 0xC0) != 0x80);
}

struct Row {
  const char* name;
  std::string text;
  ByteRange selection;
  bool at_start;
  std::vector<fw::ActionRef> actions;
  std::string want_text;
  ByteRange want_selection;
  bool want_at_start;
  int want_changes;
};

const std::string kAscii = "foo_bar baz";
const std::string kWide = "h\xC3\xA9llo w\xC3\xB6rld";  // é and ö take 2 bytes: 13 bytes
const std::string kAstral = "a\xF0\x9F\x98\x80" "b";      // U+1F600 takes 4 bytes
const std::string kCombining = "xe\xCC\x81y";             // e + combining acute: one cluster

std::vector<Row> rows() {
  return {
      // ASCII
      {"left", kAscii, {11, 11}, false, {Left{}}, kAscii, {10, 10}, false, 0},
      {"left collapses to start", kAscii, {2, 5}, false, {Left{}}, kAscii, {2, 2}, false, 0},
      {"right collapses to end", kAscii, {2, 5}, true, {Right{}}, kAscii, {5, 5}, false, 0},
      {"right at end", kAscii, {11, 11}, false, {Right{}}, kAscii, {11, 11}, false, 0},
      {"select left twice", "abc", {2, 2}, false, {SelectLeft{}, SelectLeft{}}, "abc", {0, 2}, true, 0},
      {"select left twice then right", "abc", {2, 2}, false, {SelectLeft{}, SelectLeft{}, SelectRight{}}, "abc",
       {1, 2}, true, 0},
      {"word left", kAscii, {11, 11}, false, {WordLeft{}}, kAscii, {8, 8}, false, 0},
      {"word left twice", kAscii, {11, 11}, false, {WordLeft{}, WordLeft{}}, kAscii, {0, 0}, false, 0},
      {"word left from the caret of a selection", kAscii, {0, 11}, false, {WordLeft{}}, kAscii, {8, 8}, false, 0},
      {"word right", "a.b", {0, 0}, false, {WordRight{}}, "a.b", {1, 1}, false, 0},
      {"word right twice", "a.b", {0, 0}, false, {WordRight{}, WordRight{}}, "a.b", {3, 3}, false, 0},
      {"select word left", kAscii, {11, 11}, false, {SelectWordLeft{}}, kAscii, {8, 11}, true, 0},
      {"select word right", kAscii, {0, 0}, false, {SelectWordRight{}}, kAscii, {0, 7}, false, 0},
      {"home", "ab\ncd", {4, 4}, false, {Home{}}, "ab\ncd", {3, 3}, false, 0},
      {"end", "ab\ncd", {4, 4}, false, {End{}}, "ab\ncd", {5, 5}, false, 0},
      {"select home", "ab\ncd", {4, 4}, false, {SelectHome{}}, "ab\ncd", {3, 4}, true, 0},
      {"select end", "ab\ncd", {4, 4}, false, {SelectEnd{}}, "ab\ncd", {4, 5}, false, 0},
      {"select all", kAscii, {3, 3}, false, {SelectAll{}}, kAscii, {0, 11}, false, 0},
      {"backspace", "abc", {3, 3}, false, {Backspace{}}, "ab", {2, 2}, false, 1},
      {"backspace at 0 emits", "abc", {0, 0}, false, {Backspace{}}, "abc", {0, 0}, false, 1},
      {"backspace deletes the selection", "abcd", {1, 3}, false, {Backspace{}}, "ad", {1, 1}, false, 1},
      {"delete", "abc", {0, 0}, false, {Delete{}}, "bc", {0, 0}, false, 1},
      {"delete at end emits", "abc", {3, 3}, false, {Delete{}}, "abc", {3, 3}, false, 1},
      {"delete word left", "foo bar", {7, 7}, false, {DeleteWordLeft{}}, "foo ", {4, 4}, false, 1},
      {"delete word left of a selection", "foo bar", {1, 2}, false, {DeleteWordLeft{}}, "fo bar", {1, 1}, false, 1},
      {"delete to start spans lines", "ab\ncd", {4, 4}, false, {DeleteToStart{}}, "d", {0, 0}, false, 1},
      {"delete to start at 0 emits", "ab", {0, 0}, false, {DeleteToStart{}}, "ab", {0, 0}, false, 1},
      {"newline", "ab", {1, 1}, false, {Newline{}}, "a\nb", {2, 2}, false, 1},
      {"newline over a selection", "abc", {0, 2}, false, {Newline{}}, "\nc", {1, 1}, false, 1},
      {"select all then type", "abc", {1, 1}, false, {SelectAll{}, Newline{}}, "\n", {1, 1}, false, 1},
      // Two-byte characters
      {"wide left", kWide, {3, 3}, false, {Left{}}, kWide, {1, 1}, false, 0},
      {"wide right", kWide, {1, 1}, false, {Right{}}, kWide, {3, 3}, false, 0},
      {"wide word left", kWide, {13, 13}, false, {WordLeft{}}, kWide, {7, 7}, false, 0},
      {"wide word right", kWide, {0, 0}, false, {WordRight{}}, kWide, {6, 6}, false, 0},
      {"wide backspace", kWide, {3, 3}, false, {Backspace{}}, "hllo w\xC3\xB6rld", {1, 1}, false, 1},
      {"wide delete", kWide, {8, 8}, false, {Delete{}}, "h\xC3\xA9llo wrld", {8, 8}, false, 1},
      {"wide select right twice", kWide, {7, 7}, false, {SelectRight{}, SelectRight{}}, kWide, {7, 10}, false, 0},
      {"wide delete word left", kWide, {13, 13}, false, {DeleteWordLeft{}}, "h\xC3\xA9llo ", {7, 7}, false, 1},
      {"wide select home", kWide, {10, 10}, false, {SelectHome{}}, kWide, {0, 10}, true, 0},
      // Characters above U+FFFF and clusters of several characters
      {"astral right", kAstral, {1, 1}, false, {Right{}}, kAstral, {5, 5}, false, 0},
      {"astral left", kAstral, {5, 5}, false, {Left{}}, kAstral, {1, 1}, false, 0},
      {"astral backspace", kAstral, {5, 5}, false, {Backspace{}}, "ab", {1, 1}, false, 1},
      {"astral delete", kAstral, {1, 1}, false, {Delete{}}, "ab", {1, 1}, false, 1},
      {"astral select left", kAstral, {6, 6}, false, {SelectLeft{}, SelectLeft{}}, kAstral, {1, 6}, true, 0},
      {"astral word right stops at the emoji", "ab\xF0\x9F\x98\x80" "cd", {0, 0}, false, {WordRight{}},
       "ab\xF0\x9F\x98\x80" "cd", {2, 2}, false, 0},
      {"emoji with skin tone backspace", "x\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", {9, 9}, false, {Backspace{}}, "x",
       {1, 1}, false, 1},
      {"combining backspace", kCombining, {4, 4}, false, {Backspace{}}, "xy", {1, 1}, false, 1},
      {"combining left", kCombining, {4, 4}, false, {Left{}}, kCombining, {1, 1}, false, 0},
      {"combining delete", kCombining, {1, 1}, false, {Delete{}}, "xy", {1, 1}, false, 1},
      {"astral select all then delete", kAstral, {2 - 1, 1}, false, {SelectAll{}, Delete{}}, "", {0, 0}, false, 1},
  };
}

TEST(TextInputCommands, EditingTable) {
  InputHarness h(TextInput::multi_line("", 1, 12));
  h.focus();
  for (const Row& r : rows()) {
    SCOPED_TRACE(r.name);
    h.set(r.text, r.selection, r.at_start);
    h.changes = 0;
    for (const auto& a : r.actions) EXPECT_TRUE(h.dispatch(*a));
    const TextInput& t = h.state();
    EXPECT_EQ(t.buffer, r.want_text);
    EXPECT_EQ(t.selection, r.want_selection);
    EXPECT_EQ(t.cursor_at_start, r.want_at_start);
    EXPECT_EQ(h.changes, r.want_changes);
    EXPECT_TRUE(on_boundary(t.buffer, t.selection.start) && on_boundary(t.buffer, t.selection.end));
  }
}

TEST(TextInputCommands, KeysReachTheCommandsThroughTheBindings) {
  InputHarness h(TextInput::multi_line("", 1, 12));
  h.focus();
  h.set("ab\ncd", {5, 5});
  EXPECT_TRUE(h.key("ctrl-shift-left"));
  EXPECT_EQ(h.state().selection, (ByteRange{3, 5}));
  EXPECT_TRUE(h.key("backspace"));
  EXPECT_EQ(h.state().buffer, "ab\n");
  EXPECT_TRUE(h.key("shift-enter"));
  EXPECT_EQ(h.state().buffer, "ab\n\n");
  // Plain characters arrive as typed text.
  EXPECT_TRUE(h.key("x", "x"));
  EXPECT_TRUE(h.key("shift-e", "\xC3\x89"));
  EXPECT_EQ(h.state().buffer, "ab\n\nx\xC3\x89");
  EXPECT_EQ(h.state().selection, (ByteRange{7, 7}));
}

TEST(TextInputCommands, SingleLineLeavesEnterAndVerticalKeysToItsOwner) {
  InputHarness h(TextInput("Filter"));
  h.focus();
  h.set("abc", {1, 1});
  EXPECT_FALSE(h.key("enter"));
  EXPECT_FALSE(h.key("up"));
  EXPECT_FALSE(h.key("shift-down"));
  EXPECT_EQ(h.state().buffer, "abc");
  EXPECT_EQ(h.state().selection, (ByteRange{1, 1}));
  EXPECT_TRUE(h.key("end"));
  EXPECT_EQ(h.state().selection, (ByteRange{3, 3}));
}

TEST(TextInputCommands, VerticalMovesKeepTheColumnAndStopAtTheEnds) {
  InputHarness h(TextInput::multi_line("", 1, 12));
  h.focus();
  // Column 5 of the first line; the middle line is shorter.
  h.set("abcdef\nab\nabcdef", {5, 5});
  h.dispatch(Down{});
  EXPECT_EQ(h.state().selection, (ByteRange{9, 9}));
  h.dispatch(Down{});
  EXPECT_EQ(h.state().selection, (ByteRange{15, 15}));
  h.dispatch(Up{});
  h.dispatch(Up{});
  EXPECT_EQ(h.state().selection, (ByteRange{5, 5}));
  h.dispatch(Up{});
  EXPECT_EQ(h.state().selection, (ByteRange{0, 0}));
  // Any other move ends the series.
  h.dispatch(Right{});
  EXPECT_FALSE(h.state().goal_x);
  h.set("abcdef\nab\nabcdef", {12, 12});
  h.dispatch(SelectDown{});
  EXPECT_EQ(h.state().selection, (ByteRange{12, 16}));
  h.dispatch(SelectUp{});
  h.dispatch(SelectUp{});
  EXPECT_EQ(h.state().selection, (ByteRange{2, 12}));
  EXPECT_TRUE(h.state().cursor_at_start);
}

TEST(TextInputCommands, VerticalMovesBeforeTheFirstPaintGoToTheEnds) {
  fw::App app;
  auto input = app.new_entity<TextInput>([](fw::Context<TextInput>&) { return TextInput::multi_line("", 1, 3); });
  input.update(app, [](TextInput& t, fw::Context<TextInput>& cx) {
    t.set_text("one\ntwo", cx);
    t.place_cursor(5, cx);
    t.place_cursor(t.vertical_target(-1), cx);
    EXPECT_EQ(t.cursor(), 0u);
    t.place_cursor(t.vertical_target(1), cx);
    EXPECT_EQ(t.cursor(), 7u);
  });
}

TEST(TextInputClipboard, CopyCutAndPaste) {
  InputHarness h(TextInput("x"));
  h.focus();
  fw::write_to_clipboard("keep");
  h.set("hello", {2, 2});
  h.dispatch(Copy{});
  h.dispatch(Cut{});
  EXPECT_EQ(fw::read_from_clipboard().value_or(""), "keep");  // an empty selection leaves the clipboard alone
  EXPECT_EQ(h.changes, 0);
  h.set("hello", {1, 4});
  h.dispatch(Copy{});
  EXPECT_EQ(fw::read_from_clipboard().value_or(""), "ell");
  EXPECT_EQ(h.state().buffer, "hello");
  h.dispatch(Cut{});
  EXPECT_EQ(h.state().buffer, "ho");
  EXPECT_EQ(h.changes, 1);
  fw::write_to_clipboard("one\r\ntwo\n");
  h.dispatch(Paste{});
  EXPECT_EQ(h.state().buffer, "hone  twoo");
  EXPECT_EQ(h.state().selection, (ByteRange{9, 9}));
  // Only line breaks: the selection goes, nothing comes in.
  fw::write_to_clipboard("\r\n\n");
  h.set("abc", {0, 2});
  h.changes = 0;
  h.dispatch(Paste{});
  EXPECT_EQ(h.state().buffer, "c");
  EXPECT_EQ(h.changes, 1);
  // A clipboard without text: nothing happens.
  QGuiApplication::clipboard()->clear();
  h.dispatch(Paste{});
  EXPECT_EQ(h.state().buffer, "c");
  EXPECT_EQ(h.changes, 1);
}

TEST(TextInputClipboard, MultiLinePasteKeepsLineBreaks) {
  InputHarness h(TextInput::multi_line("", 2, 12));
  h.focus();
  fw::write_to_clipboard("one\r\ntwo\n");
  h.set("", {0, 0});
  h.key("ctrl-v");
  EXPECT_EQ(h.state().buffer, "one\ntwo\n");
}

TEST(TextInputOwner, SetTextPutsTheCaretAfterAndEmitsNothing) {
  InputHarness h(TextInput("x"));
  h.input.update(h.app, [](TextInput& t, fw::Context<TextInput>& cx) { t.set_text("h\xC3\xA9", cx); });
  h.frame();
  EXPECT_EQ(h.state().text(), "h\xC3\xA9");
  EXPECT_EQ(h.state().selection, (ByteRange{3, 3}));
  EXPECT_EQ(h.changes, 0);
  // Bytes that are not UTF-8 are replaced, so no offset can split a character.
  h.input.update(h.app, [](TextInput& t, fw::Context<TextInput>& cx) { t.set_text("a\xFF", cx); });
  EXPECT_EQ(h.state().text(), "a\xEF\xBF\xBD");
}

// --- mouse --------------------------------------------------------------------------

TEST(TextInputMouse, ClickPlacesShiftClickExtendsDragSelects) {
  InputHarness h(TextInput("x"));
  h.set("hello world", {0, 0});
  h.click(h.point_at(3));
  EXPECT_TRUE(h.state().focus_handle.is_focused(*h.window));
  EXPECT_EQ(h.state().selection, (ByteRange{3, 3}));
  EXPECT_FALSE(h.state().drag_selecting);
  h.window->handle_mouse_move({{0, 0}, std::nullopt, {}});  // away, so the next press is not a double click
  h.frame();
  h.click(h.point_at(8), true);
  EXPECT_EQ(h.state().selection, (ByteRange{3, 8}));
  h.frame();
  // A drag from 1 to 5.
  h.window->handle_mouse_move({{0, 0}, std::nullopt, {}});
  h.mouse_down(h.point_at(1));
  EXPECT_TRUE(h.state().drag_selecting);
  h.mouse_move(h.point_at(5));
  EXPECT_EQ(h.state().selection, (ByteRange{1, 5}));
  // Released outside the input: the drag ends there.
  h.mouse_up({390, 290});
  EXPECT_FALSE(h.state().drag_selecting);
  h.mouse_move(h.point_at(9));
  EXPECT_EQ(h.state().selection, (ByteRange{1, 5}));
}

TEST(TextInputMouse, DoubleClickSelectsTheWordUnderThePointerTripleSelectsAll) {
  InputHarness h(TextInput("x"));
  h.set("foo bar baz", {0, 0});
  // The left half of the first character of "bar".
  fw::Point p = h.point_at(4);
  p.x += 1;
  h.click(p);
  h.click(p);
  EXPECT_EQ(h.state().selection, (ByteRange{4, 7}));
  EXPECT_FALSE(h.state().cursor_at_start);
  // Dragging after a double click does not extend it.
  h.mouse_move(h.point_at(10));
  EXPECT_EQ(h.state().selection, (ByteRange{4, 7}));
  h.click(p);
  EXPECT_EQ(h.state().selection, (ByteRange{0, 11}));
  // The right half of the last character of "foo".
  h.window->handle_mouse_move({{0, 0}, std::nullopt, {}});
  h.frame();
  fw::Point q = h.point_at(3);
  q.x -= 1;
  h.click(q);
  h.click(q);
  EXPECT_EQ(h.state().selection, (ByteRange{0, 3}));
}

TEST(TextInputMouse, WheelScrollsAMultiLineInputNeverAboveTheTop) {
  InputHarness h(TextInput::multi_line("", 2, 3));
  h.set("1\n2\n3\n4\n5\n6\n7", {0, 0});
  fw::Point over = h.point_at(0);
  h.window->handle_scroll_wheel({over, fw::ScrollDelta::px({0, -30}), {}});
  EXPECT_FLOAT_EQ(h.state().scroll_y, 30);
  EXPECT_EQ(h.outer_wheel, 0);  // the input took it
  // The next frame scrolls back to keep the caret's row in view.
  h.frame();
  EXPECT_FLOAT_EQ(h.state().scroll_y, 0);
  h.set("1\n2\n3\n4\n5\n6\n7", {12, 12});
  EXPECT_FLOAT_EQ(h.state().scroll_y, 4 * h.state().line_height);
  h.window->handle_scroll_wheel({over, fw::ScrollDelta::px({0, -30}), {}});
  EXPECT_FLOAT_EQ(h.state().scroll_y, 4 * h.state().line_height + 30);
  h.window->handle_scroll_wheel({over, fw::ScrollDelta::in_lines({0, 10}), {}});
  EXPECT_FLOAT_EQ(h.state().scroll_y, 0);  // never negative
}

TEST(TextInputMouse, WheelOverASingleLineInputGoesToTheViewsAroundIt) {
  InputHarness h(TextInput("x"));
  h.set("abc", {0, 0});
  h.window->handle_scroll_wheel({h.point_at(1), fw::ScrollDelta::px({0, -30}), {}});
  EXPECT_EQ(h.outer_wheel, 1);
  EXPECT_FLOAT_EQ(h.state().scroll_y, 0);
}

// --- the frame around an input -----------------------------------------------------

// Where a press lands on a framed input's frame (from the frame's bounds, a
// text row's middle and a caret position of the text).
struct FramePoint {
  const char* name;
  bool multiline;
  std::string text;
  std::function<fw::Point(InputHarness&, fw::Bounds)> at;
  std::size_t want;
};

float row_of(InputHarness& h, std::size_t offset) { return h.point_at(offset).y; }
float column_of(InputHarness& h, std::size_t offset) { return h.point_at(offset).x + 1; }

std::vector<FramePoint> frame_points() {
  const std::string one = "hello world", two = "first line\nsecond";
  return {
      {"left padding", false, one, [](auto& h, fw::Bounds f) { return fw::Point{f.left() + 4, row_of(h, 0)}; }, 0},
      {"left border", false, one, [](auto& h, fw::Bounds f) { return fw::Point{f.left() + 0.5f, row_of(h, 0)}; }, 0},
      {"right padding", false, one, [](auto& h, fw::Bounds f) { return fw::Point{f.right() - 3, row_of(h, 0)}; }, 11},
      {"right border", false, one, [](auto& h, fw::Bounds f) { return fw::Point{f.right() - 0.5f, row_of(h, 0)}; }, 11},
      {"padding above a character", false, one,
       [](auto& h, fw::Bounds f) { return fw::Point{column_of(h, 3), f.top() + 2}; }, 3},
      {"border below a character", false, one,
       [](auto& h, fw::Bounds f) { return fw::Point{column_of(h, 8), f.bottom() - 0.5f}; }, 8},
      {"multi-line: padding above the first row", true, two,
       [](auto& h, fw::Bounds f) { return fw::Point{column_of(h, 2), f.top() + 2}; }, 2},
      {"multi-line: padding below the last row", true, two,
       [](auto& h, fw::Bounds f) { return fw::Point{column_of(h, 13), f.bottom() - 2}; }, 13},
      {"multi-line: left padding by the second row", true, two,
       [](auto& h, fw::Bounds f) { return fw::Point{f.left() + 4, row_of(h, 11)}; }, 11},
      {"multi-line: right padding by the first row", true, two,
       [](auto& h, fw::Bounds f) { return fw::Point{f.right() - 3, row_of(h, 0)}; }, 10},
  };
}

// A press on the frame's padding or border is the input's own press: the
// input takes the keyboard, the caret goes to the nearest character, and
// what is typed next goes there.
TEST(TextInputFrame, APressOnThePaddingOrBorderPlacesTheCaretAtTheNearestCharacter) {
  for (const FramePoint& c : frame_points()) {
    SCOPED_TRACE(c.name);
    HarnessOptions o;
    o.framed = true;
    InputHarness h(c.multiline ? TextInput::multi_line("", 2, 4) : TextInput(""), o);
    h.set(c.text, {5, 5});
    ASSERT_FALSE(h.state().focus_handle.is_focused(*h.window));
    const fw::Bounds frame = h.bounds_of("frame");
    const fw::Point p = c.at(h, frame);
    ASSERT_TRUE(frame.contains(p));
    ASSERT_FALSE(h.state().text_bounds->contains(p)) << "the point is on the text, not on its frame";
    h.mouse_down(p);
    EXPECT_TRUE(h.state().focus_handle.is_focused(*h.window));
    EXPECT_EQ(h.state().selection, (ByteRange{c.want, c.want}));
    EXPECT_TRUE(h.state().drag_selecting);
    h.mouse_up(p);
    EXPECT_FALSE(h.state().drag_selecting);
    EXPECT_TRUE(h.key("z", "z"));
    std::string want = c.text;
    want.insert(c.want, "z");
    EXPECT_EQ(h.state().text(), want);
  }
}

// A drag that starts on the frame selects as one that starts at the same
// character of the text does, and a release on the frame ends it.
TEST(TextInputFrame, ADragFromTheFrameSelectsAsADragFromTheText) {
  struct Start {
    const char* name;
    std::function<fw::Point(InputHarness&, fw::Bounds)> at;
  };
  const Start starts[] = {
      {"the frame's left padding", [](auto& h, fw::Bounds f) { return fw::Point{f.left() + 4, row_of(h, 0)}; }},
      {"the text's first character", [](auto& h, fw::Bounds) { return h.point_at(0); }},
  };
  for (const Start& s : starts) {
    SCOPED_TRACE(s.name);
    HarnessOptions o;
    o.framed = true;
    InputHarness h(TextInput(""), o);
    h.set("hello world", {11, 11});
    const fw::Bounds frame = h.bounds_of("frame");
    h.mouse_down(s.at(h, frame));
    h.mouse_move({frame.left() + 3, row_of(h, 0)});  // over the frame: nothing changes
    EXPECT_EQ(h.state().selection, (ByteRange{0, 0}));
    h.mouse_move(h.point_at(5));
    EXPECT_EQ(h.state().selection, (ByteRange{0, 5}));
    EXPECT_FALSE(h.state().cursor_at_start);
    h.mouse_up({frame.right() - 3, row_of(h, 0)});
    EXPECT_FALSE(h.state().drag_selecting);
    h.mouse_move(h.point_at(9), false);
    EXPECT_EQ(h.state().selection, (ByteRange{0, 5}));
  }
}

// A double press on the frame selects the word nearest to it, a triple press
// all of the text, as on the text.
TEST(TextInputFrame, DoubleAndTriplePressesOnTheFrameSelectAsOnTheText) {
  HarnessOptions o;
  o.framed = true;
  InputHarness h(TextInput(""), o);
  h.set("foo bar baz", {0, 0});
  const fw::Point above_bar{column_of(h, 5), h.bounds_of("frame").top() + 2};
  h.click(above_bar);
  h.click(above_bar);
  EXPECT_EQ(h.state().selection, (ByteRange{4, 7}));
  EXPECT_FALSE(h.state().drag_selecting);
  h.click(above_bar);
  EXPECT_EQ(h.state().selection, (ByteRange{0, 11}));
}

// The frame's other elements keep their presses, and the other buttons do
// nothing to the input, on the frame as on the text.
TEST(TextInputFrame, OtherButtonsAndTheFramesOwnElementsLeaveTheInputAlone) {
  HarnessOptions o;
  o.framed = true;
  InputHarness h(TextInput(""), o);
  h.set("hello world", {5, 5});
  const fw::Bounds frame = h.bounds_of("frame");
  const fw::Point padding{frame.left() + 4, row_of(h, 0)};
  for (fw::MouseButton b : {fw::MouseButton::Middle, fw::MouseButton::Right}) {
    for (fw::Point p : {padding, h.point_at(2)}) {
      h.window->handle_mouse_move({p, std::nullopt, {}});
      h.window->handle_mouse_down({b, p, {}, 1, false});
      h.window->handle_mouse_up({b, p, {}, 1});
      h.frame();
      EXPECT_FALSE(h.state().focus_handle.is_focused(*h.window));
      EXPECT_EQ(h.state().selection, (ByteRange{5, 5}));
      EXPECT_FALSE(h.state().drag_selecting);
    }
  }
  EXPECT_EQ(h.state().text(), "hello world");
  const fw::Bounds button = h.bounds_of("frame-button");
  ASSERT_TRUE(frame.contains({button.left() + 1, button.top() + 1}));
  h.click({button.left() + button.size.width / 2, button.top() + button.size.height / 2});
  EXPECT_EQ(h.button_clicks, 1);
  EXPECT_FALSE(h.state().focus_handle.is_focused(*h.window));
  EXPECT_EQ(h.state().selection, (ByteRange{5, 5}));
  EXPECT_FALSE(h.state().drag_selecting);
}

// Offsets from a layout older than the text (replaced by its owner since the
// last paint) are kept inside the new text and on its character boundaries.
TEST(TextInputStaleLayout, HitTestsAndMovesStayInsideTheNewText) {
  InputHarness h(TextInput::multi_line("", 1, 12));
  h.focus();
  h.set("hello world\nsecond line", {0, 0});
  fw::Point far = h.point_at(23);
  fw::Point inside = h.point_at(2);
  h.input.update(h.app, [](TextInput& t, fw::Context<TextInput>& cx) { t.set_text("h\xC3\xA9", cx); });
  // No frame: the layout still describes the old text.
  h.window->handle_mouse_down({fw::MouseButton::Left, far, {}, 1, false});
  h.app.flush_effects();
  EXPECT_EQ(h.state().selection, (ByteRange{3, 3}));
  h.window->handle_mouse_move({inside, fw::MouseButton::Left, {}});
  h.app.flush_effects();
  EXPECT_EQ(h.state().selection, (ByteRange{1, 3}));  // byte 2 is inside é
  h.mouse_up(inside);
  h.dispatch(Down{});
  EXPECT_LE(h.state().selection.end, 3u);
  h.key("z", "z");
  EXPECT_EQ(h.state().buffer, "h\xC3\xA9z");
}

TEST(TextInputStaleLayout, KeptRangesAreClampedBeforeUse) {
  InputHarness h(TextInput("x"));
  h.focus();
  // An owner shortened the text under a selection and a composition.
  h.input.update(h.app, [](TextInput& t, fw::Context<TextInput>&) {
    t.buffer = "h\xC3\xA9";
    t.selection = {2, 40};
    t.composing_range = ByteRange{2, 9};
  });
  h.frame();
  h.key("x", "x");
  EXPECT_EQ(h.state().buffer, "hx");
  EXPECT_EQ(h.state().selection, (ByteRange{2, 2}));
  EXPECT_FALSE(h.state().composing_range);
}

}  // namespace
}  // namespace text_input

namespace text_input {
namespace {

// A single-line input holding a megabyte: only the part around the caret is
// laid out, and clicks, typing and the caret still land on the offsets of
// the whole text.
TEST(SingleLineLongText, LaysOutThePartAroundTheCaretAndHitsTheWholeTextsOffsets) {
  InputHarness h(TextInput(""));
  h.focus();
  std::string text;
  while (text.size() < (1u << 20)) text += "0123456789";
  h.set(text, {text.size(), text.size()});
  ASSERT_TRUE(h.state().line_layout);
  EXPECT_LE(h.state().line_layout->len(), 3u * 2048);
  EXPECT_GT(h.state().line_offset, 0u);
  // A click before the fifth-last character puts the caret there.
  const std::size_t near_end = text.size() - 5;
  h.click(h.point_at(near_end));
  EXPECT_EQ(h.state().cursor(), near_end);
  h.key("x", "x");
  h.frame();
  EXPECT_EQ(h.state().text().substr(near_end, 2), "x" + text.substr(near_end, 1));
  // Home: the part at the start is laid out; a click there hits it.
  h.key("home");
  h.frame();
  EXPECT_EQ(h.state().line_offset, 0u);
  h.click(h.point_at(3));
  EXPECT_EQ(h.state().cursor(), 3u);
  // The caret walked left across a part's edge stays in view.
  const std::size_t edge = 4096 + 2;
  h.set(h.state().text(), {edge, edge});
  const fw::Bounds b = *h.state().text_bounds;
  for (int i = 0; i < 5; ++i) {
    h.key("left");
    h.frame();
    const fw::Point p = h.point_at(h.state().cursor());
    EXPECT_GE(p.x, b.left() - 0.5f);
    EXPECT_LE(p.x, b.right() + 0.5f);
  }
  EXPECT_EQ(h.state().cursor(), edge - 5);
}

}  // namespace
}  // namespace text_input
