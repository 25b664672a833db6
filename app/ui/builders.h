#pragma once
// The small controls every view draws the same way: text buttons, menu items,
// pane tabs, segmented filters, check boxes, badges, input frames and window
// caption buttons. Each builder takes the current palette, an element id, the
// texts it shows (already looked up by the caller) and the control's state,
// and returns one styled element that the caller may extend (click handler,
// tooltip, more children) before placing it. Builders keep no state.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "framework/app.h"
#include "framework/div.h"
#include "framework/window.h"
#include "theme/theme.h"
#include "ui/color.h"

namespace ui {

// The common text-button look: margin 4 left and right, padding 10 x 5,
// corner radius 5, text 12.5 px. No colour, cursor or handler.
fw::Div button_look(fw::Div&& d);

// A text button's box with the id (name, index): look only.
fw::Div button_base(const theme::Theme& t, std::string_view name, std::uint64_t index);

// Menu rows: the label takes the remaining width; the key hint follows in the
// faint colour. Enabled rows get the pointer cursor and the hover colour.
fw::Div sync_menu_item(const theme::Theme& t, std::string_view name, std::string label, std::string_view hint,
                       bool enabled);
fw::Div tab_menu_item(const theme::Theme& t, std::string_view name, std::string label,
                      std::optional<std::string_view> hint, bool enabled);
fw::Div file_menu_item(const theme::Theme& t, std::string_view name, std::string label);

// A word of the scope bar's sentence, in the faint colour.
fw::AnyElement scope_word(const theme::Theme& t, std::string word);

// Small outlined buttons.
fw::Div stash_button(const theme::Theme& t, std::string_view name, std::uint64_t index, std::string label, bool busy);
fw::Div picker_row_action(const theme::Theme& t, std::string_view name, std::uint64_t row, std::string label,
                          std::string tip, std::string_view hint);
fw::Div worktree_choice_button(const theme::Theme& t, std::string_view name, std::string label);

// Segments of the history branch filter; the caller attaches the click.
fw::Div branch_scope_toggle(const theme::Theme& t, std::string_view name, std::string label, bool selected);

// A badge of the branch picker's rows, filled with the colour at 0.14 of its alpha.
fw::Div picker_badge(std::string text, fw::Hsla color);

// Buttons whose content the caller adds.
fw::Div rail_button(const theme::Theme& t, std::string_view name);
fw::Div title_icon_button(const theme::Theme& t, std::string_view name);

// A check box with its label and tooltip; the caller attaches the toggle.
fw::Div checkbox(const theme::Theme& t, std::string_view name, std::string label, bool checked, bool enabled,
                 std::string tip);

// The frame around a text input, with the input, or without it (for
// text_input::pressed_through).
fw::Div input_frame(const theme::Theme& t, fw::AnyElement input);
fw::Div input_frame(const theme::Theme& t);
template <class T>
fw::Div input_frame(const theme::Theme& t, const fw::Entity<T>& input) {
  return input_frame(t, fw::AnyElement(fw::make_view(input)));
}

fw::Div commit_failure_button(const theme::Theme& t, std::string_view name, std::string label, bool primary);

// A caption button of the title bar (46 px wide, full height): the window
// system minimises, maximises or closes through its caption area.
fw::Div window_control_button(const theme::Theme& t, std::string_view name, fw::WindowControlArea area,
                              std::string icon, std::string tip);

// The fixed hover fill of the close caption button: #C42B1C.
fw::Hsla close_hover_color();

namespace detail {
fw::Div conflict_choice_look(const theme::Theme& t, std::string_view name, std::string label, bool disabled);
fw::Div pane_tab_look(const theme::Theme& t, std::string_view name, std::string label, bool show_count,
                      std::uint64_t count, bool selected);
fw::Div comment_filter_look(const theme::Theme& t, std::string_view name, std::string label, bool selected);

// A click handler that runs `handler(view, value, window, cx)` against the
// view that rendered the element, doing nothing once the view is gone.
template <class V, class F>
fw::Div::ClickFn click_for(const fw::Context<V>& cx, std::size_t value, F handler) {
  fw::WeakEntity<V> view = cx.weak_entity();
  return [view, value, handler = std::move(handler)](const fw::ClickEvent&, fw::Window& window, fw::App& app) mutable {
    view.update(app, [&](V& v, fw::Context<V>& c) { handler(v, value, window, c); });
  };
}
}  // namespace detail

// A choice of the conflict resolve menu; the handler gets the choice index.
// Disabled: faint, no hover, no pointer and no click.
template <class V, class F>
fw::Div conflict_choice_button(const theme::Theme& t, std::string_view name, std::string label, std::size_t choice,
                               bool disabled, const fw::Context<V>& cx, F handler) {
  fw::Div d = detail::conflict_choice_look(t, name, std::move(label), disabled);
  if (disabled) return d;
  return std::move(d).on_click(detail::click_for(cx, choice, std::move(handler)));
}

// A tab of the sidebar's panes, underlined when `tab` is the current pane; the
// count badge (the count in decimal, as every count of files reads) shows
// only when asked and the count is not 0. The handler gets the tab index.
// The width a pane tab takes at the window's scale with its label whole and,
// when asked and not 0, its count badge.
float pane_tab_width(const std::string& label, bool show_count, std::uint64_t count, float scale);

template <class V, class F>
fw::Div pane_tab(const theme::Theme& t, std::string_view name, std::string label, bool show_count,
                 std::uint64_t count, std::size_t tab, std::size_t current, const fw::Context<V>& cx, F handler) {
  return detail::pane_tab_look(t, name, std::move(label), show_count, count, tab == current)
      .on_click(detail::click_for(cx, tab, std::move(handler)));
}

// A segment of the comments pane's filter; the handler gets the filter index.
template <class V, class F>
fw::Div comment_filter_tab(const theme::Theme& t, std::string_view name, std::string label, std::size_t filter,
                           std::size_t current, const fw::Context<V>& cx, F handler) {
  return detail::comment_filter_look(t, name, std::move(label), filter == current)
      .on_click(detail::click_for(cx, filter, std::move(handler)));
}

}  // namespace ui
