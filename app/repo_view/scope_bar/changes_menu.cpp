// The changes chip of the scope bar and its menu of the four change scopes.

#include <array>

#include "framework/overlay.h"
#include "framework/svg.h"
#include "i18n/i18n.h"
#include "repo_view/render.h"
#include "repo_view/scope_bar/scope_bar.h"
#include "theme/theme.h"
#include "ui/color.h"
#include "ui/label.h"
#include "ui/shared.h"
#include "ui/texts.h"
#include "ui/tooltip.h"

namespace scope_bar {

using repo_view::tab_click;
using repo_view::tab_press;
using ui::hsla;

// Builds the rows as plain data, apart from the drawing in `menu_item`. `meta.branch_commits` must
// point to a list, even an empty one, since it is read directly.
std::vector<MenuItem> changes_menu_items(const RepoView& v) {
  std::string base = v.base() ? v.ref_shown(*v.base()) : i18n::t("scope-the-base");
  std::string branch = v.head_label();
  std::optional<std::string> behind;
  // The "behind" text applies only when the branch has no commits of its own and the base has
  // moved on. With 0 commits and 3 behind it replaces the detail of All and Committed; with 2
  // commits and 3 behind they keep their usual detail.
  if (v.meta.branch_commits->empty() && v.meta.behind_base > 0)
    behind = i18n::t(v.meta.head_branch ? "review-branch-behind" : "review-head-behind",
                     {{"count", v.meta.behind_base}, {"base", base}});
  // Blank next to the "behind" text. Without that text the count is shown even when it is 0.
  std::string commits = behind ? std::string() : i18n::t("commits", {{"count", v.meta.branch_commits->size()}});
  // Decides both the detail text and whether the last row can be chosen; the row is listed either
  // way.
  bool sent = v.send_state.has_sent;
  return {
      {ChangeScope::All, repo_view::label(ChangeScope::All),
       behind ? *behind : i18n::t("changes-all-detail", {{"branch", branch}, {"base", base}}), commits, true},
      {ChangeScope::Committed, repo_view::label(ChangeScope::Committed),
       behind ? *behind : i18n::t("changes-committed-detail", {{"branch", branch}, {"base", base}}), commits, true},
      {ChangeScope::Uncommitted, repo_view::label(ChangeScope::Uncommitted), i18n::t("changes-uncommitted-detail"),
       ui::file_count_label(v.meta.changed_files), true},
      {ChangeScope::SinceSend, repo_view::label(ChangeScope::SinceSend),
       i18n::t(sent ? "changes-since-send-detail" : "changes-since-send-none"), std::string(), sent},
  };
}

namespace {

fw::AnyElement menu_item(const theme::Theme& t, const MenuItem& item, bool current, fw::Context<RepoView>& cx) {
  // The 12 px tick column is there for every row and just stays empty when the row is not current,
  // so the labels line up. The text column may shrink to 0, which leaves the count at its full
  // width.
  fw::Div d = fw::div()
                  .id(fw::ElementId("changes-" + std::string(model::debug_text(item.scope))))
                  .p_x(10)
                  .p_y(6)
                  .m_x(4)
                  .flex_row()
                  .items_center()
                  .gap(10)
                  .rounded(6)
                  .child(fw::div()
                             .w_px(12)
                             .flex_none()
                             .text_size(12)
                             .text_color(hsla(t.accent_color))
                             .when(current, [](fw::Div&& d) -> fw::Div&& { return std::move(d).child("\u2713"); }))
                  .child(fw::div()
                             .flex_1()
                             .min_w(fw::Length::px(0))
                             .flex_col()
                             .gap(1)
                             .child(fw::div()
                                        .text_size(13)
                                        .font_weight(fw::FontWeight::Medium)
                                        .text_color(hsla(t.text_color))
                                        .child(item.label))
                             .child(fw::div().text_size(11.5f).text_color(hsla(t.text_muted)).child(item.detail)))
                  .child(fw::div().flex_none().text_size(11.5f).text_color(hsla(t.text_faint)).child(item.count));
  // Returns before the pointer, the hover colour and the click handler are attached, so a disabled
  // row is dimmed and does nothing when clicked.
  if (!item.enabled) return std::move(d).opacity(0.5f).into_element();
  // Copied because `item` refers to an element of a list that is gone once the menu is built,
  // while the click comes later.
  ChangeScope scope = item.scope;
  return std::move(d)
      .cursor_pointer()
      .hover({.background = hsla(t.hover_background)})
      .on_click(tab_click(cx, [scope](RepoView& v, const fw::ClickEvent&, fw::Window& w, fw::Context<RepoView>& cx) {
        choose_change_scope(v, scope, w, cx);
      }))
      .into_element();
}

}  // namespace

// Returns the chip alone, or the chip with the menu hung below it. `change_scope` labels the chip
// and marks the current row, and `width` is the most the chip may take.
fw::AnyElement changes_menu(RepoView& v, ChangeScope change_scope, float width, fw::Context<RepoView>& cx) {
  const theme::Theme& t = theme::current();
  bool open = v.changes_menu.open;
  // The chip and its label both have a minimum width of 0, so the label gives way first. The
  // wrapper's floor of 8 + 5 + 12 + 8 = 33 px still holds the 12 px chevron.
  fw::Div chip =
      repo_view::chip(t, "scope-changes", 28, 5, open)
          .text_size(13.5f)
          .font_weight(fw::FontWeight::Medium)
          .text_color(hsla(t.text_color))
          .min_w(fw::Length::px(0))
          .child(fw::div().min_w(fw::Length::px(0)).child(ui::HighlightedLabel(repo_view::label(change_scope))))
          .child(fw::svg().path("icons/chevron-down.svg").size_px(12).flex_none().color(hsla(t.text_faint)))
          .on_click(tab_click(cx, [](RepoView& v, const fw::ClickEvent& e, fw::Window&, fw::Context<RepoView>& cx) {
            toggle_changes_menu(v, e, cx);
          }));
  if (!open) chip = ui::tooltip(std::move(chip), i18n::t("scope-changes-tip"));
  // Short of room its label ends in "…", but its chevron stays.
  fw::Div wrapper = fw::div()
                        .relative()
                        .flex_grow(0)
                        .flex_shrink(1)
                        .min_w(fw::Length::px(8 + 5 + 12 + 8))
                        .max_w(fw::Length::px(width))
                        .flex_row()
                        .child(std::move(chip));
  if (!open) return std::move(wrapper).into_element();

  fw::Div menu = repo_view::popup_box(t)
                     .id("changes-menu")
                     .w_px(360)
                     .p_y(4)
                     .on_mouse_down_out(tab_press(
                         cx, [](RepoView& v, const fw::MouseDownEvent& e, fw::Window&, fw::Context<RepoView>& cx) {
                           // The chip lies outside the menu too, so a press on it also arrives
                           // here, before the click that toggles the menu. The position is handed
                           // on with the press.
                           changes_menu_press_outside(v, e.position, cx);
                         }))
                     .on_escape([weak = cx.weak_entity()](fw::Window&, fw::App& app) {
                       // The handler holds the view weakly, so a menu that is still on screen does
                       // not keep a closed tab alive.
                       weak.update(app, [](RepoView& v, fw::Context<RepoView>& cx) {
                         v.changes_menu.open = false;
                         // Clearing the flag alone draws nothing; the notification brings the
                         // render that leaves the menu out.
                         cx.notify();
                       });
                     });
  // The list lives until the loop ends, which is long enough as each row takes what it needs while
  // it is built. The builder is moved through every step, hence the assignment back to `menu`.
  for (const MenuItem& item : changes_menu_items(v))
    menu = std::move(menu).child(menu_item(t, item, item.scope == change_scope, cx));
  // The menu is positioned absolutely against the wrapper, so opening it does not move the rest of
  // the bar. Deferred drawing puts it above content that is laid out later.
  return std::move(wrapper)
      .child(fw::div()
                 .absolute()
                 .top_px(32)
                 .left(fw::Length::px(0))
                 .child(fw::deferred(fw::anchored().child(std::move(menu))).priority(1)))
      .into_element();
}

}  // namespace scope_bar
