#include "ui/tooltip.h"

#include "ui/color.h"

namespace ui {

namespace {

// A part of the box, named after its text (see tooltip_name).
fw::Div part(std::string_view kind, std::string_view text) {
  return fw::div().id(fw::ElementId(std::string(kind) + "=" + tooltip_name(text)));
}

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
    const auto c = static_cast<unsigned char>(ch);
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
    if (name[i] == '%' && i + 2 < name.size() && hex_digit(name[i + 1]) >= 0 && hex_digit(name[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(name[i + 1]) * 16 + hex_digit(name[i + 2]));
      i += 2;
    } else {
      out += name[i];
    }
  }
  return out;
}

fw::AnyElement Tooltip::render(fw::Window&, fw::Context<Tooltip>&) {
  const theme::Theme& t = theme::current();
  fw::Hsla shade = fw::Hsla::black().with_alpha(0.1f);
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
      .child(part("tooltip-text", *text).child(*text))
      .when(hint.has_value(),
            [&](fw::Div&& d) -> fw::Div&& {
              return std::move(d).child(part("tooltip-hint", *hint).text_color(hsla(t.text_faint)).child(*hint));
            })
      .into_element();
}

fw::AnyElement DragGhost::render(fw::Window&, fw::Context<DragGhost>&) { return fw::empty(); }

fw::Div tooltip(fw::Div&& element, std::string text, std::optional<std::string_view> hint) {
  auto shared = std::make_shared<const std::string>(std::move(text));
  std::optional<std::string> own_hint;
  if (hint) own_hint.emplace(*hint);
  return std::move(element).tooltip([shared, own_hint = std::move(own_hint)](fw::Window&, fw::App& app) {
    return fw::make_view(app.new_entity<Tooltip>([&](fw::Context<Tooltip>&) { return Tooltip{shared, own_hint}; }));
  });
}

fw::AnyView drag_ghost(fw::App& app) {
  return fw::make_view(app.new_entity<DragGhost>([](fw::Context<DragGhost>&) { return DragGhost{}; }));
}

}  // namespace ui
