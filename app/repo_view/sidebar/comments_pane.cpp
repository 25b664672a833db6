// The Comments pane.

#include "repo_view/sidebar/comments_pane.h"

#include <algorithm>

#include "diff_view/diff_view.h"
#include "i18n/i18n.h"
#include "repo_view/render.h"
#include "theme/theme.h"
#include "ui/builders.h"
#include "ui/color.h"
#include "ui/shared.h"
#include "ui/tooltip.h"

namespace sidebar {

using ui::hsla;

namespace {

// Comments with this id are left out of the list, and so out of both counts.
constexpr std::string_view DRAFT_ID = "+draft";

// Drops the backtick characters and keeps what they enclose. The row text and the tooltip text
// both pass through here, which lets comment_row compare them.
std::string without_backticks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '`') out.push_back(c);
  return out;
}

// The one test for open in this pane: resolved and dismissed comments both count as done.
bool is_open(const model::PlacedComment& p) { return p.comment.status == review::Status::Open; }

// The tag word of a row and its colour: the severity when there is one, else the kind.
std::pair<std::string, fw::Hsla> tag_of(const theme::Theme& t, const review::Comment& c) {
  // A severity wins over the kind. Without one, the muted colour is used for every kind and the
  // word alone tells them apart.
  if (c.severity) switch (*c.severity) {
      case review::Severity::Info: return {i18n::t("severity-info"), hsla(t.info_color)};
      case review::Severity::Minor: return {i18n::t("severity-minor"), hsla(t.minor_color)};
      case review::Severity::Major: return {i18n::t("severity-major"), hsla(t.warning_color)};
      case review::Severity::Critical: return {i18n::t("severity-critical"), hsla(t.danger_color)};
    }
  switch (c.kind) {
    case review::CommentKind::Question: return {i18n::t("comment-kind-question"), hsla(t.text_muted)};
    case review::CommentKind::Suggestion: return {i18n::t("comment-kind-suggestion"), hsla(t.text_muted)};
    default: return {i18n::t("comment-kind-comment"), hsla(t.text_muted)};
  }
}

// The segment numbers 0, 1 and 2 are stored in comments_filter and later cast to CommentsFilter,
// so they must stay in step with that enum. The counts shown are those of the full list, whichever
// filter is chosen.
fw::AnyElement filter_bar(RepoView& v, TabCx& cx, const CommentRows& list) {
  const theme::Theme& t = theme::current();
  auto pick = [](RepoView& v, std::size_t filter, fw::Window&, TabCx& cx) {
    // Always drawn again, also when the segment was the chosen one.
    v.comments_filter = static_cast<std::uint8_t>(filter);
    cx.notify();
  };
  const std::size_t current = v.comments_filter;
  return fw::div()
      .id("comments-filter")
      .flex_none()
      .flex_row()
      .pl(10)
      .pr(10)
      .pt(10)
      .pb(6)
      .child(fw::div()
                 .flex_row()
                 .p(2)
                 .rounded(6)
                 .bg(hsla(t.background))
                 .border(1)
                 .border_color(hsla(t.border_color))
                 .child(ui::comment_filter_tab(t, "comments-open",
                                               i18n::t("comments-open", {{"count", list.open_count}}), 0, current, cx,
                                               pick))
                 .child(ui::comment_filter_tab(t, "comments-done",
                                               i18n::t("comments-done", {{"count", list.done_count}}), 1, current, cx,
                                               pick))
                 .child(ui::comment_filter_tab(t, "comments-all", i18n::t("comments-all"), 2, current, cx, pick)))
      .into_element();
}

