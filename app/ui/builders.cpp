/*
 * Builds the looks of the app's menu rows, buttons, tabs, badges, checkboxes and input frames from
 * a theme and a few values. Local helpers hold the shapes that several controls share, and the
 * builders on top of them choose sizes, colours and states such as selected or disabled. No click
 * handler is attached here: callers chain theirs, and further styles, onto the box they get back.
 * Nothing is kept between calls, so a new theme or state shows once the caller builds the element
 * again. The exception to plain building is the tab width calculation, which repeats the tab's
 * measurements and has to change along with them.
 */
#include "ui/builders.h"

#include <fmt/format.h>

#include <cmath>

#include "framework/svg.h"
#include "ui/label.h"
#include "ui/texts.h"
#include "ui/tooltip.h"

namespace ui {

// A builder call on a named box (`std::move(d).bg(c);`) changes that box in
// place; assigning its result back to the box would move it into itself.

namespace {

// Sets the background alone, so the text keeps its resting colour under the pointer.
fw::StyleRefinement hover_bg(const theme::Theme& t) { return {.background = hsla(t.hover_background)}; }

// For controls whose resting text is muted: the pointer brings both the background and the full
// text colour.
fw::StyleRefinement hover_bg_and_text(const theme::Theme& t) {
  fw::StyleRefinement r = hover_bg(t);
  r.text.color = hsla(t.text_color);
  return r;
}

// Takes a colour rather than the theme, because the close button needs white here.
fw::StyleRefinement hover_text(fw::Hsla c) {
  fw::StyleRefinement r;
  r.text.color = c;
  return r;
}

// A menu row: enabled in the text colour with pointer and hover, disabled in
// the faint colour without either.
fw::Div menu_row(const theme::Theme& t, std::string_view name, std::string label, bool enabled) {
  // The label takes the free width, which pushes a hint added after it to the right edge. A
  // disabled row differs in look only, so whether a click does something is up to the caller.
  return button_look(fw::div().id(fw::ElementId(name)))
      .flex()
      .flex_row()
      .items_center()
      .gap(8)
      .text_color(hsla(enabled ? t.text_color : t.text_faint))
      .when(enabled, [&](fw::Div&& d) -> fw::Div&& { return std::move(d).cursor_pointer().hover(hover_bg(t)); })
      .child(fw::div().flex_1().whitespace_nowrap().child(std::move(label)));
}

// The hint keeps its own width when the row is short of room; the label beside it is what gives
// way.
fw::Div hint_box(const theme::Theme& t, std::string_view hint) {
  return fw::div().flex_none().text_size(10).text_color(hsla(t.text_faint)).child(std::string(hint));
}

// A small outlined button: 1 px border in the strong border colour.
fw::Div outlined(const theme::Theme& t, fw::ElementId id, float px, float py, float radius, float size) {
  // Leaves text colour, pointer and hover to the callers, since they differ there: a busy stash
  // button, for one, has no hover.
  return fw::div()
      .id(std::move(id))
      .flex_none()
      .border(1)
      .border_color(hsla(t.control_border))
      .p_x(px)
      .p_y(py)
      .rounded(radius)
      .text_size(size);
}

// Two layers of the same 10 % black, both dropped by 1 px, which add up where they overlap.
std::vector<fw::BoxShadow> small_drop_shadow() {
  fw::Hsla c = fw::Hsla::black().with_alpha(0.1f);
  return {{c, {0, 1}, 3, 0}, {c, {0, 1}, 2, -1}};
}

// One choice of a row of alternatives. The side padding is a parameter because the branch scope (8
// px) and the comment filter (9 px) differ only in that.
fw::Div segment(const theme::Theme& t, std::string_view name, std::string label, bool selected, float px) {
  fw::Div d = fw::div()
                  .id(fw::ElementId(name))
                  .flex()
                  .flex_row()
                  .items_center()
                  .h_px(22)
                  .p_x(px)
                  .rounded(4)
                  .text_size(11.5f)
                  .cursor_pointer();
  // The selected segment is raised by background and shadow and gets no hover, as a hover
  // background would replace the one that marks it.
  if (selected)
    std::move(d).bg(hsla(t.elevated_background)).shadow(small_drop_shadow()).text_color(hsla(t.text_color));
  else
    std::move(d).text_color(hsla(t.text_muted)).hover(hover_bg(t));
  return std::move(d).child(std::move(label));
}

}  // namespace

// Spacing and text size shared by the menu rows, file menu items, conflict choices and
// button_base. A change here moves them together.
fw::Div button_look(fw::Div&& d) { return std::move(d).m_x(4).p_x(10).p_y(5).rounded(5).text_size(12.5f); }

// The index keeps the ids apart when the same name is used once per list entry. The theme has no
// say in this base, so callers add the colours.
fw::Div button_base(const theme::Theme&, std::string_view name, std::uint64_t index) {
  return button_look(fw::div().id(fw::ElementId(name, index)));
}

fw::Div sync_menu_item(const theme::Theme& t, std::string_view name, std::string label, std::string_view hint,
                       bool enabled) {
  return menu_row(t, name, std::move(label), enabled).child(hint_box(t, hint));
}

// Without a hint no box is added. An empty string still counts as a hint: it adds an empty box and
// with it the row's 8 px gap.
fw::Div tab_menu_item(const theme::Theme& t, std::string_view name, std::string label,
                      std::optional<std::string_view> hint, bool enabled) {
  fw::Div d = menu_row(t, name, std::move(label), enabled);
  if (hint) std::move(d).child(hint_box(t, *hint));
  return d;
}

fw::Div file_menu_item(const theme::Theme& t, std::string_view name, std::string label) {
  return button_look(fw::div().id(fw::ElementId(name)))
      .text_color(hsla(t.text_color))
      .cursor_pointer()
      .hover(hover_bg(t))
      .child(std::move(label));
}

// Returned as a finished element, unlike the boxes around it, so a caller can place it but not
// style it further.
fw::AnyElement scope_word(const theme::Theme& t, std::string word) {
  return fw::div().flex_none().p_x(2).text_size(13).text_color(hsla(t.text_faint)).child(std::move(word)).into_element();
}

// While busy the button loses pointer and hover but keeps its muted text, where a disabled menu
// row turns faint.
fw::Div stash_button(const theme::Theme& t, std::string_view name, std::uint64_t index, std::string label, bool busy) {
  return outlined(t, fw::ElementId(name, index), 7, 1, 5, 11)
      .text_color(hsla(t.text_muted))
      .when(!busy, [&](fw::Div&& d) -> fw::Div&& { return std::move(d).cursor_pointer().hover(hover_bg_and_text(t)); })
      .child(std::move(label));
}

// The row number is part of the id, so the same action can stand on many rows.
fw::Div picker_row_action(const theme::Theme& t, std::string_view name, std::uint64_t row, std::string label,
                          std::string tip, std::string_view hint) {
  return tooltip(outlined(t, fw::ElementId(name, row), 6, 1, 4, 11)
                     .text_color(hsla(t.text_muted))
                     .cursor_pointer()
                     .hover(hover_bg_and_text(t))
                     .child(std::move(label)),
                 std::move(tip), hint);
}

// Sets no text colour, so the label takes the one of the surrounding element.
fw::Div worktree_choice_button(const theme::Theme& t, std::string_view name, std::string label) {
  return outlined(t, fw::ElementId(name), 8, 3, 5, 12).cursor_pointer().hover(hover_bg(t)).child(std::move(label));
}

fw::Div branch_scope_toggle(const theme::Theme& t, std::string_view name, std::string label, bool selected) {
  return segment(t, name, std::move(label), selected, 8);
}

// One colour serves for both parts: at full strength for the text and at 14 % for the ground
// behind it.
fw::Div picker_badge(std::string text, fw::Hsla color) {
  return fw::div()
      .flex_none()
      .p_x(5)
      .rounded(4)
      .bg(color.opacity(0.14f))
      .text_size(10.5f)
      .text_color(color)
      .child(std::move(text));
}

// Only the height is fixed; the width, the padding and the content are the caller's.
fw::Div rail_button(const theme::Theme& t, std::string_view name) {
  return fw::div()
      .id(fw::ElementId(name))
      .flex()
      .flex_row()
      .items_center()
      .h_px(30)
      .rounded(7)
      .cursor_pointer()
      .hover(hover_bg_and_text(t));
}

fw::Div title_icon_button(const theme::Theme& t, std::string_view name) {
  return fw::div()
      .id(fw::ElementId(name))
      .size_px(26)
      .flex_none()
      .flex()
      .items_center()
      .justify_center()
      .rounded(6)
      .cursor_pointer()
      .hover(hover_bg(t));
}

// The id sits on the outer row, so a handler the caller adds covers the label as well as the box.
// Disabling fades the label and drops pointer and hover, but a checked box keeps its accent fill,
// so its value stays readable.
fw::Div checkbox(const theme::Theme& t, std::string_view name, std::string label, bool checked, bool enabled,
                 std::string tip) {
  fw::Div box = fw::div().size_px(13).flex_none().rounded(3).border(1);
  if (checked)
    std::move(box)
              .border_color(hsla(t.accent_color))
              .bg(hsla(t.accent_color))
              .flex()
              .items_center()
              .justify_center()
              .child(fw::div().text_size(9).text_color(hsla(t.on_accent)).child("\xE2\x9C\x93"));
  else
    std::move(box).border_color(hsla(t.control_border));
  fw::Div d = fw::div()
                  .id(fw::ElementId(name))
                  .flex()
                  .flex_row()
                  .items_center()
                  .gap(6)
                  .text_size(11.5f)
                  .text_color(hsla(enabled ? t.text_muted : t.text_faint))
                  .when(enabled, [&](fw::Div&& x) -> fw::Div&& {
                    return std::move(x).cursor_pointer().hover(hover_text(hsla(t.text_color)));
                  })
                  .child(std::move(box))
                  .child(std::move(label));
  return tooltip(std::move(d), std::move(tip));
}

// Puts an existing input into the frame below; use the other overload to add the content, or more
// styles, by hand.
fw::Div input_frame(const theme::Theme& t, fw::AnyElement input) { return input_frame(t).child(std::move(input)); }

fw::Div input_frame(const theme::Theme& t) {
  return fw::div()
      .w_full()
      .p_x(8)
      .p_y(5)
      .rounded(6)
      .bg(hsla(t.background))
      .border(1)
      .border_color(hsla(t.border_color))
      .text_size(12.5f)
      .text_color(hsla(t.text_color));
}

// Both kinds share the size, so they line up side by side. The primary one is filled and lets its
// accent through at 85 % on hover; the other is outlined and takes the usual hover background.
fw::Div commit_failure_button(const theme::Theme& t, std::string_view name, std::string label, bool primary) {
  fw::Div d = fw::div()
                  .id(fw::ElementId(name))
                  .flex()
                  .flex_row()
                  .items_center()
                  .h_px(28)
                  .p_x(12)
                  .rounded(6)
                  .text_size(12.5f)
                  .cursor_pointer();
  if (primary)
    std::move(d)
            .bg(hsla(t.accent_color))
            .text_color(hsla(t.on_accent))
            .hover({.background = hsla(t.accent_color.alpha_times(0.85f))});
  else
    std::move(d)
            .border(1)
            .border_color(hsla(t.control_border))
            .text_color(hsla(t.text_color))
            .hover(hover_bg(t));
  return std::move(d).child(std::move(label));
}

// The hue is a fraction of a full turn, hence 5.357 degrees over 360. Worked out, red is 0.4392 *
// 1.75 = 0.769 (196 of 255), blue 0.4392 * 0.25 = 0.110 (28), and green lies 5.357/60 of the way
// between them (43). It takes no theme, so the red is the same in each palette.
fw::Hsla close_hover_color() { return fw::hsla(5.357f / 360.0f, 0.75f, 0.4392f, 1.0f); }

// The name does three jobs: element id, hover group, and the test for the close button. Only the
// exact name "window-close" gets the red ground and white icon, so renaming that button changes
// its hover.
fw::Div window_control_button(const theme::Theme& t, std::string_view name, fw::WindowControlArea area,
                              std::string icon, std::string tip) {
  const bool close = name == "window-close";
  const fw::Hsla icon_hover = close ? fw::Hsla::white() : hsla(t.text_color);
  fw::StyleRefinement hover = close ? fw::StyleRefinement{.background = close_hover_color()} : hover_bg(t);
  hover.text.color = icon_hover;
  // The icon's wrapper sets a text colour of its own, which the button's hover colour would not
  // get past. The group lets the wrapper follow the pointer anywhere on the 46 px button, not just
  // over the icon.
  fw::Div d = fw::div()
                  .id(fw::ElementId(name))
                  .w_px(46)
                  .h_full()
                  .flex_none()
                  .flex()
                  .items_center()
                  .justify_center()
                  .group(std::string(name))
                  .text_color(hsla(t.text_muted))
                  .window_control_area(area)
                  .hover(std::move(hover))
                  .child(fw::div()
                             .text_color(hsla(t.text_muted))
                             .group_hover(std::string(name), hover_text(icon_hover))
                             .child(fw::svg().path(std::move(icon)).size_px(12)));
  return tooltip(std::move(d), std::move(tip));
}

namespace detail {

// Colours and hover follow the same rule as a menu row, but without the row layout there is no
// place for a hint at the right.
fw::Div conflict_choice_look(const theme::Theme& t, std::string_view name, std::string label, bool disabled) {
  return button_look(fw::div().id(fw::ElementId(name)))
      .text_color(hsla(disabled ? t.text_faint : t.text_color))
      .when(!disabled, [&](fw::Div&& d) -> fw::Div&& { return std::move(d).cursor_pointer().hover(hover_bg(t)); })
      .child(std::move(label));
}

fw::Div pane_tab_look(const theme::Theme& t, std::string_view name, std::string label, bool show_count,
                      std::uint64_t count, bool selected) {
  // The 2 px underline is there on unselected tabs too, with alpha 0, so a tab doesn't change
  // height when it is selected.
  fw::Hsla underline = hsla(t.accent_color);
  if (!selected) underline.a = 0;
  return fw::div()
      .id(fw::ElementId(name))
      .flex()
      .flex_row()
      .items_center()
      .gap(6)
      .p_x(10)
      .min_w_0()
      .flex_shrink(1)
      .border_b(2)
      .border_color(underline)
      .text_size(12.5f)
      .font_weight(fw::FontWeight::Medium)
      .text_color(hsla(selected ? t.text_color : t.text_muted))
      .cursor_pointer()
      .hover(hover_text(hsla(t.text_color)))
      // One line: short of room the label ends in "…" rather than breaking
      // inside its word onto a second row.
      .child(fw::div().id(fw::ElementId(std::string(name) + "-label")).min_w_0().child(HighlightedLabel(std::move(label))))
      .when(show_count && count != 0, [&](fw::Div&& d) -> fw::Div&& {
        // The badge never shrinks, so a narrow tab cuts its label and not its number. A count of
        // zero shows no badge even when counts are on.
        return std::move(d).child(fw::div()
                                      .flex_none()
                                      .p_x(6)
                                      .rounded(8)
                                      .bg(hsla(t.active_background))
                                      .text_size(10.5f)
                                      .text_color(hsla(t.text_muted))
                                      .id(fw::ElementId(std::string(name) + "-count"))
                                      .child(fmt::format("{}", count)));
      });
}

}  // namespace detail

// Works out the width pane_tab_look takes when it isn't squeezed, so paddings, gap, font sizes and
// weight here must match the ones there. With a 40 px label and a count whose text is 11.3 px
// wide: 20 + 40 + 6 + 12 + 12 = 90; with a count of 0 it is 60.
float pane_tab_width(const std::string& label, bool show_count, std::uint64_t count, float scale) {
  fw::TextStyle style;
  style.font.weight = fw::FontWeight::Medium;
  style.font_size = 12.5f;
  // The label rounds its width up to whole device pixels; the badge's plain
  // text to whole pixels.
  float width = 2 * 10 + natural_size(natural_width(label, {}, style), style, scale).width;
  if (show_count && count != 0) {
    // Only the size changes: the badge inherits the tab's medium weight, so it has to be measured
    // with it.
    style.font_size = 10.5f;
    width += 6 + 2 * 6 + std::ceil(natural_width(fmt::format("{}", count), {}, style));
  }
  return width;
}

namespace detail {

// Wider by 1 px on each side than the branch scope toggle, and otherwise the same segment.
fw::Div comment_filter_look(const theme::Theme& t, std::string_view name, std::string label, bool selected) {
  return segment(t, name, std::move(label), selected, 9);
}

}  // namespace detail

}  // namespace ui
