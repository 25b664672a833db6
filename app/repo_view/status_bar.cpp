/*
 * Builds the status bar in two steps. status_bar copies what is to be shown from the tab, the
 * settings and the diff view into a StatusBarState, and wraps each action of the tab in a handler;
 * status_bar_element then turns the two structs into elements without touching the tab. A click
 * therefore changes the tab, not the bar, and the change shows when the bar is built again. Both
 * menus share one open flag and one value saying which menu it is, so no more than one of them is
 * open at a time.
 */
#include "repo_view/status_bar.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "base/utf8.h"
#include "diff_view/diff_view.h"
#include "framework/overlay.h"
#include "framework/svg.h"
#include "i18n/i18n.h"
#include "keymap/actions.h"
#include "repo_view/actions.h"
#include "repo_view/render.h"
#include "repo_view/sidebar/commit.h"
#include "ui/color.h"
#include "ui/tooltip.h"

namespace repo_view {

std::string context_label(std::uint32_t count, bool long_form) {
  // The whole-files texts are asked for without a count, so the 9999 itself is not passed on to be
  // shown.
  if (count >= WHOLE_FILES) return i18n::t(long_form ? "status-context-all" : "context-whole-files");
  return i18n::t(long_form ? "status-context" : "context-lines", {{"count", count}});
}

// A HOME that is set and not empty wins; otherwise the password database entry of the real user id
// is used. Its text is copied at once, since getpwuid returns storage that a later call may
// overwrite. The folder is not checked for existence.
std::optional<std::string> home_folder() {
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  }
  while (!home.empty() && (home.back() == '/' || home.back() == '\\')) home.pop_back();
  // A home of "/" is trimmed down to nothing and counts as none, while "/home/me//" becomes
  // "/home/me".
  if (home.empty()) return std::nullopt;
  return home;
}

// Compares plain text: neither links nor ".." are resolved, and case matters. The home is expected
// without a trailing separator, as home_folder returns it, because the character after it is what
// gets tested.
std::string workdir_text(std::string_view full, const std::optional<std::string>& home) {
  if (!home || home->empty() || !full.starts_with(*home)) return std::string(full);
  const std::string_view rest = full.substr(home->size());
  // Keeps a sibling that merely starts with the same letters from being shortened. With home
  // "/home/me", the path "/home/me/src" leaves "/src" and becomes "~/src", but "/home/menu" leaves
  // "nu" and stays whole. The home folder itself leaves nothing and becomes "~".
  if (!rest.empty() && rest.front() != '/' && rest.front() != '\\') return std::string(full);
  return "~" + std::string(rest);
}

