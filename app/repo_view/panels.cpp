/*
 * Builds the elements that float over a tab from optional fields of RepoView, and holds the
 * handlers that those elements call. A panel or menu is drawn while its field is set; closing it
 * means resetting the field and calling cx.notify(), so that the next draw leaves it out. The
 * closing handlers serve both the buttons or outside presses and the Escape key. The text of a
 * failed commit is split into rows again at each draw, and kept_output is what bounds such a text
 * in lines and bytes.
 */
#include "repo_view/panels.h"

#include <algorithm>

#include "framework/overlay.h"
#include "framework/platform_services.h"
#include "framework/window.h"
#include "i18n/i18n.h"
#include "repo_view/render.h"
#include "repo_view/sidebar/commit.h"
#include "theme/theme.h"
#include "ui/builders.h"
#include "ui/color.h"

namespace panels {

using repo_view::tab_click;
using repo_view::tab_press;
using ui::hsla;

// For example, "a\r\n\nb\n" gives "a", " " and "b": the final line feed leaves start at the end of
// the text, which stops the loop before another row is added.
std::vector<std::string> output_rows(std::string_view output) {
  std::vector<std::string> rows;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    std::string_view line = output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Only a carriage return directly before the line feed goes; one inside a line, or at the end
    // of text without a line feed, stays. Emptiness is tested after this, so a bare "\r\n" also
    // becomes a single space.
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    rows.emplace_back(line.empty() ? std::string_view(" ") : line);
    // Must leave here: npos + 1 wraps to 0 and the loop would start over from the beginning.
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return rows;
}

// Takes lines from the end backwards until the text or one of the limits runs out, then writes
// them in their original order. The kept lines are views into output and are copied only when the
// result is built.
KeptOutput kept_output(std::string_view output) {
  constexpr std::size_t MOST_LINES = 400, MOST_BYTES = 64 * 1024, LONGEST_LINE = 2000;
  // The lines as output_rows splits them: none after a final line feed.
  std::string_view body = output;
  if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  std::vector<std::string_view> kept;  // from the last line back
  std::size_t bytes = 0, end = body.size();
  // Means that at least one line before end hasn't been taken yet. It starts false for empty
  // output, which then gives an empty text and no lines left out.
  bool more = !output.empty();
  while (more && kept.size() < MOST_LINES) {
    // end is the position of the line feed after the line sought, so the search begins one before
    // it. At 0 the subtraction would wrap and search the whole body again, although all that
    // remains is the empty line before a leading line feed.
    std::size_t lf = end == 0 ? std::string_view::npos : body.rfind('\n', end - 1);
    std::size_t start = lf == std::string_view::npos ? 0 : lf + 1;
    std::string_view line = body.substr(start, end - start);
    // The bytes this line will take after cutting: at most 2,000, plus 3 for the ellipsis and 1
    // for the line feed. A line of 5,000 bytes thus counts as 2,004.
    std::size_t size = std::min(line.size(), LONGEST_LINE + 3) + 1;
    // Tested before the line is added, so the total stays within the limit. With lines of 2,004
    // bytes, 32 make 64,128; a 33rd would pass 65,536 and is left out whole.
    if (!kept.empty() && bytes + size > MOST_BYTES) break;
    kept.push_back(line);
    bytes += size;
    more = lf != std::string_view::npos;
    end = lf == std::string_view::npos ? 0 : lf;
  }
  KeptOutput out;
  if (more) out.lines_left_out = std::size_t(std::count(body.begin(), body.begin() + std::ptrdiff_t(end), '\n')) + 1;
  out.text.reserve(bytes);
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    std::string_view line = *it;
    if (line.size() > LONGEST_LINE) {
      // Moves back over UTF-8 continuation bytes so that no character is split. If a two-byte
      // character fills bytes 1999 and 2000, the cut falls to 1999 and the whole character goes.
      // line[cut] is in range because the line is longer than the limit.
      std::size_t cut = LONGEST_LINE;
      while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
      out.text.append(line.substr(0, cut));
      out.text.append("\xE2\x80\xA6");
    } else {
      out.text.append(line);
    }
    // Line feeds go between lines only, so the text doesn't end with an extra one.
    if (it + 1 != kept.rend()) out.text.push_back('\n');
  }
  return out;
}

