/*
 * Answers the platform's text queries from the input's state and passes its edits on to the input.
 * Queries take a UTF-16 range, put it in order, turn it into clamped UTF-8 bytes and convert any
 * resulting range back. Positions come from the layout, scroll and bounds that the element wrote
 * into the input when it was last laid out and painted, so they describe that frame. The input is
 * held weakly, and queries answer nothing once it is gone.
 */
#include "text_input/input_handler.h"

#include <algorithm>

namespace text_input {

namespace {

// Swaps a backward range, so {3, 1} becomes {1, 3}; the units stay UTF-16.
Utf16Range ordered(fw::InputHandler::Range r) { return {std::min(r.start, r.end), std::max(r.start, r.end)}; }
// No range stays no range, which leaves the choice of what to replace to the input's own edit
// methods.
std::optional<Utf16Range> ordered(std::optional<fw::InputHandler::Range> r) {
  if (!r) return std::nullopt;
  return ordered(*r);
}
fw::InputHandler::Range to_platform(Utf16Range r) { return {r.start, r.end}; }

}  // namespace

// Null when the input is gone. The pointer is to state the app holds, so use it within the same
// call and don't store it.
const TextInput* InputHandler::read(fw::App& app) const {
  auto strong = input_.upgrade();
  if (!strong || !app.contains(strong->id())) return nullptr;
  return &app.read(*strong);
}

std::optional<std::pair<std::string, fw::InputHandler::Range>> InputHandler::text_for_range(Range range, fw::Window&,
                                                                                            fw::App& app) {
  const TextInput* t = read(app);
  if (!t) return std::nullopt;
  ByteRange bytes = clamp_range(t->buffer, utf16_to_utf8_range(t->buffer, ordered(range)));
  // The range sent back is that of the text returned, which can differ from the one asked for: in
  // "a😀b", {0, 2} cuts the emoji's surrogate pair and comes back as {0, 3}.
  return std::pair{t->buffer.substr(bytes.start, bytes.len()), to_platform(utf8_to_utf16_range(t->buffer, bytes))};
}

std::optional<fw::InputHandler::Selection> InputHandler::selected_text_range(fw::Window&, fw::App& app) {
  const TextInput* t = read(app);
  if (!t) return std::nullopt;
  ByteRange s = clamp_range(t->buffer, t->selection);
  // The range doesn't tell which end holds the caret, so the flag goes with it.
  return Selection{to_platform(utf8_to_utf16_range(t->buffer, s)), t->cursor_at_start};
}

std::optional<fw::InputHandler::Range> InputHandler::marked_text_range(fw::Window&, fw::App& app) {
  const TextInput* t = read(app);
  if (!t || !t->composing_range) return std::nullopt;
  return to_platform(utf8_to_utf16_range(t->buffer, clamp_range(t->buffer, *t->composing_range)));
}

void InputHandler::unmark_text(fw::Window&, fw::App& app) {
  // Only the mark goes; the composed text stays in the buffer as ordinary text.
  input_.update(app, [](TextInput& t, fw::Context<TextInput>&) { t.composing_range.reset(); });
}

void InputHandler::replace_text_in_range(std::optional<Range> range, std::string_view text, fw::Window&,
                                         fw::App& app) {
  // The range is passed on still in UTF-16, ordered but not yet converted.
  input_.update(app, [&](TextInput& t, fw::Context<TextInput>& cx) { t.replace_text(ordered(range), text, cx); });
}

void InputHandler::replace_and_mark_text_in_range(std::optional<Range> range, std::string_view text,
                                                  std::optional<Range> selected, fw::Window&, fw::App& app) {
  input_.update(app, [&](TextInput& t, fw::Context<TextInput>& cx) {
    // `selected` counts within the new text, not the buffer: {2, 1} in "かな" selects the second
    // character.
    t.replace_and_compose(ordered(range), text, ordered(selected), cx);
  });
}

std::optional<fw::Bounds> InputHandler::bounds_for_range(Range range, fw::Window&, fw::App& app) {
  const TextInput* t = read(app);
  if (!t) return std::nullopt;
  ByteRange bytes = clamp_range(t->buffer, utf16_to_utf8_range(t->buffer, ordered(range)));
  if (t->multiline) {
    if (t->wrapped_lines.empty()) return fw::Bounds{{bounds_.left(), bounds_.top() - t->scroll_y}, {2, t->line_height}};
    auto pos = t->multiline_position(bytes.start);
    if (!pos) return std::nullopt;
    // Only the range's start counts here, giving a caret-sized box even for a range over several
    // rows. With three rows scrolled away, a start on the fifth row gives a box one row below the
    // top.
    return fw::Bounds{{bounds_.left() + pos->x, bounds_.top() + pos->y - t->scroll_y}, {2, t->line_height}};
  }
  if (!t->line_layout) return std::nullopt;
  // The layout may hold only the part of a long text around the caret.
  auto local = [&](std::size_t b) {
    // Clamping comes before the subtraction, which would otherwise wrap around for a byte before
    // the part. Such a byte gets the part's left end.
    return std::clamp(b, t->line_offset, t->line_offset + t->line_layout->len()) - t->line_offset;
  };
  float x0 = t->line_layout->x_for_index(local(bytes.start)), x1 = t->line_layout->x_for_index(local(bytes.end));
  float left = bounds_.left() - t->scroll_x;
  return fw::Bounds{{left + x0, bounds_.top()}, {x1 - x0, bounds_.size.height}};
}

std::optional<std::size_t> InputHandler::character_index_for_point(fw::Point point, fw::Window&, fw::App& app) {
  const TextInput* t = read(app);
  if (!t) return std::nullopt;
  // Must come before any use of the layout, which holds the placeholder while the buffer is empty;
  // its indices mean nothing in the buffer.
  if (t->buffer.empty()) return 0;
  if (!t->text_bounds) return std::nullopt;
  const fw::Bounds& b = *t->text_bounds;
  std::size_t offset;
  if (t->multiline) {
    offset = t->offset_for_position(point.x - b.left(), point.y - b.top() + t->scroll_y);
  } else {
    float x = point.x - b.left() + t->scroll_x;
    // A point at or past the right end of the shaped text has no character, so there is no answer.
    if (!t->line_layout || x >= t->line_layout->width()) return std::nullopt;
    offset = snap_to_char(t->buffer, t->line_offset + t->line_layout->index_for_x(x));
  }
  // An empty range converts a single offset: byte 5 in "a😀b" becomes 3.
  return utf8_to_utf16_range(t->buffer, {offset, offset}).start;
}

}  // namespace text_input
