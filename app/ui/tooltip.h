#pragma once
// The tooltip box the framework shows while the pointer rests on an element
// (one line of text and an optional key hint), and the empty drag preview of
// drags that show nothing under the pointer.
//
//   ui::tooltip(div().id("close"), i18n::t("tab-close"), "⌘W")

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/app.h"
#include "framework/div.h"
#include "framework/window.h"

namespace ui {

// A text longer than this wraps; a box that would run past the window's
// right edge moves left to end this far from it.
inline constexpr float TOOLTIP_MAX_TEXT_WIDTH = 360;
inline constexpr float TOOLTIP_EDGE = 8;

struct Tooltip {
  std::shared_ptr<const std::string> text;
  std::optional<std::string> hint;  // a key, such as "⌘W"
  // The text marks code with backticks, as messages do: each span is drawn
  // as code and the marks are left out.
  bool code_spans = false;

  fw::AnyElement render(fw::Window& window, fw::Context<Tooltip>& cx);
};

// The text with its backtick marks taken out, and the byte ranges of the
// code spans they enclosed in it. An unpaired last mark is kept as it is.
struct CodeSpans {
  std::string text;
  std::vector<std::pair<std::size_t, std::size_t>> spans;
};
CodeSpans code_spans(std::string_view text);

// Draws nothing: the preview of the resize handles' drags.
struct DragGhost {
  fw::AnyElement render(fw::Window& window, fw::Context<DragGhost>& cx);
};

// The element with a plain hover tooltip: each showing makes a new Tooltip
// view with the text (one copy shared by every showing) and the hint. Both
// are owned copies: the view is made long after this call, once the pointer
// has rested on the element, when the caller's strings may be gone.
fw::Div tooltip(fw::Div&& element, std::string text, std::optional<std::string_view> hint = std::nullopt);
// The same for a text that marks code with backticks (see Tooltip::code_spans).
fw::Div tooltip_with_code(fw::Div&& element, std::string text, std::optional<std::string_view> hint = std::nullopt);

// The tooltip's text and hint are drawn in elements named "tooltip-text=NAME"
// and "tooltip-hint=NAME", NAME being the text with every byte other than
// printable ASCII (and "%") written as %XX, so that a name holds no white
// space: a test that drives the program from outside reads what a tooltip
// shows from the element bounds the window records. tooltip_name_text()
// reads a NAME back.
std::string tooltip_name(std::string_view text);
std::string tooltip_name_text(std::string_view name);

// A new drag ghost view.
fw::AnyView drag_ghost(fw::App& app);

}  // namespace ui
