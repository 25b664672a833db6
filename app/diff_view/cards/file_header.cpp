/*
 * Builds one file's header row from left to right, reading the model and the flags of its input
 * and keeping no state between calls. The small predicates decide what appears: the badge letter,
 * the comment count, the whole-file toggle and the wording of the resolve button. The row itself
 * takes clicks and right presses, so the buttons built here stop propagation before they call
 * their own handlers. At the right end, the file's source tag picks the controls.
 */
#include "diff_view/cards/file_header.h"

#include <optional>
#include <utility>

#include "assets/assets.h"
#include "diff_view/cards/chips.h"
#include "diff_view/cards/stage_buttons.h"
#include "diff_view/line_paint/line_layout.h"
#include "framework/svg.h"
#include "i18n/i18n.h"
#include "ui/color.h"
#include "ui/label.h"
#include "ui/shared.h"
#include "ui/tooltip.h"

namespace diff_view::cards {

namespace {

using fw::div;
using Tag = model::DiffSource::Tag;

// Wraps a handler for a button that sits inside the clickable row. The click is stopped first,
// even when the handler is empty; otherwise it would go on to the row's own listener and fold or
// unfold the file as well.
fw::Div::ClickFn stop_and(Handler h) {
  return [h = std::move(h)](const fw::ClickEvent&, fw::Window& w, fw::App& app) {
    w.stop_propagation();
    if (h) h(w, app);
  };
}

// For a control that has already acted on the press: the click that follows the release is
// swallowed, so the row doesn't toggle its fold.
fw::Div::ClickFn stop_only() {
  return [](const fw::ClickEvent&, fw::Window& w, fw::App&) { w.stop_propagation(); };
}

fw::StyleRefinement hover_bg(theme::Color c) {
  fw::StyleRefinement r;
  r.background = ui::hsla(c);
  return r;
}

// The 24 x 22 icon buttons of the row (whole file, "⋯").
fw::Div icon_button(std::string id) {
  return div()
      .id(fw::ElementId(std::move(id)))
      .flex_none()
      .w_px(24)
      .h_px(22)
      .rounded(4)
      .flex()
      .items_center()
      .justify_center()
      .hover(hover_bg(theme::current().hover_background));
}

}  // namespace

// A conflict wins over the status, so a conflicted modified file gives "!" and not "M". The
// untracked flag matters for added files alone. file_header also uses the letter as the key for
// the badge colour.
std::string status_letter(const model::FileModel& f, bool conflicted) {
  if (conflicted) return "!";
  switch (f.status) {
    case diff::FileStatus::added:
      return f.untracked ? "U" : "A";
    case diff::FileStatus::deleted:
      return "D";
    case diff::FileStatus::renamed:
      return "R";
    case diff::FileStatus::copied:
      return "C";
    // These two leave the switch for the shared return, so a pure mode change reads as "M". There
    // is no default label, so a compiler that warns about unhandled enumerators can point at a new
    // status, which would otherwise read as "M" too.
    case diff::FileStatus::modified:
    case diff::FileStatus::mode_changed:
      break;
  }
  return "M";
}

std::size_t open_comment_count(std::span<const model::PlacedComment> comments, std::size_t file) {
  std::size_t n = 0;
  // The placement's file is tested before it is read, so a comment placed on no file is skipped.
  // For file 2, two open comments there, one that isn't open and one open on file 3 give 2.
  for (const model::PlacedComment& c : comments)
    if (c.file && *c.file == file && c.comment.status == review::Status::Open && c.comment.id != "+draft") ++n;
  return n;
}

// Added, deleted and mode-only files fail the status test whatever their flags say. A rename
// without any changed lines fails as well, because the last test needs at least one hunk.
bool whole_file_eligible(const model::FileModel& f) {
  bool status = f.status == diff::FileStatus::modified || f.status == diff::FileStatus::renamed ||
                f.status == diff::FileStatus::copied;
  return status && !f.untracked && !f.binary && !f.too_large && !f.lfs && f.special.is_plain() && !f.hunks.empty();
}

// Stops at the first marker line, so only a file without markers costs a full pass, and an empty
// file gives false. file_header asks only for a conflicted file with the None tag, which spares
// the other rows this scan on each build.
bool has_conflict_markers(const model::FileModel& f) {
  for (std::size_t i = 0; i < f.lines.size(); ++i)
    if (line_paint::is_conflict_marker(model::stored_text(f, i))) return true;
  return false;
}

fw::AnyElement file_header(const FileHeaderInput& in) {
  // Children are appended in display order from here on. The builder calls work on rvalues, hence
  // the std::move(row) at each step: they change the row in place, and it stays usable until
  // into_element takes it at the end.
  const theme::Theme& t = theme::current();
  const model::FileModel& f = in.file;
  const std::string n = std::to_string(in.index);

  fw::Div row = div()
                    .id(fw::ElementId("file-header-" + n))
                    .w_px(in.width)
                    .h_px(FILE_HEADER_HEIGHT)
                    .flex()
                    .flex_row()
                    .items_center()
                    .gap(10)
                    .p_x(12)
                    .bg(ui::hsla(t.file_header_background))
                    .border_t(1)
                    .border_b(1)
                    .border_color(ui::hsla(t.border_color))
                    .text_size(13)
                    .cursor_pointer()
                    .hover(hover_bg(t.elevated_background))
                    .on_click([h = in.toggle_file](const fw::ClickEvent& e, fw::Window& w, fw::App& app) {
                      if (h && e.standard_click()) h(w, app);
                    })
                    .on_mouse_down(fw::MouseButton::Right, [h = in.open_menu](const fw::MouseDownEvent& e,
                                                                              fw::Window& w, fw::App& app) {
                      // The position of the press goes along so that the caller can place the menu
                      // at the pointer.
                      if (h) h(e.position, w, app);
                    });

  // 1, 2: the fold triangle and the status badge.
  std::move(row).child(div().flex_none().w_px(10).text_size(10).text_color(ui::hsla(t.text_faint)).child(
      std::string(in.folded ? "\u25b6" : "\u25bc")));
  {
    // The letter is both the key for the colour and the badge's text, so the colour is looked up
    // before the letter is moved into the element.
    std::string letter = status_letter(f, in.conflicted);
    const theme::Color& c = theme::status_letter_color(letter);
    std::move(row).child(div()
                             .flex_none()
                             .size_px(18)
                             .rounded(4)
                             .flex()
                             .items_center()
                             .justify_center()
                             .bg(ui::hsla(c.alpha_times(0.16f)))
                             .text_size(10.5f)
                             .font_weight(fw::FontWeight::Bold)
                             .text_color(ui::hsla(c))
                             .child(std::move(letter)));
  }

  // 3: the path.
  {
    // Control characters are made visible before the path is split or joined, so the labels and
    // the tooltip show the same text.
    std::string path = ui::visible_control_chars(f.path.str());
    std::optional<std::string> prev;
    if (f.old_path) prev = ui::visible_control_chars(f.old_path->str());
    std::string tip = prev ? path + "  \u2190  " + *prev : path;
    // Taking the free width pushes the later items to the right end. The minimum width of 0 lets
    // the group get narrower than its text, without which the labels would have no reason to
    // truncate.
    fw::Div group = div().id(fw::ElementId("file-path-" + n)).flex_1().min_w_0().flex().flex_row().items_center();
    // The slash stays with the directory: "app/ui/color.h" becomes "app/ui/" and "color.h". A path
    // without a slash is all name and gets no directory label.
    std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The directory gives way before the old path: with factors 20 and 5 and equal widths, 50 px
    // too many take 40 px from the directory and 10 px from the old path.
    if (slash != std::string::npos)
      std::move(group).child(ui::HighlightedLabel(path.substr(0, slash + 1), {}, ui::Truncation::Middle)
                                 .flex_shrink(20)
                                 .min_w_0()
                                 .text_color(ui::hsla(t.text_muted)));
    // A factor of 0 keeps the name out of that shrinking, as it is the part that tells files
    // apart. The maximum of the full group width still makes a very long name truncate rather than
    // run into the chips.
    std::move(group).child(ui::HighlightedLabel(std::move(name), {}, ui::Truncation::Middle)
                               .flex_shrink(0)
                               .max_w(fw::Length::full())
                               .text_color(ui::hsla(t.text_color))
                               .font_weight(fw::FontWeight::Semibold));
    if (prev)
      std::move(group).child(ui::HighlightedLabel("\u2190 " + *prev, {}, ui::Truncation::Middle)
                                 .flex_shrink(5)
                                 .min_w_0()
                                 .ml(8)
                                 .text_color(ui::hsla(t.text_faint)));
    std::move(row).child(ui::tooltip(std::move(group), std::move(tip)));
  }

  // 4: chips.
  std::vector<FileChip> chips = file_chips(f);
  for (std::size_t i = 0; i < chips.size(); ++i) std::move(row).child(file_chip_element(in.index, i, chips[i]));

  // 5: open comments.
  if (std::size_t count = open_comment_count(in.comments, in.index); count > 0)
    std::move(row).child(div()
                             .flex_none()
                             .p_x(7)
                             .p_y(1)
                             .rounded(9)
                             .bg(ui::hsla(t.accent_background))
                             .text_size(11)
                             .text_color(ui::hsla(t.accent_color))
                             .child(i18n::t("file-comments", {{"count", count}})));

  // 6: line counts and the size note.
  {
    // Zero counts are left out rather than shown as "+0". The group itself is added even when it
    // stays empty, so the row then has its gap on both sides of an item without width.
    fw::Div counts =
        div().flex_none().flex().flex_row().gap(6).font_family(std::string(assets::MONO_FAMILY)).text_size(12);
    if (f.additions > 0)
      std::move(counts).child(div().text_color(ui::hsla(t.added_color)).child("+" + std::to_string(f.additions)));
    if (f.deletions > 0)
      std::move(counts).child(
          div().text_color(ui::hsla(t.removed_color)).child("\u2212" + std::to_string(f.deletions)));
    if (std::optional<std::string> note = size_note(f))
      std::move(counts).child(div().text_color(ui::hsla(t.text_muted)).child(std::move(*note)));
    std::move(row).child(std::move(counts));
  }

  // 7: the change bar.
  {
    ChangeBar bar = change_bar(f.additions, f.deletions);
    fw::Div squares = div().flex_none().flex().flex_row().items_center().gap(2);
    // Five squares are drawn whatever the counts are; each is told its own place and the bar's two
    // shares.
    for (unsigned k = 0; k < 5; ++k) std::move(squares).child(change_bar_square(k, bar.added, bar.removed));
    std::move(row).child(std::move(squares));
  }

  // 8: the whole-file toggle.
  if (whole_file_eligible(f) && !in.folded) {
    // The state shows in the icon's colour, the fill and the tooltip. The tooltip names what the
    // next click does, so it offers the changes while the whole file is shown.
    fw::Div toggle = icon_button("whole-file-" + n)
                         .on_click(stop_and(in.toggle_whole_file))
                         .child(fw::svg()
                                    .path("icons/unfold.svg")
                                    .size_px(16)
                                    .flex_none()
                                    .color(ui::hsla(in.whole_file ? t.accent_color : t.text_muted)));
    if (in.whole_file) std::move(toggle).bg(ui::hsla(t.accent_background));
    std::move(row).child(
        ui::tooltip(std::move(toggle), i18n::t(in.whole_file ? "file-show-changes" : "file-show-whole"), "W"));
  }

  // 9: the file menu button.
  std::move(row).child(icon_button("file-more-" + n)
                           .text_size(14)
                           .text_color(ui::hsla(t.text_muted))
                           .on_mouse_down(fw::MouseButton::Left,
                                          [h = in.open_menu](const fw::MouseDownEvent& e, fw::Window& w, fw::App& app) {
                                            // The diff beneath would take the press as its own.
                                            w.stop_propagation();
                                            if (h) h(e.position, w, app);
                                          })
                           .on_click(stop_only())
                           .child(std::string("\u22ef")));

  // 10-12: the group's controls.
  const Tag group = f.source.tag;
  // Unstaged files get discard and stage, staged ones a single button, and conflicted files with
  // the None tag the resolve menu and a button. Other files get no controls here, and a submodule
  // has no discard.
  if (group == Tag::Unstaged && !f.special.submodule())
    std::move(row).child(discard_button(fw::ElementId("discard-file-" + n), StageWord::File, in.busy, in.discard));
  if (group == Tag::Staged || group == Tag::Unstaged) {
    // The Unresolve wording needs both the staged group and the resolved flag; an unstaged file
    // keeps the File wording even when the flag is set.
    StageWord word = group == Tag::Staged && in.resolved ? StageWord::Unresolve : StageWord::File;
    std::move(row).child(
        stage_button(fw::ElementId("stage-file-" + n), group == Tag::Staged, word, in.busy, in.stage));
  }
  if (group == Tag::None && in.conflicted) {
    fw::Div resolve = div()
                          .id(fw::ElementId("resolve-file-" + n))
                          .flex_none()
                          .pl(8)
                          .pr(4)
                          .h_px(22)
                          .rounded(5)
                          .border(1)
                          .border_color(ui::hsla(t.control_border))
                          .flex()
                          .flex_row()
                          .items_center()
                          .gap(2)
                          .font_family(".SystemUIFont")
                          .text_size(11.5f)
                          .text_color(ui::hsla(t.text_muted))
                          .child(i18n::t("resolve"))
                          .child(fw::svg().path("icons/chevron-down.svg").size_px(12).flex_none().color(
                              ui::hsla(t.text_muted)));
    if (in.resolve_menu_open) std::move(resolve).bg(ui::hsla(t.hover_background)).text_color(ui::hsla(t.text_color));
    // While busy the button is dimmed and has neither pointer cursor nor hover fill. It still
    // needs a listener that stops the click, or the press on a disabled control would fold the
    // file.
    if (in.busy) {
      std::move(resolve).opacity(0.5f).on_click(
          [](const fw::ClickEvent&, fw::Window& w, fw::App&) { w.stop_propagation(); });
    } else {
      std::move(resolve).cursor_pointer().hover(hover_bg(t.hover_background)).on_click(
          [h = in.open_resolve_menu](const fw::ClickEvent& e, fw::Window& w, fw::App& app) {
            w.stop_propagation();
            if (h) h(e.up.position, w, app);
          });
    }
    std::move(row).child(ui::tooltip(std::move(resolve), i18n::t("resolve-tip")));
    // Marker lines left in the file change the wording and are passed on as if the button were
    // busy, so a half-merged file isn't offered as resolved. The element id is the same as the
    // stage button's above, but that one needs another tag, so a row never holds both.
    bool markers = has_conflict_markers(f);
    std::move(row).child(stage_button(fw::ElementId("stage-file-" + n), false,
                                      markers ? StageWord::Markers : StageWord::Resolved, in.busy || markers,
                                      in.stage));
  }
  return std::move(row).into_element();
}

}  // namespace diff_view::cards