void close_notice(RepoView& v, fw::Context<RepoView>& cx) {
  v.notice.reset();
  cx.notify();
}

void close_commit_failure(RepoView& v, fw::Context<RepoView>& cx) {
  v.commit_box.commit_failure.reset();
  cx.notify();
}

// The old failure is cleared before the new request, so that a failure recorded by the request
// itself isn't wiped.
void commit_without_hooks(RepoView& v, fw::Context<RepoView>& cx) {
  v.commit_box.commit_failure.reset();
  sidebar::request_commit(v, cx, true, nullptr);
  cx.notify();
}

void file_menu_show_history(RepoView& v, fw::Context<RepoView>& cx) {
  if (!v.file_menu) return;
  // Works on a copy, since show_file_history is given v too and may change v.file_menu while it
  // uses the path. Moving from the copy leaves the original intact.
  repo_view::FileMenu menu = *v.file_menu;
  repo_view::show_file_history(v, cx, std::move(menu.path), std::move(menu.rev));
}

void file_menu_copy_path(RepoView& v, fw::Context<RepoView>& cx) {
  // The path has to be read before the reset below destroys it.
  if (v.file_menu) fw::write_to_clipboard(v.file_menu->path);
  v.file_menu.reset();
  cx.notify();
}

void file_menu_expand_or_collapse_all(RepoView& v, bool expand, fw::Context<RepoView>& cx) {
  v.file_menu.reset();
  repo_view::expand_or_collapse_all_files(v, expand, cx);
  cx.notify();
}

void file_menu_press_outside(RepoView& v, fw::Context<RepoView>& cx) {
  v.file_menu.reset();
  cx.notify();
}

