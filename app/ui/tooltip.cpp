#include "ui/tooltip.h"

#include "ui/color.h"

namespace ui {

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
      .child(*text)
      .when(hint.has_value(),
            [&](fw::Div&& d) -> fw::Div&& {
              return std::move(d).child(fw::div().text_color(hsla(t.text_faint)).child(std::string(*hint)));
            })
      .into_element();
}

fw::AnyElement DragGhost::render(fw::Window&, fw::Context<DragGhost>&) { return fw::empty(); }

fw::Div tooltip(fw::Div&& element, std::string text, std::optional<std::string_view> hint) {
  auto shared = std::make_shared<const std::string>(std::move(text));
  return std::move(element).tooltip([shared, hint](fw::Window&, fw::App& app) {
    return fw::make_view(app.new_entity<Tooltip>([&](fw::Context<Tooltip>&) { return Tooltip{shared, hint}; }));
  });
}

fw::AnyView drag_ghost(fw::App& app) {
  return fw::make_view(app.new_entity<DragGhost>([](fw::Context<DragGhost>&) { return DragGhost{}; }));
}

}  // namespace ui
