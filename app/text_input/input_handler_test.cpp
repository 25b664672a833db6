// Input-method compositions sent to the real window as Qt events, and the
// platform's queries, in UTF-16 at the boundary and UTF-8 bytes inside.

#include "text_input/input_handler.h"

#include <gtest/gtest.h>

#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>

#include "keymap/actions.h"
#include "text_input/testing/input_harness.h"

namespace text_input {
namespace {

using testing::InputHarness;

// Composed (marked) text with the caret at `cursor` (UTF-16, inside it).
void send_preedit(InputHarness& h, const char* utf8, int cursor) {
  QList<QInputMethodEvent::Attribute> attrs{{QInputMethodEvent::Cursor, cursor, 1}};
  QInputMethodEvent e(QString::fromUtf8(utf8), attrs);
  h.send(e);
}

// Committed text replacing `length` units from `from` (relative to the caret).
void send_commit(InputHarness& h, const char* utf8, int from = 0, int length = 0) {
  QInputMethodEvent e(QString(), {});
  e.setCommitString(QString::fromUtf8(utf8), from, length);
  h.send(e);
}

QVariant query(InputHarness& h, Qt::InputMethodQuery q) {
  QInputMethodQueryEvent e(q);
  h.send(e);
  return e.value(q);
}

TEST(InputMethod, CompositionIsMarkedThenCommitted) {
  InputHarness h(TextInput("x"));
  h.focus();
  h.set("\xC3\xA9", {2, 2});  // é: two bytes, one UTF-16 unit
  h.changes = 0;
  send_preedit(h, "\xE3\x81\x8B\xE3\x81\xAA", 1);  // かな, the caret after か
  EXPECT_EQ(h.state().buffer, "\xC3\xA9\xE3\x81\x8B\xE3\x81\xAA");
  ASSERT_TRUE(h.state().composing_range);
  EXPECT_EQ(*h.state().composing_range, (ByteRange{2, 8}));
  EXPECT_EQ(h.state().selection, (ByteRange{5, 5}));  // inside the composition, after か
  EXPECT_EQ(h.changes, 1);
  EXPECT_EQ(query(h, Qt::ImCursorPosition).toInt(), 2);
  h.frame();
  send_commit(h, "\xE6\xBC\xA2\xE5\xAD\x97");  // 漢字 replaces the composition
  EXPECT_EQ(h.state().buffer, "\xC3\xA9\xE6\xBC\xA2\xE5\xAD\x97");
  EXPECT_FALSE(h.state().composing_range);
  EXPECT_EQ(h.state().selection, (ByteRange{8, 8}));
  EXPECT_EQ(h.changes, 2);
  EXPECT_EQ(query(h, Qt::ImCursorPosition).toInt(), 3);
  EXPECT_EQ(query(h, Qt::ImSurroundingText).toString(), QString::fromUtf8("\xC3\xA9\xE6\xBC\xA2\xE5\xAD\x97"));
}

TEST(InputMethod, CancelledCompositionLeavesTheTextAsBefore) {
  InputHarness h(TextInput::multi_line("", 1, 4));
  h.focus();
  h.set("a\xF0\x9F\x98\x80", {5, 5});
  send_preedit(h, "\xE3\x81\x8B", 1);
  EXPECT_EQ(h.state().buffer, "a\xF0\x9F\x98\x80\xE3\x81\x8B");
  h.frame();
  QInputMethodEvent cancel(QString(), {});
  h.send(cancel);
  EXPECT_EQ(h.state().buffer, "a\xF0\x9F\x98\x80");
  EXPECT_FALSE(h.state().composing_range);
  EXPECT_EQ(h.state().selection, (ByteRange{5, 5}));
}

TEST(InputMethod, ReversedRangesAreTakenInOrder) {
  InputHarness h(TextInput("x"));
  h.focus();
  h.set("abcd", {4, 4});
  // From the caret (4): start 3, length -2, so the range ends at 1 before it starts.
  send_commit(h, "X", -1, -2);
  EXPECT_EQ(h.state().buffer, "aXd");
  EXPECT_EQ(h.state().selection, (ByteRange{2, 2}));

  // A length reaching back past the text's start stops there.
  h.set("abcd", {1, 1});
  send_commit(h, "X", 0, -3);
  EXPECT_EQ(h.state().buffer, "Xbcd");

  h.set("abcd", {4, 4});
  QInputMethodEvent marked(QString::fromUtf8("Y"), {});
  marked.setCommitString(QString(), -1, -2);
  h.send(marked);
  EXPECT_EQ(h.state().buffer, "aYd");
  ASSERT_TRUE(h.state().composing_range);
  EXPECT_EQ(*h.state().composing_range, (ByteRange{1, 2}));

  h.set("a\xF0\x9F\x98\x80" "b", {0, 0});
  fw::InputHandler* handler = h.window->focused_input_handler();
  ASSERT_NE(handler, nullptr);
  auto text = handler->text_for_range({3, 1}, *h.window, h.app);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->first, "\xF0\x9F\x98\x80");
  EXPECT_EQ(text->second, (fw::InputHandler::Range{1, 3}));
  // A selection inside the composed text given backwards.
  handler->replace_and_mark_text_in_range(std::nullopt, "\xE3\x81\x8B\xE3\x81\xAA", fw::InputHandler::Range{2, 1},
                                          *h.window, h.app);
  h.app.flush_effects();
  EXPECT_EQ(h.state().selection, (ByteRange{3, 6}));
}

TEST(InputMethod, TextRangesAndUnmarkInUtf16) {
  InputHarness h(TextInput("x"));
  h.focus();
  h.set("a\xF0\x9F\x98\x80" "b", {0, 0});
  fw::InputHandler* handler = h.window->focused_input_handler();
  ASSERT_NE(handler, nullptr);
  // Offset 2 falls inside the surrogate pair: the whole character is taken.
  auto text = handler->text_for_range({0, 2}, *h.window, h.app);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->first, "a\xF0\x9F\x98\x80");
  EXPECT_EQ(text->second, (fw::InputHandler::Range{0, 3}));
  auto beyond = handler->text_for_range({3, 50}, *h.window, h.app);
  EXPECT_EQ(beyond->first, "b");  // an end beyond the text is its end
  EXPECT_EQ(beyond->second, (fw::InputHandler::Range{3, 4}));
  handler->replace_and_mark_text_in_range(fw::InputHandler::Range{3, 4}, "\xC3\xA9", std::nullopt, *h.window, h.app);
  h.app.flush_effects();
  EXPECT_EQ(h.state().buffer, "a\xF0\x9F\x98\x80\xC3\xA9");
  EXPECT_EQ(handler->marked_text_range(*h.window, h.app), (fw::InputHandler::Range{3, 4}));
  handler->unmark_text(*h.window, h.app);
  EXPECT_FALSE(handler->marked_text_range(*h.window, h.app));
  EXPECT_EQ(h.state().buffer, "a\xF0\x9F\x98\x80\xC3\xA9");
  // An empty marked text ends the composition and removes it.
  handler->replace_and_mark_text_in_range(std::nullopt, "\xE3\x81\x8B", std::nullopt, *h.window, h.app);
  handler->replace_and_mark_text_in_range(std::nullopt, "", std::nullopt, *h.window, h.app);
  h.app.flush_effects();
  EXPECT_EQ(h.state().buffer, "a\xF0\x9F\x98\x80\xC3\xA9");
  EXPECT_FALSE(h.state().composing_range);
  auto sel = handler->selected_text_range(*h.window, h.app);
  EXPECT_EQ(sel->range, (fw::InputHandler::Range{4, 4}));
}

