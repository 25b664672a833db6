#include "ui/shared.h"

#include <algorithm>
#include <cmath>

#include "base/utf8.h"
#include "framework/svg.h"
#include "ui/color.h"
#include "ui/label.h"
#include "ui/tooltip.h"

namespace ui {

// A builder call on a named box (`std::move(d).bg(c);`) changes that box in
// place; assigning its result back to the box would move it into itself.

namespace {

// The monospace font of the diff text.
fw::Font mono_font() { return fw::Font{"JetBrains Mono", fw::FontWeight::Normal, false}; }

// What a character shows as on one line (in code, where the zero-width
// characters show too); none: itself.
std::optional<char32_t> visible_symbol(char32_t c, bool code) {
  if (c == 0x09) return U'\u21E5';
  if (c == 0x0A) return U'\u2424';
  if (c < 0x20) return char32_t(0x2400 + c);
  if (c == 0x7F) return U'\u2421';
  if (c >= 0x80 && c <= 0x9F) return U'\uFFFD';
  // Line and paragraph separators would split the line: shown like a newline.
  if (c == 0x2028 || c == 0x2029) return U'\u2424';
  // Bidirectional controls would reorder what follows them.
  if (c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))
    return U'\uFFFD';
  if (code && ((c >= 0x200B && c <= 0x200D) || c == 0x2060 || c == 0xFEFF)) return U'\uFFFD';
  return std::nullopt;
}

// With `offsets`: for each byte index of the text (and its end), the index
// where it lands in the text shown.
std::string visible_chars(std::string text, bool code, std::vector<std::size_t>* offsets = nullptr) {
  auto scan = [&](std::string* out) {
    bool found = false;
    for (std::size_t i = 0; i < text.size();) {
      char32_t cp = 0;
      std::size_t bad = 1;
      std::size_t n = utf8::decode(text, i, cp, bad);
      std::optional<char32_t> symbol = n ? visible_symbol(cp, code) : std::nullopt;
      if (symbol) found = true;
      if (out) {
        if (symbol) utf8::append(*out, *symbol);
        else out->append(text, i, n ? n : bad);
      } else if (found) {
        return true;
      }
      i += n ? n : bad;
    }
    return found;
  };
  if (!scan(nullptr)) {
    if (offsets) {
      offsets->resize(text.size() + 1);
      for (std::size_t i = 0; i <= text.size(); ++i) (*offsets)[i] = i;
    }
    return text;
  }
  std::string out;
  out.reserve(text.size() + 8);
  scan(&out);
  if (offsets) {
    // A second pass: each character's bytes land where its replacement (or
    // its copy) starts; the bytes inside one map to its start too.
    offsets->assign(text.size() + 1, 0);
    std::size_t at = 0;
    for (std::size_t i = 0; i < text.size();) {
      char32_t cp = 0;
      std::size_t bad = 1;
      std::size_t n = utf8::decode(text, i, cp, bad);
      std::optional<char32_t> symbol = n ? visible_symbol(cp, code) : std::nullopt;
      const std::size_t len = n ? n : bad;
      for (std::size_t k = 0; k < len; ++k) (*offsets)[i + k] = at;
      if (symbol) {
        std::string one;
        utf8::append(one, *symbol);
        at += one.size();
      } else {
        at += len;
      }
      i += len;
    }
    (*offsets)[text.size()] = at;
  }
  return out;
}

}  // namespace

std::string ref_display_text(std::string name) { return visible_chars(std::move(name), false); }

std::pair<std::string, std::vector<Highlight>> ref_display(const std::string& name, std::vector<Highlight> highlights) {
  if (highlights.empty()) return {ref_display_text(name), {}};
  std::vector<std::size_t> offsets;
  std::string shown = visible_chars(name, false, &offsets);
  // A range's end inside a replaced character reaches the end of its symbol.
  auto end_at = [&](std::size_t i) {
    i = std::min(i, name.size());
    if (i == 0 || i == name.size() || offsets[i] != offsets[i - 1]) return offsets[i];
    std::size_t next = i;
    while (next < name.size() && offsets[next] == offsets[i]) ++next;
    return offsets[next];
  };
  for (Highlight& h : highlights) {
    const std::size_t start = offsets[std::min(h.first.start, name.size())];
    h.first.end = std::max(start, end_at(h.first.end));
    h.first.start = start;
  }
  return {std::move(shown), std::move(highlights)};
}

