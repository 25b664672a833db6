/*
 * Builds the element for one placed comment: a titled composer for the draft, a full card for an
 * open or expanded comment, and a one-line pill for a closed one. No state is kept between calls:
 * which comment is expanded, how many parts of a long text show and which composer is open all
 * arrive in the input, and clicks leave through its handlers. A long text is measured by
 * `shown_length`, trimmed by `drawn_prefix` and then drawn; its "show more" link reports the same
 * key under which the number of parts is looked up on the next build.
 */
#include "diff_view/comments/comment_card.h"

#include <optional>
#include <utility>

#include "assets/assets.h"
#include "diff_view/cards/commit_card.h"
#include "diff_view/mono_font.h"
#include "i18n/i18n.h"
#include "model/file_model.h"
#include "ui/color.h"
#include "ui/label.h"
#include "ui/shared.h"
#include "ui/texts.h"
#include "ui/tooltip.h"

namespace diff_view::comments {

namespace {

using fw::div;

std::vector<fw::BoxShadow> medium_shadow() {
  fw::Hsla shade = fw::Hsla::black().with_alpha(0.1f);
  return {{shade, {0, 4}, 6, -1}, {shade, {0, 2}, 4, -2}};
}

// Anything but Open counts, so resolved and dismissed comments are treated alike, and so would be
// a status added later.
bool closed(const review::Comment& c) { return c.status != review::Status::Open; }

// The closure owns its handler and id, because it runs on a later click, when the input it was
// built from may be gone. Propagation stops even with an empty handler, so the click doesn't also
// reach an element around this one.
fw::Div::ClickFn with_id(IdHandler h, std::string id) {
  return [h = std::move(h), id = std::move(id)](const fw::ClickEvent&, fw::Window& w, fw::App& app) {
    w.stop_propagation();
    if (h) h(id, w, app);
  };
}

// UTF-8 continuation bytes have the form 10xxxxxx. For the two bytes of é, 0xC3 masks to 0xC0 and
// is a lead byte, while 0xA9 masks to 0x80 and is a continuation. The cutting code below uses this
// to avoid ending inside a character.
bool continuation_byte(char ch) { return (static_cast<unsigned char>(ch) & 0xC0) == 0x80; }

// The answer is at least 1: a missing map, an unknown key and a stored 0 all mean the first part
// only. With 0, a text would show nothing but its link.
std::size_t parts_shown(const CommentCardInput& in, const std::string& key) {
  if (!in.shown_parts) return 1;
  const auto it = in.shown_parts->find(key);
  return it == in.shown_parts->end() ? 1 : std::max<std::size_t>(1, it->second);
}

// The shown prefix of a text as drawn: a line feed that ends it before the
// rest belongs between two parts, not to the first.
std::string_view drawn_prefix(std::string_view text, std::size_t shown) {
  std::string_view out = text.substr(0, shown);
  // Drawn, that line feed would leave an empty line above the link. Of "a\nb" with 2 bytes shown,
  // only "a" is drawn. When the whole text is shown, a final line feed stays.
  if (shown < text.size() && out.ends_with('\n')) out.remove_suffix(1);
  return out;
}

// The link below a text that shows only a part of it.
fw::Div more_link(const std::string& key, const IdHandler& handler) {
  const theme::Theme& t = theme::current();
  fw::StyleRefinement hover;
  hover.text.color = ui::hsla(t.text_color);
  // Both the element id and the click carry the text's key rather than the comment's id, so the
  // body and each reply of one card have distinct links and grow separately.
  return div()
      .id(fw::ElementId("more-" + key))
      .text_size(11.5f)
      .text_color(ui::hsla(t.text_faint))
      .cursor_pointer()
      .hover(std::move(hover))
      .on_click(with_id(handler, key))
      .child(i18n::t("comment-show-more"));
}

std::string mono() { return std::string(assets::MONO_FAMILY); }

// Only the title and the composer are drawn: the draft's own body is not read here, and without a
// composer in the input the card is just its title row.
fw::AnyElement draft_card(const CommentCardInput& in) {
  const theme::Theme& t = theme::current();
  fw::Div card = div()
                     .id("comment-draft")
                     .w_px(in.width)
                     .flex()
                     .flex_col()
                     .rounded(8)
                     .border(1)
                     .border_color(ui::hsla(t.control_border))
                     .bg(ui::hsla(t.elevated_background))
                     .shadow(medium_shadow())
                     .overflow_hidden()
                     .child(div().pt(6).pr(8).pb(6).pl(14).text_size(12).text_color(ui::hsla(t.text_muted)).child(
                         ui::HighlightedLabel(draft_title(in.placed.comment), {}, ui::Truncation::Middle)));
  // The result is dropped and `card` is used again below. This pattern, repeated throughout the
  // file, relies on the chained calls changing the object in place; `std::move` alone doesn't
  // empty it.
  if (in.composer) std::move(card).child(composer(*in.composer, i18n::t("composer-comment")));
  return std::move(card).into_element();
}

fw::AnyElement pill(const CommentCardInput& in) {
  const theme::Theme& t = theme::current();
  const review::Comment& c = in.placed.comment;
  // Only closed comments get here, so whatever isn't Resolved can be labelled dismissed.
  std::string status = c.status == review::Status::Resolved ? "\u2713 " + i18n::t("comment-resolved")
                                                            : "\u2715 " + i18n::t("comment-dismissed");
  fw::StyleRefinement hover;
  hover.background = ui::hsla(t.elevated_background);
  // The element id is the same as the full card's, so a comment is found under one id in either
  // form. The whole pill is the click target for expanding.
  return div()
      .id(fw::ElementId("comment-" + c.id))
      .w_px(in.width)
      .flex()
      .flex_row()
      .items_center()
      .gap(8)
      .p_y(3)
      .p_x(10)
      .rounded(6)
      .bg(ui::hsla(t.card_background))
      .text_size(12)
      .text_color(ui::hsla(t.text_faint))
      .cursor_pointer()
      .hover(std::move(hover))
      .on_click(with_id(in.expand, c.id))
      .child(div().flex_none().whitespace_nowrap().child(std::move(status)))
      .child(ui::HighlightedLabel(ui::visible_control_chars(c.author)).flex_shrink(0.3f).min_w_0().text_color(
          ui::hsla(t.text_muted)))
      .child(ui::HighlightedLabel(ui::visible_control_chars(first_line(c.body))).flex_1().min_w_0())
      .into_element();
}

// The header's short labels: when the header is too narrow for them they
// give way like the author and the path do, and are cut with an ellipsis,
// never clipped by the group they stand in.
ui::HighlightedLabel kept_label(std::string text, std::string element_id) {
  return ui::HighlightedLabel(std::move(text)).id(fw::ElementId(std::move(element_id))).min_w_0();
}

// The author, time and place labels of a full card, in order.
std::vector<fw::AnyElement> header_items(const CommentCardInput& in) {
  const theme::Theme& t = theme::current();
  const model::PlacedComment& p = in.placed;
  const review::Comment& c = p.comment;
  // Two separate questions: whether the comment's file was found in the diff, and whether its line
  // was. A comment can have the file without the line.
  const bool in_file = p.file.has_value();
  const bool line_exists = p.line.has_value();
  std::vector<fw::AnyElement> items;
  items.push_back(ui::HighlightedLabel(ui::visible_control_chars(c.author))
                      .min_w_0()
                      .text_color(ui::hsla(t.text_color))
                      .font_weight(fw::FontWeight::Semibold)
                      .into_element());
  // The label shows a relative time, which depends on `in.now`; the tooltip gives the full date.
  items.push_back(ui::tooltip(div()
                                  .id(fw::ElementId("comment-time-" + c.id))
                                  .flex()
                                  .min_w_0()
                                  .text_color(ui::hsla(t.text_faint))
                                  .child(ui::HighlightedLabel(ui::relative_time(in.now, c.created, true)).min_w_0()),
                              ui::format_date(c.created, true))
                      .into_element());
  // Without a file in the diff nothing around the card names the path, so the card does. The path
  // is cut in the middle, which keeps its start and its file name, and its higher shrink factor
  // makes it give up width first.
  if (!in_file)
    items.push_back(ui::HighlightedLabel(ui::visible_control_chars(c.file), {}, ui::Truncation::Middle)
                        .flex_shrink(4)
                        .min_w_0()
                        .font_family(mono())
                        .text_size(11.5f)
                        .text_color(ui::hsla(t.text_muted))
                        .into_element());
  if (std::optional<std::string> label = place_label(p))
    items.push_back(kept_label(std::move(*label), "comment-lines-" + c.id)
                        .font_family(mono())
                        .text_size(11.5f)
                        .text_color(ui::hsla(t.text_faint))
                        .into_element());
  // Relocation 2 has its own badge below, so a card shows at most one of "not in diff" and
  // "outdated".
  if (p.relocation != 2 && !line_exists)
    items.push_back(kept_label("\u00b7 " + i18n::t("comment-not-in-diff"), "comment-not-in-diff-" + c.id)
                        .text_color(ui::hsla(t.text_faint))
                        .into_element());
  // The value 2 marks a comment as outdated throughout this file: it brings this badge, makes the
  // line label appear even when a line is known, and takes the Apply button away.
  if (p.relocation == 2)
    items.push_back(div()
                        .id(fw::ElementId("comment-outdated-" + c.id))
                        .flex()
                        .min_w_0()
                        .p_x(5)
                        .rounded(4)
                        .border(1)
                        .border_color(ui::hsla(t.warning_color.alpha_times(0.5f)))
                        .text_size(10.5f)
                        .text_color(ui::hsla(t.warning_color))
                        .child(ui::HighlightedLabel(i18n::t("comment-outdated")).min_w_0())
                        .into_element());
  // Expanded or not, a closed comment has to say so; in the full card this label does what the
  // pill's opening words do.
  if (closed(c))
    items.push_back(kept_label("\u00b7 " + i18n::t(c.status == review::Status::Resolved ? "comment-status-resolved"
                                                                                        : "comment-status-dismissed"),
                               "comment-status-" + c.id)
                        .text_color(ui::hsla(t.text_faint))
                        .into_element());
  return items;
}

fw::AnyElement full_card(const CommentCardInput& in) {
  const theme::Theme& t = theme::current();
  const model::PlacedComment& p = in.placed;
  const review::Comment& c = p.comment;

  // The header row.
  fw::Div left = div()
                    .id(fw::ElementId("comment-head-" + c.id))
                    .flex_1()
                    .min_w_0()
                    .overflow_hidden()
                    .flex()
                    .flex_row()
                    .items_center()
                    .gap(8);
  if (c.severity) {
    // The severity's numeric value indexes this array directly, so the enum has to run from 0 to 3
    // in this order. Adding or moving a severity means changing the array and the comparisons
    // below with it: 2 and 3 are set in semibold, 2 in the warning colour, 3 in the danger colour.
    static constexpr const char* ids[] = {"severity-info", "severity-minor", "severity-major", "severity-critical"};
    const auto sev = static_cast<std::size_t>(*c.severity);
    const bool strong = sev >= 2;
    const theme::Color& col = sev == 3 ? t.danger_color : sev == 2 ? t.warning_color : t.text_muted;
    std::move(left).child(kept_label(i18n::t(ids[sev]), "comment-severity-" + c.id)
                              .text_color(ui::hsla(col))
                              .font_weight(strong ? fw::FontWeight::Semibold : fw::FontWeight::Normal));
  }
  // An ordinary comment has no kind label. Past this test, whatever isn't a question is labelled a
  // suggestion.
  if (c.kind != review::CommentKind::Comment)
    std::move(left).child(kept_label(i18n::t(c.kind == review::CommentKind::Question ? "comment-kind-question"
                                                                                     : "comment-kind-suggestion"),
                                     "comment-kind-" + c.id)
                              .max_w(fw::Length::full())
                              .text_color(ui::hsla(t.text_muted)));
  // From a width of 520 the author, time and place share the header row; below that they get a
  // wrapping row of their own. The id needs more than 560, so a card 540 wide has the labels in
  // its header but no id.
  const bool wide = in.width >= 520;
  std::vector<fw::AnyElement> items = header_items(in);
  // Moved out only when wide. Otherwise `items` must stay intact, because the narrow row further
  // down takes them.
  if (wide) std::move(left).children(std::move(items));

  fw::Div header = div().flex().flex_row().items_center().gap(8).pt(6).pr(8).pb(6).pl(14).text_size(12).child(
      std::move(left));
  if (in.width > 560)
    std::move(header).child(div()
                                .flex_none()
                                .whitespace_nowrap()
                                .font_family(mono())
                                .text_size(10.5f)
                                .text_color(ui::hsla(t.text_faint))
                                .child("#" + c.id));

  fw::Div actions = div().flex().flex_row().flex_wrap().justify_end().gap(4);
  // Apply is offered for an open comment that isn't outdated, has a suggestion and stands on the
  // new side. When one of the other conditions fails, the suggestion is still drawn below, only
  // without the button.
  if (p.relocation != 2 && c.status == review::Status::Open && c.suggestion && c.side == review::Side::New)
    std::move(actions).child(action_button(c.id, "Apply", i18n::t("comment-apply"), CardAction::Apply, true, in.action));
  if (closed(c)) {
    std::move(actions).child(
        action_button(c.id, "Reopen", i18n::t("comment-reopen"), CardAction::Reopen, false, in.action));
  } else {
    // The Reply link looks like a plain action button.
    fw::Div reply = action_button(c.id, "Reply", i18n::t("comment-reply"), CardAction::Resolve, false, nullptr);
    // Reply needs `in.reply`, which takes just an id, not the action handler. It was therefore
    // built with a null handler, which attaches no click, and gets its own here; the action code
    // passed to it goes unused.
    std::move(actions)
        .child(std::move(reply).on_click(with_id(in.reply, c.id)))
        .child(action_button(c.id, "Resolve", i18n::t("comment-resolve"), CardAction::Resolve, false, in.action))
        .child(action_button(c.id, "Dismiss", i18n::t("comment-dismiss"), CardAction::Dismiss, false, in.action));
  }
  std::move(header).child(std::move(actions));

  fw::Div card = div()
                     .id(fw::ElementId("comment-" + c.id))
                     .w_px(in.width)
                     .flex()
                     .flex_col()
                     .rounded(8)
                     .bg(ui::hsla(t.elevated_background))
                     .border(1)
                     .border_color(ui::hsla(t.control_border))
                     .shadow(medium_shadow())
                     .overflow_hidden()
                     .child(std::move(header));
  if (closed(c)) std::move(card).opacity(0.7f);
  // The labels left over from a narrow header. Here they may wrap onto more lines instead of being
  // squeezed beside the buttons.
  if (!wide)
    std::move(card).child(div()
                              .flex()
                              .flex_row()
                              .flex_wrap()
                              .items_center()
                              .gap_x(8)
                              .gap_y(2)
                              .p_x(14)
                              .pb(4)
                              .text_size(12)
                              .children(std::move(items)));

  // The body.
  fw::Div body = div()
                     .flex()
                     .flex_col()
                     .gap(4)
                     .p_x(14)
                     .pt(2)
                     .pb(10)
                     .text_size(13)
                     .line_height(fw::LineHeight::px(19))
                     .text_color(ui::hsla(t.text_color));
  const std::string body_key = text_key(c.id);
  // `shown` is a count of bytes into the body, not of parts or lines. Comparing it with the body's
  // size below decides whether a link is needed.
  const std::size_t shown = shown_length(c.body, parts_shown(in, body_key));
  // The split is done afresh on the whole shown prefix, not part by part. A paragraph cut by the
  // end of one part is thus joined up again once the next part shows.
  for (std::string_view piece : paragraphs(drawn_prefix(c.body, shown))) std::move(body).child(paragraph(piece));
  if (shown < c.body.size()) std::move(body).child(more_link(body_key, in.show_more));
  std::move(card).child(std::move(body));

  // The suggested change.
  if (c.suggestion) {
    fw::Div block = div()
                        .flex()
                        .flex_col()
                        .ml(12)
                        .mr(12)
                        .mb(10)
                        .rounded(6)
                        .overflow_hidden()
                        .border(1)
                        .border_color(ui::hsla(t.border_color))
                        .bg(ui::hsla(t.background))
                        .font_family(mono())
                        .text_size(12)
                        .line_height(fw::LineHeight::px(18))
                        .p_y(4)
                        .child(div()
                                   .p_x(10)
                                   .pb(2)
                                   .font_family(".SystemUIFont")
                                   .text_size(10.5f)
                                   .text_color(ui::hsla(t.text_faint))
                                   .child(i18n::t("comment-suggested-change")));
    // The removed side comes from the lines stored with the comment, not from the file as it is
    // now.
    for (const std::string& line : c.commented_lines)
      std::move(block).child(code_row(in.tab_width, "-", line, ui::hsla(t.removed_line_background),
                                      ui::hsla(t.removed_color)));
    // An empty suggestion yields no rows here, so the block shows only removed lines and reads as
    // a deletion.
    for (std::string_view line : suggestion_lines(*c.suggestion))
      std::move(block).child(suggestion_line(in.tab_width, line));
    std::move(card).child(std::move(block));
  }

  // Replies are told apart by their index, which goes into the key. The order of `replies`
  // therefore has to stay put for an enlarged reply to keep its state.
  for (std::size_t i = 0; i < c.replies.size(); ++i) {
    const review::CommentReply& r = c.replies[i];
    const std::string key = text_key(c.id, i);
    const std::size_t shown = shown_length(r.body, parts_shown(in, key));
    // The link is built only when bytes are left over; a reply that fits gets nullopt and ends
    // with its text.
    std::move(card).child(
        reply_block(r, in.now, shown, shown < r.body.size() ? more_link(key, in.show_more) : std::optional<fw::Div>()));
  }

  // The input's composer may belong to something else, so it is drawn only when it replies to this
  // very comment.
  if (in.composer && in.composer->reply_to && *in.composer->reply_to == c.id)
    std::move(card).child(div().border_t(1).border_color(ui::hsla(t.border_color)).pt(10).child(
        composer(*in.composer, i18n::t("comment-reply"))));

  // An open comment has no pill to go back to, so only a closed one that was expanded can be
  // collapsed.
  if (closed(c) && in.expanded) {
    fw::StyleRefinement hover;
    hover.text.color = ui::hsla(t.text_color);
    std::move(card).child(div()
                              .id(fw::ElementId("collapse-" + c.id))
                              .p_x(14)
                              .pb(8)
                              .text_size(11.5f)
                              .text_color(ui::hsla(t.text_faint))
                              .cursor_pointer()
                              .hover(std::move(hover))
                              .on_click(with_id(in.collapse, c.id))
                              .child(i18n::t("comment-collapse")));
  }
  return std::move(card).into_element();
}

}  // namespace

// The pieces are views into `body`, which must outlive them. There is at least one piece: "" gives
// a single empty one. "a\n\nb" gives "a" and "b", while "a\n\n\nb" gives "a" and "\nb", since the
// search resumes right after the first two line feeds. Blank lines written with carriage returns
// don't split, as their line feeds aren't adjacent.
std::vector<std::string_view> paragraphs(std::string_view body) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = body.find("\n\n", start);
    if (at == std::string_view::npos) break;
    out.push_back(body.substr(start, at - start));
    start = at + 2;
  }
  out.push_back(body.substr(start));
  return out;
}

