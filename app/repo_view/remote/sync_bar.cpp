/*
 * Chooses and draws the sync control of a tab's header, and measures it so the header can be laid
 * out around it. The tab's metadata is turned into a button description, which drawing and
 * measuring both read, so what is shown and the width reckoned for it come from the same choice. A
 * running operation takes the place of the button and menu with its label and, until canceled, a
 * cancel control. Clicks change the menu state kept in the tab or start an operation through the
 * tab's own entries. The paddings, gaps and icon sizes appear once in the drawing and again in the
 * measuring, and have to be changed together.
 */
#include "repo_view/remote/sync_bar.h"

#include <chrono>

#include "framework/overlay.h"
#include "framework/svg.h"
#include "i18n/i18n.h"
#include "repo_view/header_fit.h"
#include "repo_view/remote/sync.h"
#include "repo_view/render.h"
#include "theme/theme.h"
#include "ui/builders.h"
#include "ui/color.h"
#include "ui/shared.h"
#include "ui/texts.h"
#include "ui/tooltip.h"

namespace repo_view {

using ui::hsla;
using Cx = fw::Context<RepoView>;

namespace {

// The drawing code also tells the button's parts apart by comparing these paths, so the down and
// up icons must stay different strings.
constexpr const char* SYNC_ICON = "icons/sync.svg";
constexpr const char* DOWN_ICON = "icons/arrow-down.svg";
constexpr const char* UP_ICON = "icons/arrow-up.svg";

// A clock set before 1970 would give a negative count; it is clamped to 0.
std::int64_t now_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : s;
}

// Pull from the bar uses the default mode and stashes nothing beforehand; other modes and the
// stash are reached through the questions a pull may ask.
void run_action(RepoView& v, Cx& cx, SyncBarAction a) {
  switch (a) {
    case SyncBarAction::Fetch: fetch(v, cx); break;
    case SyncBarAction::Pull: pull(v, cx, PullMode::Default, false); break;
    case SyncBarAction::Push: push(v, cx); break;
  }
}

// The 1 px width is counted again in sync_bar_width.
fw::Div divider(const theme::Theme& t) { return fw::div().w_px(1).h_px(14).flex_none().bg(hsla(t.border_color)); }

}  // namespace

// `now` is passed in, so the result depends on the arguments and the language alone. With now =
// 10000, a fetch at 9941 (59 s ago) reads "Fetched just now" and one at 9940 reads "Fetched 1m
// ago".
std::string last_fetch_text(const std::optional<std::int64_t>& last_fetch, std::int64_t now) {
  if (!last_fetch) return i18n::t("sync-not-fetched");
  std::string when = ui::relative_time(now, *last_fetch, true);
  // The "just now" wording has its own sentence, since it doesn't fit the one built around a time
  // span. It is recognised by comparing translated texts, so relative_time must return exactly
  // this string for it.
  if (when == i18n::t("time-just-now")) return i18n::t("sync-fetched-just-now");
  return i18n::t("sync-fetched", {{"when", when}});
}