namespace {

fw::StyleRefinement hover_bg(const theme::Theme& t) { return {.background = ui::hsla(t.hover_background)}; }

fw::Div chevron() {
  return fw::div().flex_none().size_px(10).child(
      fw::svg().path("icons/chevron-down.svg").size_px(10).color(ui::color(12)));
}

// A popup of the bar: on top of everything, anchored at the chip and kept
// inside the window, so that it opens upwards from the bar.
fw::AnyElement status_menu(fw::Div trigger, bool open, std::vector<fw::AnyElement> items,
                           const fw::Div::MouseDownFn& down_out, const std::function<void(fw::Window&, fw::App&)>& escape) {
  // The wrapper is the positioning parent of the popup, which is why the chip is wrapped even
  // while the menu is closed.
  fw::Div wrap = fw::div().relative().flex_none().child(std::move(trigger));
  // A closed menu ends here, so the items and both dismiss handlers are used only while it is
  // open.
  if (!open) return std::move(wrap).into_element();
  const theme::Theme& t = theme::current();
  fw::Div menu = fw::div()
                     .id("status-menu")
                     .occlude()
                     .flex()
                     .flex_col()
                     .min_w(fw::Length::px(180))
                     .pt(4)
                     .pb(4)
                     .rounded(8)
                     .bg(ui::hsla(t.elevated_background))
                     .border(1)
                     .border_color(ui::hsla(t.control_border))
                     .children(std::move(items));
  if (down_out) std::move(menu).on_mouse_down_out(down_out);
  if (escape) std::move(menu).on_escape(escape);
  // The anchor point lies 4 px above the chip's top left corner and takes the menu's bottom left
  // corner, which leaves a small gap between menu and chip.
  return std::move(wrap)
      .child(fw::div().absolute().top_px(-4).left_px(0).child(
          fw::deferred(fw::anchored().anchor(fw::Corner::BottomLeft).child(std::move(menu))).priority(1)))
      .into_element();
}

// Not watching at all takes precedence over watching in part. With neither, the result is an empty
// element, which the caller tests for before adding it. Label and tip are set in pairs, so neither
// is null once the early return is passed.
fw::AnyElement watch_warning(const StatusBarState& s) {
  const char* label = nullptr;
  const char* tip = nullptr;
  if (s.not_watching) {
    label = "status-not-watching";
    tip = "status-not-watching-tip";
  } else if (s.partly_watched) {
    label = "status-partly-watched";
    tip = "status-partly-watched-tip";
  } else {
    return {};
  }
  const fw::Hsla warning = ui::color(34);
  return ui::tooltip(fw::div()
                         .id("watch-warning")
                         .flex()
                         .flex_row()
                         .items_center()
                         .flex_none()
                         .gap(5)
                         .text_color(warning)
                         .child(fw::div().flex_none().size_px(6).rounded(3).bg(warning))
                         .child(fw::div().whitespace_nowrap().child(i18n::t(label))),
                     i18n::t(tip))
      .into_element();
}

// The line's text on one line: a message of several lines (git's own
// errors have blank lines between their parts) is joined with single spaces,
// so that it is cut at the bar's end instead of spilling out of the bar.
std::string one_line(std::string_view text) {
  // Each run of line breaks, together with the blanks around it, becomes one space: "fatal: a \n\n
  // b\n" gives "fatal: a b". Blanks inside a line are kept as they are.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\n' && text[i] != '\r') {
      out += text[i++];
      continue;
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
    while (i < text.size() && (text[i] == '\n' || text[i] == '\r' || text[i] == ' ' || text[i] == '\t')) ++i;
    // No space is added before the first text or after the last, so breaks at either end vanish.
    if (!out.empty() && i < text.size()) out += ' ';
  }
  return out;
}

// The path may shrink, with an ellipsis, but not below 60 px. Since it can also be shortened to
// "~", the tooltip carries the full path.
fw::AnyElement workdir(const StatusBarState& s, const StatusBarHandlers& h) {
  fw::Div d = fw::div()
                  .id("workdir")
                  .flex_shrink(4)
                  .min_w(fw::Length::px(60))
                  .overflow_x_hidden()
                  .cursor_pointer()
                  .font_family("JetBrains Mono")
                  .text_color(ui::color(11))
                  .child(fw::div().text_ellipsis().child(workdir_text(s.workdir, s.home)));
  if (h.workdir) std::move(d).on_click(h.workdir);
  return ui::tooltip(std::move(d), s.workdir + "\n" + i18n::t("status-click-to-copy")).into_element();
}

// Takes all the width left over in the bar. It is added even when it has nothing to show, and so
// keeps the controls after it at the right end.
fw::AnyElement status_group(const StatusBarState& s, const StatusBarHandlers& h) {
  fw::Div group = fw::div().flex().flex_row().items_center().gap(12).flex_1().min_w_0().overflow_x_hidden();
  if (s.line.text) {
    // Only the message can shrink; the undo links after it cannot. A long message is therefore cut
    // before it pushes a link out of view.
    fw::Div line = fw::div().min_w_0().flex_shrink().overflow_x_hidden().child(
        fw::div().text_ellipsis().child(one_line(*s.line.text)));
    // The click handler is attached only to a line that is a link; plain text gets its own id and
    // no pointer cursor.
    if (s.line.link) {
      std::move(line).id("status-link").text_color(ui::color(13)).cursor_pointer();
      if (h.link) std::move(line).on_click(h.link);
    } else {
      std::move(line).id("status-text").text_color(ui::color(11));
    }
    std::move(group).child(std::move(line));
  }
  // The two undo links depend on their own flags, not on the text or on each other. They carry the
  // same word, so their ids are what tells them apart.
  if (s.line.undo_commit) {
    fw::Div u = undo_link("status-undo");
    if (h.undo_commit) std::move(u).on_click(h.undo_commit);
    std::move(group).child(std::move(u));
  }
  if (s.line.undo_discard) {
    fw::Div u = undo_link("status-undo-discard");
    if (h.undo_discard) std::move(u).on_click(h.undo_discard);
    std::move(group).child(std::move(u));
  }
  return std::move(group).into_element();
}

