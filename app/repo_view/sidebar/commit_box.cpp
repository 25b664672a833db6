// The commit box as drawn: the unfolded form at the bottom of the Files pane
// and the folded line that stands for it.

#include "diff_view/diff_view.h"
#include "framework/svg.h"
#include "i18n/i18n.h"
#include "keymap/actions.h"
#include "repo_view/folder_gone.h"
#include "repo_view/render.h"
#include "repo_view/sidebar/commit.h"
#include "text_input/frame.h"
#include "theme/theme.h"
#include "ui/builders.h"
#include "ui/color.h"
#include "ui/label.h"
#include "ui/tooltip.h"

namespace sidebar {

using ui::hsla;

// Only the open flag changes here: the summary, the description and the check boxes keep their
// state, so unfolding shows the same unfinished message.
void fold_commit_box(RepoView& v, fw::Window& window, TabCx& cx) {
  v.commit_box.open = false;
  // The focus goes to the diff so that the keyboard does not stay with a field that is no longer
  // drawn. Without a diff view the focus is left where it was.
  if (v.diff_view) window.focus(v.diff_view.read(cx.app()).focus_handle);
  cx.notify();
}

// Unfolds the box and brings the tab to where it can be used: the Files pane in front, the
// uncommitted changes in the diff, the cursor in the summary. A refusal returns before any of
// this, so the pane, scope and focus stay as they were.
void open_commit_box(RepoView& v, fw::Window& window, TabCx& cx) {
  // Nothing can be committed in a folder that is gone: the bar says why.
  if (repo_view::refuse_while_folder_gone(v, cx)) return;
  v.commit_box.open = true;
  show_sidebar_pane(v, cx, SidebarPane::Files);
  // The scope is set only when it differs, so opening the box while the uncommitted changes are
  // already shown does not set the same scope again.
  if (v.scope.change() != repo_view::ChangeScope::Uncommitted)
    repo_view::set_scope(v, cx, repo_view::Scope::Changes{repo_view::ChangeScope::Uncommitted});
  if (v.commit_box.summary) window.focus(v.commit_box.summary.read(cx.app()).focus_handle);
  cx.notify();
}

// Builds the whole form from the current state on each draw. The hints, the pushed warning and the
// button's state are worked out afresh here and stored nowhere, so a change to what they depend on
// shows only after a redraw.
fw::AnyElement render_commit_box(RepoView& v, fw::Window&, TabCx& cx) {
  const theme::Theme& t = theme::current();
  // A field that does not exist reads as empty text, which is within both length limits and so
  // gives no hint.
  const std::string summary = v.commit_box.summary ? std::string(v.commit_box.summary.read(cx.app()).text()) : "";
  const std::string description =
      v.commit_box.description ? std::string(v.commit_box.description.read(cx.app()).text()) : "";
  fw::StyleRefinement hover_text;
  hover_text.text.color = hsla(t.text_color);
  // The title takes all the width the check boxes leave, which pushes them to the right edge and
  // makes the whole stretch a click target for folding. With min_w_0 it can shrink below its
  // text's width in a narrow sidebar.
  fw::Div close = fw::div()
                      .id("close-composer")
                      .flex_1()
                      .min_w_0()
                      .flex_row()
                      .items_center()
                      .gap(6)
                      .text_size(11.5f)
                      .font_weight(fw::FontWeight::Semibold)
                      .text_color(hsla(t.text_muted))
                      .hover(hover_text)
                      .cursor_pointer()
                      .child(fw::svg().path("icons/chevron-down.svg").size_px(12).flex_none().color(hsla(t.text_faint)))
                      .child(i18n::t("composer-title"))
                      .on_click(repo_view::tab_click(cx, [](RepoView& v, const fw::ClickEvent&, fw::Window& w, TabCx& cx) {
                        fold_commit_box(v, w, cx);
                      }));
  close = ui::tooltip(std::move(close), i18n::t("composer-hide"));
  fw::Div amend = ui::checkbox(t, "amend", i18n::t("commit-amend"), v.commit_box.amend, amend_enabled(v),
                               i18n::t("commit-amend-tip"));
  // The click handler is attached only while amending is possible; otherwise the check box is
  // still drawn, in its disabled form, and a click on it toggles nothing.
  if (amend_enabled(v))
    amend = std::move(amend).on_click(repo_view::tab_click(
        cx, [](RepoView& v, const fw::ClickEvent&, fw::Window&, TabCx& cx) { toggle_amend(v, cx); }));
  fw::Div skip = ui::checkbox(t, "no-verify", i18n::t("commit-skip-hooks"), v.commit_box.skip_hooks, true,
                              i18n::t("commit-skip-hooks-tip"))
                     .on_click(repo_view::tab_click(
                         cx, [](RepoView& v, const fw::ClickEvent&, fw::Window&, TabCx& cx) { toggle_skip_hooks(v, cx); }));

  // The counter takes its own room beside the text, however many digits it has.
  fw::Div summary_line = fw::div().w_full().flex_row().items_center().gap(6).child(
      fw::div().id("commit-summary-text").flex_1().min_w_0().child(fw::AnyElement(fw::make_view(v.commit_box.summary))));
  // A summary of exactly 50 characters shows no counter; one of 57 shows "57", the full length and
  // not the excess of 7.
  if (auto n = summary_hint(summary)) {
    fw::Div counter = fw::div()
                          .id("summary-len")
                          .flex_none()
                          .text_size(10.5f)
                          .font_family("JetBrains Mono")
                          .text_color(hsla(t.warning_color))
                          .child(std::to_string(*n));
    summary_line =
        std::move(summary_line).child(ui::tooltip(std::move(counter), i18n::t("commit-summary-long", {{"max", 50}})));
  }
  // The frame goes around the text and the counter together, so the counter appears inside the
  // field's border.
  fw::Div summary_row = fw::div().w_full().child(text_input::pressed_through(
      ui::input_frame(t).id("commit-summary"), std::move(summary_line).into_element(), v.commit_box.summary));

  fw::Div root = fw::div()
                     .id("commit-box")
                     .key_context("CommitBox")
                     .flex_none()
                     .flex_col()
                     .gap(6)
                     .p(10)
                     .border_t(1)
                     .border_color(hsla(t.border_color))
                     .on_action<commit_box::Commit>([weak = cx.weak_entity()](const commit_box::Commit&, fw::Window& w,
                                                                             fw::App& app) {
                       // The handler captures the view weakly, so the drawn element does not keep
                       // a closed tab's view alive. It does not look at `enabled` below: the key
                       // reaches request_commit even while the button is greyed out.
                       weak.update(app, [&](RepoView& v, TabCx& cx) { request_commit(v, cx, false, &w); });
                     })
                     .on_action<commit_box::NextField>([weak = cx.weak_entity()](const commit_box::NextField&,
                                                                                fw::Window& w, fw::App& app) {
                       weak.update(app, [&](RepoView& v, TabCx& cx) {
                         // Moves one way, from wherever the focus is in the box to the
                         // description; with no description field the action does nothing.
                         if (v.commit_box.description) w.focus(v.commit_box.description.read(cx.app()).focus_handle);
                       });
                     })
                     .child(fw::div()
                                .flex_row()
                                .items_center()
                                .gap(14)
                                .child(std::move(close))
                                .child(std::move(amend))
                                .child(std::move(skip)))
                     .child(std::move(summary_row))
                     .child(text_input::pressed_through(ui::input_frame(t).id("commit-description"),
                                                        fw::make_view(v.commit_box.description),
                                                        v.commit_box.description));
  if (auto line = body_hint(description))
    root = std::move(root).child(fw::div()
                                     .id("commit-body-long")
                                     .w_full()
                                     .text_size(11)
                                     .text_color(hsla(t.text_faint))
                                     .child(i18n::t("commit-body-long", {{"line", *line}, {"max", 72}})));
  // Shown only when both hold: Amend is ticked and the head commit is already pushed. It warns and
  // leaves the button's state alone.
  if (v.commit_box.amend && v.meta.head_pushed)
    root = std::move(root).child(fw::div()
                                     .id("commit-amend-pushed")
                                     .w_full()
                                     .text_size(11)
                                     .text_color(hsla(t.warning_color))
                                     .child(i18n::t("commit-amend-pushed")));
  // Two separate things disable the button: a reason from blocked_reason, and a commit already
  // under way. Only the first has a text to show.
  const std::optional<std::string> blocked = blocked_reason(v, cx.app());
  const bool enabled = !blocked && !v.commit_box.committing;
  // The parts common to both states; colours, cursor and click handler are added in the branches
  // below.
  fw::Div button = fw::div()
                       .id("commit-button")
                       .h_px(30)
                       .rounded(6)
                       .flex_row()
                       .items_center()
                       .justify_center()
                       .gap(8)
                       .text_size(12.5f)
                       .font_weight(fw::FontWeight::Semibold)
                       .child(button_label(v))
                       .child(fw::div().text_size(10.5f).opacity(0.7f).child("Ctrl+Enter"));
  if (enabled) {
    button = std::move(button)
                 .bg(hsla(t.accent_color))
                 .text_color(hsla(t.on_accent))
                 .cursor_pointer()
                 .hover(fw::StyleRefinement{.opacity = 0.9f})
                 .on_click(repo_view::tab_click(cx, [](RepoView& v, const fw::ClickEvent&, fw::Window& w, TabCx& cx) {
                   // The `false` is the without_hooks argument, true only for a request that asks
                   // to bypass hooks itself. The Skip hooks check box is not passed along; its
                   // state stays in v.commit_box.
                   request_commit(v, cx, false, &w);
                 }));
  } else {
    // No click handler is attached in this branch, so the greyed button cannot start a commit.
    button = std::move(button).bg(hsla(t.hover_background)).text_color(hsla(t.text_faint));
    // While a commit runs and nothing else blocks, the button is grey without a tooltip.
    if (blocked) button = ui::tooltip(std::move(button), *blocked);
  }
  // The button is added last so that it stands below whichever hint lines were added above.
  return std::move(root).child(std::move(button)).into_element();
}

fw::AnyElement render_folded_line(RepoView& v, float scale, TabCx& cx) {
  const theme::Theme& t = theme::current();
  // The column less its border, the line's padding and the button's border,
  // padding, chevron and gap.
  const float room = v.sidebar_width - 1 - 2 * 10 - 2 * 1 - 2 * 10 - 12 - 8;
  // The sizes below are the ones subtracted in `room`: a sidebar 300 wide leaves 300 - 1 - 20 - 2
  // - 20 - 12 - 8 = 237 for the label. Changing a padding, border, gap or the chevron here means
  // changing that sum too, or the label is chosen for the wrong width.
  return fw::div()
      .id("commit-line")
      .flex_none()
      .flex_col()
      .p_y(8)
      .p_x(10)
      .border_t(1)
      .border_color(hsla(t.border_color))
      .child(fw::div()
                 .id("open-composer")
                 .w_full()
                 .h_px(32)
                 .p_x(10)
                 .flex_row()
                 .items_center()
                 .gap(8)
                 .rounded(6)
                 .border(1)
                 .border_color(hsla(t.control_border))
                 .text_size(12.5f)
                 .text_color(hsla(t.text_color))
                 .cursor_pointer()
                 .hover(fw::StyleRefinement{.background = hsla(t.hover_background)})
                 .child(fw::svg().path("icons/chevron-right.svg").size_px(12).flex_none().color(hsla(t.text_muted)))
                 .child(fw::div().flex_1().min_w_0().child(ui::HighlightedLabel(folded_label_within(v, room, scale)).id("open-composer-label")))
                 .on_click(repo_view::tab_click(cx, [](RepoView& v, const fw::ClickEvent&, fw::Window& w, TabCx& cx) {
                   // The whole bordered line is the click target. If opening is refused, the open
                   // flag is not set and the folded line remains.
                   open_commit_box(v, w, cx);
                 })))
      .into_element();
}

}  // namespace sidebar
