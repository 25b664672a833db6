#pragma once
// TextInput: the app's one text field, single-line (one row that scrolls
// sideways) or multi-line (wrapped rows that grow between a minimum and a
// maximum number of rows, then scroll). It keeps the text, the selection, the
// input method's composition and what its last paint laid out, so that
// clicks, vertical moves and the input method never shape text.
//
// Offsets are UTF-8 byte offsets into `buffer` on character boundaries; only
// the input-method side (input_handler.h) counts in UTF-16.
//
// Owners create it with app.new_entity, subscribe to TextInputChanged (emitted
// after every replacement of the text, never for caret or selection moves),
// render it with fw::make_view, and read it with text().

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/element.h"
#include "framework/focus.h"
#include "framework/text.h"
#include "framework/window.h"
#include "text_input/editing.h"

namespace text_input {

// Emitted after every replacement of the text.
struct TextInputChanged {};

// One logical line (a piece between "\n") of the last multi-line layout.
struct WrappedLineEntry {
  std::size_t start = 0;  // byte offset of the line in the laid-out text
  fw::WrappedLine layout;
};

// What a multi-line layout was made with: lines of a later layout made with
// the same width and style, whose text is unchanged and that no composition
// touches, are taken over instead of being shaped again.
struct LayoutKey {
  float width = -1;
  float font_size = 0;
  fw::Font font;
  fw::Hsla color;
  bool placeholder = false;
  std::optional<ByteRange> composition;
  bool same_shaping(const LayoutKey& o) const {
    return width == o.width && font_size == o.font_size && font == o.font && color == o.color &&
           placeholder == o.placeholder;
  }
};

class TextInput {
 public:
  // A single-line input showing `placeholder` while empty.
  explicit TextInput(std::string placeholder);
  // A multi-line input between min_lines and max_lines rows tall.
  static TextInput multi_line(std::string placeholder, unsigned min_lines, unsigned max_lines);

  // --- state (caches from scroll_x on are written by the text elements) ---
  std::string buffer;
  std::string placeholder;
  ByteRange selection;
  bool cursor_at_start = false;  // the caret is at selection.start
  std::optional<ByteRange> composing_range;
  bool multiline = false;
  unsigned min_lines = 1, max_lines = 1;
  bool drag_selecting = false;
  std::optional<float> goal_x;
  float scroll_x = 0;
  float line_height = 16;
  float scroll_y = 0;
  std::optional<fw::Bounds> text_bounds;
  std::optional<fw::ShapedLine> line_layout;
  std::size_t line_offset = 0;  // single-line: the offset in `buffer` where line_layout begins
  std::vector<WrappedLineEntry> wrapped_lines;
  LayoutKey wrapped_key;  // what wrapped_lines were laid out with
  fw::FocusHandle focus_handle;

  // --- operations of owners ---
  std::string_view text() const { return buffer; }
  // Replaces the whole text and puts the caret after it; emits nothing.
  void set_text(std::string text, fw::Context<TextInput>& cx);

  // --- editing primitives ---
  std::size_t cursor() const { return cursor_at_start ? selection.start : selection.end; }
  void place_cursor(std::size_t offset, fw::Context<TextInput>& cx);
  void extend_selection(std::size_t offset, fw::Context<TextInput>& cx);
  // Replaces `range` (UTF-16, from the input method) or else the composition
  // or else the selection by `text`; the caret goes after the inserted text.
  void replace_text(std::optional<Utf16Range> range, std::string_view text, fw::Context<TextInput>& cx);
  void replace_text(std::string_view text, fw::Context<TextInput>& cx) { replace_text(std::nullopt, text, cx); }
  // The input method's edit of text it is still composing: replaces like
  // replace_text, marks the inserted text as the composition (none when
  // empty) and puts the selection at `selected` (UTF-16, relative to the
  // inserted text), or after it.
  void replace_and_compose(std::optional<Utf16Range> range, std::string_view text,
                           std::optional<Utf16Range> selected, fw::Context<TextInput>& cx);

  // --- geometry of the last paint ---
  // The offset under a point relative to the laid-out text's top-left.
  std::size_t offset_for_position(float x, float y) const;
  // The offset under a window point (the mouse rules' hit test).
  std::size_t hit_offset(fw::Point window_point) const;
  // The target of a vertical move by one row (-1 up, +1 down); remembers the
  // column in goal_x.
  std::size_t vertical_target(int rows);
  // The position of the caret before `offset` in the multi-line layout: x and
  // the top of its row, relative to the laid-out text; none when the layout
  // has no position for it.
  std::optional<fw::Point> multiline_position(std::size_t offset) const;
  float content_height() const;

  // The command of an action of text_input (keymap/actions.h); false for others.
  bool handle_action(const fw::Action& action, fw::Window& window, fw::Context<TextInput>& cx);

  // --- mouse rules ---
  void mouse_down(const fw::MouseDownEvent& e, fw::Window& window, fw::Context<TextInput>& cx);
  void mouse_move(const fw::MouseMoveEvent& e, fw::Context<TextInput>& cx);
  // True when the input took the wheel (multi-line inputs only).
  bool scroll_wheel(const fw::ScrollWheelEvent& e, fw::Context<TextInput>& cx);

  fw::AnyElement render(fw::Window& window, fw::Context<TextInput>& cx);

 private:
  // Keeps the selection and composition inside the text and on character
  // boundaries (the text may have changed under them).
  void clamp_ranges();
  void copy_selection() const;
  void paste(fw::Context<TextInput>& cx);
  void vertical_move(int rows, bool extend, fw::Context<TextInput>& cx);
};

// The element that lays out and paints an input (element.cpp).
fw::AnyElement text_element(const fw::Entity<TextInput>& input);

}  // namespace text_input
