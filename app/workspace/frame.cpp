// The Workspace's render: the frame in rail or strip mode, the empty state,
// the resize handles and the overlays (settings panel, palette scrim,
// notification stack with the update card and the toasts).

#include <algorithm>

#include "assets/assets.h"
#include "framework/svg.h"
#include "framework/text.h"
#include "i18n/i18n.h"
#include "state/save.h"
#include "theme/theme.h"
#include "ui/color.h"
#include "ui/builders.h"
#include "ui/label.h"
#include "ui/scrollbar.h"
#include "workspace/key_hints.h"
#include "ui/tooltip.h"
#include "workspace/workspace.h"

namespace workspace {

namespace {

using ui::color;

// Sets the fill and the text colour together, for the close buttons, whose cross becomes brighter
// along with its background.
fw::StyleRefinement hover_fill_and_text(fw::Hsla fill, fw::Hsla text) {
  fw::StyleRefinement r;
  r.background = fill;
  r.text.color = text;
  return r;
}

// Two layers of the same black at 10%, one reaching further than the other. The update card and
// the toasts share it, so they look alike in the notification stack.
std::vector<fw::BoxShadow> large_shadow() {
  fw::Hsla shade = fw::Hsla::black().with_alpha(0.1f);
  return {{shade, {0, 10}, 15, -3}, {shade, {0, 4}, 6, -4}};
}

// A click handler that updates the Workspace, doing nothing once it is gone.
template <class F>
fw::Div::ClickFn on_ws_click(fw::Context<Workspace>& cx, F f) {
  // The handler lives in the element tree, so it holds the Workspace weakly and does not prolong
  // its life. f also receives the click event and the window.
  fw::WeakEntity<Workspace> weak = cx.weak_entity();
  return [weak, f = std::move(f)](const fw::ClickEvent& e, fw::Window& w, fw::App& app) mutable {
    weak.update(app, [&](Workspace& ws, fw::Context<Workspace>& cx) { f(ws, cx, e, w); });
  };
}

// Only the look of the button: the caller adds the click handler to the returned element.
fw::Div filled_button(std::string_view id, std::string label) {
  return fw::div()
      .id(fw::ElementId(id))
      .mt(10)
      .p_x(16)
      .p_y(8)
      .rounded(8)
      .bg(color(13))
      .text_size(13)
      .text_color(color(15))
      .cursor_pointer()
      .hover(fw::StyleRefinement{.background = color(13).opacity(0.85f)})
      .child(std::move(label));
}

// Shown in place of a repository when no tab is active. When git is missing, the button that opens
// a repository is replaced by one that leads to the git download.
fw::AnyElement empty_state(Workspace& ws, fw::Context<Workspace>& cx) {
  auto col = fw::div()
                 .id("empty-state")
                 .flex_1()
                 .flex_col()
                 .items_center()
                 .justify_center()
                 .gap(14)
                 .child(fw::div()
                            .text_size(28)
                            .font_weight(fw::FontWeight::Bold)
                            .text_color(color(10))
                            .child(i18n::t("app-name")));
  if (ws.git_missing) {
    return std::move(col)
        .child(fw::div().text_size(14).text_color(color(11)).child(i18n::t("empty-git-missing")))
        .child(filled_button("get-git", i18n::t("empty-git-download"))
                   .on_click(on_ws_click(cx, [](Workspace& ws, fw::Context<Workspace>&, const fw::ClickEvent&,
                                                fw::Window&) { ws.platform.open_url("https://git-scm.com/downloads"); })))
        .into_element();
  }
  return std::move(col)
      .child(fw::div().text_size(14).text_color(color(11)).child(i18n::t("empty-tagline")))
      .child(filled_button("open-empty", i18n::t("empty-open") + "  " + std::string(kOpenRepoHint))
                 .on_click(on_ws_click(cx, [](Workspace& ws, fw::Context<Workspace>& cx, const fw::ClickEvent&,
                                              fw::Window&) { prompt_open_repo(ws, cx); })))
      .child(fw::div()
                 .mt(20)
                 .font_family(std::string(assets::MONO_FAMILY))
                 .text_size(12)
                 .text_color(color(12))
                 .child(i18n::t("empty-terminal", {{"command", "vantrel open ."}})))
      .into_element();
}

// The width of one line of text in the window's font.
float text_width(std::string_view text, float size, fw::FontWeight weight) {
  // The family must be the one that render sets on the root element. Otherwise the measured width
  // would differ from the drawn one, and the key hint in the rail would show or hide at the wrong
  // width.
  fw::TextStyle style;
  style.font.family = ".SystemUIFont";
  style.font.weight = weight;
  style.font_size = size;
  return fw::TextSystem::instance().shape_line(text, size, {fw::run_for(style, text.size())}).width();
}

// The rail from top to bottom: a title, the scrolling list of tabs, and a bar with the open and
// settings buttons. The width and the collapsed flag come from frame_widths, so they may differ
// from the stored rail width in a narrow window.
fw::AnyElement rail(Workspace& ws, float width, bool collapsed, fw::Window& window, fw::Context<Workspace>& cx) {
  std::vector<fw::AnyElement> rows;
  for (std::size_t i = 0; i < ws.tabs.size(); ++i) rows.push_back(render_rail_tab(ws, i, collapsed, window, cx));
  fw::AnyElement title = collapsed ? fw::div().h_px(10).into_element()
                                   : fw::div()
                                         .id("rail-title")
                                         .text_size(11)
                                         .font_weight(fw::FontWeight::Semibold)
                                         .text_color(color(12))
                                         .pl(16)
                                         .pr(16)
                                         .pt(10)
                                         .pb(8)
                                         .child(i18n::t("rail-title"))
                                         .into_element();
  const theme::Theme& t = theme::current();
  auto open_click = on_ws_click(cx, [](Workspace& ws, fw::Context<Workspace>& cx, const fw::ClickEvent&, fw::Window&) {
    prompt_open_repo(ws, cx);
  });
  fw::Div open = ui::rail_button(t, "rail-open").text_color(color(11)).on_click(std::move(open_click));
  // Collapsed, the button is a bare plus sign, so both the label and the key hint go into the
  // tooltip.
  if (collapsed) {
    open = ui::tooltip(std::move(open).w_px(30).justify_center().text_size(16).child("+"), i18n::t("open-repo"),
                       kOpenRepoHint);
  } else {
    // One line: the key hint shows beside the label when both fit in the
    // button, else it moves into a tooltip; a label alone too wide for a
    // narrow rail is cut with "…".
    const std::string label = i18n::t("open-repo");
    // What is left for label and hint: the rail less the bar's padding (2 * 8), the settings
    // button (30), the gap before it (4), this button's padding (2 * 8), the plus sign and the gap
    // after it (8). A rail of 240 leaves 166 less the width of the plus sign. These numbers repeat
    // the styles below and must change with them.
    const float room = width - 2 * 8 - 30 - 4 - 2 * 8 - text_width("+", 15, fw::FontWeight::Normal) - 8;
    // The 8 is the gap between label and hint, which exists only when the hint is shown. The sizes
    // 10 and 12.5 are those the two texts are drawn with.
    const float hint_width = text_width(kOpenRepoHint, 10, fw::FontWeight::Normal) + 8;
    const bool hint_fits = text_width(label, 12.5f, fw::FontWeight::Normal) + hint_width <= room;
    open = std::move(open)
               .flex_1()
               .min_w_0()
               .p_x(8)
               .gap(8)
               .text_size(12.5f)
               .child(fw::div().flex_none().text_size(15).child("+"))
               .child(fw::div().flex_1().min_w_0().child(ui::HighlightedLabel(label).id("rail-open-label")));
    if (hint_fits)
      open = std::move(open).child(
          fw::div().flex_none().text_size(10).text_color(color(12)).child(std::string(kOpenRepoHint)));
    else
      open = ui::tooltip(std::move(open), label, kOpenRepoHint);
  }
  fw::Div settings = ui::tooltip(ui::rail_button(t, "rail-settings")
                                     .w_px(30)
                                     .justify_center()
                                     .child(fw::svg().path("icons/settings.svg").size_px(16).flex_shrink_0().color(color(11)))
                                     .on_click(on_ws_click(cx, [](Workspace& ws, fw::Context<Workspace>& cx,
                                                                  const fw::ClickEvent&, fw::Window&) {
                                       toggle_settings_panel(ws, cx);
                                     })),
                                 i18n::t("settings-title"), kSettingsHint);
  auto bottom = fw::div()
                    .flex_none()
                    .p(8)
                    .items_center()
                    .gap(4)
                    .border_t(1)
                    .border_color(color(8))
                    .child(std::move(open))
                    .child(std::move(settings));
  // The two buttons stand one above the other in a collapsed rail and side by side in a wide one.
  bottom = collapsed ? std::move(bottom).flex_col() : std::move(bottom).flex_row();
  // The list of tabs may shrink below the height of its rows (minimum height 0), so a long list
  // scrolls while the bar at the bottom keeps its place. The scrollbar is a sibling of the
  // scrolling element, so it does not move with the rows.
  return fw::div()
      .id("rail")
      .w_px(width)
      .flex_none()
      .h_full()
      .flex_col()
      .bg(color(2))
      .border_r(1)
      .border_color(color(8))
      .child(std::move(title))
      .child(fw::div()
                 .relative()
                 .flex_1()
                 .min_h(fw::Length::px(0))
                 .flex_col()
                 .child(fw::div()
                            .id("rail-tabs")
                            .flex_1()
                            .min_h(fw::Length::px(0))
                            .overflow_y_scroll()
                            .track_scroll(ws.rail_scroll)
                            .flex_col()
                            .gap(2)
                            .children(std::move(rows)))
                 .child(ui::scrollbar(ws.rail_scroll, ws.rail_scrollbar, cx.entity_id())))
      .child(std::move(bottom))
      .into_element();
}

// A resize handle: its hit area, its line and its reset.
template <class Payload>
fw::AnyElement resize_handle(Workspace& ws, const char* id, float left, float top, bool dragging,
                             fw::Context<Workspace>& cx) {
  // The type Payload links a handle to its listeners: render handles the moves and the drop by
  // that type, so each handle needs its own. The id is also the name of the hover group, so the
  // line lights up when the pointer is anywhere in the hit area.
  fw::Hsla accent = color(13);
  auto line = fw::div().w_px(2).h_full();
  // During a drag the line is lit without regard to hover, as the pointer can leave the handle
  // once the width has reached a limit.
  if (dragging) line = std::move(line).bg(accent.opacity(0.7f));
  else line = std::move(line).group_hover(id, fw::StyleRefinement{.background = accent.opacity(0.45f)});
  return fw::div()
      .id(id)
      .absolute()
      .top_px(top)
      .bottom_px(0)
      .left_px(left)
      .w_px(6)
      .flex_row()
      .justify_center()
      .cursor(fw::CursorStyle::ResizeLeftRight)
      .group(id)
      .on_drag<Payload>(Payload{}, [](const Payload&, fw::Point, fw::Window&, fw::App& app) { return ui::drag_ghost(app); })
      .on_click(on_ws_click(cx, [id](Workspace& ws, fw::Context<Workspace>& cx, const fw::ClickEvent& e, fw::Window&) {
        // Only a double click of the mouse resets the width. Clicks from the keyboard and single
        // clicks, such as a press without a drag, change nothing.
        if (e.keyboard || e.down.click_count != 2) return;
        if (std::string_view(id) == "rail-resize") ws.rail_width = state::DEFAULT_RAIL_WIDTH;
        else ws.sidebar_width = state::DEFAULT_SIDEBAR_WIDTH;
        state::save(ws, cx.app());
        cx.notify();
      }))
      .child(std::move(line))
      .into_element();
  (void)ws;
}

// Returns an empty element when there is nothing to show, which render tests before it adds the
// card to the notifications.
fw::AnyElement update_card(Workspace& ws, fw::Context<Workspace>& cx) {
  auto* link = cx.template try_global<UpdaterLink>();
  // Without an updater, or with one that has no state function, there is no card.
  if (!link || !link->state) return {};
  UpdateState s = link->state(cx.app());
  bool ready = s.kind == UpdateState::Kind::Ready;
  // Other states of the updater show no card: only a version that can be downloaded or one that is
  // ready to install does.
  if (!ready && s.kind != UpdateState::Kind::Available) return {};
  // Closing the card counts for one version. It stays away when that same version goes from
  // available to ready, and a different version brings it back.
  if (ws.dismissed_update == s.version) return {};
  std::string first = i18n::t(ready ? "update-card-ready" : "settings-update-available", {{"version", s.version}});
  std::string second = i18n::t(ready ? "update-card-ready-detail" : "update-card-manual");
  std::string action = i18n::t(ready ? "settings-update-restart" : "settings-update-download");
  return fw::div()
      .id("update-card")
      .w_px(340)
      .flex_row()
      .items_center()
      .gap(10)
      .pl(14)
      .pr(8)
      .p_y(10)
      .rounded(8)
      .bg(color(4))
      .border(1)
      .border_color(color(13).opacity(0.5f))
      .shadow(large_shadow())
      .text_size(12.5f)
      .text_color(color(10))
      .occlude()
      .child(fw::div()
                 .flex_1()
                 .min_w_0()
                 .flex_col()
                 .gap(3)
                 .child(fw::div().font_weight(fw::FontWeight::Medium).child(std::move(first)))
                 .child(fw::div().text_size(11.5f).text_color(color(11)).child(std::move(second))))
      .child(fw::div()
                 .id("update-card-action")
                 .flex_none()
                 .p_x(10)
                 .p_y(4)
                 .rounded(6)
                 .bg(color(13))
                 .text_size(12)
                 .text_color(color(15))
                 .cursor_pointer()
                 .hover(fw::StyleRefinement{.background = color(13).opacity(0.85f)})
                 .child(std::move(action))
                 .on_click(on_ws_click(cx, [ready, url = s.url](Workspace& ws, fw::Context<Workspace>& cx,
                                                                const fw::ClickEvent&, fw::Window&) {
                   // The global is looked up again at the click, since the pointer from the render
                   // may no longer hold by then. The flag and the address are the captured ones,
                   // so the click does what the card's text announced.
                   auto* link = cx.template try_global<UpdaterLink>();
                   if (ready) {
                     if (link && link->install_and_restart) link->install_and_restart(cx.app());
                   } else {
                     ws.platform.open_url(url);
                   }
                 })))
      .child(fw::div()
                 .id("update-card-close")
                 .size_px(18)
                 .flex_none()
                 .flex_row()
                 .items_center()
                 .justify_center()
                 .rounded(4)
                 .text_color(color(12))
                 .cursor_pointer()
                 .hover(hover_fill_and_text(color(5), color(10)))
                 .child("\u00d7")
                 .on_click(on_ws_click(cx, [version = s.version](Workspace& ws, fw::Context<Workspace>& cx,
                                                                 const fw::ClickEvent&, fw::Window&) {
                   ws.dismissed_update = version;
                   cx.notify();
                 })))
      .into_element();
}

}  // namespace

// Turns the pointer's x, measured from the left edge of the content row, into a rail width. The
// result is either the collapsed width or a value from MIN_RAIL to MAX_RAIL: just below the
// threshold the rail snaps shut, and from the threshold up to MIN_RAIL it stays at MIN_RAIL.
float rail_width_at(float x) {
  if (x < RAIL_COLLAPSE_BELOW) return COLLAPSED_RAIL;
  return std::min(std::max(x, MIN_RAIL), MAX_RAIL);
}

// The sidebar starts where the rail ends, so the rail is taken off x: a pointer at 500 with a rail
// of 200 asks for 300. The window limit leaves MIN_DIFF for the diff, but the lower bound is
// applied after it, so in a very narrow window the sidebar keeps MIN_SIDEBAR and the diff gets
// less.
float sidebar_width_at(float x, float rail, float window_width) {
  float w = std::min(x - rail, window_width - rail - MIN_DIFF);
  return std::min(std::max(w, MIN_SIDEBAR), MAX_SIDEBAR);
}

// Works out the widths for one frame from the stored ones without changing them, so a rail or
// sidebar squeezed by a narrow window gets its chosen width back when the window grows.
FrameWidths frame_widths(const Workspace& ws, state::TabPosition position, float W) {
  FrameWidths f;
  bool tab = ws.active < ws.tabs.size();
  bool sidebar = tab && !ws.sidebar_hidden;
  if (position == state::TabPosition::Left) {
    f.rail = ws.rail_width;
    // The sidebar is counted at its minimum here, not at its stored width. So in a shrinking
    // window the sidebar gives way first, and the rail collapses only when even the smallest
    // sidebar would leave the diff less than MIN_DIFF.
    if (f.rail > COLLAPSED_RAIL && W - f.rail - (sidebar ? MIN_SIDEBAR : 0) < MIN_DIFF) f.rail = COLLAPSED_RAIL;
    f.collapsed = f.rail <= COLLAPSED_RAIL;
  }
  // Uses the rail width decided above, so the order of the two steps matters. The sidebar stays
  // unset when it is hidden or no tab is active, and render reads that as hidden.
  if (sidebar) f.sidebar = std::max(std::min(ws.sidebar_width, W - f.rail - MIN_DIFF), MIN_SIDEBAR);
  return f;
}

void resize_step(Workspace& ws, fw::Context<Workspace>& cx, const char* handle, float width) {
  // The pointer itself is kept, so the name must outlive the drag; the callers pass string
  // literals. It is set before the early return, so the handle is marked as dragged even when the
  // width does not change.
  ws.resizing = handle;
  float& stored = std::string_view(handle) == "rail-resize" ? ws.rail_width : ws.sidebar_width;
  // Once the width is held at a limit, further moves of the pointer give the same value and cause
  // neither a save nor a redraw.
  if (width == stored) return;
  stored = width;
  // The file follows the drag at most every RESIZE_SAVE_INTERVAL; the drop
  // writes the final width.
  auto now = std::chrono::steady_clock::now();
  // No time is recorded at the start of a drag, so its first change is saved at once and the later
  // ones wait for the interval.
  if (!ws.resize_saved_at || now - *ws.resize_saved_at >= RESIZE_SAVE_INTERVAL) {
    ws.resize_saved_at = now;
    state::save(ws, cx.app());
  }
  cx.notify();
}

// Saves regardless of the interval, since the last steps of the drag may have been skipped.
// Clearing the time lets the next drag save its first change at once.
void resize_end(Workspace& ws, fw::Context<Workspace>& cx) {
  ws.resizing = nullptr;
  ws.resize_saved_at.reset();
  state::save(ws, cx.app());
  cx.notify();
}

namespace {

// A folder on a row of a notification: one line, cut in the middle, the whole
// path in its tooltip.
fw::AnyElement toast_path_row(const std::string& path, fw::ElementId id) {
  return ui::tooltip(fw::div()
                         .id(std::move(id))
                         .font_family(std::string(assets::MONO_FAMILY))
                         .text_size(11)
                         .text_color(color(12))
                         .child(ui::HighlightedLabel(path, {}, ui::Truncation::Middle)),
                     path)
      .into_element();
}

}  // namespace

// The ids of the parts carry the toast's id, so parts of several toasts on screen at the same time
// stay distinct.
fw::AnyElement render_toast(const Toast& t, fw::Context<Workspace>& cx) {
  // The column takes its text's width, up to what the toast allows. The
  // title is one line, cut at its end; when it names a folder, the whole
  // path is in its tooltip.
  fw::Div title = fw::div()
                      .id(fw::ElementId("toast-title", t.id))
                      .font_weight(fw::FontWeight::Medium)
                      .child(ui::HighlightedLabel(t.title, {}, ui::Truncation::End));
  if (t.path) title = ui::tooltip(std::move(title), *t.path);
  auto column = fw::div().flex_grow().flex_shrink().min_w_0().flex_col().gap(3).child(std::move(title));
  if (t.detail) column = std::move(column).child(fw::div().text_size(11.5f).text_color(color(11)).child(*t.detail));
  if (t.path) column = std::move(column).child(toast_path_row(*t.path, fw::ElementId("toast-path", t.id)));
  // A long list of folders is cut: with two more than TOAST_LISTED_PATHS, that many rows are
  // shown, followed by a line that gives the count 2.
  const std::size_t listed = std::min(t.paths.size(), TOAST_LISTED_PATHS);
  for (std::size_t i = 0; i < listed; ++i)
    column = std::move(column).child(
        toast_path_row(t.paths[i], fw::ElementId("toast-path-" + std::to_string(i), t.id)));
  if (t.paths.size() > listed)
    column = std::move(column).child(
        fw::div()
            .id(fw::ElementId("toast-more", t.id))
            .text_size(11.5f)
            .text_color(color(11))
            .child(i18n::t("toast-reopen-failed-more", {{"count", std::to_string(t.paths.size() - listed)}})));
  // The click handler captures this copy and not the toast, which belongs to the Workspace and may
  // be gone when the click comes.
  std::uint64_t id = t.id;
  return fw::div()
      .id(fw::ElementId("toast", t.id))
      .max_w(fw::Length::px(440))
      .flex_row()
      .items_start()
      .gap(10)
      .pt(10)
      .pr(8)
      .pb(10)
      .pl(14)
      .rounded(8)
      .bg(color(4))
      .border(1)
      .border_color(color(t.info ? 13 : 35).opacity(0.5f))
      .shadow(large_shadow())
      .text_size(12.5f)
      .text_color(color(10))
      .child(std::move(column))
      .child(fw::div()
                 .id(fw::ElementId("toast-close", t.id))
                 .flex_none()
                 .size_px(18)
                 .flex_row()
                 .items_center()
                 .justify_center()
                 .rounded(4)
                 .text_color(color(12))
                 .cursor_pointer()
                 .hover(hover_fill_and_text(color(5), color(10)))
                 .child("\u00d7")
                 .on_click(on_ws_click(cx, [id](Workspace& ws, fw::Context<Workspace>& cx, const fw::ClickEvent&,
                                                fw::Window&) { close_toast(ws, cx, id); })))
      .into_element();
}

// The widths are worked out first and handed to the active tab before its view is put into the
// tree, so the tab and the frame around it use the same numbers. The layers are then added from
// bottom to top: content, settings panel, palette, notifications.
fw::AnyElement Workspace::render(fw::Window& window, fw::Context<Workspace>& cx) {
  // Clears the mark of a dragged tab in the first render after the drag is over, however it ended.
  if (!window.active_drag()) dragged_tab = 0;
  const state::TabPosition position = state::Settings::global(cx.app()).tab_position;
  const bool left = position == state::TabPosition::Left;
  const float W = window.viewport_size().width;
  const FrameWidths widths = frame_widths(*this, position, W);
  const bool has_tab = active < tabs.size();
  if (has_tab) {
    // Only the active tab is told; another tab gets its widths in the render after it becomes
    // active. While the sidebar is hidden the view keeps its last sidebar width.
    tabs[active].update(cx.app(), [&](repo_view::RepoView& v, fw::Context<repo_view::RepoView>&) {
      v.available_width = W - widths.rail;
      v.sidebar_hidden = !widths.sidebar;
      if (widths.sidebar) v.sidebar_width = *widths.sidebar;
    });
  }

  fw::AnyElement title_bar;
  // With the tabs in the rail, the title bar only shows the window title, in an area that drags
  // the window, and the window controls. In the other mode render_title_bar builds it.
  if (left) {
    title_bar = fw::div()
                    .id("rail-titlebar")
                    .h_px(38)
                    .flex_none()
                    .flex_row()
                    .bg(color(1))
                    .border_b(1)
                    .border_color(color(8))
                    .child(fw::div()
                               .flex_1()
                               .min_w_0()
                               .h_full()
                               .flex_row()
                               .items_center()
                               .p_x(12)
                               .text_size(12)
                               .window_control_area(fw::WindowControlArea::Drag)
                               .child(ui::HighlightedLabel(window_title(*this, cx.app()))))
                    .child(window_controls(window))
                    .into_element();
  } else {
    title_bar = render_title_bar(*this, window, cx);
  }

  fw::AnyElement content = has_tab ? fw::div()
                                         .flex_1()
                                         .min_h(fw::Length::px(0))
                                         .flex_row()
                                         .child(fw::make_view(tabs[active]))
                                         .into_element()
                                   : empty_state(*this, cx);
  fw::WeakEntity<Workspace> weak = cx.weak_entity();
  auto row = fw::div()
                 .id("workspace-content")
                 .track_focus(focus_handle)
                 .flex_1()
                 .min_h(fw::Length::px(0))
                 .flex_row()
                 .relative()
                 .on_drag_move<RailResize>([weak](const fw::DragMoveEvent<RailResize>& e, fw::Window&, fw::App& app) {
                   // Relative to the row, not to the window. The row's left edge is also that of
                   // the rail, so this x is directly the width the rail should have.
                   float x = e.event.position.x - e.bounds.origin.x;
                   weak.update(app, [&](Workspace& ws, fw::Context<Workspace>& cx) {
                     resize_step(ws, cx, "rail-resize", rail_width_at(x));
                   });
                 })
                 .on_drag_move<SidebarResize>([weak](const fw::DragMoveEvent<SidebarResize>& e, fw::Window& w,
                                                     fw::App& app) {
                   float x = e.event.position.x - e.bounds.origin.x;
                   float W = w.viewport_size().width;
                   weak.update(app, [&](Workspace& ws, fw::Context<Workspace>& cx) {
                     // The tab position is read at the time of the move. Without a rail on the
                     // left nothing is taken off, and the sidebar starts at the edge of the row.
                     bool left = state::Settings::global(cx.app()).tab_position == state::TabPosition::Left;
                     resize_step(ws, cx, "sidebar-resize", sidebar_width_at(x, left ? ws.rail_width : 0, W));
                   });
                 })
                 .on_drop<RailResize>([weak](const RailResize&, fw::Window&, fw::App& app) {
                   weak.update(app, [](Workspace& ws, fw::Context<Workspace>& cx) { resize_end(ws, cx); });
                 })
                 .on_drop<SidebarResize>([weak](const SidebarResize&, fw::Window&, fw::App& app) {
                   weak.update(app, [](Workspace& ws, fw::Context<Workspace>& cx) { resize_end(ws, cx); });
                 });
  if (left) row = std::move(row).child(rail(*this, widths.rail, widths.collapsed, window, cx));
  row = std::move(row).child(fw::div().flex_1().min_w_0().flex_col().child(std::move(content)));
  // The stored handle name is not enough to light a line, as only resize_end clears it and that
  // runs on a drop. A running drag is required as well.
  const bool dragging = window.active_drag() != nullptr;
  // The handles come after the rail and the content, so they lie over both and receive the mouse
  // along the edge. They are placed absolutely and take no room in the row.
  if (left)
    row = std::move(row).child(resize_handle<RailResize>(*this, "rail-resize", widths.rail - 3, 0,
                                                         dragging && resizing && std::string_view(resizing) == "rail-resize", cx));
  // Centred on the right edge of the sidebar: with a rail of 240 and a sidebar of 300 the handle
  // starts at 537 and ends at 543.
  if (widths.sidebar)
    row = std::move(row).child(resize_handle<SidebarResize>(
        *this, "sidebar-resize", widths.rail + *widths.sidebar - 3, 44,
        dragging && resizing && std::string_view(resizing) == "sidebar-resize", cx));

  auto root = fw::div()
                  .id("workspace")
                  .key_context("Workspace")
                  .size_full()
                  .flex_col()
                  .bg(color(0))
                  .font_family(".SystemUIFont")
                  .text_color(color(10))
                  .text_size(13)
                  .relative()
                  .child(std::move(title_bar))
                  .child(std::move(row));
  // The commands are registered on the root, so an action that bubbles up from any element of the
  // frame reaches them.
  root = register_commands(std::move(root), cx);
  if (settings_panel) root = std::move(root).child(fw::AnyView(*settings_panel).into_element());
  // The scrim covers the whole window and takes the mouse, so nothing beneath it reacts while the
  // palette is open. It is added after the settings panel and thus lies over it.
  if (command_palette) {
    root = std::move(root).child(
        fw::div()
            .id("palette-scrim")
            .absolute()
            .inset(0)
            .flex_row()
            .justify_center()
            .items_start()
            .pt(78)
            .occlude()
            .child(fw::div()
                       .on_mouse_down_out([weak](const fw::MouseDownEvent&, fw::Window& w, fw::App& app) {
                         weak.update(app, [&](Workspace& ws, fw::Context<Workspace>& cx) {
                           dismiss_overlay(ws, cx, ws.command_palette, ws.command_palette_subscription);
                         });
                         // The press that closes the palette goes no further, so it does not also
                         // act on what lies under the pointer.
                         w.stop_propagation();
                       })
                       .child(fw::AnyView(*command_palette).into_element())));
  }
  std::vector<fw::AnyElement> notes;
  // The card goes in first and so stands above the toasts, which follow in their stored order. The
  // stack is anchored at the bottom right and grows upwards.
  if (fw::AnyElement card = update_card(*this, cx)) notes.push_back(std::move(card));
  for (const Toast& t : toasts) notes.push_back(render_toast(t, cx));
  root = std::move(root).child(fw::div()
                                   .id("notifications")
                                   .absolute()
                                   .bottom_px(36)
                                   .right_px(16)
                                   .flex_col()
                                   .items_end()
                                   .gap(8)
                                   .children(std::move(notes)));
  return std::move(root).into_element();
}

}  // namespace workspace
