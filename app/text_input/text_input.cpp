/*
 * Edits a UTF-8 buffer together with its selection and input-method composition, both kept as byte
 * ranges into that buffer. Commands, mouse events and input-method calls end in a few primitives:
 * place_cursor and extend_selection move the caret, replace_text and replace_and_compose change
 * the text, and each of them notifies the context. The geometry methods read the layout stored by
 * the last frame, which can be older than the buffer, so offsets taken from it are snapped to the
 * current text. Ranges can be stale in the same way, which is why edits and commands begin with
 * clamp_ranges. render connects the window's events to these methods through a weak handle.
 */
#include "text_input/text_input.h"

#include <algorithm>
#include <cmath>

#include "base/utf8.h"
#include "framework/div.h"
#include "framework/platform_services.h"
#include "keymap/actions.h"

namespace text_input {

namespace {

// Text that enters through the editing methods passes here, so the buffer stays valid UTF-8, which
// the character and grapheme steps build on.
std::string valid_text(std::string text) { return utf8::valid(text) ? std::move(text) : utf8::lossy(text); }

// Counts visual rows: a logical line wrapped into 2 rows at 18 px is 36 px high.
float entry_height(const WrappedLineEntry& e, float line_height) { return float(e.layout.row_count()) * line_height; }

}  // namespace

TextInput::TextInput(std::string placeholder_text)
    : placeholder(std::move(placeholder_text)), focus_handle(fw::FocusHandle::create()) {}

TextInput TextInput::multi_line(std::string placeholder_text, unsigned min_lines, unsigned max_lines) {
  TextInput t(std::move(placeholder_text));
  t.multiline = true;
  t.min_lines = min_lines;
  // A maximum below the minimum is raised to it, so the row limits are never inverted: 5 and 2
  // give 5..5.
  t.max_lines = std::max(min_lines, max_lines);
  return t;
}

// Puts the caret after the new text and drops a composition, whose range belonged to the old text.
// Unlike replace_text it emits no TextInputChanged.
void TextInput::set_text(std::string text, fw::Context<TextInput>& cx) {
  buffer = valid_text(std::move(text));
  selection = {buffer.size(), buffer.size()};
  cursor_at_start = false;
  composing_range.reset();
  cx.notify();
}

// The fields can be assigned directly, so a range may reach past the buffer. A composition that
// ends up empty is removed; otherwise replace_text would pick its empty range over the selection.
void TextInput::clamp_ranges() {
  selection = clamp_range(buffer, selection);
  if (composing_range) {
    composing_range = clamp_range(buffer, *composing_range);
    if (composing_range->empty()) composing_range.reset();
  }
}

void TextInput::place_cursor(std::size_t offset, fw::Context<TextInput>& cx) {
  offset = snap_to_char(buffer, offset);
  selection = {offset, offset};
  cursor_at_start = false;
  goal_x.reset();
  cx.notify();
}

// Moves the end of the selection that holds the caret; the other end is the anchor. When the caret
// crosses the anchor, the ends swap and the flag flips, keeping start <= end: 4..8 with the caret
// at 8, extended to 2, becomes 4..2 and then 2..4 with the caret at the start.
void TextInput::extend_selection(std::size_t offset, fw::Context<TextInput>& cx) {
  clamp_ranges();
  offset = snap_to_char(buffer, offset);
  if (cursor_at_start) selection.start = offset;
  else selection.end = offset;
  if (selection.end < selection.start) {
    std::swap(selection.start, selection.end);
    cursor_at_start = !cursor_at_start;
  }
  goal_x.reset();
  cx.notify();
}

void TextInput::replace_text(std::optional<Utf16Range> range, std::string_view text, fw::Context<TextInput>& cx) {
  clamp_ranges();
  // Copied before the buffer changes, so `text` may even be a view into the buffer. The caret is
  // computed from this string, since repairing invalid bytes can change the length.
  std::string inserted = valid_text(std::string(text));
  ByteRange target = range ? clamp_range(buffer, utf16_to_utf8_range(buffer, *range))
                           : composing_range ? *composing_range : selection;
  buffer.replace(target.start, target.len(), inserted);
  std::size_t caret = target.start + inserted.size();
  selection = {caret, caret};
  cursor_at_start = false;
  composing_range.reset();
  cx.emit(TextInputChanged{});
  cx.notify();
}

void TextInput::replace_and_compose(std::optional<Utf16Range> range, std::string_view text,
                                    std::optional<Utf16Range> selected, fw::Context<TextInput>& cx) {
  clamp_ranges();
  std::string inserted = valid_text(std::string(text));
  ByteRange target = range ? clamp_range(buffer, utf16_to_utf8_range(buffer, *range))
                           : composing_range ? *composing_range : selection;
  buffer.replace(target.start, target.len(), inserted);
  // The inserted text becomes the composition, so the next call without a range replaces it as a
  // whole; an empty text ends the composition.
  if (inserted.empty()) composing_range.reset();
  else composing_range = ByteRange{target.start, target.start + inserted.size()};
  if (selected) {
    // `selected` counts UTF-16 units within the inserted text, not the buffer. For "né" inserted
    // at byte 4, units 1..2 are bytes 1..3 of it, and the selection becomes 5..7.
    ByteRange inside = clamp_range(inserted, utf16_to_utf8_range(inserted, *selected));
    selection = {target.start + inside.start, target.start + inside.end};
  } else {
    selection = {target.start + inserted.size(), target.start + inserted.size()};
  }
  cx.emit(TextInputChanged{});
  cx.notify();
}

// --- geometry ---------------------------------------------------------------------

float TextInput::content_height() const {
  float h = 0;
  for (const auto& e : wrapped_lines) h += entry_height(e, line_height);
  return h;
}

// Takes a point relative to the top left of the unscrolled content. A single-line input ignores y
// and adds line_offset, because its layout may begin partway into the text. Without a layout the
// answer is 0.
std::size_t TextInput::offset_for_position(float x, float y) const {
  if (!multiline) return line_layout ? snap_to_char(buffer, line_offset + line_layout->closest_index_for_x(x)) : 0;
  if (wrapped_lines.empty()) return 0;
  float top = 0;
  const WrappedLineEntry* chosen = nullptr;
  for (const auto& e : wrapped_lines) {
    float h = entry_height(e, line_height);
    if (y < top + h) {
      chosen = &e;
      break;
    }
    top += h;
  }
  // Below the last line the loop has already added that line's height, so it is taken back. With
  // two 18 px lines and y = 50, top goes from 36 back to 18, and the local y of 32 is then limited
  // to 17, inside the last row.
  if (!chosen) {
    chosen = &wrapped_lines.back();
    top -= entry_height(*chosen, line_height);
  }
  float h = entry_height(*chosen, line_height);
  float local = y - top;
  if (!(local > 0)) local = 0;  // a non-number too
  local = std::min(local, h - 1);
  std::size_t index = chosen->layout.index_for_position({x, local}, line_height);
  // The layout may be older than the text: keep the result inside it.
  return snap_to_char(buffer, chosen->start + std::min(index, chosen->layout.len()));
}

std::size_t TextInput::hit_offset(fw::Point p) const {
  // While the buffer is empty the layout holds the placeholder, whose offsets mean nothing in the
  // buffer.
  if (buffer.empty() || !text_bounds) return 0;
  if (multiline) return offset_for_position(p.x - text_bounds->left(), p.y - text_bounds->top() + scroll_y);
  if (!line_layout) return 0;
  return offset_for_position(p.x - text_bounds->left() + scroll_x, 0);
}

// The result is in content coordinates, with scroll_y not subtracted; callers that need a window
// point do that themselves.
std::optional<fw::Point> TextInput::multiline_position(std::size_t offset) const {
  if (wrapped_lines.empty()) return std::nullopt;
  float y = 0;
  for (std::size_t i = 0; i < wrapped_lines.size(); ++i) {
    const auto& e = wrapped_lines[i];
    // With >= the offset at a line's end stays on that line: in "ab\ncd", 2 is the end of the
    // first line and 3 the start of the second. The last line also takes offsets past its end.
    if (e.start + e.layout.len() >= offset || i + 1 == wrapped_lines.size()) {
      std::size_t local = offset < e.start ? 0 : std::min(offset - e.start, e.layout.len());
      auto pos = e.layout.position_for_index(local, line_height);
      if (!pos) return std::nullopt;
      return fw::Point{pos->x, y + pos->y};
    }
    y += entry_height(e, line_height);
  }
  return std::nullopt;
}

// Finds the offset `rows` visual rows from the caret, and sets goal_x if no earlier vertical move
// left one.
std::size_t TextInput::vertical_target(int rows) {
  std::size_t caret = cursor();
  float x = 0, row_top = 0;
  if (!wrapped_lines.empty()) {
    auto pos = multiline_position(caret);
    if (!pos) return caret;
    x = pos->x;
    row_top = pos->y;
  }
  // The remembered column lets the caret pass through a shorter line and return to its old column
  // on the next one.
  if (goal_x) x = *goal_x;
  else goal_x = x;
  // Aims at the middle of the target row, away from rounding at row edges. From the row at 18 px
  // with 18 px rows, one up gives -9 + 18 = 9, inside the first row.
  float target_y = (float(rows) + 0.5f) * line_height + row_top;
  std::size_t target;
  // Above the first row the move goes to the start of the text, and below the last row to its end.
  // Negative zero counts as above.
  if (target_y < 0 || (target_y == 0 && std::signbit(target_y))) target = 0;
  else if (target_y < content_height()) target = offset_for_position(x, target_y);
  else target = buffer.size();
  if (buffer.empty()) return 0;
  return snap_to_char(buffer, target);
}

void TextInput::vertical_move(int rows, bool extend, fw::Context<TextInput>& cx) {
  std::size_t target = vertical_target(rows);
  // extend_selection and place_cursor both clear goal_x, so it is saved here and put back for the
  // next vertical move.
  std::optional<float> goal = goal_x;
  if (extend) extend_selection(target, cx);
  else place_cursor(target, cx);
  goal_x = goal;
}

// --- commands ---------------------------------------------------------------------

void TextInput::copy_selection() const {
  // An empty selection leaves the clipboard as it is. The clamped range is a local copy, since the
  // method is const.
  ByteRange s = clamp_range(buffer, selection);
  if (!s.empty()) fw::write_to_clipboard(buffer.substr(s.start, s.len()));
}

void TextInput::paste(fw::Context<TextInput>& cx) {
  auto text = fw::read_from_clipboard();
  if (!text) return;
  replace_text(clean_paste(*text, multiline), cx);
}

// Returns true for each command it knows, even one that had nothing to do, such as Cut without a
// selection; false means another kind of action.
bool TextInput::handle_action(const fw::Action& a, fw::Window& window, fw::Context<TextInput>& cx) {
  clamp_ranges();
  const std::size_t caret = cursor();
  const bool empty = selection.empty();
  if (a.is<Left>()) {
    // With a selection, Left and Right just collapse it to the matching end: Left on 2..5 gives 2,
    // not 1. The word moves below start from the caret either way.
    place_cursor(empty ? prev_grapheme_boundary(buffer, caret) : selection.start, cx);
  } else if (a.is<Right>()) {
    place_cursor(empty ? next_grapheme_boundary(buffer, caret) : selection.end, cx);
  } else if (a.is<SelectLeft>()) {
    extend_selection(prev_grapheme_boundary(buffer, caret), cx);
  } else if (a.is<SelectRight>()) {
    extend_selection(next_grapheme_boundary(buffer, caret), cx);
  } else if (a.is<WordLeft>()) {
    place_cursor(word_boundary_left(buffer, caret), cx);
  } else if (a.is<WordRight>()) {
    place_cursor(word_boundary_right(buffer, caret), cx);
  } else if (a.is<SelectWordLeft>()) {
    extend_selection(word_boundary_left(buffer, caret), cx);
  } else if (a.is<SelectWordRight>()) {
    extend_selection(word_boundary_right(buffer, caret), cx);
  } else if (a.is<Home>()) {
    place_cursor(line_start(buffer, caret), cx);
  } else if (a.is<End>()) {
    place_cursor(line_end(buffer, caret), cx);
  } else if (a.is<SelectHome>()) {
    extend_selection(line_start(buffer, caret), cx);
  } else if (a.is<SelectEnd>()) {
    extend_selection(line_end(buffer, caret), cx);
  } else if (a.is<SelectAll>()) {
    // place_cursor puts the anchor at 0 and the caret flag at the end, so the extension moves the
    // end and yields 0..size.
    place_cursor(0, cx);
    extend_selection(buffer.size(), cx);
  } else if (a.is<Up>() || a.is<Down>() || a.is<SelectUp>() || a.is<SelectDown>()) {
    vertical_move(a.is<Up>() || a.is<SelectUp>() ? -1 : 1, a.is<SelectUp>() || a.is<SelectDown>(), cx);
  } else if (a.is<Backspace>() || a.is<Delete>() || a.is<DeleteWordLeft>() || a.is<DeleteToStart>()) {
    // Without a selection, the part to delete is selected first: Backspace at 3 in "abc" selects
    // 2..3, and the empty replacement leaves "ab". With a selection, all four commands delete just
    // that.
    if (empty) {
      std::size_t to = a.is<Backspace>() ? prev_grapheme_boundary(buffer, caret)
                       : a.is<Delete>()  ? next_grapheme_boundary(buffer, caret)
                       : a.is<DeleteWordLeft>() ? word_boundary_left(buffer, caret)
                                                : 0;
      extend_selection(to, cx);
    }
    replace_text("", cx);
  } else if (a.is<Newline>()) {
    replace_text("\n", cx);
  } else if (a.is<Copy>()) {
    copy_selection();
  } else if (a.is<Cut>()) {
    // Without this test an empty Cut would still run a replacement and report a change.
    if (!empty) {
      copy_selection();
      replace_text("", cx);
    }
  } else if (a.is<Paste>()) {
    paste(cx);
  } else if (a.is<ShowCharacterPalette>()) {
    window.show_character_palette();
  } else {
    return false;
  }
  return true;
}

// --- mouse ------------------------------------------------------------------------

void TextInput::mouse_down(const fw::MouseDownEvent& e, fw::Window& window, fw::Context<TextInput>& cx) {
  focus_handle.focus(window);
  clamp_ranges();
  std::size_t offset = hit_offset(e.position);
  if (e.click_count == 2) {
    ByteRange word = word_range_at(buffer, offset);
    // The anchor goes to the word's start and the caret to its end, so a later shift-extension
    // moves the end.
    selection = {word.start, word.start};
    cursor_at_start = false;
    extend_selection(word.end, cx);
  } else if (e.click_count >= 3) {
    // Three or more clicks select the whole text, not just the clicked line.
    place_cursor(0, cx);
    extend_selection(buffer.size(), cx);
  } else {
    // Set for single presses only, so moving the pointer after a double click does not disturb the
    // selected word.
    drag_selecting = true;
    if (e.modifiers.shift) extend_selection(offset, cx);
    else place_cursor(offset, cx);
  }
  goal_x.reset();
  cx.notify();
}

void TextInput::mouse_move(const fw::MouseMoveEvent& e, fw::Context<TextInput>& cx) {
  if (drag_selecting) extend_selection(hit_offset(e.position), cx);
}

bool TextInput::scroll_wheel(const fw::ScrollWheelEvent& e, fw::Context<TextInput>& cx) {
  if (!multiline) return false;
  scroll_y -= e.delta.pixels(line_height).y;
  // Only the top is limited here: a delta of 18 px at scroll_y 10 gives -8, which becomes 0.
  if (!(scroll_y > 0)) scroll_y = 0;  // a non-number too
  cx.notify();
  return true;
}

// --- render -----------------------------------------------------------------------

namespace {

// One bubble-phase listener per command, in the order of the list.
template <class... A>
fw::Div with_commands(fw::Div root, const fw::WeakEntity<TextInput>& weak) {
  (
      [&] {
        (void)std::move(root).template on_action<A>([weak](const A& action, fw::Window& window, fw::App& app) {
          weak.update(app, [&](TextInput& t, fw::Context<TextInput>& cx) { t.handle_action(action, window, cx); });
        });
      }(),
      ...);
  // on_action adds each listener to root in place, which is why its result can be discarded above.
  return root;
}

}  // namespace

fw::AnyElement TextInput::render(fw::Window&, fw::Context<TextInput>& cx) {
  // The listeners hold a weak handle, so the element tree does not keep the input alive.
  auto weak = cx.weak_entity();
  fw::KeyContext context;
  context.add("TextInput");
  // Both kinds of input register the same listeners; this extra context entry lets key bindings
  // tell them apart.
  if (multiline) context.add("multiline");
  fw::Div root = fw::div().key_context(std::move(context)).track_focus(focus_handle).w_full().overflow_hidden().cursor(
      fw::CursorStyle::IBeam);
  root = with_commands<Backspace, Delete, DeleteWordLeft, DeleteToStart, Left, Right, WordLeft, WordRight, SelectLeft,
                       SelectRight, SelectWordLeft, SelectWordRight, SelectAll, Home, End, SelectHome, SelectEnd,
                       ShowCharacterPalette, Paste, Cut, Copy, Newline, Up, Down, SelectUp, SelectDown>(std::move(root),
                                                                                                        weak);
  return std::move(root)
      .on_scroll_wheel([weak](const fw::ScrollWheelEvent& e, fw::Window& window, fw::App& app) {
        bool took = false;
        weak.update(app, [&](TextInput& t, fw::Context<TextInput>& cx) { took = t.scroll_wheel(e, cx); });
        // Stopped only when the input used the wheel, so over a single-line input the views around
        // it can still scroll.
        if (took) window.stop_propagation();
      })
      .on_mouse_down(fw::MouseButton::Left,
                     [weak](const fw::MouseDownEvent& e, fw::Window& window, fw::App& app) {
                       weak.update(app, [&](TextInput& t, fw::Context<TextInput>& cx) { t.mouse_down(e, window, cx); });
                     })
      .on_mouse_up(fw::MouseButton::Left,
                   [weak](const fw::MouseUpEvent&, fw::Window&, fw::App& app) {
                     // Ends the drag; otherwise later pointer moves would go on extending the
                     // selection.
                     weak.update(app, [](TextInput& t, fw::Context<TextInput>&) { t.drag_selecting = false; });
                   })
      .on_mouse_move([weak](const fw::MouseMoveEvent& e, fw::Window&, fw::App& app) {
        weak.update(app, [&](TextInput& t, fw::Context<TextInput>& cx) { t.mouse_move(e, cx); });
      })
      .child(text_element(cx.entity()))
      .into_element();
}

}  // namespace text_input