fw::AnyElement whitespace_menu(const StatusBarState& s, const StatusBarHandlers& h) {
  // The flag alone is not enough, since it does not say which menu it belongs to.
  const bool open = s.menu_open && s.menu == StatusMenu::Whitespace;
  // While whitespace is ignored, the chip changes both its words and its colour, to the one the
  // watch warning uses, so that the setting is noticed without opening the menu.
  fw::Div chip = s.ignore_whitespace
                     ? status_chip("status-whitespace", i18n::t("status-ignoring-whitespace"), ui::color(34), open,
                                   i18n::t("status-whitespace-tip"))
                     : status_chip("status-whitespace", i18n::t("status-whitespace"), ui::color(11), open,
                                   i18n::t("status-whitespace-tip"));
  if (h.whitespace_chip) std::move(chip).on_click(h.whitespace_chip);
  // Rows are built only for an open menu; a closed one passes an empty list that status_menu
  // drops.
  std::vector<fw::AnyElement> items;
  if (open) {
    // This row is a switch of its own, while the rows under the heading below are alternatives of
    // which the current mode has the check mark.
    fw::Div ignore = menu_option("ws-ignore", i18n::t("settings-ignore-whitespace"), s.ignore_whitespace);
    if (h.ws_ignore) std::move(ignore).on_click(h.ws_ignore);
    items.push_back(std::move(ignore).into_element());
    items.push_back(status_menu_header(i18n::t("settings-show-whitespace")).into_element());
    const std::pair<state::ShowWhitespace, const char*> modes[] = {
        {state::ShowWhitespace::Off, "settings-whitespace-off"},
        {state::ShowWhitespace::Leading, "settings-whitespace-leading"},
        {state::ShowWhitespace::All, "settings-whitespace-all"}};
    for (const auto& [mode, label] : modes) {
      fw::Div item = menu_option("ws-show-" + std::string(state::name(mode)), i18n::t(label), s.show_whitespace == mode);
      // ws_show is not itself a click handler: called with a mode, it returns one bound to that
      // mode. The mode's name also makes each row's id distinct.
      if (h.ws_show) std::move(item).on_click(h.ws_show(mode));
      items.push_back(std::move(item).into_element());
    }
  }
  return status_menu(std::move(chip), open, std::move(items), h.menu_down_out, h.menu_escape);
}

fw::AnyElement context_menu(const StatusBarState& s, const StatusBarHandlers& h) {
  const bool open = s.menu_open && s.menu == StatusMenu::Context;
  fw::Div chip =
      status_chip("status-context", context_label(s.context, true), ui::color(11), open, i18n::t("settings-context-hint"));
  if (h.context_chip) std::move(chip).on_click(h.context_chip);
  std::vector<fw::AnyElement> items;
  if (open) {
    items.push_back(status_menu_header(i18n::t("settings-context")).into_element());
    for (std::uint32_t count : CONTEXT_CHOICES) {
      // Only an exact match is checked. A setting of 4 shows as 4 on the chip, yet no row has a
      // check mark, because 4 is not among the choices.
      fw::Div item = menu_option("context-" + std::to_string(count), context_label(count, false), s.context == count);
      if (h.context) std::move(item).on_click(h.context(count));
      items.push_back(std::move(item).into_element());
    }
  }
  return status_menu(std::move(chip), open, std::move(items), h.menu_down_out, h.menu_escape);
}