// Draws a comment as two lines, a header and the first line of its text, and adds a tooltip when
// the text goes on after that. The index serves as the row's element id; the click goes by the
// comment's own id.
fw::AnyElement comment_row(const theme::Theme& t, TabCx& cx, const model::PlacedComment& p, std::size_t index) {
  const review::Comment& c = p.comment;
  auto [tag, tag_color] = tag_of(t, c);
  // The author takes the free width and may shrink to nothing, so a long name gives way before the
  // tag, the line number and the words after it do.
  fw::Div first = fw::div()
                      .flex_row()
                      .items_center()
                      .gap(6)
                      .text_size(11)
                      .child(fw::div()
                                 .flex_none()
                                 .font_weight(fw::FontWeight::Semibold)
                                 .text_color(tag_color)
                                 .child(std::move(tag)))
                      .child(fw::div()
                                 .flex_none()
                                 .font_family("JetBrains Mono")
                                 .text_color(hsla(t.text_faint))
                                 .child("L" + std::to_string(c.line)))
                      .child(fw::div()
                                 .flex_1()
                                 .min_w_0()
                                 .text_color(hsla(t.text_muted))
                                 .child(ui::visible_control_chars(c.author)));
  if (!c.replies.empty())
    first = std::move(first).child(fw::div()
                                       .flex_none()
                                       .text_color(hsla(t.text_faint))
                                       .child("\u21a9 " + std::to_string(c.replies.size())));
  // Empty for an open comment that is placed and up to date, so such a row gets no extra word.
  if (std::string word = comment_status_word(p); !word.empty())
    first = std::move(first).child(fw::div().flex_none().text_color(hsla(t.text_faint)).child(std::move(word)));
  // Copied for the click handler, which runs after this call, when the pane's comment list behind
  // p may have been replaced.
  const std::string id = c.id;
  fw::Div row = fw::div()
                    .id(fw::ElementId("comment-row", index))
                    .flex_none()
                    .pl(8)
                    .pr(8)
                    .pt(6)
                    .pb(6)
                    .flex_col()
                    .gap(2)
                    .rounded(6)
                    .cursor_pointer()
                    .hover(fw::StyleRefinement{.background = hsla(t.hover_background)})
                    .when(!is_open(p), [](fw::Div&& d) -> fw::Div&& { return std::move(d).opacity(0.6f); })
                    .child(std::move(first))
                    .child(fw::div()
                               .text_size(12.5f)
                               .text_color(hsla(t.text_color))
                               .child(ui::visible_control_chars(comment_first_line(c.body))))
                    .on_click(repo_view::tab_click(cx, [id](RepoView& v, const fw::ClickEvent&, fw::Window& w, TabCx& cx) {
                      open_comment(v, cx, w, id);
                    }));
  // The row shows the first line whole (it wraps); the tooltip is there for
  // the lines after it, so a one-line comment has none.
  std::string whole = without_backticks(c.body);
  // A view into whole, so whole may be moved into the tooltip only after the comparison. A body of
  // "Use `x`" with a line break at its end becomes "Use x" on both sides and gets no tooltip.
  std::string_view kept = whole;
  while (!kept.empty() && (kept.back() == '\n' || kept.back() == '\r')) kept.remove_suffix(1);
  if (kept == comment_first_line(c.body)) return std::move(row).into_element();
  return ui::tooltip(std::move(row), std::move(whole)).into_element();
}

}  // namespace

// The rows returned are pointers into placed, so the result must not outlive the comments it was
// built from. Both counts are taken before the filter is applied, so the tabs show the same
// numbers whichever one is chosen.
CommentRows comment_list(std::span<const model::PlacedComment> placed, CommentsFilter filter) {
  CommentRows out;
  out.comments.reserve(placed.size());
  for (const model::PlacedComment& p : placed)
    if (p.comment.id != DRAFT_ID) out.comments.push_back(&p);
  // Stable, so comments on the same line of the same file keep the order they came in.
  std::stable_sort(out.comments.begin(), out.comments.end(),
                   [](const model::PlacedComment* a, const model::PlacedComment* b) {
                     // Byte-wise: the paths compare as unsigned bytes.
                     if (int c = a->comment.file.compare(b->comment.file); c != 0) return c < 0;
                     return a->comment.line < b->comment.line;
                   });
  for (const model::PlacedComment* p : out.comments) out.open_count += is_open(*p);
  out.done_count = out.comments.size() - out.open_count;
  // For Open the left side is true and open comments match; for Done it is false, so the comments
  // that are not open match.
  for (const model::PlacedComment* p : out.comments)
    if (filter == CommentsFilter::All || (filter == CommentsFilter::Open) == is_open(*p)) out.shown.push_back(p);
  return out;
}