// Uses the splitting of commit bodies, so a line feed at the end adds no row: "TWO\nTHREE\n" makes
// two. The views point into `text`.
std::vector<std::string_view> suggestion_lines(std::string_view text) { return cards::body_lines(text); }

// Returns how many bytes the first `parts` parts cover. A part ends after TEXT_PART_LINES line
// feeds or at TEXT_PART_BYTES bytes, whichever comes first. If those were 2 and 10, "a\nb\nc"
// would give 4 for one part and 5 for two. Counting restarts from the front on each call, so the
// same number of parts gives the same cut, and asking for more than the text has gives its full
// size.
std::size_t shown_length(std::string_view text, std::size_t parts) {
  std::size_t end = 0;
  for (std::size_t k = 0; k < parts && end < text.size(); ++k) {
    const std::size_t start = end;
    const std::size_t limit = std::min(text.size(), start + TEXT_PART_BYTES);
    // Cut at the far end only, so positions found in it are also positions in `text`, and the
    // search can't pass the byte limit.
    const std::string_view window = text.substr(0, limit);
    std::size_t pos = start;
    for (std::size_t lines = 0; lines < TEXT_PART_LINES; ++lines) {
      const std::size_t lf = window.find('\n', pos);
      // No line feed is left before the limit, so the part runs up to it: the end of the text or
      // the byte limit.
      if (lf == std::string_view::npos) {
        pos = limit;
        break;
      }
      pos = lf + 1;
    }
    end = pos;
    // A part cut by its size ends before the character it would split.
    while (end < text.size() && end > start && continuation_byte(text[end])) --end;
    // Backing up reached the part's own start, so no character boundary was found within it. Going
    // forward instead makes the part a little longer than its limit, but without this step every
    // further part would end at the same byte and the link would never reveal more.
    if (end == start) {
      end = limit;
      while (end < text.size() && continuation_byte(text[end])) ++end;
    }
  }
  return end;
}

