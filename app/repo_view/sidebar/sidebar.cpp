/*
 * Builds the sidebar of a repository tab: a strip of three tabs, the pane chosen among them, and a
 * commit menu drawn on top when one is open. The sidebar view is made once per tab and then
 * reused, with redraws driven by notifications from the tab and by some diff view events. What it
 * shows lives in RepoView and in a TabState hung on it, so Sidebar itself keeps little more than
 * its handles and the size of its last draw. Clicks change that tab state or call its actions, and
 * cx.notify() on the tab then reaches the sidebar through its observation.
 */
#include "repo_view/sidebar/sidebar.h"

#include <cmath>

#include "diff_view/diff_view.h"
#include "framework/overlay.h"
#include "i18n/i18n.h"
#include "repo_view/history/chooser.h"
#include "repo_view/render.h"
#include "repo_view/sidebar/commit.h"
#include "repo_view/sidebar/file_filter.h"
#include "repo_view/sidebar/tab_state.h"
#include "theme/theme.h"
#include "ui/builders.h"
#include "ui/color.h"

namespace sidebar {

using ui::hsla;

// Creates the state on first use, so callers with a mutable tab never meet a null. The reference
// points into the object that v.sidebar_state shares, and lasts as long as that object does.
TabState& tab_state(RepoView& v) {
  if (!v.sidebar_state) v.sidebar_state = std::make_shared<TabState>();
  return *v.sidebar_state;
}

// A const tab cannot have the state created for it, so this returns null until tab_state has run
// once.
const TabState* tab_state_if(const RepoView& v) { return v.sidebar_state.get(); }

// The optional itself is the open flag: holding a value means the menu is shown, and empty means
// closed. Assigning to it does not notify, so the caller has to do that for the change to be
// drawn.
std::optional<CommitMenu>& commit_menu(RepoView& v) { return tab_state(v).commit_menu; }

fw::AnyView sidebar_view(RepoView& v, float scale, TabCx& cx) {
  // An existing sidebar is handed back as cached only when width and scale both match its last
  // draw, which Sidebar::render records.
  if (auto existing = v.sidebar.downcast<Sidebar>()) {
    // What fits in the column was worked out at the width and scale of the
    // last draw: at another it is drawn anew.
    const Sidebar& s = existing->read(cx.app());
    if (s.drawn_width != v.sidebar_width || s.drawn_scale != scale) return fw::make_view(*existing);
    return fw::make_view(*existing).cached();
  }
  // The tab owns the sidebar through v.sidebar, so the sidebar refers back weakly; a strong handle
  // would make a cycle that keeps both alive.
  fw::WeakEntity<RepoView> weak = cx.weak_entity();
  fw::Entity<diff_view::DiffView> pane = v.diff_view;
  fw::Entity<RepoView> tab = cx.entity();
  fw::Entity<Sidebar> made = cx.app().template new_entity<Sidebar>([&](fw::Context<Sidebar>& scx) {
    Sidebar s;
    s.repo_view = weak;
    // Passes each notification of the tab on to the sidebar. Without it a cached sidebar would
    // keep showing the old pane, badges or menu after the tab changed.
    s.tab_observation = scx.observe(tab, [](Sidebar&, const fw::Entity<RepoView>&, fw::Context<Sidebar>& c) { c.notify(); });
    if (pane)
      s.diff_subscription = scx.template subscribe<diff_view::DiffViewEvent>(
          pane, [](Sidebar&, const fw::Entity<diff_view::DiffView>&, const diff_view::DiffViewEvent& e,
                   fw::Context<Sidebar>& c) {
            // Other diff view events are ignored here and cause no redraw of the sidebar.
            if (std::holds_alternative<diff_view::DiffViewEvent::FilesFolded>(e.value) ||
                std::holds_alternative<diff_view::DiffViewEvent::RowsChanged>(e.value))
              c.notify();
          });
    return s;
  });
  v.sidebar = made;
  // Makes the tab state exist from the moment there is a sidebar, so tab_state_if finds it from
  // here on.
  tab_state(v);
  return fw::make_view(made).cached();
}

void show_sidebar_pane(RepoView& v, TabCx& cx, SidebarPane pane) {
  // Comes before the early return, so that asking for the pane already selected still brings back
  // a hidden sidebar.
  if (v.sidebar_hidden) cx.emit(repo_view::RepoViewEvent{repo_view::RepoViewEvent::Kind::ShowSidebar, {}});
  if (pane == v.sidebar_pane) return;
  v.sidebar_pane = pane;
  // The file-history chooser holds the focus while it is open, also after
  // another pane had it.
  if (pane == SidebarPane::History) history::focus_chooser(v, cx.app());
  cx.notify();
}

// No value and zero differ: without a diff view or model, or with a history model, there is no
// count to show, while zero is a real count of distinct paths.
std::optional<std::uint64_t> files_badge(const RepoView& v, const fw::App& app) {
  if (!v.diff_view) return std::nullopt;
  const diff_view::DiffView& d = v.diff_view.read(app);
  if (!d.model || is_history_model(*d.model)) return std::nullopt;
  return distinct_paths(d.model);
}

std::uint64_t comments_badge(const RepoView& v, const fw::App& app) {
  if (!v.diff_view) return 0;
  const diff_view::DiffView& d = v.diff_view.read(app);
  if (!d.comments) return 0;
  return open_comment_badge(*d.comments);
}

namespace {

fw::AnyElement render_tabs(RepoView& v, float scale, TabCx& cx) {
  const theme::Theme& t = theme::current();
  std::optional<std::uint64_t> files = files_badge(v, cx.app());
  std::uint64_t comments = comments_badge(v, cx.app());
  auto pick = [](RepoView& v, std::size_t pane, fw::Window&, TabCx& cx) {
    show_sidebar_pane(v, cx, static_cast<SidebarPane>(pane));
  };
  // Any value past History counts as History, in step with Sidebar::render, which draws the
  // history pane for whatever is neither Files nor Comments. The result is matched against the tab
  // indices 0, 1 and 2 given below.
  const auto current = static_cast<std::size_t>(v.sidebar_pane > SidebarPane::History ? SidebarPane::History
                                                                                       : v.sidebar_pane);
  std::string files_label = i18n::t("pane-files"), comments_label = i18n::t("pane-comments"),
              history_label = i18n::t("pane-history");
  // The labels stay whole words. Short of room the tabs' padding narrows
  // (to 6 px a side), then the Files count goes (the scope bar counts the
  // files too), then the comments count, then the padding narrows to 2 px.
  bool show_files = files.has_value(), show_comments = true;
  float pad = 10;
  // With a width of zero or less nothing is fitted: the tabs keep 10 px of padding and their
  // counts.
  if (v.sidebar_width > 0) {
    const float room = v.sidebar_width - 1 - 2 * 8 - 2 * 2;  // its border, the row's padding and gaps
    // Sets pad as a side effect and tells whether the tabs fit with it. Three tabs have six padded
    // sides, so the excess is split by six and rounded up. At a width of 300 the room is 279; if
    // 290 is wanted, the excess of 11 takes 2 px off each side, pad becomes 8 and 278 fits. If 310
    // is wanted, pad stops at 6 and 286 does not.
    auto fits = [&](float least) {
      const float wanted = ui::pane_tab_width(files_label, show_files, files.value_or(0), scale) +
                           ui::pane_tab_width(comments_label, show_comments, comments, scale) +
                           ui::pane_tab_width(history_label, false, 0, scale);
      pad = std::max(least, 10 - std::ceil(std::max(0.0f, wanted - room) / 6));
      return wanted - 6 * (10 - pad) <= room;
    };
    // Each call measures afresh with the flags as they are then, so a flag must be cleared before
    // the next call. The pad from the last call is the one used.
    if (!fits(6)) {
      show_files = false;
      if (!fits(6)) {
        show_comments = false;
        fits(2);
      }
    }
  }
  return fw::div()
      .id("pane-tabs")
      .h_px(38)
      .flex_none()
      .flex_row()
      .gap(2)
      .pl(8)
      .pr(8)
      .border_b(1)
      .border_color(hsla(t.border_color))
      .child(ui::pane_tab(t, "pane-files", std::move(files_label), show_files, files.value_or(0), 0, current, cx, pick)
                 .p_x(pad))
      .child(ui::pane_tab(t, "pane-comments", std::move(comments_label), show_comments, comments, 1, current, cx, pick)
                 .p_x(pad))
      .child(ui::pane_tab(t, "pane-history", std::move(history_label), false, 0, 2, current, cx, pick).p_x(pad))
      .into_element();
}

fw::AnyElement separator(const theme::Theme& t) {
  return fw::div().h_px(1).m_y(4).flex_none().bg(hsla(t.border_color)).into_element();
}

// Index 0 takes the bare name as its element id, which suits single items; items that share a name
// need distinct indices from 1 up.
fw::Div menu_item(const theme::Theme& t, std::string_view name, std::uint64_t index, std::string label) {
  fw::StyleRefinement hover{.background = hsla(t.hover_background)};
  return ui::button_base(t, name, index)
      .when(index == 0, [&](fw::Div&& d) -> fw::Div&& { return std::move(d).id(fw::ElementId(name)); })
      .text_color(hsla(t.text_color))
      .cursor_pointer()
      .hover(hover)
      .child(std::move(label));
}

}  // namespace

std::optional<fw::AnyElement> render_commit_menu(RepoView& v, TabCx& cx) {
  TabState& st = tab_state(v);
  if (!st.commit_menu) return std::nullopt;
  const theme::Theme& t = theme::current();
  const CommitMenu& m = *st.commit_menu;
  fw::Div menu = fw::div()
                     .id("commit-menu")
                     .min_w(fw::Length::px(260))
                     .pt(4)
                     .pb(4)
                     .flex_col()
                     .rounded(8)
                     .bg(hsla(t.elevated_background))
                     .border(1)
                     .border_color(hsla(t.control_border))
                     .shadow(repo_view::large_shadow())
                     .occlude()
                     .on_mouse_down_out(repo_view::tab_press(
                         cx, [](RepoView& v, const fw::MouseDownEvent&, fw::Window&, TabCx& cx) { close_commit_menu(v, cx); }))
                     .on_escape([weak = cx.weak_entity()](fw::Window&, fw::App& app) {
                       weak.update(app, [](RepoView& v, TabCx& cx) { close_commit_menu(v, cx); });
                     });
  if (m.show_undo) {
    // A blocked undo stays visible but faint, with the reason beneath it and no click handler.
    if (v.meta.undo_blocker) {
      menu = std::move(menu).child(ui::button_base(t, "undo-commit", 0)
                                       .id("undo-commit")
                                       .flex_col()
                                       .text_color(hsla(t.text_faint))
                                       .child(i18n::t("commit-undo-last"))
                                       .child(fw::div().text_size(11).child(*v.meta.undo_blocker)));
    } else {
      menu = std::move(menu).child(
          menu_item(t, "undo-commit", 0, i18n::t("commit-undo-last"))
              .on_click(repo_view::tab_click(cx, [](RepoView& v, const fw::ClickEvent&, fw::Window& w, TabCx& cx) {
                w.stop_propagation();
                undo_last_commit(v, cx);
              })));
    }
  }
  // Counts on across groups and is raised before use, so with groups of two and three the items
  // get 1 to 5 and no two share an id.
  std::uint64_t n = 0;
  for (std::size_t g = 0; g < m.groups.size(); ++g) {
    if (g > 0 || m.show_undo) menu = std::move(menu).child(separator(t));
    for (const BranchAction& a : m.groups[g]) {
      ++n;
      menu = std::move(menu).child(
          menu_item(t, "tip-action", n, a.label)
              .on_click(repo_view::tab_click(cx, [a](RepoView& v, const fw::ClickEvent&, fw::Window& w, TabCx& cx) {
                w.stop_propagation();
                run_branch_action(v, cx, a);
              })));
    }
  }
  // The scope item is always present, so this line is drawn only if something stands above it.
  if (m.show_undo || !m.groups.empty()) menu = std::move(menu).child(separator(t));
  menu = std::move(menu).child(
      menu_item(t, "graph-scope", 0, i18n::t(v.all_branches ? "all-branches-off" : "all-branches-on"))
          .on_click(repo_view::tab_click(cx, [](RepoView& v, const fw::ClickEvent&, fw::Window& w, TabCx& cx) {
            w.stop_propagation();
            // Copied out before closing, since close_commit_menu resets the optional that holds
            // row_branch.
            std::optional<std::string> branch = tab_state(v).commit_menu ? tab_state(v).commit_menu->row_branch : std::nullopt;
            close_commit_menu(v, cx);
            toggle_branch_scope(v, cx, v.all_branches ? std::move(branch) : std::nullopt);
          })));
  return fw::deferred(fw::anchored().position(m.position).child(std::move(menu))).priority(1).into_element();
}

void close_commit_menu(RepoView& v, TabCx& cx) {
  TabState& st = tab_state(v);
  // Closing a closed menu does nothing and causes no redraw.
  if (!st.commit_menu) return;
  st.commit_menu.reset();
  cx.notify();
}

// The branch matters only while all branches are shown; otherwise history_branch is cleared. It is
// set before save_branch_scope is called, so that call sees the new value.
void toggle_branch_scope(RepoView& v, TabCx& cx, std::optional<std::string> branch) {
  v.history_branch = v.all_branches ? std::move(branch) : std::nullopt;
  repo_view::save_branch_scope(v, cx);
}

fw::AnyElement Sidebar::render(fw::Window& window, fw::Context<Sidebar>& cx) {
  ++renders;
  auto tab = repo_view.upgrade();
  // The tab may be gone before its sidebar, in which case there is nothing to draw.
  if (!tab) return fw::empty();
  return cx.app().update(*tab, [&](RepoView& v, TabCx& tcx) -> fw::AnyElement {
    // Recorded on every draw for sidebar_view to compare with; if these were left stale, it would
    // keep refusing the cached view.
    drawn_width = v.sidebar_width;
    drawn_scale = window.scale_factor();
    fw::AnyElement body = v.sidebar_pane == SidebarPane::Files      ? render_files_pane(v, window, tcx)
                          : v.sidebar_pane == SidebarPane::Comments ? render_comments_pane(v, window, tcx)
                                                                    : render_history_pane(v, window, tcx);
    const theme::Theme& t = theme::current();
    fw::Div root = fw::div()
                       .id("sidebar")
                       .size_full()
                       .flex_col()
                       .bg(hsla(t.panel_background))
                       .child(render_tabs(v, drawn_scale, tcx))
                       .child(std::move(body));
    if (auto menu = render_commit_menu(v, tcx)) root = std::move(root).child(std::move(*menu));
    return std::move(root).into_element();
  });
}

}  // namespace sidebar
