// The repository tab's element tree: the top bar (sidebar toggle, scope bar,
// sync bar, send bar), the operation strip, the sidebar and diff columns with
// the panels over the diff, the status bar, and the file menu over the window.

#include "repo_view/render.h"
#include "repo_view/sidebar/sidebar.h"

#include "diff_view/cards/send_bar.h"
#include "diff_view/diff_view.h"
#include "framework/svg.h"
#include "framework/window.h"
#include "i18n/i18n.h"
#include "keymap/actions.h"
#include "repo_view/header_fit.h"
#include "repo_view/panels.h"
#include "repo_view/remote/sync_bar.h"
#include "repo_view/scope_bar/scope_bar.h"
#include "repo_view/status_bar.h"
#include "ui/color.h"
#include "ui/shared.h"
#include "ui/tooltip.h"

namespace repo_view {

using ui::hsla;

// Builds the tab's whole element tree from the current state of RepoView each time
// RepoView::render runs. Render stacks its parts in a column, and the strip, sidebar and file menu
// join only when the state calls for them. The top bar works in two passes: it first measures its
// controls, then draws only what the fit allows, so measuring has to come first. The small
// builders return a Div by value for the caller to finish with children and handlers. Handlers
// that change the tab go through a weak handle, because a click arrives after the render has
// returned.
std::vector<fw::BoxShadow> large_shadow() {
  fw::Hsla black = fw::Hsla::from_rgba(fw::Rgba{0, 0, 0, 0.1f});
  return {fw::BoxShadow{black, {0, 10}, 15, -3}, fw::BoxShadow{black, {0, 4}, 6, -4}};
}

fw::Div icon_button(const theme::Theme& t, std::string_view name, float size, float radius) {
  return fw::div()
      .id(fw::ElementId(name))
      .size_px(size)
      .flex_none()
      .flex()
      .items_center()
      .justify_center()
      .rounded(radius)
      .cursor_pointer()
      .hover({.background = hsla(t.hover_background)});
}

fw::Div chip(const theme::Theme& t, std::string_view name, float height, float gap, bool open) {
  fw::Div d = fw::div()
                  .id(fw::ElementId(name))
                  .h_px(height)
                  .p_x(8)
                  .flex_row()
                  .items_center()
                  .gap(gap)
                  .rounded(6)
                  .cursor_pointer()
                  .hover({.background = hsla(t.hover_background)});
  // std::move is only a cast here: bg is called on d itself, and d is still the chip returned
  // below.
  if (open) std::move(d).bg(hsla(t.hover_background));
  return d;
}

fw::Div popup_box(const theme::Theme& t) {
  return fw::div()
      .rounded(8)
      .bg(hsla(t.elevated_background))
      .border(1)
      .border_color(hsla(t.control_border))
      .shadow(large_shadow())
      .flex_col()
      .occlude();
}

// Without a branch name the text falls back to "HEAD". Merge and rebase name the branch, while
// cherry-pick and revert name only the commit, if there is one. With head_branch "main" and other
// "feature", a merge picks state-merging; without other it picks state-merging-into.
std::string operation_text(const git::RepoOperation& op, const std::optional<std::string>& head_branch) {
  std::string branch = ui::ref_display_text(head_branch ? *head_branch : "HEAD");
  const std::optional<std::string> other = op.other ? std::optional(ui::ref_display_text(*op.other)) : std::nullopt;
  switch (op.kind) {
    case git::OperationKind::Merge:
      if (other) return i18n::t("state-merging", {{"branch", branch}, {"other", *other}});
      return i18n::t("state-merging-into", {{"branch", branch}});
    case git::OperationKind::Rebase:
      if (other) return i18n::t("state-rebasing-onto", {{"branch", branch}, {"other", *other}});
      return i18n::t("state-rebasing", {{"branch", branch}});
    case git::OperationKind::CherryPick:
      if (other) return i18n::t("state-cherry-picking-commit", {{"other", *other}});
      return i18n::t("state-cherry-picking");
    case git::OperationKind::Revert:
      if (other) return i18n::t("state-reverting-commit", {{"other", *other}});
      return i18n::t("state-reverting");
  }
  // Each case above returns, so only a kind outside the four gets here, and the strip then shows
  // an empty text.
  return {};
}

fw::AnyElement operation_strip(const theme::Theme& t, const git::RepoOperation& op,
                               const std::optional<std::string>& head_branch) {
  // The count drives the colours and the last label. With 0 conflicts the strip stays up in the
  // warning colour and its count is muted; from 1 on, the dot, tint, border and count all take the
  // danger colour.
  std::size_t count = op.conflicted.size();
  fw::Hsla tone = hsla(count > 0 ? t.danger_color : t.warning_color);
  return fw::div()
      .id("operation-strip")
      .h_px(30)
      .flex_none()
      .p_x(16)
      .flex_row()
      .items_center()
      .gap(10)
      .bg(tone.opacity(0.12f))
      .border_b(1)
      .border_color(tone.opacity(0.35f))
      .text_size(12.5f)
      .child(fw::div().flex_none().text_color(tone).child("\u25cf"))
      .child(fw::div().min_w(fw::Length::px(0)).text_color(hsla(t.text_color)).child(operation_text(op, head_branch)))
      .child(fw::div()
                 .flex_none()
                 .text_color(count > 0 ? tone : hsla(t.text_muted))
                 .child(i18n::t("state-conflicts", {{"count", count}})))
      .into_element();
}

FileCounts file_counts(const RepoView& v, fw::Context<RepoView>& cx) {
  const diff_view::DiffView& d = v.diff_view.read(cx.app());
  FileCounts c;
  // Without a model both counts stay 0.
  if (!d.model) return c;
  c.files = d.model->files.size();
  // Goes through the model's files instead of taking the size of collapsed_files, so a key in that
  // set that belongs to no file of this model is not counted.
  for (const model::FileModelPtr& f : d.model->files)
    if (d.collapsed_files.contains(diff_view::copy_key(*f).str())) ++c.collapsed;
  return c;
}

void expand_or_collapse_all_files(RepoView& v, bool expand, fw::Context<RepoView>& cx) {
  v.diff_view.update(cx.app(), [expand](diff_view::DiffView& d, diff_view::Cx& dcx) {
    if (expand)
      diff_view::expand_all_files(d, dcx);
    else
      diff_view::collapse_all_files(d, dcx);
  });
}

fw::Div diff_column_content(RepoView& v, fw::Div column, fw::Window&, fw::Context<RepoView>&) {
  return std::move(column).child(fw::make_view(v.diff_view));
}

namespace {

// These values are used both in the room calculation and in the layout of the bar, so the two must
// stay in step.
constexpr float TOP_BAR_GAP = 12, TOP_BAR_PADDING_LEFT = 8, TOP_BAR_PADDING_RIGHT = 12;

fw::AnyElement top_bar(RepoView& v, fw::Window& window, fw::Context<RepoView>& cx) {
  const theme::Theme& t = theme::current();
  fw::Div toggle =
      icon_button(t, "toggle-sidebar", 28, 6)
          .child(fw::svg().path("icons/sidebar.svg").size_px(16).flex_none().color(hsla(t.text_muted)))
          // Dispatched outside any update of the tab: the window's handler
          // reads every tab.
          .on_click([](const fw::ClickEvent&, fw::Window& w, fw::App&) { w.dispatch_action(vantrel::ToggleSidebar{}); });
  toggle = ui::tooltip(std::move(toggle), i18n::t(v.sidebar_hidden ? "sidebar-show" : "sidebar-hide"), "Ctrl+B");

  // Every control is measured, and what has no room gives way (header_fit).
  diff_view::cards::SendBarInput send{v.send_state.status, v.available_width < 1000, v.meta.head_branch};
  // The narrow flag is a first guess from the tab's width, used for measuring; the fit replaces it
  // further down.
  const std::optional<diff_view::cards::SendBarModel> send_model =
      diff_view::cards::send_bar_model(send.status, send.narrow, send.head_branch);
  header_fit::Measures measures;
  // Records the scope bar's pieces in measures and returns the width to take off the room, so it
  // must run before the fit.
  const float fixed = scope_bar::measure(v, v.available_width, window.scale_factor(), measures);
  // The gap is counted with the piece because it takes up space only when the bar is there.
  if (const float sync = sync_bar_width(v); sync > 0) measures.set(header_fit::Piece::Sync, TOP_BAR_GAP + sync);
  if (send_model) {
    const diff_view::cards::SendBarWidths w = diff_view::cards::send_bar_widths(*send_model);
    // The status is measured apart from the button so that it can give way while the button stays.
    if (w.status > 0) measures.set(header_fit::Piece::SendStatus, w.status);
    measures.set(header_fit::Piece::Send, TOP_BAR_GAP + w.button);
  }
  // The 28 is the toggle's size, followed by the gap after it. A tab 1200 wide leaves 1200 - 8 -
  // 12 - 28 - 12 = 1140, less the fixed part. Nothing clamps the result, so a very narrow tab
  // gives a negative room.
  const float room = v.available_width - TOP_BAR_PADDING_LEFT - TOP_BAR_PADDING_RIGHT - 28 - TOP_BAR_GAP - fixed;
  const header_fit::Fit fit = header_fit::fit(measures, room);

  // The zero minimum width lets this flex item shrink below its content instead of pushing the
  // bars after it out of the row.
  fw::Div scope = fw::div().flex_1().min_w(fw::Length::px(0)).flex_row().items_center().gap(4);
  for (fw::AnyElement& part : scope_bar::render(v, v.available_width, fit, window, cx))
    scope = std::move(scope).child(std::move(part));
  // The sync bar follows the sentence (absent, nothing takes its place);
  // the Send to agent bar comes last.
  std::optional<fw::AnyElement> sync_bar;
  if (fit.shows(header_fit::Piece::Sync)) sync_bar = render_sync_bar(v, window, cx);
  // Must be set before send_bar is called below. A tab 1200 wide starts with narrow false, yet
  // ends with true if the status found no room.
  send.narrow = !fit.shows(header_fit::Piece::SendStatus);
  fw::WeakEntity<RepoView> weak = cx.weak_entity();
  send.send = [weak](fw::Window&, fw::App& app) {
    weak.update(app, [](RepoView& v, fw::Context<RepoView>& cx) { handoff::send(v, cx); });
  };
  // The last change scope is read at the click, not captured at render time.
  send.back = [weak](fw::Window&, fw::App& app) {
    weak.update(app, [](RepoView& v, fw::Context<RepoView>& cx) { set_scope(v, cx, Scope::Changes{v.last_change_scope}); });
  };
  std::optional<fw::AnyElement> send_bar;
  if (fit.shows(header_fit::Piece::Send)) send_bar = diff_view::cards::send_bar(send);
  return fw::div()
      .id("scope-bar")
      .h_px(44)
      .flex_none()
      .flex_row()
      .items_center()
      .gap(TOP_BAR_GAP)
      .pl(TOP_BAR_PADDING_LEFT)
      .pr(TOP_BAR_PADDING_RIGHT)
      .bg(hsla(t.card_background))
      .border_b(1)
      .border_color(hsla(t.border_color))
      .child(std::move(toggle))
      .child(std::move(scope))
      .when(sync_bar.has_value(), [&](fw::Div&& d) -> fw::Div&& { return std::move(d).child(std::move(*sync_bar)); })
      .when(send_bar.has_value(), [&](fw::Div&& d) -> fw::Div&& { return std::move(d).child(std::move(*send_bar)); })
      .into_element();
}

}  // namespace

fw::AnyElement RepoView::render(fw::Window& window, fw::Context<RepoView>& cx) {
  // The parameter hides the member of the same name, hence the explicit this.
  this->window = window.handle();
  const theme::Theme& t = theme::current();
  fw::Div root = fw::div().id("repo-view").track_focus(focus_handle).size_full().flex_col();
  root = std::move(root).child(top_bar(*this, window, cx));
  if (meta.operation) root = std::move(root).child(operation_strip(t, *meta.operation, meta.head_branch));

  // The zero minimum height lets the row shrink below its content, so tall content does not push
  // the status bar out of the column.
  fw::Div main = fw::div().flex_1().min_h(fw::Length::px(0)).flex_row();
  if (!sidebar_hidden) {
    main = std::move(main).child(fw::div()
                                     .id("sidebar-column")
                                     .track_focus(sidebar_focus)
                                     .w_px(sidebar_width)
                                     .h_full()
                                     .flex_none()
                                     .border_r(1)
                                     .border_color(hsla(t.border_color))
                                     .child(sidebar::sidebar_view(*this, window.scale_factor(), cx)));
  }
  // Being relative, the column is what the panels are placed against; it takes the width the
  // sidebar leaves, or the full width when that is hidden.
  fw::Div column = fw::div().id("diff-column").flex_1().min_w(fw::Length::px(0)).h_full().relative();
  column = diff_column_content(*this, std::move(column), window, cx);
  // Added after the diff pane so that the panels are drawn over it.
  for (fw::AnyElement& panel : panels::render_panels(*this, cx)) column = std::move(column).child(std::move(panel));
  main = std::move(main).child(std::move(column));
  root = std::move(root).child(std::move(main)).child(status_bar(*this, window, cx));
  // Has to stay the last child of the root to be drawn above the other parts.
  if (auto menu = panels::file_menu(*this, cx)) root = std::move(root).child(std::move(*menu));
  return std::move(root).into_element();
}

}  // namespace repo_view
