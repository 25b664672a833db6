// The root of the diff pane: its key scope and actions, the element or the
// empty state, and the conflict resolve menu above everything.

#include "diff_view/actions.h"
#include "diff_view/element/element.h"
#include "diff_view/input/pointer.h"
#include "diff_view/staging/card_handlers.h"
#include "framework/div.h"
#include "framework/overlay.h"
#include "framework/text_element.h"
#include "i18n/i18n.h"
#include "keymap/actions.h"
#include "ui/builders.h"
#include "ui/color.h"

namespace diff_view::element {

namespace {

// Reads the anchor of v.resolve_menu without testing it, so it may only be called while that
// optional is set; render_root checks it before the call.
fw::AnyElement resolve_menu(const DiffView& v, Cx& cx) {
  const theme::Theme& t = theme::current();
  fw::WeakEntity<DiffView> view = cx.weak_entity();
  const auto item = [&](std::string_view id, std::string label, cards::ResolveChoice choice) {
    fw::Div d = ui::detail::conflict_choice_look(t, id, std::move(label), v.staging_busy);
    // While staging is busy the entry keeps its look but gets no click handler, so a second choice
    // cannot be made until a later frame is built with the flag cleared.
    if (v.staging_busy) return d;
    return std::move(d).on_click([handler = cards::on_resolve_choice(view, choice)](const fw::ClickEvent&,
                                                                                    fw::Window& w, fw::App& app) {
      handler(w, app);
    });
  };
  fw::Div menu = fw::div()
                     .id("resolve-menu")
                     .flex()
                     .flex_col()
                     .min_w(fw::Length::px(220))
                     .p_y(4)
                     .rounded(8)
                     .bg(ui::hsla(t.elevated_background))
                     .border(1)
                     .border_color(ui::hsla(t.control_border))
                     .shadow({fw::BoxShadow{fw::rgba(0x0000001A), {0, 10}, 15, -3},
                              fw::BoxShadow{fw::rgba(0x0000001A), {0, 4}, 6, -4}})
                     .child(item("resolve-ours", v.ours_label.str(), cards::ResolveChoice::Ours))
                     .child(item("resolve-theirs", v.theirs_label.str(), cards::ResolveChoice::Theirs))
                     .child(fw::div().h_px(1).m_y(4).bg(ui::hsla(t.border_color)))
                     .child(item("resolve-redo", i18n::t("resolve-redo"), cards::ResolveChoice::Redo));
  menu = actions::close_resolve_menu_outside(std::move(menu), view);
  const fw::Point at = v.resolve_menu->anchor;
  // The position names the menu's top right corner, so the menu grows to the left and downwards
  // from it. An anchor at (300, 100) puts that corner at (324, 116).
  return fw::deferred(fw::anchored().anchor(fw::Corner::TopRight).position({at.x + 24, at.y + 16}).child(std::move(menu)))
      .priority(1)
      .into_element();
}

}  // namespace

fw::AnyElement render_root(DiffView& v, fw::Window& window, Cx& cx) {
  // The request is good for one frame. It is cleared as it is served, since otherwise every later
  // render would pull the focus back to the diff.
  if (v.focus_requested) {
    v.focus_requested = false;
    window.focus(v.focus_handle);
  }
  const theme::Theme& t = theme::current();
  // One of the three is enough. A model that is loaded but has no files still counts as empty
  // unless there are comments or a commit to show.
  const bool content = (v.model && !v.model->files.empty()) || !v.comments->empty() || v.commit;
  fw::AnyElement body;
  if (content) {
    body = diff_element(cx.weak_entity());
  } else {
    // Named by what it says, so that a run of the program can tell a diff
    // still loading from one that has ended with nothing to show.
    const bool loading = v.empty_text.view() == i18n::t("loading");
    body = fw::div()
               .id(loading ? "diff-loading" : "diff-empty")
               .size_full()
               .flex()
               .items_center()
               .justify_center()
               .text_size(14)
               .text_color(ui::hsla(t.text_faint))
               .child(fw::text(v.empty_text.str()))
               .into_element();
  }
  fw::Div root = fw::div().id("diff-view").key_context("DiffView").track_focus(v.focus_handle);
  // Each of these helpers consumes the div and hands back a new value, so the result has to be
  // assigned to root again before the next step uses it.
  root = actions::register_actions(std::move(root), cx.weak_entity());
  root = input::register_actions(std::move(root), cx.weak_entity());
  root = actions::focus_on_press(std::move(root), cx.weak_entity());
  root = std::move(root).size_full().bg(ui::hsla(t.background)).child(std::move(body));
  // Added after the body, and only while the optional is set, which is what resolve_menu relies on
  // when it reads the anchor.
  if (v.resolve_menu) root = std::move(root).child(resolve_menu(v, cx));
  return std::move(root).into_element();
}

}  // namespace diff_view::element
