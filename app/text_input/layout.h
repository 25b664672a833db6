#pragma once
// The multi-line input's layout: its text broken into shaped, wrapped lines,
// and the height it asks for.

#include <optional>
#include <vector>

#include "framework/style.h"
#include "framework/window.h"
#include "text_input/text_input.h"

namespace text_input {

// One entry per logical line of the buffer (or of the placeholder while the
// buffer is empty, in the placeholder colour), each shaped in `style` and
// wrapped at `wrap_width`; the composition is underlined. Lines of the
// input's last layout (wrapped_lines) that nothing changed are taken over.
std::vector<WrappedLineEntry> layout_lines(const TextInput& input, float wrap_width, const fw::TextStyle& style);
std::vector<WrappedLineEntry> layout_lines(const TextInput& input, float wrap_width, fw::Window& window);

// What layout_lines lays out with at this width and style; store it with the
// lines (TextInput::wrapped_key).
LayoutKey layout_key(const TextInput& input, float wrap_width, const fw::TextStyle& style);

// The run of the display text (the buffer in the style's colour, or the
// placeholder in the placeholder colour), and the runs of the whole display
// text with the composition underlined (single-line inputs).
fw::TextRun display_run(const TextInput& input, const fw::TextStyle& style);
std::vector<fw::TextRun> display_runs(const TextInput& input, const fw::TextStyle& style);

// The part of a single-line input's display text that is laid out: all of a
// text up to 6 KB; of a longer one, the 2 KB pieces around the caret's (the
// one before it, its own and the one after), on character boundaries. A field
// shows a few hundred characters at most, so a long text costs what is shown.
ByteRange single_line_window(std::string_view text, std::size_t caret);
// The runs of the display text's part `window`.
std::vector<fw::TextRun> display_runs(const TextInput& input, const fw::TextStyle& style, ByteRange window);

// Hands the storage of a layout that is no longer needed to the next
// layout_lines.
void recycle_lines(std::vector<WrappedLineEntry>&& lines);

// The whole-pixel row height of a text style (halves away from zero).
float row_height(const fw::TextStyle& style);

// The number of visual rows of a layout.
std::size_t row_count(const std::vector<WrappedLineEntry>& lines);

// The size of the multi-line text element: the known width, else the
// available width, else 300 px; the row height times the rows of the text at
// that width, limited to min_lines..max_lines. `lines`, when given, receives
// the layout made for the measurement.
fw::Size measure(std::optional<float> known_width, std::optional<float> available_width, const fw::TextStyle& style,
                 const TextInput& input, std::vector<WrappedLineEntry>* lines = nullptr);

}  // namespace text_input