// The body's key is the bare comment id and a reply's adds its index: "abc" and "abc/reply-0". All
// texts of all comments can so share one map.
std::string text_key(std::string_view comment_id, std::optional<std::size_t> reply) {
  std::string key(comment_id);
  if (reply) key += "/reply-" + std::to_string(*reply);
  return key;
}

// Only a bounded prefix is looked at, so a very long body costs no more than a short one. The
// result is a new string, as the backticks are taken out of it.
std::string first_line(std::string_view body) {
  // A line longer than the limit is cut there; the byte past it tells the two apart.
  const std::string_view head = body.substr(0, PILL_LINE_BYTES + 1);
  const std::size_t lf = head.find('\n');
  std::string_view line = head.substr(0, lf);
  // A carriage return is dropped only as half of a line ending; without a line feed after it, it
  // stays.
  if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  // True only when the prefix held the extra byte and no line feed, so `body` has a byte at the
  // cut to test. With a limit of 4, "abcé" is cut to "abc" plus 0xC3; the next byte, 0xA9, is a
  // continuation, so 0xC3 goes too and "abc" remains.
  if (line.size() > PILL_LINE_BYTES) {
    line = line.substr(0, PILL_LINE_BYTES);
    while (!line.empty() && continuation_byte(body[line.size()])) line.remove_suffix(1);
  }
  std::string out;
  // The pill draws plain text, where code marks would show as stray backticks: "`x` is null"
  // becomes "x is null".
  for (char ch : line)
    if (ch != '`') out.push_back(ch);
  return out;
}