fw::AnyElement layout_switch(const StatusBarState& s, const StatusBarHandlers& h) {
  const theme::Theme& t = theme::current();
  // Both halves derive from this one value, so exactly one is drawn as selected.
  const bool split = s.layout == state::DiffLayout::Split;
  fw::Div unified = layout_segment(t, "unified", false, !split, i18n::t("settings-layout-unified"));
  fw::Div side = layout_segment(t, "split", true, split, i18n::t("settings-layout-split"));
  // Both halves get a handler, the selected one too, so choose_layout can be called with the
  // layout already in use.
  if (h.layout) {
    std::move(unified).on_click(h.layout(state::DiffLayout::Unified));
    std::move(side).on_click(h.layout(state::DiffLayout::Split));
  }
  return fw::div()
      .flex()
      .flex_row()
      .flex_none()
      .p(1)
      .rounded(5)
      .border(1)
      .border_color(ui::hsla(t.border_color))
      .bg(ui::hsla(t.background))
      .child(std::move(unified))
      .child(std::move(side))
      .into_element();
}

fw::AnyElement palette_hint(const StatusBarHandlers& h) {
  const theme::Theme& t = theme::current();
  fw::Div d = fw::div()
                  .id("status-palette")
                  .flex()
                  .items_center()
                  .flex_none()
                  .h_px(16)
                  .p_x(5)
                  .rounded(4)
                  .border(1)
                  .border_color(ui::hsla(t.border_color))
                  .text_size(10.5f)
                  .text_color(ui::color(12))
                  .cursor_pointer()
                  .hover(hover_bg(t))
                  .child("Ctrl+K");
  if (h.palette) std::move(d).on_click(h.palette);
  return ui::tooltip(std::move(d), i18n::t("status-command-palette-tip")).into_element();
}

}  // namespace

fw::Div status_chip(std::string_view id, std::string label, fw::Hsla text_colour, bool open, std::string tooltip) {
  const theme::Theme& t = theme::current();
  fw::Div d = fw::div()
                  .id(fw::ElementId(id))
                  .flex()
                  .flex_row()
                  .items_center()
                  .flex_none()
                  .h_px(18)
                  .p_x(5)
                  .gap(3)
                  .rounded(4)
                  .text_color(text_colour)
                  .cursor_pointer()
                  .hover(hover_bg(t))
                  .child(fw::div().whitespace_nowrap().child(std::move(label)))
                  .child(chevron());
  // The open background is the hover colour, so the chip looks the same when the pointer moves
  // from it into the menu.
  if (open) return std::move(d).bg(ui::hsla(t.hover_background));
  return ui::tooltip(std::move(d), std::move(tooltip));
}

// The left padding of 14 px equals a row's 4 px margin plus its 10 px padding in menu_option,
// which lines the heading up with the rows' check column. Change them together.
fw::Div status_menu_header(std::string text) {
  return fw::div()
      .pt(6)
      .pr(14)
      .pb(2)
      .pl(14)
      .text_size(10.5f)
      .font_weight(fw::FontWeight::Semibold)
      .text_color(ui::color(12))
      .child(std::move(text));
}

fw::Div menu_option(std::string_view id, std::string label, bool selected) {
  const theme::Theme& t = theme::current();
  // The check column keeps its 12 px when it is empty, so the labels of selected and unselected
  // rows start at the same place.
  fw::Div check = fw::div().flex_none().w_px(12).text_color(ui::color(13));
  if (selected) std::move(check).child("✓");
  return fw::div()
      .id(fw::ElementId(id))
      .flex()
      .flex_row()
      .items_center()
      .m_x(4)
      .p_x(10)
      .p_y(4)
      .gap(8)
      .rounded(5)
      .text_size(12.5f)
      .text_color(ui::color(10))
      .cursor_pointer()
      .hover(hover_bg(t))
      .child(std::move(check))
      .child(fw::div().whitespace_nowrap().child(std::move(label)));
}