// The carriage return is cut only in front of a line break, so "a\r\nb" gives "a". A body without
// a line break is returned whole, apart from its backticks.
std::string comment_first_line(std::string_view body) {
  std::string_view line = body;
  if (std::size_t nl = body.find('\n'); nl != std::string_view::npos) {
    line = body.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  return without_backticks(line);
}

// A closed status is reported before anything about placement, so a resolved comment reads as
// resolved even when its file is not in the diff.
std::string comment_status_word(const model::PlacedComment& p) {
  switch (p.comment.status) {
    case review::Status::Resolved: return i18n::t("comment-status-resolved");
    case review::Status::Dismissed: return i18n::t("comment-status-dismissed");
    default:
      // A file the view doesn't show says nothing of where the comment stands
      // in it: the view only read the file as its own sides have it.
      if (!p.file) return i18n::t("comment-not-in-diff");
      return p.relocation == 2 ? i18n::t("comment-outdated") : std::string();
  }
}

// Tries the diff on show first. When the comment can't be revealed there, the tab moves to all
// changes and the reveal is left for the load that follows. The diff pane takes the focus in
// either case.
void open_comment(RepoView& v, TabCx& cx, fw::Window& window, const std::string& id) {
  if (!v.diff_view) return;
  bool revealed = false;
  cx.update(v.diff_view, [&](diff_view::DiffView& d, fw::Context<diff_view::DiffView>& dcx) {
    // A pane still without model, rows or comments counts as not revealed, and so goes on to the
    // scope change below.
    if (d.model && d.rows && d.comments) revealed = diff_view::reveal_target(d, diff_view::RevealTarget::comment(id));
    dcx.notify();
  });
  const repo_view::Scope all = repo_view::Scope::Changes{repo_view::ChangeScope::All};
  // The scope stays as it is for a branch, when all changes are already shown, or when the tab has
  // no base; then nothing but the focus moves.
  if (!revealed && !v.scope.get<repo_view::Scope::Branch>() && v.scope != all && v.base()) {
    // Filed before the scope changes and under the scope being changed to, since a finished load
    // drops a reveal that was filed under a different one.
    v.pending_comment_reveal = RepoView::PendingCommentReveal{all, id};
    repo_view::set_scope(v, cx, all);
  }
  window.focus(cx.read(v.diff_view).focus_handle);
}

// Draws the pane afresh from the diff view's comments and the tab's filter; the list is built
// again on each call and nothing is kept between calls.
fw::AnyElement render_comments_pane(RepoView& v, fw::Window&, TabCx& cx) {
  const theme::Theme& t = theme::current();
  // Stays empty while there is no diff view or it has no comments yet; the pane then shows zero
  // counts and the empty message.
  std::span<const model::PlacedComment> placed;
  if (v.diff_view) {
    const diff_view::DiffView& d = v.diff_view.read(cx.app());
    if (d.comments) placed = *d.comments;
  }
  // A stored value above 2 is read as 2, the number of the All segment, so the cast stays within
  // the three filters.
  const auto filter = static_cast<CommentsFilter>(std::min<std::uint8_t>(v.comments_filter, 2));
  const CommentRows list = comment_list(placed, filter);
  // The zero minimum height lets this box become shorter than its rows, so they scroll inside the
  // pane instead of stretching it.
  fw::Div rows = fw::div()
                     .id("comment-rows")
                     .flex_1()
                     .min_h(fw::Length::px(0))
                     .overflow_y_scroll()
                     .flex_col()
                     .pl(8)
                     .pr(8)
                     .pb(8);
  // The list is sorted by file, so comparing with the previous row's path is enough to give each
  // file a single heading. Null stands for no row yet, which gives the first row its heading.
  const std::string* last_file = nullptr;
  std::size_t files = 0;
  for (std::size_t i = 0; i < list.shown.size(); ++i) {
    const model::PlacedComment& p = *list.shown[i];
    if (!last_file || *last_file != p.comment.file) {
      rows = std::move(rows).child(fw::div()
                                       .id(fw::ElementId("comment-file", files++))
                                       .flex_none()
                                       .pl(8)
                                       .pr(8)
                                       .pt(10)
                                       .pb(3)
                                       .font_family("JetBrains Mono")
                                       .text_size(11)
                                       .text_color(hsla(t.text_muted))
                                       .child(ui::visible_control_chars(p.comment.file)));
      last_file = &p.comment.file;
    }
    // The index is the position among the shown rows, so it changes with the filter.
    rows = std::move(rows).child(comment_row(t, cx, p, i));
  }
  // The reason for a missing folder goes before the other texts. Otherwise, with 0 open and 3
  // done, the Open filter says that none are open, while an empty Done list gets the general text.
  if (list.shown.empty())
    rows = std::move(rows).child(fw::div()
                                     .id("comments-empty")
                                     .flex_none()
                                     .pl(18)
                                     .pr(18)
                                     .pt(10)
                                     .pb(10)
                                     .text_size(12)
                                     .text_color(hsla(t.text_faint))
                                     .child(v.folder_gone ? ui::visible_control_chars(*v.folder_gone)
                                            : i18n::t(filter == CommentsFilter::Open && list.done_count > 0
                                                          ? "comments-none-open"
                                                          : "comments-none")));
  return fw::div()
      .id("comments-pane")
      .flex_1()
      .min_h(fw::Length::px(0))
      .flex_col()
      .child(filter_bar(v, cx, list))
      .child(std::move(rows))
      .into_element();
}

}  // namespace sidebar
