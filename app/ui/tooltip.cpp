/*
 * Attaches hover tooltips to elements and draws their box. The public functions funnel into one
 * helper, which copies the strings into a callback; that callback makes a Tooltip view, whose
 * render strips code marks if asked, measures text and hint, then sizes and shifts the box to fit
 * the window. The parts of the box carry their own text, percent-encoded, in their element ids,
 * and a decoder turns such a name back into the text. The measuring and the drawing must agree on
 * font, size, padding and gap, or the computed width no longer matches the box.
 */
#include "ui/tooltip.h"

#include <algorithm>
#include <cmath>

#include "framework/text.h"
#include "framework/text_element.h"
#include "ui/color.h"

namespace ui {

namespace {

// A part of the box, named after its text (see tooltip_name).
fw::Div part(std::string_view kind, std::string_view text) {
  return fw::div().id(fw::ElementId(std::string(kind) + "=" + tooltip_name(text)));
}

// The value of a hex digit in either case, or -1 for any other character, which the decoder uses
// to tell an escape from a plain "%".
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string tooltip_name(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Where char is signed, a byte above 0x7f is negative and would index kHex out of bounds
    // without this cast.
    const auto c = static_cast<unsigned char>(ch);
    // The percent sign is escaped too, so that decoding is unambiguous: "100% sure" becomes
    // "100%25%20sure".
    if (c > 0x20 && c < 0x7f && c != '%') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

std::string tooltip_name_text(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Only a "%" followed by two hex digits is an escape; a cut or malformed one, such as "%4" at
    // the end, is copied as it stands.
    if (name[i] == '%' && i + 2 < name.size() && hex_digit(name[i + 1]) >= 0 && hex_digit(name[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(name[i + 1]) * 16 + hex_digit(name[i + 2]));
      // Skips the two digits; the loop's own step moves past the "%".
      i += 2;
    } else {
      out += name[i];
    }
  }
  return out;
}

CodeSpans code_spans(std::string_view text) {
  CodeSpans out;
  out.text.reserve(text.size());
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t open = text.find('`', from);
    // With no opening mark left, close becomes npos as well, so the one test below ends the loop
    // in both cases.
    const std::size_t close = open == std::string_view::npos ? open : text.find('`', open + 1);
    if (close == std::string_view::npos) break;
    out.text.append(text.substr(from, open - from));
    // Spans are offsets into the output, where earlier marks are already gone: "`a` and `b`" gives
    // "a and b" with spans 0 to 1 and 6 to 7.
    const std::size_t start = out.text.size();
    out.text.append(text.substr(open + 1, close - open - 1));
    // An empty pair loses its marks but leaves no span, so every span covers at least one byte.
    if (out.text.size() > start) out.spans.push_back({start, out.text.size()});
    from = close + 1;
  }
  // Adds what follows the last pair, including an unpaired mark.
  out.text.append(text.substr(std::min(from, text.size())));
  return out;
}

namespace {

// The widest line of `text` in the tooltip's font, unwrapped.
float natural_width(std::string_view text, float size) {
  fw::TextStyle style;
  // Family and size must be those render() sets on the box, or the text would be measured in one
  // font and drawn in another.
  style.font.family = ".SystemUIFont";
  style.font_size = size;
  float w = 0;
  for (const fw::WrappedLine& line :
       fw::TextSystem::instance().shape_text(text, size, {fw::run_for(style, text.size())}, std::nullopt))
    w = std::max(w, line.width());
  return w;
}

}  // namespace

fw::AnyElement Tooltip::render(fw::Window& window, fw::Context<Tooltip>&) {
  const theme::Theme& t = theme::current();
  fw::Hsla shade = fw::Hsla::black().with_alpha(0.1f);
  // CHROME is 18: 8 of padding and 1 of border on each side. These repeat the literals in the
  // element chain below, so change both together.
  constexpr float FONT_SIZE = 12, CHROME = 2 * 8 + 2, GAP = 8;  // padding and border; text to hint
  std::string shown = *text;
  std::vector<std::pair<fw::ByteRange, fw::HighlightStyle>> code;
  // The member hides the function of the same name, hence the ui:: on the call.
  if (code_spans) {
    CodeSpans c = ui::code_spans(*text);
    shown = std::move(c.text);
    for (const auto& [start, end] : c.spans)
      code.push_back({fw::ByteRange{start, end}, fw::HighlightStyle{.background = hsla(t.active_background)}});
  }
  // The text takes its natural width up to the most a tooltip takes, less
  // when the window is narrower, and wraps beyond it.
  const fw::Size window_size = window.viewport_size();
  const float hint_width = hint ? std::ceil(natural_width(*hint, FONT_SIZE)) + GAP : 0;
  // In a window 300 wide without a hint, 300 - 16 - 18 leaves 266 for the text. The floor of 40
  // keeps the width positive in a very narrow window or beside a long hint.
  const float most = std::max(
      40.0f, std::min(TOOLTIP_MAX_TEXT_WIDTH, window_size.width - 2 * TOOLTIP_EDGE - CHROME - hint_width));
  // Rounding up keeps a fraction of a pixel from wrapping the last word.
  const float text_width = std::min(std::ceil(natural_width(shown, FONT_SIZE)), most);
  // The box starts at the pointer; one that would run past the window's
  // right edge moves left, but never past its left edge.
  const float left = window.mouse_position().x;
  const float overrun = left + text_width + hint_width + CHROME - (window_size.width - TOOLTIP_EDGE);
  // With the pointer at 480 in a window 520 wide and text of 360, the overrun is 480 + 360 + 18 -
  // 512 = 346, so the box runs from 134 to 512. A box that fits has a negative overrun and stays
  // put.
  const float shift = std::max(0.0f, std::min(overrun, left - TOOLTIP_EDGE));
  fw::Div body = part("tooltip-text", shown).w_px(text_width).flex_none();
  if (code.empty())
    body = std::move(body).child(shown);
  else
    body = std::move(body).child(fw::styled_text(shown).with_highlights(std::move(code)).into_element());
  return fw::div()
      .id("tooltip")
      .font_family(".SystemUIFont")
      .text_size(12)
      .text_color(hsla(t.text_color))
      .mt(6)
      .p_y(4)
      .p_x(8)
      .flex()
      .flex_row()
      .items_center()
      .gap(8)
      .rounded(6)
      .border(1)
      .border_color(hsla(t.control_border))
      .bg(hsla(t.elevated_background))
      .shadow({{shade, {0, 4}, 6, -1}, {shade, {0, 2}, 4, -2}})
      .ml(-shift)
      .child(std::move(body))
      .when(hint.has_value(),
            [&](fw::Div&& d) -> fw::Div&& {
              return std::move(d).child(
                  part("tooltip-hint", *hint).flex_none().text_color(hsla(t.text_faint)).child(*hint));
            })
      .into_element();
}

fw::AnyElement DragGhost::render(fw::Window&, fw::Context<DragGhost>&) { return fw::empty(); }

namespace {

fw::Div with_tooltip(fw::Div&& element, std::string text, std::optional<std::string_view> hint, bool code_spans) {
  // The callback may run many times, so the views share this one string through the pointer; the
  // hint is copied because a string_view owns nothing.
  auto shared = std::make_shared<const std::string>(std::move(text));
  std::optional<std::string> own_hint;
  if (hint) own_hint.emplace(*hint);
  return std::move(element).tooltip([shared, own_hint = std::move(own_hint), code_spans](fw::Window&, fw::App& app) {
    return fw::make_view(
        app.new_entity<Tooltip>([&](fw::Context<Tooltip>&) { return Tooltip{shared, own_hint, code_spans}; }));
  });
}

}  // namespace

// Backticks in this text are shown as written.
fw::Div tooltip(fw::Div&& element, std::string text, std::optional<std::string_view> hint) {
  return with_tooltip(std::move(element), std::move(text), hint, false);
}

fw::Div tooltip_with_code(fw::Div&& element, std::string text, std::optional<std::string_view> hint) {
  return with_tooltip(std::move(element), std::move(text), hint, true);
}

fw::AnyView drag_ghost(fw::App& app) {
  return fw::make_view(app.new_entity<DragGhost>([](fw::Context<DragGhost>&) { return DragGhost{}; }));
}

}  // namespace ui