HighlightedLabel ref_label(const std::string& name, std::vector<Highlight> highlights, Truncation truncation) {
  auto [shown, moved] = ref_display(name, std::move(highlights));
  return HighlightedLabel(std::move(shown), std::move(moved), truncation);
}

fw::Div ref_badge(const Ref& ref, fw::Hsla color, bool compact) {
  const theme::Theme& t = theme::current();
  const fw::Hsla c = ref.kind == 2 ? hsla(t.text_muted) : color;
  fw::Div d = fw::div()
                  .id(fw::ElementId("ref-" + ref.name))
                  .flex()
                  .flex_row()
                  .items_center()
                  .gap(3)
                  .p_x(5)
                  .rounded(4)
                  .min_w(fw::Length::px(28))
                  // Its name whole, up to its maximum: a row that lacks room shows fewer
                  // badges (or wraps them) rather than badges cut to "…".
                  .flex_none()
                  .max_w(compact ? fw::Length::px(120) : fw::Length::relative(1.0f))
                  .text_size(10.5f)
                  .text_color(c);
  switch (ref.kind) {
    case 0:
      std::move(d).bg(c.opacity(0.2f)).font_weight(fw::FontWeight::Semibold);
      break;
    case 1:
      std::move(d).bg(c.opacity(0.12f));
      break;
    case 2:
      std::move(d).bg(c.opacity(0.14f)).child(fw::svg().path("icons/tag.svg").color(c).size_px(10).flex_none());
      break;
    default:
      std::move(d).border(1).border_color(c.opacity(0.35f));
      break;
  }
  const std::string shown = ref_display_text(ref.name);
  std::move(d).child(HighlightedLabel(shown, {}, Truncation::Middle).min_w_0());
  if (ref.target)
    std::move(d).child(fw::svg().path("icons/sync.svg").color(c.opacity(0.8f)).size_px(9).flex_none());
  return tooltip(std::move(d), ref.target ? shown + " is at " + ref_display_text(*ref.target) : shown);
}

float compact_ref_badge_width(const Ref& ref) {
  fw::TextStyle style;
  style.font_size = 10.5f;
  if (ref.kind == 0) style.font.weight = fw::FontWeight::Semibold;
  float width = 2 * 5 + std::ceil(natural_width(ref_display_text(ref.name), {}, style));
  if (ref.kind == 2) width += 10 + 3;
  if (ref.target) width += 3 + 9;
  return std::clamp(width, 28.0f, 120.0f);
}

fw::Div chip(std::string text) {
  return fw::div().p_y(4).p_x(10).text_size(11.5f).text_color(hsla(theme::current().text_muted)).child(std::move(text));
}

std::pair<std::string, std::vector<CodePart>> split_inline_code(std::string_view text) {
  std::string out;
  std::vector<CodePart> parts;
  bool code = false;
  std::size_t start = 0;
  auto part = [&](std::size_t end) {
    if (end <= start) return;
    out.append(text.substr(start, end - start));
    parts.push_back({end - start, code});
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '`') continue;
    part(i);
    code = !code;
    start = i + 1;
  }
  part(text.size());
  return {std::move(out), std::move(parts)};
}

fw::StyledText inline_code_text(std::string_view text, fw::Hsla color) {
  const theme::Theme& t = theme::current();
  fw::TextRun plain;
  plain.font = fw::Font{".SystemUIFont", fw::FontWeight::Normal, false};
  plain.kind = fw::TextKind::Revealed;  // written by someone else: what it holds shows
  plain.color = color;
  fw::TextRun code;
  code.font = mono_font();
  code.kind = fw::TextKind::Code;
  code.color = hsla(t.syntax[*theme::capture_index("string")]);
  code.background = hsla(t.text_color.alpha_times(0.07f));

  auto [shown, parts] = split_inline_code(text);
  std::vector<fw::TextRun> runs;
  for (const CodePart& p : parts) {
    fw::TextRun r = p.code ? code : plain;
    r.len = p.len;
    runs.push_back(r);
  }
  if (runs.empty()) runs.push_back(plain);  // len 0
  return fw::styled_text(std::move(shown)).with_runs(std::move(runs));
}

std::string visible_control_chars(std::string text) { return visible_chars(std::move(text), false); }

std::string visible_code_chars(std::string text) { return visible_chars(std::move(text), true); }

}  // namespace ui
