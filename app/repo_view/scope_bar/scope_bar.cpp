/*
 * Builds the sentence of chips and words for a tab and handles its clicks. Drawing takes two
 * passes: measure() reports the width wanted by the pieces of the present scope, and render()
 * receives the shared-out widths and builds the elements. The two passes must agree on texts, font
 * sizes, gaps and scope tests, so they share branch_text(), crumb_parts(), compared_worktree() and
 * the width constants. Handlers change the RepoView, whose next drawing shows the result. A popup
 * closed by a press leaves that press's position in the RepoView, and the chip's next click takes
 * it out to tell whether it belongs to the same press.
 */
#include "repo_view/scope_bar/scope_bar.h"

#include <algorithm>
#include <chrono>

#include "base/utf8.h"
#include "framework/overlay.h"
#include "framework/svg.h"
#include "framework/window.h"
#include "i18n/i18n.h"
#include "repo_view/render.h"
#include "theme/theme.h"
#include "ui/builders.h"
#include "ui/color.h"
#include "ui/label.h"
#include "ui/shared.h"
#include "ui/tooltip.h"

namespace scope_bar {

using repo_view::PickerMode;
using repo_view::Scope;
using repo_view::SelectionTitle;
using repo_view::tab_click;
using repo_view::tab_press;
using ui::hsla;

// Expects t from 0 to 1; breadcrumb() clamps before calling. The halves meet at 0.5, where both
// give 0.5, so the opacity does not jump. For example, 0.25 gives 0.125 and 0.75 gives 0.875.
float ease_in_out_quad(float t) {
  if (t < 0.5f) return 2 * t * t;
  float u = 2 - 2 * t;
  return 1 - u * u / 2;
}

// A single commit has no count, so its second value is empty. With One and Range returned early,
// the std::get below relies on History being what is left; another alternative would make it
// throw.
std::pair<std::string, std::optional<std::string>> commit_count_label(const SelectionTitle& title) {
  if (auto* one = std::get_if<SelectionTitle::One>(&title.value)) return {one->subject, std::nullopt};
  if (auto* r = std::get_if<SelectionTitle::Range>(&title.value)) {
    return {r->oldest_subject + "  \u2192  " + r->newest_subject,
            i18n::t("commits", {{"count", r->commit_count}})};
  }
  const auto& h = std::get<SelectionTitle::History>(title.value);
  std::string count;
  // Truncation is tested first, so a history that is cut short and also includes uncommitted
  // changes gets the "more" text, without a mention of the uncommitted ones.
  if (h.truncated)
    count = i18n::t("history-commits-more", {{"count", h.commit_count}});
  else if (h.includes_uncommitted)
    count = i18n::t("commits-and-uncommitted", {{"count", h.commit_count}});
  else
    count = i18n::t("commits", {{"count", h.commit_count}});
  return {ui::visible_control_chars(h.path), count};
}

// ---- Handlers ----

namespace {

// Whether a pointer click completes the press that just closed the popup.
bool same_press(const fw::ClickEvent& e, const std::optional<fw::Point>& recorded) {
  // Exact equality of the points is enough, because the recorded point and the click's down
  // position come from one mouse press. A keyboard click has no such press and never matches.
  return !e.keyboard && recorded && *recorded == e.down.position;
}

// With the Switch picker open, a press on the branch chip counts as outside the popover: it closes
// the picker and records the point with Switch. The click that follows finds the same mode and
// point and returns, where it would otherwise reopen the picker. On the base chip the recorded
// mode differs from Base, so the click goes on and opens the picker there.
void toggle_picker(RepoView& v, const fw::ClickEvent& e, PickerMode mode, fw::Context<RepoView>& cx) {
  // The record is taken out before any test, so it can hold back one click at most, even when that
  // click turns out to be unrelated.
  std::optional<repo_view::PickerDismiss> dismissed = std::exchange(v.picker_dismiss, std::nullopt);
  if (dismissed && dismissed->mode == mode && same_press(e, dismissed->point)) return;
  // A picker open in the other mode is opened again in this mode, not closed, which moves it from
  // one chip to the other.
  if (!v.branch_picker || v.branch_picker->mode != mode)
    repo_view::open_branch_picker(v, cx, mode, mode);
  else
    repo_view::close_branch_picker(v, cx);
}

}  // namespace

void toggle_branch_picker(RepoView& v, const fw::ClickEvent& e, fw::Context<RepoView>& cx) {
  toggle_picker(v, e, PickerMode::Switch, cx);
}

void toggle_base_picker(RepoView& v, const fw::ClickEvent& e, fw::Context<RepoView>& cx) {
  toggle_picker(v, e, PickerMode::Base, cx);
}

void picker_press_outside(RepoView& v, PickerMode mode, fw::Point press, fw::Context<RepoView>& cx) {
  // The mode stored is that of the popover being closed, not of the chip under the pointer;
  // toggle_picker() needs it to tell a press on the picker's own chip from one on the other chip.
  v.picker_dismiss = repo_view::PickerDismiss{press, mode};
  repo_view::close_branch_picker(v, cx);
}

void toggle_changes_menu(RepoView& v, const fw::ClickEvent& e, fw::Context<RepoView>& cx) {
  // Works as in toggle_picker(), without a mode because there is a single menu. When the click
  // ends the press that closed the menu, the record is used up and the menu stays closed.
  std::optional<fw::Point> closed_at = std::exchange(v.changes_menu.closed_at, std::nullopt);
  if (!same_press(e, closed_at)) v.changes_menu.open = !v.changes_menu.open;
  cx.notify();
}

void changes_menu_press_outside(RepoView& v, fw::Point press, fw::Context<RepoView>& cx) {
  // The point is recorded only if this press really closed the menu. A record left by a press with
  // the menu already closed could swallow a later click that should open it.
  if (v.changes_menu.open) {
    v.changes_menu.open = false;
    v.changes_menu.closed_at = press;
  }
  cx.notify();
}

void choose_change_scope(RepoView& v, ChangeScope change_scope, fw::Window& window, fw::Context<RepoView>& cx) {
  // Stops handlers further along the event's path from acting on the same click:
  // toggle_changes_menu() running after this would find the menu closed and open it again.
  window.stop_propagation();
  v.changes_menu.open = false;
  repo_view::set_scope(v, cx, Scope::Changes{change_scope});
  // Asks for a redraw here too, so the menu is seen to close without relying on what set_scope()
  // does when the chosen scope is already the current one.
  cx.notify();
}

// A file history returns to the scope stored when it was entered, or to all changes if none is
// stored. Other selections return to the last change scope: after Committed and then a commit,
// closing the breadcrumb gives Committed again.
void leave_selection(RepoView& v, fw::Context<RepoView>& cx) {
  if (v.scope.get<Scope::History>()) {
    // Taking the value out empties return_scope before the scope changes, so an old way back
    // cannot be used a second time.
    std::optional<Scope> back = std::exchange(v.return_scope, std::nullopt);
    repo_view::set_scope(v, cx, back ? std::move(*back) : Scope(Scope::Changes{ChangeScope::All}));
  } else {
    repo_view::set_scope(v, cx, Scope::Changes{v.last_change_scope});
  }
}

// Without a worktree the branch is switched to in this tab's folder. Git refuses by default to
// check out a branch that another worktree holds, so in that case the tab emits a request to open
// that folder and leaves its own scope alone.
void check_out_compared(RepoView& v, const std::string& name, const std::optional<std::filesystem::path>& worktree,
                        fw::Context<RepoView>& cx) {
  if (!worktree) {
    repo_view::switch_to_branch(v, cx, name);
    return;
  }
  cx.emit(repo_view::RepoViewEvent{repo_view::RepoViewEvent::OpenPath, *worktree});
}

// ---- The sentence ----

namespace {

// The gap between the sentence's parts.
constexpr float GAP = 4;
// A chip's padding, gap and chevron around its label; the branch chip adds
// its icon and a wider gap.
constexpr float CHIP_FRAME = 8 + 5 + 12 + 8;
// Adds up to 56: padding 8, icon 14, gap 7, then after the label gap 7, chevron 12, padding 8. The
// icon and chevron sizes must stay equal to those drawn in branch_chip() and chevron().
constexpr float BRANCH_FRAME = 8 + 14 + 7 + 7 + 12 + 8;
// Limits the whole chip, frame included: with a CHIP_FRAME of 33 the label gets at most 167. Both
// measure() and base_chooser() apply it, so the room asked for matches the chip drawn.
constexpr float BASE_CHIP_MAX = 200;

// Compares the paths as text after normalising them, without touching the disk, so /r/x/../a
// equals /r/a even if the folders do not exist.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a.lexically_normal() == b.lexically_normal();
}

fw::AnyElement chevron(const theme::Theme& t) {
  return fw::svg().path("icons/chevron-down.svg").size_px(12).flex_none().color(hsla(t.text_faint)).into_element();
}

// A flex item does not by default shrink below its content. The zero minimum width lets the label
// be cut instead of pushing the chevron out of the chip.
fw::AnyElement truncated(std::string text, ui::Truncation truncation) {
  return fw::div().min_w(fw::Length::px(0)).child(ui::HighlightedLabel(std::move(text), {}, truncation)).into_element();
}

// In a Branch scope this is the compared branch, otherwise the tab's own head. measure() and
// branch_chip() both call it, so the width is taken from the text that is drawn.
std::string branch_text(const RepoView& v) {
  if (auto* b = v.scope.get<Scope::Branch>()) return v.ref_shown(b->name);
  return v.head_label();
}

fw::AnyElement branch_chip(RepoView& v, float width, fw::Context<RepoView>& cx) {
  const theme::Theme& t = theme::current();
  bool open = v.branch_picker && v.branch_picker->mode == PickerMode::Switch;
  std::string text = branch_text(v);
  fw::Div chip = repo_view::chip(t, "scope-branch", 30, 7, open)
                     .min_w(fw::Length::px(0))
                     .text_size(14)
                     .font_weight(fw::FontWeight::Semibold)
                     .text_color(hsla(t.text_color))
                     .child(fw::svg().path("icons/branch.svg").size_px(14).flex_none().color(hsla(t.accent_color)))
                     .child(truncated(std::move(text), ui::Truncation::Middle))
                     .child(chevron(t))
                     .on_click(tab_click(cx, [](RepoView& v, const fw::ClickEvent& e, fw::Window&,
                                                fw::Context<RepoView>& cx) { toggle_branch_picker(v, e, cx); }));
  // The tooltip is left off while the picker is open, so it does not compete with the popover
  // under the chip.
  if (!open) chip = ui::tooltip(std::move(chip), i18n::t("scope-branch-tip"), "Ctrl+Shift+B");
  // Short of room its label shrinks further, but never its icon and chevron.
  fw::Div wrapper = fw::div()
                        .relative()
                        .flex_grow(0)
                        .flex_shrink(1)
                        .min_w(fw::Length::px(BRANCH_FRAME))
                        .max_w(fw::Length::px(width))
                        .flex_row()
                        .child(std::move(chip));
  // The popover is placed absolutely against the wrapper, which is why the wrapper is relative().
  if (auto popover = picker_popover(v, PickerMode::Switch, 34, cx)) wrapper = std::move(wrapper).child(std::move(*popover));
  return std::move(wrapper).into_element();
}

fw::AnyElement branch_actions(RepoView& v, const std::string& name, bool note, fw::Context<RepoView>& cx) {
  const theme::Theme& t = theme::current();
  // Looked up once for the label, the tooltip and the click. The click handler keeps its own copy,
  // so it does what the label said when it was drawn, even if the branch data changes in between.
  std::optional<std::filesystem::path> worktree = compared_worktree(v, name);
  std::string label, tip;
  if (worktree) {
    label = i18n::t("compare-open-worktree");
    // A native path need not be valid UTF-8, so it is converted for display here; the click uses
    // the unconverted path.
    tip = i18n::t("compare-open-worktree-tip", {{"branch", v.ref_shown(name)}, {"path", utf8::lossy(worktree->native())}});
  } else {
    label = i18n::t("compare-check-out");
    tip = i18n::t("compare-check-out-tip", {{"branch", v.ref_shown(name)}});
  }
  fw::Div button =
      fw::div()
          .id("check-out-compared")
          .p_x(8)
          .p_y(3)
          .rounded(5)
          .bg(hsla(t.accent_background))
          .text_size(12)
          .font_weight(fw::FontWeight::Medium)
          .text_color(hsla(t.accent_color))
          .cursor_pointer()
          .hover({.background = hsla(t.accent_color).opacity(0.3f)})
          .child(std::move(label))
          .on_click(tab_click(cx, [name, worktree](RepoView& v, const fw::ClickEvent&, fw::Window&,
                                                   fw::Context<RepoView>& cx) { check_out_compared(v, name, worktree, cx); }));
  // The margin of 6 and the gap of 8 are counted in measure() under Action and ScopeNote, and have
  // to change together with it.
  fw::Div group = fw::div().flex_none().flex_row().items_center().gap(8).ml(6);
  if (note)
    group = std::move(group).child(
        fw::div().text_size(12).text_color(hsla(t.text_faint)).child(i18n::t("scope-not-checked-out")));
  return std::move(group).child(ui::tooltip(std::move(button), std::move(tip))).into_element();
}

// The fade-in of a single commit's title: the time it first showed, kept while
// it is drawn in consecutive frames.
struct CrumbFade {
  std::chrono::steady_clock::time_point shown = std::chrono::steady_clock::now();
};

// What the breadcrumb has to say, worked out once for both measuring and drawing. An unset
// optional means that part takes no room and is not drawn.
struct CrumbParts {
  std::optional<std::string> short_id, title, tip, count;
  ui::Truncation truncation = ui::Truncation::End;
  bool fades = false;
  // A range's two ends: the title is drawn as the oldest subject, the arrow
  // and the newest subject, each subject cut at its end, so the arrow stays
  // while the subjects shorten.
  std::optional<std::pair<std::string, std::string>> range;
};

// The room around a range's arrow (the title's text puts two spaces there).
constexpr float RANGE_ARROW_PAD = 6;
// How far each end of a range shortens before the range's count goes.
constexpr float LEAST_RANGE_END = 40;

CrumbParts crumb_parts(const RepoView& v) {
  CrumbParts p;
  if (auto* c = v.scope.get<Scope::Commits>()) {
    // The title can still be missing while the scope is already set, so the pointer may be null
    // and the code below falls back to the short id.
    const SelectionTitle* st = v.selection_title ? &*v.selection_title : nullptr;
    if (st && std::holds_alternative<SelectionTitle::Range>(st->value)) {
      auto [text, n] = commit_count_label(*st);
      p.title = std::move(text);
      p.count = std::move(n);
      p.truncation = ui::Truncation::Middle;
      const auto& r = std::get<SelectionTitle::Range>(st->value);
      // The joined title stays set beside the two ends: breadcrumb() looks at the range only
      // inside its test for a title.
      p.range.emplace(r.oldest_subject, r.newest_subject);
      if (v.loaded_target) p.tip = v.loaded_target->label(true);
    } else {
      // Also reached for a range whose title is not there yet, which then shows its newest commit.
      // substr() accepts ids shorter than seven characters; 9fceb02d1ae5 becomes 9fceb02.
      p.short_id = c->newest.substr(0, 7);
      if (st && std::holds_alternative<SelectionTitle::One>(st->value)) {
        // While the commit message is visible the subject is left out and the short id stands
        // alone. The fade flag then has no effect, since breadcrumb() reads it only for a title.
        if (!v.commit_message_visible) p.title = std::get<SelectionTitle::One>(st->value).subject;
        p.fades = true;
      }
    }
  } else if (auto* h = v.scope.get<Scope::History>()) {
    std::string path = ui::visible_control_chars(h->path);
    p.title = i18n::t("scope-history", {{"path", path}});
    p.tip = path;
    p.truncation = ui::Truncation::Middle;
    // The path comes from the scope itself, so the title shows at once; just the count waits for
    // the selection title.
    if (v.selection_title) p.count = commit_count_label(*v.selection_title).second;
  }
  return p;
}

fw::AnyElement breadcrumb(RepoView& v, bool show_count, fw::Window& window, fw::Context<RepoView>& cx) {
  const theme::Theme& t = theme::current();
  // These names bind to the fields of CrumbParts by position. The first four have the same type,
  // so reordering the struct without this line would compile and swap the texts.
  auto [short_id, title, tip, count, truncation, fades, range] = crumb_parts(v);

  // Short of room the title gives way before the branch chip does.
  fw::Div crumb = fw::div()
                      .min_w(fw::Length::px(0))
                      .flex_shrink(100)
                      .h_px(28)
                      .flex_row()
                      .items_center()
                      .gap(8)
                      .pl(10)
                      .pr(3)
                      .rounded(6)
                      .bg(hsla(t.accent_background));
  if (short_id)
    crumb = std::move(crumb).child(fw::div()
                                       .flex_none()
                                       .font_family("JetBrains Mono")
                                       .text_size(12.5f)
                                       .text_color(hsla(t.accent_color))
                                       .child(std::move(*short_id)));
  if (title) {
    fw::Div el = fw::div()
                     .id("scope-crumb-title")
                     .min_w(fw::Length::px(0))
                     .text_size(13.5f)
                     .font_weight(fw::FontWeight::Medium)
                     .text_color(hsla(t.text_color));
    if (range) {
      el = std::move(el)
               .flex_row()
               .items_center()
               .child(truncated(std::move(range->first), ui::Truncation::End))
               .child(fw::div().id("scope-crumb-arrow").flex_none().p_x(RANGE_ARROW_PAD).child("\u2192"))
               .child(truncated(std::move(range->second), ui::Truncation::End));
    } else {
      el = std::move(el).child(ui::HighlightedLabel(std::move(*title), {}, truncation));
    }
    if (tip) el = ui::tooltip(std::move(el), std::move(*tip));
    if (fades) {
      // The tab's entity id is part of the key, so two tabs drawn in one window do not share a
      // fade.
      auto id = fw::combine_element_id(cx.entity_id(), fw::ElementId("scope-crumb-in"));
      const CrumbFade& fade = window.element_state<CrumbFade>(id);
      float ms = std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - fade.shown).count();
      // At 40 ms of 160 f is 0.25 and the opacity 0.125. From 160 ms on f stays at 1 and no
      // further frame is requested, so a finished fade costs no redraws.
      float f = std::clamp(ms / CRUMB_FADE_MS, 0.0f, 1.0f);
      if (f < 1) window.request_animation_frame();
      // The fade's wrapper needs the zero minimum width as well, or the title inside it could no
      // longer shrink.
      el = fw::div().id("scope-crumb-in").min_w(fw::Length::px(0)).opacity(ease_in_out_quad(f)).child(std::move(el));
    }
    crumb = std::move(crumb).child(std::move(el));
  }
  // The count is short and says how much is shown: it keeps its whole
  // width, and the title gives way.
  if (count && show_count)
    crumb = std::move(crumb).child(fw::div()
                                       .flex_none()
                                       .text_size(12)
                                       .text_color(hsla(t.text_muted))
                                       .child(ui::HighlightedLabel(std::move(*count), {}, ui::Truncation::End)
                                                  .id("scope-crumb-count")));
  fw::Div close = repo_view::icon_button(t, "scope-crumb-close", 22, 5)
                      .child(fw::svg().path("icons/close.svg").size_px(12).flex_none().color(hsla(t.text_muted)))
                      .on_click(tab_click(cx, [](RepoView& v, const fw::ClickEvent&, fw::Window&,
                                                 fw::Context<RepoView>& cx) { leave_selection(v, cx); }));
  crumb = std::move(crumb).child(ui::tooltip(std::move(close), i18n::t("scope-back", {{"branch", v.head_label()}})));
  return std::move(crumb).into_element();
}

}  // namespace