TEST(InputMethod, SingleLineBoundsShiftWithTheHorizontalScroll) {
  InputHarness h(TextInput("x"), {.window = {400, 100}, .input_width = 80});
  h.focus();
  h.set("abcdefghijklmnopqrstuvwxyz", {26, 26});
  const TextInput& t = h.state();
  ASSERT_GT(t.scroll_x, 0);
  // The caret stays 2 px inside the right edge.
  float caret_x = t.line_layout->x_for_index(26);
  EXPECT_NEAR(caret_x - t.scroll_x, 80 - 2, 0.01);
  QRectF r = query(h, Qt::ImCursorRectangle).toRectF();
  EXPECT_NEAR(r.x(), t.text_bounds->left() + caret_x - t.scroll_x, 0.01);
  EXPECT_NEAR(r.y(), t.text_bounds->top(), 0.01);
  // The character index for a point right of the text's end has no answer.
  fw::InputHandler* handler = h.window->focused_input_handler();
  EXPECT_FALSE(handler->character_index_for_point({t.text_bounds->right() + 5, static_cast<float>(r.y() + 2)}, *h.window, h.app));
  // Back to the start: the caret sits at the left edge.
  h.dispatch(Home{});
  h.frame();
  EXPECT_FLOAT_EQ(h.state().scroll_x, 0);
  // Moving right of the visible part and back left scrolls to the caret.
  h.dispatch(End{});
  h.frame();
  h.set("abcdefghijklmnopqrstuvwxyz", {12, 12});
  EXPECT_NEAR(h.state().scroll_x, h.state().line_layout->x_for_index(12), 0.01);
}

TEST(InputMethod, ShortTextNeverScrollsAndEmptyInputAnswersZero) {
  InputHarness h(TextInput("Filter files\u2026"));
  h.focus();
  fw::InputHandler* handler = h.window->focused_input_handler();
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(handler->character_index_for_point({300, 300}, *h.window, h.app), std::optional<std::size_t>(0));
  h.set("a\xF0\x9F\x98\x80" "b", {6, 6});
  EXPECT_FLOAT_EQ(h.state().scroll_x, 0);
  handler = h.window->focused_input_handler();  // registered again by the frame
  fw::Point on_b = h.point_at(5);
  on_b.x += 2;
  EXPECT_EQ(handler->character_index_for_point(on_b, *h.window, h.app), std::optional<std::size_t>(3));
}

TEST(InputMethod, MultiLineBoundsShiftWithTheVerticalScroll) {
  InputHarness h(TextInput::multi_line("", 1, 2));
  h.focus();
  h.set("1\n2\n3\n4\n5", {9, 9});
  h.frame();
  const TextInput& t = h.state();
  float row = t.line_height;
  EXPECT_FLOAT_EQ(t.scroll_y, 3 * row);  // the caret's row is the last visible one
  fw::InputHandler* handler = h.window->focused_input_handler();
  auto b = handler->bounds_for_range({8, 8}, *h.window, h.app);  // the start of line 5
  ASSERT_TRUE(b);
  EXPECT_FLOAT_EQ(b->top(), t.text_bounds->top() + row);
  EXPECT_FLOAT_EQ(b->size.height, row);
  EXPECT_FLOAT_EQ(b->left(), t.text_bounds->left());
  // A point on the second visible row is line 5.
  auto index = handler->character_index_for_point({t.text_bounds->left() + 1, t.text_bounds->top() + row * 1.5f},
                                                  *h.window, h.app);
  EXPECT_EQ(index, std::optional<std::size_t>(8));
}

}  // namespace
}  // namespace text_input