// The cases are tried in order and the first that fits wins: no branch, nothing to track, behind,
// ahead, up to date. The later ones rely on the earlier returns, as when they read the upstream
// without checking it.
SyncButton sync_button(const RepoView& v) {
  const RepoMeta& m = v.meta;
  SyncButton b;
  if (!m.head_branch) {
    b.parts = {{SYNC_ICON, std::nullopt}};
    b.tip = i18n::t("sync-fetch");
    // The hint is only text for the tooltip. The menu items repeat the same shortcuts, so a change
    // has to be made in both places.
    b.hint = "Ctrl+Shift+T";
    b.action = SyncBarAction::Fetch;
    return b;
  }
  const std::string branch = ui::ref_display_text(*m.head_branch);
  // An upstream that is configured but gone is handled like none: the action is a push that
  // publishes, and only the tip differs.
  if (!m.upstream || m.upstream_gone) {
    b.parts = {{UP_ICON, i18n::t("sync-publish")}};
    if (!m.upstream)
      b.tip = i18n::t("sync-publish-tip",
                      {{"branch", branch}, {"remote", m.remotes.push_remote ? ui::ref_display_text(*m.remotes.push_remote) : i18n::t("sync-a-remote")}});
    else
      b.tip = i18n::t("sync-upstream-gone-tip", {{"branch", branch}, {"upstream", ui::ref_display_text(*m.upstream)}});
    b.hint = "Ctrl+P";
    b.action = SyncBarAction::Push;
    return b;
  }
  const std::string upstream = ui::ref_display_text(*m.upstream);
  if (m.behind > 0) {
    b.parts = {{DOWN_ICON, std::to_string(m.behind)}};
    b.accent = true;
    b.hint = "Ctrl+Shift+P";
    b.action = SyncBarAction::Pull;
    // Diverged: both counts are shown, but the click only pulls. Behind 2 and ahead 1 gives a down
    // part "2", an up part "1" and the Pull action; pushing becomes the action once nothing is
    // left to pull.
    if (m.ahead > 0) {
      b.parts.push_back({UP_ICON, std::to_string(m.ahead)});
      b.tip = i18n::t("sync-pull-then-push-tip", {{"count", m.behind}, {"ahead", m.ahead}, {"upstream", upstream}});
    } else {
      b.tip = i18n::t("sync-pull-tip", {{"count", m.behind}, {"upstream", upstream}});
    }
    return b;
  }
  if (m.ahead > 0) {
    b.parts = {{UP_ICON, std::to_string(m.ahead)}};
    b.tip = i18n::t("sync-push-tip", {{"count", m.ahead}, {"upstream", upstream}});
    b.hint = "Ctrl+P";
    b.action = SyncBarAction::Push;
    return b;
  }
  b.parts = {{SYNC_ICON, std::nullopt}};
  b.tip = i18n::t("sync-up-to-date-tip", {{"branch", branch}, {"upstream", upstream}});
  b.hint = "Ctrl+Shift+T";
  b.action = SyncBarAction::Fetch;
  return b;
}

// The press that lands on the toggle while the menu is open first counts as a press outside the
// menu and closes it; the click of that same press then arrives here. Comparing the press position
// with the one stored on closing keeps that click from opening the menu again. The stored position
// is taken out each time, so it can hold back one click at most, and a keyboard click ignores it.
void toggle_sync_menu(RepoView& v, const fw::ClickEvent& e, Cx& cx) {
  std::optional<fw::Point> closed_at = std::exchange(v.sync_menu.closed_at, std::nullopt);
  const bool same_press = !e.keyboard && closed_at && *closed_at == e.down.position;
  if (v.sync_menu.open)
    v.sync_menu.open = false;
  else if (!same_press)
    v.sync_menu.open = true;
  cx.notify();
}

// Remembers where the press was only when it really closed the menu, so a later toggle click isn't
// mistaken for part of it.
void dismiss_sync_menu(RepoView& v, fw::Point at, Cx& cx) {
  if (v.sync_menu.open) {
    v.sync_menu.open = false;
    v.sync_menu.closed_at = at;
  }
  cx.notify();
}