namespace {

fw::Hsla conflict_border(const theme::Theme& t) { return hsla(t.danger_color).opacity(0.55f); }

// The shared look of the three panels. It takes them out of the layout flow but sets no position,
// width or padding; each caller adds its own.
fw::Div floating(const theme::Theme& t) {
  return fw::div()
      .absolute()
      .rounded(8)
      .bg(hsla(t.elevated_background))
      .shadow(repo_view::large_shadow())
      .border(1)
      .border_color(conflict_border(t));
}

// The text may shrink to zero width, so a long word can't push the close button out of the panel.
// The width is 420 px, but at most 90% of the parent's.
fw::AnyElement notice_panel(const std::string& notice, fw::Context<RepoView>& cx) {
  const theme::Theme& t = theme::current();
  fw::StyleRefinement hover{.background = hsla(t.hover_background)};
  hover.text.color = hsla(t.text_color);
  return floating(t)
      .id("notice")
      .top_px(16)
      .right_px(16)
      .w_px(420)
      .max_w(fw::Length::relative(0.9f))
      .p(12)
      .flex_row()
      .gap(10)
      .text_size(12.5f)
      .text_color(hsla(t.text_color))
      .child(fw::div().flex_1().min_w(fw::Length::px(0)).child(notice))
      .child(repo_view::icon_button(t, "notice-close", 18, 4)
                 .text_color(hsla(t.text_faint))
                 .hover(hover)
                 .child("\u00d7")
                 .on_click(tab_click(cx, [](RepoView& v, const fw::ClickEvent&, fw::Window&, fw::Context<RepoView>& cx) {
                   close_notice(v, cx);
                 })))
      .into_element();
}

fw::AnyElement commit_failure_panel(const repo_view::CommitFailure& failure, fw::Context<RepoView>& cx) {
  const theme::Theme& t = theme::current();
  // The box is as tall as its rows, up to 420 px, then scrolls; rows keep
  // their height (a row wraps instead of being squeezed).
  fw::Div output = fw::div()
                       .id("commit-output")
                       .flex_none()
                       .min_h(fw::Length::px(60))
                       .max_h(fw::Length::px(420))
                       .overflow_y_scroll()
                       .track_scroll(failure.output_scroll)
                       .p(10)
                       .rounded(6)
                       .bg(hsla(t.background))
                       .font_family("JetBrains Mono")
                       .text_size(12)
                       .text_color(hsla(t.text_muted))
                       .flex_col();
  if (failure.lines_left_out > 0)
    output = std::move(output).child(fw::div()
                                         .id("commit-output-left-out")
                                         .flex_none()
                                         .font_family(".SystemUIFont")
                                         .italic()
                                         .text_color(hsla(t.text_faint))
                                         .child(i18n::t("commit-output-left-out", {{"count", failure.lines_left_out}})));
  std::vector<std::string> rows = output_rows(failure.output);
  // The last row gets an id of its own by which the end of the output can be found. With empty
  // output there are no rows and so no such id.
  for (std::size_t i = 0; i < rows.size(); ++i)
    output = std::move(output).child(fw::div()
                                         .when(i + 1 == rows.size(),
                                               [](fw::Div&& d) -> fw::Div&& { return std::move(d).id("commit-output-end"); })
                                         .flex_none()
                                         .child(std::move(rows[i])));
  fw::Div buttons = fw::div().flex_row().justify_end().gap(8);
  // Offered only when a hook was the cause, as leaving out the hooks would not help with another
  // failure.
  if (failure.hook)
    buttons = std::move(buttons).child(
        ui::commit_failure_button(t, "commit-no-hooks", i18n::t("commit-without-hooks"), true)
            .on_click(tab_click(cx, [](RepoView& v, const fw::ClickEvent&, fw::Window&, fw::Context<RepoView>& cx) {
              commit_without_hooks(v, cx);
            })));
  // The last argument is the opposite of the hook flag, so exactly one button in the panel is
  // given true: the retry if it is shown, otherwise this one.
  buttons = std::move(buttons).child(
      ui::commit_failure_button(t, "commit-failure-close", i18n::t("close"), !failure.hook)
          .on_click(tab_click(cx, [](RepoView& v, const fw::ClickEvent&, fw::Window&, fw::Context<RepoView>& cx) {
            close_commit_failure(v, cx);
          })));
  return floating(t)
      .id("commit-failure")
      .top_px(24)
      .left(fw::Length::px(24))
      .right_px(24)
      .max_h(fw::Length::relative(0.85f))
      .flex_col()
      .gap(10)
      .p(14)
      .on_escape([weak = cx.weak_entity()](fw::Window&, fw::App& app) {
        // The closure runs after this function has returned, so it holds a weak handle and is
        // handed the view and a fresh context when the key is pressed.
        weak.update(app, [](RepoView& v, fw::Context<RepoView>& cx) { close_commit_failure(v, cx); });
      })
      .child(fw::div()
                 .text_size(13)
                 .font_weight(fw::FontWeight::Semibold)
                 .text_color(hsla(t.text_color))
                 .child(i18n::t(failure.hook ? "commit-failed-hook" : "commit-failed")))
      .child(std::move(output))
      .child(std::move(buttons))
      .into_element();
}

// Takes no context because it has no handlers to bind.
fw::AnyElement load_error_panel(const std::string& error) {
  const theme::Theme& t = theme::current();
  return floating(t)
      .id("load-error")
      .top_px(24)
      .left(fw::Length::px(24))
      .right_px(24)
      .p(14)
      .text_size(13)
      .text_color(hsla(t.text_color))
      .child(error)
      .into_element();
}

}  // namespace

