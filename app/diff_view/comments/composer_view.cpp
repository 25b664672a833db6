/*
 * Turns a ComposerView into an element tree that holds copies of its handlers, so a key action and
 * a button click end in the same callback. Nothing here keeps state: whether a submission is
 * running is read from the view when the element is built. composer_button lays out a label and
 * passes the result through button_colors, which also works alone on a div made elsewhere.
 */
#include "diff_view/comments/composer_view.h"

#include "framework/window.h"
#include "i18n/i18n.h"
#include "keymap/actions.h"
#include "text_input/frame.h"
#include "ui/color.h"

namespace diff_view::comments {

// The setters change the div in place and their chained result is dropped, so the same `b` can be
// styled in either branch and then moved out with its hover style. The theme is read on every
// call, so an element built after a theme change has the new colours.
fw::Div button_colors(fw::Div&& b, bool primary) {
  const theme::Theme& t = theme::current();
  fw::StyleRefinement hover;
  if (primary) {
    // A clear border as wide as a plain button's keeps the two the same size,
    // so their labels line up side by side (the fill covers it).
    std::move(b).border(1).border_color(fw::Hsla::clear()).bg(ui::hsla(t.accent_color)).text_color(ui::hsla(t.on_accent));
    hover.background = ui::hsla(t.accent_color.alpha_times(0.85f));
  } else {
    std::move(b).border(1).border_color(ui::hsla(t.control_border)).text_color(ui::hsla(t.text_muted));
    hover.background = ui::hsla(t.hover_background);
    hover.text.color = ui::hsla(t.text_color);
  }
  return std::move(b).hover(std::move(hover));
}

fw::Div composer_button(fw::ElementId id, std::string label, bool primary) {
  return button_colors(fw::div()
                           .id(std::move(id))
                           .flex()
                           .flex_row()
                           .items_center()
                           .gap(6)
                           .p_y(3)
                           .p_x(10)
                           .rounded(5)
                           .text_size(11.5f)
                           .cursor_pointer()
                           .child(std::move(label)),
                       primary);
}

namespace {

// Wraps a card handler as a click listener. The click stops here even when the handler is empty,
// so it does not go on to what lies behind the button. The handler is held by value, so the
// element does not need the ComposerView to outlive it.
fw::Div::ClickFn run(Handler h) {
  return [h = std::move(h)](const fw::ClickEvent&, fw::Window& w, fw::App& app) {
    w.stop_propagation();
    if (h) h(w, app);
  };
}

}  // namespace

fw::Div composer(const ComposerView& view, std::string submit_label) {
  const theme::Theme& t = theme::current();
  // The hint becomes a second child after the label, in the same row and with the 6 gap set by
  // composer_button.
  fw::Div submit = composer_button("composer-submit", std::move(submit_label), true)
                       .child(fw::div().text_size(10.5f).opacity(0.75f).child(std::string(SUBMIT_HINT)))
                       .on_click(run(view.submit));
  // Only the look changes: the click handler attached above stays, and so does the key action
  // below, so view.submit is still called while a submission runs.
  if (view.submitting) std::move(submit).opacity(0.6f).cursor(fw::CursorStyle::Arrow);
  // In the button row an empty flex_1 div comes first and takes the free width, which pushes
  // Cancel and submit to the right edge.
  return fw::div()
      .id("Composer")
      .key_context("Composer")
      .flex()
      .flex_col()
      .gap(6)
      .ml(12)
      .mr(12)
      .mb(10)
      .on_mouse_down(fw::MouseButton::Left,
                     [](const fw::MouseDownEvent&, fw::Window& w, fw::App&) { w.stop_propagation(); })
      .on_action<diff::SubmitComment>([h = view.submit](const diff::SubmitComment&, fw::Window& w, fw::App& app) {
        // A handler may be left empty in ComposerView, in which case the action is taken and does
        // nothing.
        if (h) h(w, app);
      })
      .on_action<diff::CancelComment>([h = view.cancel](const diff::CancelComment&, fw::Window& w, fw::App& app) {
        if (h) h(w, app);
      })
      .child(text_input::pressed_through(fw::div()
                                             .id("composer-field")
                                             .w_full()
                                             .p_y(5)
                                             .p_x(8)
                                             .rounded(6)
                                             .bg(ui::hsla(t.background))
                                             .border(1)
                                             .border_color(ui::hsla(t.control_border))
                                             .text_size(12.5f)
                                             .text_color(ui::hsla(t.text_color)),
                                         fw::make_view(view.input), view.input))
      .child(fw::div()
                 .flex()
                 .flex_row()
                 .items_center()
                 .gap(4)
                 .child(fw::div().flex_1())
                 .child(composer_button("composer-cancel", i18n::t("cancel"), false).on_click(run(view.cancel)))
                 .child(std::move(submit)));
}

}  // namespace diff_view::comments