std::string line_label(std::uint32_t line, std::uint32_t end_line) {
  if (line >= end_line) return "L" + std::to_string(line);
  return "L" + std::to_string(line) + "\u2013" + std::to_string(end_line);
}

// A comment that stands at its line in the diff needs no label, as its position already tells. The
// numbers are named when the file or the line is missing or the comment is outdated.
std::optional<std::string> place_label(const model::PlacedComment& p) {
  if (p.file && p.relocation != 2 && p.line) return std::nullopt;
  const auto [line, end_line] = model::named_lines(p);
  return line_label(line, end_line);
}

// Takes the same view of a range as `line_label`: an end at or before the start is one line. The
// old side has translations of its own, and control characters in the path are made visible before
// it goes into the title.
std::string draft_title(const review::Comment& d) {
  const bool old = d.side == review::Side::Old;
  std::string file = ui::visible_control_chars(d.file);
  if (d.line >= d.end_line)
    return i18n::t(old ? "draft-title-line-old" : "draft-title-line", {{"file", file}, {"line", d.line}});
  return i18n::t(old ? "draft-title-lines-old" : "draft-title-lines",
                 {{"file", file}, {"line", d.line}, {"end", d.end_line}});
}

// The element id joins `name` and the comment's id, as in "Apply-" plus the id. `name` is
// therefore a fixed, untranslated word that lookups can rely on, while `label` is what the reader
// sees.
fw::Div action_button(std::string_view comment_id, std::string_view name, std::string label, CardAction code,
                      bool primary, ActionHandler handler) {
  std::string id(comment_id);
  fw::Div b = button_colors(div()
                                .id(fw::ElementId(std::string(name) + "-" + id))
                                .p_x(8)
                                .p_y(2)
                                .rounded(5)
                                .text_size(11.5f)
                                .cursor_pointer()
                                .child(std::move(label)),
                            primary);
  // With a null handler the button keeps its look and pointer but has no click, which lets a
  // caller attach another kind of handler.
  if (handler)
    std::move(b).on_click([handler = std::move(handler), id, code](const fw::ClickEvent&, fw::Window& w, fw::App& app) {
      w.stop_propagation();
      handler(id, code, w, app);
    });
  return b;
}