// The order of the list is the order of drawing: load error, notice, commit failure. When all are
// set, the commit failure lies on top.
std::vector<fw::AnyElement> render_panels(RepoView& v, fw::Context<RepoView>& cx) {
  std::vector<fw::AnyElement> out;
  // The load error has no button and lasts until the next load, so it lies
  // under the panels that the person closes: drawn over them it would keep
  // their texts and close buttons out of reach.
  if (v.load_error) out.push_back(load_error_panel(*v.load_error));
  if (v.notice) out.push_back(notice_panel(*v.notice, cx));
  if (v.commit_box.commit_failure) out.push_back(commit_failure_panel(*v.commit_box.commit_failure, cx));
  return out;
}

std::optional<fw::AnyElement> file_menu(RepoView& v, fw::Context<RepoView>& cx) {
  if (!v.file_menu) return std::nullopt;
  const theme::Theme& t = theme::current();
  fw::Div menu =
      repo_view::popup_box(t)
          .id("file-menu")
          .min_w(fw::Length::px(200))
          .p_y(4)
          .on_mouse_down_out(tab_press(cx, [](RepoView& v, const fw::MouseDownEvent&, fw::Window&,
                                              fw::Context<RepoView>& cx) { file_menu_press_outside(v, cx); }))
          .on_escape([weak = cx.weak_entity()](fw::Window&, fw::App& app) {
            weak.update(app, [](RepoView& v, fw::Context<RepoView>& cx) { file_menu_press_outside(v, cx); });
          })
          .child(ui::file_menu_item(t, "file-menu-history", i18n::t("file-menu-history"))
                     .on_click(tab_click(cx, [](RepoView& v, const fw::ClickEvent&, fw::Window& w,
                                                fw::Context<RepoView>& cx) {
                       // Keeps the click from also acting on elements further up that listen for
                       // clicks.
                       w.stop_propagation();
                       file_menu_show_history(v, cx);
                     })))
          .child(ui::file_menu_item(t, "file-menu-copy-path", i18n::t("file-menu-copy-path"))
                     .on_click(tab_click(cx, [](RepoView& v, const fw::ClickEvent&, fw::Window& w,
                                                fw::Context<RepoView>& cx) {
                       w.stop_propagation();
                       file_menu_copy_path(v, cx);
                     })));
  repo_view::FileCounts counts = repo_view::file_counts(v, cx);
  if (counts.files > 0) {
    // One collapsed file is enough to offer expanding: with 1 of 5 collapsed the item expands all,
    // and collapsing is offered only when none is collapsed.
    bool expand = counts.collapsed > 0;
    std::string label = expand ? i18n::t("expand-all-files", {{"collapsed", counts.collapsed}, {"files", counts.files}})
                               : i18n::t("collapse-all-files");
    menu = std::move(menu)
               .child(fw::div().h_px(1).m_y(4).bg(hsla(t.border_color)))
               .child(ui::file_menu_item(t, expand ? "file-menu-expand-all" : "file-menu-collapse-all", std::move(label))
                          .flex_row()
                          .items_center()
                          .gap(8)
                          .child(fw::div().flex_1())
                          .child(fw::div()
                                     .text_size(11)
                                     .text_color(hsla(t.text_faint))
                                     .child(expand ? "E" : "Shift+X"))
                          .on_click(tab_click(cx, [expand](RepoView& v, const fw::ClickEvent&, fw::Window& w,
                                                           fw::Context<RepoView>& cx) {
                            w.stop_propagation();
                            // expand was captured by value when the menu was drawn, so the click
                            // does what the label said even if the counts have changed since.
                            file_menu_expand_or_collapse_all(v, expand, cx);
                          })));
  }
  // The position is the one stored in the menu's state. Deferring the element lets it be painted
  // after the tab's ordinary content and so lie over it.
  return fw::deferred(fw::anchored().position(v.file_menu->position).child(std::move(menu))).priority(1).into_element();
}

}  // namespace panels