// split says which half this is and picks the icon; selected says whether that layout is in use
// and picks the colours. The two are independent.
fw::Div layout_segment(const theme::Theme& t, std::string_view id, bool split, bool selected, std::string tooltip) {
  fw::Div d = fw::div()
                  .id(fw::ElementId(id))
                  .flex()
                  .items_center()
                  .justify_center()
                  .flex_none()
                  .w_px(24)
                  .h_px(16)
                  .rounded(4)
                  .cursor_pointer()
                  .child(fw::svg()
                             .path(split ? "icons/diff-split.svg" : "icons/diff-unified.svg")
                             .size_px(13)
                             .color(ui::hsla(selected ? t.text_color : t.text_muted)));
  // Only the half that is not selected reacts to the pointer, so hovering does not cover the mark
  // of the current layout.
  if (selected) std::move(d).bg(ui::hsla(t.elevated_background));
  else std::move(d).hover(hover_bg(t));
  return ui::tooltip(std::move(d), std::move(tooltip), "U");
}

fw::Div undo_link(std::string_view id) {
  // The underline is part of the hover style only; at rest the link is told from the text by its
  // colour.
  fw::StyleRefinement underline;
  underline.text.underline = fw::Underline{};
  return fw::div()
      .id(fw::ElementId(id))
      .flex_none()
      .whitespace_nowrap()
      .text_color(ui::color(13))
      .cursor_pointer()
      .hover(underline)
      .child(i18n::t("undo"));
}

// The order of the child calls is the order from left to right. Every handler is optional: a part
// without one is still drawn, but does nothing on a click.
fw::AnyElement status_bar_element(const StatusBarState& s, const StatusBarHandlers& h) {
  const theme::Theme& t = theme::current();
  fw::Div bar = fw::div()
                    .id("status-bar")
                    .flex()
                    .flex_row()
                    .items_center()
                    .flex_none()
                    .h_px(24)
                    .p_x(12)
                    .gap(12)
                    .bg(ui::hsla(t.panel_background))
                    .border_t(1)
                    .border_color(ui::hsla(t.border_color))
                    .text_size(11)
                    .text_color(ui::color(12))
                    .whitespace_nowrap();
  // An empty element tests false here. Leaving it out, instead of adding it empty, avoids an extra
  // 12 px gap before the work folder.
  if (fw::AnyElement w = watch_warning(s)) std::move(bar).child(std::move(w));
  return std::move(bar)
      .child(workdir(s, h))
      .child(status_group(s, h))
      .child(whitespace_menu(s, h))
      .child(context_menu(s, h))
      .child(layout_switch(s, h))
      .child(palette_hint(h))
      .into_element();
}

}  // namespace repo_view

// ---- The tab's bar ----