fw::Div code_row(unsigned tab_width, std::string_view marker, std::string_view line, fw::Hsla background,
                 fw::Hsla marker_color) {
  const theme::Theme& t = theme::current();
  // An empty line becomes one space, so that the row still has text to give it height. The tab
  // width is raised to at least 1 before it is used for expansion.
  std::string text = line.empty() ? std::string(" ") : model::expand_tabs(line, std::max(1u, tab_width));
  fw::TextRun run;
  // The run has to cover the text as drawn, so its length is taken after tabs are expanded and
  // before the string is moved away below.
  run.len = text.size();
  run.font = mono_font();
  run.kind = fw::TextKind::Code;
  run.color = ui::hsla(t.text_color);
  return div()
      .flex()
      .flex_row()
      .bg(background)
      .p_x(10)
      .child(div().flex_none().w_px(14).text_color(marker_color).child(std::string(marker)))
      .child(div().flex_1().min_w_0().child(fw::styled_text(std::move(text)).with_runs({run})));
}

fw::Div suggestion_line(unsigned tab_width, std::string_view line) {
  const theme::Theme& t = theme::current();
  return code_row(tab_width, "+", line, ui::hsla(t.added_line_background), ui::hsla(t.added_color));
}

fw::Div paragraph(std::string_view piece) {
  return div().child(ui::inline_code_text(piece, ui::hsla(theme::current().text_color)));
}