std::optional<fw::AnyElement> render_sync_bar(RepoView& v, fw::Window&, Cx& cx) {
  // sync_bar_width tests the same condition and returns 0, so no space is kept for a bar that
  // isn't drawn.
  if (!v.meta.loaded || v.meta.remotes.remotes.empty()) return std::nullopt;
  const theme::Theme& t = theme::current();
  fw::Div bar = fw::div()
                    .relative()
                    .flex_row()
                    .items_center()
                    .h_px(22)
                    .flex_none()
                    .border(1)
                    .border_color(hsla(t.border_color))
                    .rounded(6);

  if (v.sync_op) {
    const char* label = v.sync_op->kind == SyncOp::Kind::Fetch  ? "sync-busy-fetching"
                        : v.sync_op->kind == SyncOp::Kind::Pull ? "sync-busy-pulling"
                                                                : "sync-busy-pushing";
    bar = std::move(bar).child(
        fw::div().id("sync-busy").p_x(7).text_size(11.5f).text_color(hsla(t.text_muted)).child(i18n::t(label)));
    // Once the flag is set the control goes, while the label stays until the operation has ended.
    if (v.sync_cancel && !v.sync_cancel->load()) {
      fw::Div cancel = fw::div()
                           .id("sync-cancel")
                           .h_full()
                           .p_x(3)
                           .flex_row()
                           .items_center()
                           .rounded_tr(5)
                           .rounded_br(5)
                           .cursor_pointer()
                           .hover({.background = hsla(t.hover_background)})
                           .child(fw::svg().path("icons/close.svg").size_px(12).flex_none().color(hsla(t.text_faint)))
                           .on_click(tab_click(cx, [](RepoView& v, const fw::ClickEvent&, fw::Window&, Cx& cx) {
                             cancel_sync(v, cx);
                           }));
      bar = std::move(bar).child(divider(t)).child(ui::tooltip(std::move(cancel), i18n::t("cancel")));
    }
    return std::move(bar).into_element();
  }

  const std::string fetched = last_fetch_text(v.meta.last_fetch, now_seconds());
  SyncButton b = sync_button(v);
  const fw::Hsla colour = hsla(b.accent ? t.accent_color : t.text_muted);
  // The corner radius of 5 is the bar's 6 less its 1 px border, so the hover background follows
  // the inside of the border.
  fw::Div main = fw::div()
                     .id("sync-main")
                     .h_full()
                     .p_x(6)
                     .flex_row()
                     .items_center()
                     .gap(3)
                     .rounded_tl(5)
                     .rounded_bl(5)
                     .text_size(11.5f)
                     .font_weight(fw::FontWeight::Medium)
                     .text_color(colour)
                     .cursor_pointer()
                     .hover({.background = hsla(t.hover_background)});
  for (const SyncButtonPart& part : b.parts) {
    // The count parts are named, so what the bar shows can be found.
    const char* part_id = part.icon == DOWN_ICON ? "sync-behind" : part.icon == UP_ICON ? "sync-ahead" : "sync-icon";
    fw::Div p = fw::div().id(part_id).flex_row().items_center().gap(1).child(
        fw::svg().path(part.icon).size_px(12).flex_none().color(colour));
    if (part.label) std::move(p).child(*part.label);
    main = std::move(main).child(std::move(p));
  }
  // Copied for the handler, which outlives `b`. A click runs the action the button showed when it
  // was drawn, even if the counts have changed since.
  const SyncBarAction action = b.action;
  main = std::move(main).on_click(tab_click(cx, [action](RepoView& v, const fw::ClickEvent&, fw::Window&, Cx& cx) {
    run_action(v, cx, action);
  }));
  main = ui::tooltip(std::move(main), b.tip + "\n" + fetched, b.hint);

  const bool open = v.sync_menu.open;
  fw::Div more = fw::div()
                     .id("sync-more")
                     .h_full()
                     .p_x(3)
                     .flex_row()
                     .items_center()
                     .rounded_tr(5)
                     .rounded_br(5)
                     .cursor_pointer()
                     .hover({.background = hsla(t.hover_background)})
                     .child(fw::svg().path("icons/chevron-down.svg").size_px(12).flex_none().color(hsla(t.text_faint)))
                     .on_click(tab_click(cx, [](RepoView& v, const fw::ClickEvent& e, fw::Window&, Cx& cx) {
                       toggle_sync_menu(v, e, cx);
                     }));
  if (open)
    std::move(more).bg(hsla(t.hover_background));
  else
    more = ui::tooltip(std::move(more), i18n::t("sync-more"));
  bar = std::move(bar).child(std::move(main)).child(divider(t)).child(std::move(more));
  if (!open) return std::move(bar).into_element();

  // The menu: Fetch, Pull, Push (or Publish), then when it was last fetched.
  auto item_click = [&cx](SyncBarAction a) {
    return tab_click(cx, [a](RepoView& v, const fw::ClickEvent&, fw::Window& w, Cx& cx) {
      // The menu is a child of the bar, so the click is kept from travelling on to handlers
      // further out.
      w.stop_propagation();
      // Closed before the action runs, so the menu is gone whether the action starts something or
      // refuses.
      v.sync_menu.open = false;
      run_action(v, cx, a);
      cx.notify();
    });
  };
  fw::Div menu = fw::div()
                     .id("sync-menu")
                     .min_w(fw::Length::px(220))
                     .p_y(4)
                     .rounded(8)
                     .bg(hsla(t.elevated_background))
                     .border(1)
                     .border_color(hsla(t.control_border))
                     .shadow(large_shadow())
                     .flex_col()
                     .occlude()
                     .on_mouse_down_out(tab_press(cx, [](RepoView& v, const fw::MouseDownEvent& e, fw::Window&, Cx& cx) {
                       dismiss_sync_menu(v, e.position, cx);
                     }))
                     .on_escape([weak = cx.weak_entity()](fw::Window&, fw::App& app) {
                       // Goes through a weak handle, so the menu's handler doesn't keep the tab
                       // alive. No press position is stored here, so the next click on the toggle
                       // opens the menu at once.
                       weak.update(app, [](RepoView& v, Cx& cx) {
                         v.sync_menu.open = false;
                         cx.notify();
                       });
                     });
  menu = std::move(menu).child(
      ui::sync_menu_item(t, "sync-fetch", i18n::t("sync-fetch"), "Ctrl+Shift+T", true).on_click(item_click(SyncBarAction::Fetch)));
  // A blocked pull keeps its place in the menu but gets the reason as its tooltip and no click
  // handler.
  std::optional<std::string> blocked = pull_blocked_reason(v);
  fw::Div pull_item = ui::sync_menu_item(t, "sync-pull", i18n::t("sync-pull"), "Ctrl+Shift+P", !blocked);
  if (blocked)
    pull_item = ui::tooltip(std::move(pull_item), *blocked);
  else
    pull_item = std::move(pull_item).on_click(item_click(SyncBarAction::Pull));
  menu = std::move(menu).child(std::move(pull_item));
  const bool on_branch = v.meta.head_branch.has_value();
  // The same condition as the publish case in sync_button; if they differ, the menu and the main
  // button name the same push differently.
  const bool publish = on_branch && (!v.meta.upstream || v.meta.upstream_gone);
  fw::Div push_item =
      ui::sync_menu_item(t, "sync-push", i18n::t(publish ? "sync-publish" : "sync-push"), "Ctrl+P", on_branch);
  if (!on_branch)
    push_item = ui::tooltip(std::move(push_item), i18n::t("sync-push-detached"));
  else
    push_item = std::move(push_item).on_click(item_click(SyncBarAction::Push));
  menu = std::move(menu)
             .child(std::move(push_item))
             .child(fw::div().m_y(4).h_px(1).bg(hsla(t.border_color)))
             .child(fw::div().id("sync-fetched").p_x(14).p_y(3).text_size(11).text_color(hsla(t.text_faint)).child(fetched));
  return std::move(bar)
      .child(fw::div()
                 .absolute()
                 .top_px(24)
                 .right_px(0)
                 .child(fw::deferred(fw::anchored().anchor(fw::Corner::TopRight).child(std::move(menu))).priority(1)))
      .into_element();
}