namespace repo_view {

namespace {

// Wraps the action of a menu row: the click is stopped from travelling further, the action runs,
// then the tab is told to draw again. f is kept in a closure that is not mutable and may run many
// times, so it must be callable as const. Closing the menu is not done here; that is up to f.
template <class F>
fw::Div::ClickFn menu_item_click(const fw::Context<RepoView>& cx, F f) {
  return tab_click(cx, [f = std::move(f)](RepoView& v, const fw::ClickEvent&, fw::Window& w, fw::Context<RepoView>& c) {
    w.stop_propagation();
    f(v, c);
    c.notify();
  });
}

}  // namespace

fw::AnyElement status_bar(RepoView& v, fw::Window&, fw::Context<RepoView>& cx) {
  const state::Settings& settings = state::Settings::global(cx.app());
  StatusBarState s;
  s.not_watching = v.not_watching;
  // The flags count only while there is watch information, and either of the two is enough.
  s.partly_watched = v.watch_info && (v.partly_watched[0] || v.partly_watched[1]);
  // A path need not be valid UTF-8, so this is a text for display. The click handler below works
  // from the tab and not from this string.
  s.workdir = utf8::lossy(v.repo.top.native());
  s.home = home_folder();
  // The texts and the flash are lent by pointer from the tab, so the input must not be kept longer
  // than the tab's own fields stay unchanged. status_line weighs them and decides what the line
  // says and which undo links it has.
  StatusLineInput line;
  line.busy_text = &v.op_text;
  line.staging_busy_text = &v.staging_busy_text;
  line.staging_started_serial = v.staging_started_serial;
  line.flash = &v.flash;
  line.has_link = v.flash_link.has_value();
  line.offer_undo_commit = v.offer_undo_commit;
  line.commit_undo_blocked = v.meta.undo_blocker.has_value();
  line.undo_discard_offered = v.undo_discard_offered;
  line.has_discard_backup = v.last_discard_backup != nullptr;
  s.line = status_line(line);
  s.context = settings.context;
  s.ignore_whitespace = settings.ignore_whitespace;
  s.show_whitespace = settings.show_whitespace;
  // The layout of the diff view on screen takes precedence; the setting is used only when the tab
  // has no diff view.
  s.layout = v.diff_view ? cx.read(v.diff_view).layout : settings.layout;
  s.menu = v.status_menu;
  // The open flag lives in the tab's context_menu, while status_menu says which of the bar's menus
  // is meant. If status_menu names neither of them, both chips stay closed even with the flag set.
  s.menu_open = v.context_menu.open;

  StatusBarHandlers h;
  // The v inside this lambda and those below is the tab as handed over at the time of the click,
  // not the reference this function was given; nothing of the latter is captured.
  h.workdir = tab_click(cx, [](RepoView& v, const fw::ClickEvent&, fw::Window&, fw::Context<RepoView>& c) {
    copy_repo_path(v, c);
  });
  h.link = tab_click(cx, [](RepoView& v, const fw::ClickEvent&, fw::Window&, fw::Context<RepoView>& c) {
    open_flash_link(v, c);
  });
  h.undo_commit = tab_click(cx, [](RepoView& v, const fw::ClickEvent&, fw::Window&, fw::Context<RepoView>& c) {
    sidebar::undo_last_commit(v, c);
  });
  h.undo_discard = tab_click(cx, [](RepoView& v, const fw::ClickEvent&, fw::Window&, fw::Context<RepoView>& c) {
    undo_discard(v, c);
  });
  // The outer lambda borrows cx and is used only within this function. The inner one outlives it
  // and therefore holds the menu by value.
  auto chip = [&](StatusMenu menu) {
    return tab_click(cx, [menu](RepoView& v, const fw::ClickEvent& e, fw::Window&, fw::Context<RepoView>& c) {
      toggle_status_menu(v, menu, e);
      c.notify();
    });
  };
  h.whitespace_chip = chip(StatusMenu::Whitespace);
  h.context_chip = chip(StatusMenu::Context);
  // Goes through the window as an action and needs nothing from the tab, hence no tab_click.
  h.palette = [](const fw::ClickEvent&, fw::Window& w, fw::App&) { w.dispatch_action(vantrel::OpenCommandPalette{}); };
  h.ws_ignore = menu_item_click(cx, [](RepoView& v, fw::Context<RepoView>& c) { toggle_ignore_whitespace(v, c); });
  // This factory and the two below hold cx by reference. That works because status_bar_element
  // calls them while building the bar, before this function returns; they must not be stored for
  // later. The handlers they return hold the chosen value itself.
  h.ws_show = [&cx](state::ShowWhitespace mode) {
    return menu_item_click(cx, [mode](RepoView& v, fw::Context<RepoView>& c) { choose_show_whitespace(v, c, mode); });
  };
  h.context = [&cx](std::uint32_t count) {
    return menu_item_click(cx, [count](RepoView& v, fw::Context<RepoView>& c) { choose_context_lines(v, c, count); });
  };
  h.layout = [&cx](state::DiffLayout layout) {
    return tab_click(cx, [layout](RepoView& v, const fw::ClickEvent&, fw::Window&, fw::Context<RepoView>& c) {
      choose_layout(v, c, layout);
    });
  };
  // The position is passed on so that dismiss_status_menu can take into account where the press
  // landed.
  h.menu_down_out = tab_press(cx, [](RepoView& v, const fw::MouseDownEvent& e, fw::Window&, fw::Context<RepoView>& c) {
    dismiss_status_menu(v, e.position);
    c.notify();
  });
  // A weak handle, so an open menu does not keep the tab alive. Only the flag is cleared;
  // status_menu keeps its value, which has no effect on the bar while the flag is false.
  h.menu_escape = [weak = cx.weak_entity()](fw::Window&, fw::App& app) {
    weak.update(app, [](RepoView& v, fw::Context<RepoView>& c) {
      v.context_menu.open = false;
      c.notify();
    });
  };
  return status_bar_element(s, h);
}

}  // namespace repo_view