// Shows the whole reply: with `shown` equal to the body's size nothing is trimmed, and there is no
// link.
fw::Div reply_block(const review::CommentReply& r, std::int64_t now) {
  return reply_block(r, now, r.body.size(), std::nullopt);
}

// `shown` is used as a byte offset, so it should come from `shown_length` or be the full size;
// another value could split a character. Unlike a card's body, the reply is drawn as one text,
// without splitting it into paragraphs.
fw::Div reply_block(const review::CommentReply& r, std::int64_t now, std::size_t shown, std::optional<fw::Div> more) {
  const theme::Theme& t = theme::current();
  fw::Div block = div()
      .flex()
      .flex_col()
      .border_t(1)
      .border_color(ui::hsla(t.border_color))
      .gap(2)
      .p_x(14)
      .pt(8)
      .pb(10)
      .child(div()
                 .flex()
                 .flex_row()
                 .gap(6)
                 .text_size(11.5f)
                 .child(div().text_color(ui::hsla(t.text_color)).font_weight(fw::FontWeight::Semibold).child(
                     ui::visible_control_chars(r.author)))
                 .child(div().text_color(ui::hsla(t.text_faint)).child(ui::relative_time(now, r.ts, true))))
      .child(div()
                 .text_size(12.5f)
                 .line_height(fw::LineHeight::px(18))
                 .child(ui::inline_code_text(drawn_prefix(r.body, shown), ui::hsla(t.text_color))));
  if (more) std::move(block).child(std::move(*more).pt(2));
  return block;
}

fw::AnyElement comment_card(const CommentCardInput& in) {
  const review::Comment& c = in.placed.comment;
  // Tested before the status, so a draft gets neither the buttons of a full card nor the form of a
  // pill, whatever its status says.
  if (c.id == DRAFT_ID) return draft_card(in);
  if (c.status == review::Status::Open || in.expanded) return full_card(in);
  return pill(in);
}

// Builds the card and lays it out at the input's width with the height left free. The result fits
// the drawn card only if both get the same input: the expanded flag, the shown parts and the
// composer all change the height. Each call pays for a full build and layout.
float comment_card_height(const CommentCardInput& input, fw::Window& window, fw::App& app) {
  fw::AnyElement e = comment_card(input);
  return e.layout_as_root(window, app, input.width, std::nullopt).height;
}

}  // namespace diff_view::comments