// The first record that matches the name decides. The result is empty if no record matches, the
// branch has no worktree, or its worktree is the tab's own folder. v.meta.branches must be set
// before the call.
std::optional<std::filesystem::path> compared_worktree(const RepoView& v, const std::string& name) {
  for (const git::RefRecord& r : *v.meta.branches) {
    if (!git::names_branch(r, name)) continue;
    if (r.worktree && !same_folder(*r.worktree, v.repo.top)) return r.worktree;
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<fw::AnyElement> picker_popover(RepoView& v, PickerMode mode, float top, fw::Context<RepoView>& cx) {
  if (!v.branch_picker || v.branch_picker->mode != mode) return std::nullopt;
  // The handler runs after this function has returned, so mode is captured by value. It is
  // attached even when the picker has no view yet, so a press outside still closes it.
  fw::Div block = fw::div().occlude().on_mouse_down_out(
      tab_press(cx, [mode](RepoView& v, const fw::MouseDownEvent& e, fw::Window&, fw::Context<RepoView>& cx) {
        picker_press_outside(v, mode, e.position, cx);
      }));
  if (v.branch_picker->view) block = std::move(block).child(fw::make_view(*v.branch_picker->view));
  return fw::div()
      .absolute()
      .top_px(top)
      .left(fw::Length::px(0))
      .child(fw::deferred(fw::anchored().child(std::move(block))).priority(1))
      .into_element();
}

fw::AnyElement base_chooser(RepoView& v, fw::Context<RepoView>& cx, float width) {
  const theme::Theme& t = theme::current();
  bool open = v.branch_picker && v.branch_picker->mode == PickerMode::Base;
  const std::optional<std::string>& base = v.base();
  fw::Div chip = repo_view::chip(t, "scope-base", 28, 5, open)
                     .relative()
                     .flex_grow(0)
                     .flex_shrink(1)
                     .min_w(fw::Length::px(CHIP_FRAME))
                     .max_w(fw::Length::px(std::min(width, BASE_CHIP_MAX)))
                     .text_size(13.5f)
                     .font_weight(fw::FontWeight::Medium)
                     .text_color(hsla(base ? t.text_color : t.accent_color))
                     .child(truncated(base ? v.ref_shown(*base) : i18n::t("scope-choose-base"), ui::Truncation::Middle))
                     .child(chevron(t))
                     .on_click(tab_click(cx, [](RepoView& v, const fw::ClickEvent& e, fw::Window&,
                                                fw::Context<RepoView>& cx) { toggle_base_picker(v, e, cx); }));
  if (auto popover = picker_popover(v, PickerMode::Base, 32, cx)) chip = std::move(chip).child(std::move(*popover));
  if (!open) chip = ui::tooltip(std::move(chip), i18n::t("scope-base-tip"));
  return std::move(chip).into_element();
}

namespace {

using repo_view::header_fit::Measures;
using repo_view::header_fit::Piece;
using repo_view::header_fit::text_width;

// How far a chip's label shortens before the chip goes.
constexpr float LEAST_LABEL = 40;

// Measured at scale 1 whatever scale is passed, so measure_chip() and the room worked out in
// render() get the same width for the same word.
float word_width(std::string_view word, float scale) {
  (void)scale;  // plain text: whole pixels
  return 2 + text_width(word, 13, fw::FontWeight::Normal, 1) + 2;
}

// A connector word and the chip after it, each with the gap before it.
void measure_chip(Measures& out, Piece piece, std::string_view word, float frame, float label, float most, float scale) {
  const float lead = GAP + word_width(word, scale) + GAP;
  // With a lead of 28, a frame of 33, a label of 100 and a maximum of 200, the chip asks for 161
  // and can go down to 101. A label of 25 asks for 86 both ways, as it is already below
  // LEAST_LABEL. The outer std::min keeps the least width from exceeding the whole.
  const float whole = std::min(frame + label, most);
  out.set(piece, lead + whole, lead + std::min(whole, frame + std::min(label, LEAST_LABEL)));
}

}  // namespace

// Its scope branches mirror those in render(): a piece drawn there must be measured here under the
// same condition, with the same text, size and weight.
float measure(const RepoView& v, float available_width, float scale, Measures& out) {
  const float label_size = 13.5f;
  {
    const float label = text_width(branch_text(v), 14, fw::FontWeight::Semibold, scale);
    // A label of 300 makes 356 with its frame, cut to 320 in a wide tab and 180 in a narrow one;
    // either way the chip can go down to 96. It comes first in the row, so no leading gap is
    // added.
    const float whole = std::min(BRANCH_FRAME + label, available_width < NARROW_WIDTH ? 180.0f : 320.0f);
    out.set(Piece::Branch, whole, std::min(whole, BRANCH_FRAME + std::min(label, LEAST_LABEL)));
  }
  auto base_label = [&] {
    const std::optional<std::string>& base = v.base();
    return text_width(base ? v.ref_shown(*base) : i18n::t("scope-choose-base"), label_size,
                      fw::FontWeight::Medium, scale);
  };
  if (auto change = v.scope.change()) {
    if (*change == ChangeScope::All || *change == ChangeScope::Committed)
      measure_chip(out, Piece::Base, i18n::t("scope-vs"), CHIP_FRAME, base_label(), BASE_CHIP_MAX, scale);
    // The changes chip has no maximum of its own; 1e9 is simply larger than any real label, so the
    // std::min in measure_chip() never cuts it.
    measure_chip(out, Piece::Changes, "\u00b7", CHIP_FRAME,
                 text_width(repo_view::label(*change), label_size, fw::FontWeight::Medium, scale), 1e9f, scale);
  } else if (auto* b = v.scope.get<Scope::Branch>()) {
    measure_chip(out, Piece::Base, i18n::t("scope-vs"), CHIP_FRAME, base_label(), BASE_CHIP_MAX, scale);
    const std::string label = i18n::t(compared_worktree(v, b->name) ? "compare-open-worktree" : "compare-check-out");
    // The row's gap, the group's margin of 6 and the button's padding of 8 on both sides. A single
    // width is given because the button's label is not shortened.
    out.set(Piece::Action, GAP + 6 + 8 + text_width(label, 12, fw::FontWeight::Medium, 1) + 8);
    if (available_width >= NARROW_WIDTH)
      out.set(Piece::ScopeNote, 8 + text_width(i18n::t("scope-not-checked-out"), 12, fw::FontWeight::Normal, 1));
  } else {
    const CrumbParts p = crumb_parts(v);
    // Left padding, close button and right padding as drawn in breadcrumb(). The 8 added below
    // with the id or the title is the gap that follows that part.
    float crumb = 10 + 22 + 3;
    if (p.short_id) crumb += text_width(*p.short_id, 12.5f, fw::FontWeight::Normal, 1, "JetBrains Mono") + 8;
    float title = 0, least_title = 0;
    if (p.range) {
      // The arrow stays, and each end keeps a few characters, before the
      // count goes.
      const float oldest = text_width(p.range->first, 13.5f, fw::FontWeight::Medium, scale);
      const float newest = text_width(p.range->second, 13.5f, fw::FontWeight::Medium, scale);
      const float arrow = 2 * RANGE_ARROW_PAD + text_width("\u2192", 13.5f, fw::FontWeight::Medium, 1);
      title = oldest + arrow + newest;
      // With ends of 300 and 30 and an arrow of 26 the title asks for 356 and can shrink to 96: 40
      // for the long end, 26, and 30 for the end that is already short. A title without a range
      // keeps a least width of 0 and may give way completely.
      least_title = std::min(oldest, LEAST_RANGE_END) + arrow + std::min(newest, LEAST_RANGE_END);
      crumb += 8;
    } else if (p.title) {
      title = text_width(*p.title, 13.5f, fw::FontWeight::Medium, scale);
      crumb += 8;
    }
    const float lead = GAP + word_width("\u203a", scale) + GAP;
    out.set(Piece::Crumb, lead + crumb + title, lead + crumb + least_title);
    // A range's count says how many commits are shown, in a narrow tab too:
    // the title shortens first.
    if (p.count && (p.range || available_width >= NARROW_WIDTH))
      out.set(Piece::ScopeNote, 8 + text_width(*p.count, 12, fw::FontWeight::Normal, scale));
  }
  // Gap, margin and glyph of the dot that render() adds last. It is returned, not set as a piece,
  // because that dot is drawn without asking the fit.
  return v.reload_pending ? GAP + 6 + text_width("\u25cf", 11, fw::FontWeight::Normal, 1) : 0;
}

std::vector<fw::AnyElement> render(RepoView& v, float available_width, const repo_view::header_fit::Fit& fit,
                                   fw::Window& window, fw::Context<RepoView>& cx) {
  (void)available_width;
  const theme::Theme& t = theme::current();
  std::vector<fw::AnyElement> parts;
  // The branch, base and changes were the old folder's: the tab says it is gone.
  if (v.folder_gone) return parts;
  parts.push_back(branch_chip(v, fit[Piece::Branch], cx));
  // A chip's room less its connector word and the gaps around it.
  auto chip_room = [&](Piece piece, std::string_view word) {
    // Takes off exactly the lead that measure_chip() added: 161 given to the piece with a lead of
    // 28 leaves 133 for the chip itself.
    return fit[piece] - (GAP + word_width(word, window.scale_factor()) + GAP);
  };
  if (auto change = v.scope.change()) {
    // Uncommitted and since-send changes are not compared with the base, so the sentence leaves
    // the base out for them. The connector word is added under the same test as its chip, so it
    // never stands alone.
    if ((*change == ChangeScope::All || *change == ChangeScope::Committed) && fit.shows(Piece::Base)) {
      const std::string vs = i18n::t("scope-vs");
      const float room = chip_room(Piece::Base, vs);
      parts.push_back(ui::scope_word(t, vs));
      parts.push_back(base_chooser(v, cx, room));
    }
    if (fit.shows(Piece::Changes)) {
      const float room = chip_room(Piece::Changes, "\u00b7");
      parts.push_back(ui::scope_word(t, "\u00b7"));
      parts.push_back(changes_menu(v, *change, room, cx));
    }
  } else if (auto* b = v.scope.get<Scope::Branch>()) {
    if (fit.shows(Piece::Base)) {
      const std::string vs = i18n::t("scope-vs");
      const float room = chip_room(Piece::Base, vs);
      parts.push_back(ui::scope_word(t, vs));
      parts.push_back(base_chooser(v, cx, room));
    }
    // The note is drawn inside the button's group, so when the action is dropped the note goes
    // with it.
    if (fit.shows(Piece::Action)) parts.push_back(branch_actions(v, b->name, fit.shows(Piece::ScopeNote), cx));
  } else {
    parts.push_back(ui::scope_word(t, "\u203a"));
    // In these scopes ScopeNote stands for the count. The breadcrumb gets no width from the fit;
    // its high shrink factor makes it give way in the row's layout.
    parts.push_back(breadcrumb(v, fit.shows(Piece::ScopeNote), window, cx));
  }
  if (v.reload_pending)
    parts.push_back(
        fw::div().flex_none().ml(6).text_size(11).text_color(hsla(t.text_faint)).child("\u25cf").into_element());
  return parts;
}

}  // namespace scope_bar