// Follows render_sync_bar branch by branch and must be given the same state to agree with it.
// Behind 2 and ahead 1 makes a main part of 12 + 13 + 3 + 13 = 41 plus the two label widths;
// border, divider and toggle add 21, so 62 plus labels.
float sync_bar_width(const RepoView& v) {
  using header_fit::text_width;
  if (!v.meta.loaded || v.meta.remotes.remotes.empty()) return 0;
  // The border is 1 px on each side; the toggle is a 12 px icon with 3 px of padding on both
  // sides.
  const float border = 2, divider = 1, toggle = 3 + 12 + 3;  // the cancel and menu toggles alike
  if (v.sync_op) {
    const char* label = v.sync_op->kind == SyncOp::Kind::Fetch  ? "sync-busy-fetching"
                        : v.sync_op->kind == SyncOp::Kind::Pull ? "sync-busy-pulling"
                                                                : "sync-busy-pushing";
    // Size and weight must match the drawn label, which is normal weight here but medium on the
    // main button.
    float w = border + 7 + text_width(i18n::t(label), 11.5f, fw::FontWeight::Normal, 1) + 7;
    if (v.sync_cancel && !v.sync_cancel->load()) w += divider + toggle;
    return w;
  }
  float main = 6 + 6;
  const SyncButton b = sync_button(v);
  for (std::size_t i = 0; i < b.parts.size(); ++i) {
    // The 3 px gap lies between parts, so the first part adds none.
    if (i > 0) main += 3;
    main += 12;
    if (b.parts[i].label) main += 1 + text_width(*b.parts[i].label, 11.5f, fw::FontWeight::Medium, 1);
  }
  return border + main + divider + toggle;
}

}  // namespace repo_view
