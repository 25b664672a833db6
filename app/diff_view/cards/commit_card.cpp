/*
 * Builds the card that describes one commit: message, merge note, body, a row of metadata and a
 * row per tag. commit_card puts the parts together from a CommitCardInput, calling the smaller
 * builders for the subject, body lines, parent chips, signature and tags. The card keeps no state
 * of its own: whether the body is unfolded comes in with the input, and clicks go out through the
 * input's callbacks. The two height functions build the same elements again and lay them out
 * without drawing, so a measured height fits only a card built from equal input and width.
 */
#include "diff_view/cards/commit_card.h"

#include <algorithm>
#include <chrono>

#include "assets/assets.h"
#include "diff_view/cards/chips.h"
#include "framework/svg.h"
#include "i18n/i18n.h"
#include "model/file_model.h"
#include "ui/color.h"
#include "ui/label.h"
#include "ui/texts.h"
#include "ui/tooltip.h"

namespace diff_view::cards {

namespace {

using fw::div;

// Body lines shown while folded. The tests against 4 and the n - 3 in commit_card are tied to this
// value and have to change along with it.
constexpr std::size_t FOLDED_LINES = 3;

// The label and tip are translation keys, not display text; callers pass them through i18n::t.
// They point at string literals, so a StateLook can be copied and kept freely.
struct StateLook {
  const char* label;
  const char* tip;
  theme::Color color;
};

// There is no default case: Unverified leaves the switch and takes the muted look at the end, as
// would any value without a case of its own. An untrusted signature is labelled as signed, and
// only its tooltip and colour set it apart from a verified one.
StateLook state_look(git::SignatureState s) {
  const theme::Theme& t = theme::current();
  switch (s) {
    case git::SignatureState::Verified:
      return {"sig-verified", "sig-verified-tip", t.added_color};
    case git::SignatureState::Untrusted:
      return {"sig-signed", "sig-untrusted-tip", t.info_color};
    case git::SignatureState::Expired:
      return {"sig-expired", "sig-expired-tip", t.warning_color};
    case git::SignatureState::KeyExpired:
      return {"sig-key-expired", "sig-key-expired-tip", t.warning_color};
    case git::SignatureState::KeyRevoked:
      return {"sig-key-revoked", "sig-key-revoked-tip", t.danger_color};
    case git::SignatureState::Bad:
      return {"sig-bad", "sig-bad-tip", t.danger_color};
    case git::SignatureState::Unverified:
      break;
  }
  return {"sig-unverified", "sig-unverified-tip", t.text_muted};
}

fw::Div separator() { return div().child(std::string("\u00b7")); }

}  // namespace

// Seconds since the Unix epoch. A system clock set before 1970 gives 0 instead of a negative time.
std::int64_t unix_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : std::int64_t(s);
}

// An absent subject leaves the short id alone, while a present but empty one still adds a pair of
// empty quotes.
std::string commit_label(std::string_view id, const std::optional<std::string>& subject) {
  std::string out(short_id(id));
  if (subject) out += " \u201c" + *subject + "\u201d";
  return out;
}

// The lines are views into body, so the text must outlive the result. A final newline adds no
// empty line, but blank lines in between are kept: "a\n\nb\n" gives "a", "" and "b". An empty body
// gives no lines.
std::vector<std::string_view> body_lines(std::string_view body) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t nl = body.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? body.size() : nl;
    std::string_view line = body.substr(start, end - start);
    // A carriage return is dropped only as part of a CRLF line end; one at the end of a last line
    // without a newline stays in the text.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

// The minimum height keeps a blank line from collapsing, so gaps between paragraphs stay visible.
// A tab width of 0 is raised to 1 before tabs are expanded.
fw::Div message_line(std::string_view line, unsigned tab_width) {
  return div().min_h(fw::Length::px(17)).child(
      ui::visible_control_chars(model::expand_tabs(line, std::max(1u, tab_width))));
}

// The subject as the card shows it: git's subject is the message's whole
// first paragraph, so it may run to megabytes; the card wraps its first
// 2,000 bytes and ends a longer one with "…".
std::string card_subject(std::string_view subject) {
  constexpr std::size_t MOST = 2000;
  if (subject.size() <= MOST) return ui::visible_control_chars(std::string(subject));
  // Steps back over UTF-8 continuation bytes (10xxxxxx) so that no character is split. If a
  // three-byte character starts at 1999, byte 2000 is a continuation byte, cut moves to 1999 and
  // the whole character is left out. Reading subject[cut] is in range because the subject is
  // longer than MOST here.
  std::size_t cut = MOST;
  while (cut > 0 && (static_cast<unsigned char>(subject[cut]) & 0xC0) == 0x80) --cut;
  return ui::visible_control_chars(std::string(subject.substr(0, cut))) + "\xE2\x80\xA6";
}

// Also measured on its own by commit_message_height, so whatever changes the height of this block
// shows up there too.
fw::Div commit_message(const git::CommitDetails& d, const std::vector<ui::Ref>& refs) {
  const theme::Theme& t = theme::current();
  fw::Div subject = div().flex_1().min_w_0().text_size(15).font_weight(fw::FontWeight::Semibold).text_color(
      ui::hsla(t.text_color));
  // The chained setters change the object itself, which is why subject, head and badges are still
  // used after the std::move in front of such a call. An empty subject gets a faint italic
  // placeholder, so the row is never blank.
  if (d.subject.empty())
    std::move(subject).italic().text_color(ui::hsla(t.text_faint)).child(i18n::t("commit-no-message"));
  else
    std::move(subject).child(card_subject(d.subject));
  fw::Div head = div().flex().flex_row().items_start().gap(10).child(std::move(subject));
  if (!refs.empty()) {
    // Badges keep their names: what the row cannot hold goes to the next row.
    fw::Div badges =
        div().flex().flex_row().flex_wrap().justify_end().flex_none().min_w_0().max_w(fw::Length::relative(0.5f)).gap(4).pt(2);
    // At most three badges are drawn; further refs are left out without a count.
    for (std::size_t i = 0; i < refs.size() && i < 3; ++i)
      std::move(badges).child(ui::ref_badge(refs[i], ui::hsla(t.accent_color), false));
    std::move(head).child(std::move(badges));
  }
  return head;
}

// The index makes the element id unique among the card's parents.
fw::Div parent_chip(std::size_t index, const CommitParent& parent,
                    std::function<void(const std::string&, fw::Window&, fw::App&)> open_parent) {
  std::string tip;
  // The tooltip tells three cases apart: a parent whose subject is unknown shows its full id and a
  // note that it is not listed, a known but empty subject shows the placeholder, and otherwise the
  // subject follows the short id.
  if (!parent.subject) tip = parent.id + "\n" + i18n::t("commit-parent-not-listed");
  else if (parent.subject->empty()) tip = std::string(short_id(parent.id)) + "\n" + i18n::t("commit-no-message");
  else tip = std::string(short_id(parent.id)) + "\n" + ui::visible_control_chars(*parent.subject);
  fw::Div chip = short_id_chip(fw::ElementId("commit-parent-" + std::to_string(index)), parent.id)
                     .on_click([id = parent.id, open_parent = std::move(open_parent)](const fw::ClickEvent&,
                                                                                         fw::Window& w, fw::App& app) {
                       if (open_parent) open_parent(id, w, app);
                     });
  return ui::tooltip(std::move(chip), std::move(tip));
}

// The row has room for the name, the age and the subject; the exact date and the tag's full
// message go into the tooltip. Without a tagger name the note gives only the time.
fw::Div tag_row(std::size_t index, const git::TagDetails& tag, std::int64_t now) {
  const theme::Theme& t = theme::current();
  std::string tip = tag.name + "\n" + ui::format_git_date(tag.tagger_date);
  if (!tag.subject.empty()) tip += "\n\n" + tag.subject;
  if (!tag.body.empty()) tip += "\n\n" + tag.body;
  std::string when = ui::relative_time(now, tag.tagger_time, true);
  std::string note = tag.tagger_name.empty() ? i18n::t("tag-tagged", {{"when", when}})
                                             : i18n::t("tag-tagged-by", {{"who", tag.tagger_name}, {"when", when}});
  fw::Div row =
      div()
          .id(fw::ElementId("commit-tag", index))
          .flex()
          .flex_row()
          .items_center()
          .gap(6)
          .min_w_0()
          .text_color(ui::hsla(t.text_faint))
          .child(div().flex_none().size_px(16).flex().items_center().justify_center().child(
              fw::svg().path("icons/tag.svg").color(ui::hsla(t.text_muted)).size_px(12)))
          .child(div().flex_none().text_color(ui::hsla(t.text_color)).font_weight(fw::FontWeight::Semibold).child(
              ui::visible_control_chars(tag.name)))
          .child(div().flex_none().child(std::move(note)));
  // A subject that merely repeats the tag name, as in a tag v1.0 with the message "v1.0", is not
  // shown a second time. It does remain in the tooltip.
  if (!tag.subject.empty() && tag.subject != tag.name) {
    std::move(row).child(separator().flex_none()).child(
        div().flex_1().min_w_0().text_color(ui::hsla(t.text_muted)).child(
            ui::HighlightedLabel(ui::visible_control_chars(tag.subject))));
  }
  return ui::tooltip(std::move(row), std::move(tip));
}

// Starts with the explanation of the state and adds signer and key only where they are known. The
// raw text comes last, set off by a blank line.
std::string signature_tip(const git::CommitSignature& s) {
  std::string tip = i18n::t(state_look(s.state).tip);
  if (!s.signer.empty()) tip += "\n" + i18n::t("sig-signer", {{"signer", s.signer}});
  if (!s.key.empty()) tip += "\n" + i18n::t("sig-key", {{"key", s.key}});
  if (!s.raw.empty()) tip += "\n\n" + s.raw;
  return tip;
}

// Border, fill and text share the state's one colour at different strengths, so a new state needs
// only an entry in state_look.
fw::Div signature_chip(const git::CommitSignature& s) {
  StateLook look = state_look(s.state);
  fw::Div chip = div()
                     .id("commit-signature")
                     .flex_none()
                     .ml(8)
                     .p_x(6)
                     .rounded(4)
                     .border(1)
                     .border_color(ui::hsla(look.color.alpha_times(0.45f)))
                     .bg(ui::hsla(look.color.alpha_times(0.10f)))
                     .text_size(11.5f)
                     .text_color(ui::hsla(look.color))
                     .child(i18n::t(look.label));
  return ui::tooltip(std::move(chip), signature_tip(s));
}

// Children are added from top to bottom, so the order of the blocks below is the order on screen.
// The callbacks are copied out of the input into the click handlers, which may run after this call
// has returned.
fw::AnyElement commit_card(const CommitCardInput& in, float width) {
  const theme::Theme& t = theme::current();
  const git::CommitDetails& d = in.details;
  fw::Div card = div()
                     .flex()
                     .flex_col()
                     .w_px(width)
                     .pt(16)
                     .pr(20)
                     .pb(14)
                     .pl(20)
                     .gap(10)
                     .bg(ui::hsla(t.card_background))
                     .border_b(1)
                     .border_color(ui::hsla(t.border_color))
                     .text_size(12.5f)
                     .child(commit_message(d, in.refs));

  // Only a merge has two or more parents, so parents[0] exists here. The note names that first
  // parent.
  if (in.parents.size() >= 2) {
    std::string note = i18n::t("commit-merge-note", {{"count", in.parents.size()},
                                                      {"parent", std::string(short_id(in.parents[0].id))}});
    std::move(card).child(div()
                              .flex()
                              .flex_row()
                              .items_center()
                              .gap(8)
                              .p_y(6)
                              .p_x(10)
                              .rounded(6)
                              .bg(ui::hsla(t.info_color.alpha_times(0.08f)))
                              .border(1)
                              .border_color(ui::hsla(t.info_color.alpha_times(0.30f)))
                              .child(div()
                                         .flex_none()
                                         .text_size(11)
                                         .font_weight(fw::FontWeight::Semibold)
                                         .text_color(ui::hsla(t.info_color))
                                         .child(i18n::t("sync-merge")))
                              .child(div().flex_1().min_w_0().text_color(ui::hsla(t.text_muted)).child(std::move(note))));
  }

  // These views point into d.body and are used only within this call.
  std::vector<std::string_view> lines = body_lines(d.body);
  const std::size_t n = lines.size();
  if (n > 0) {
    // A body of three lines is shown whole and has no toggle. With 10 lines, a folded card shows 3
    // and the link below offers the other 7.
    const std::size_t shown = (in.expanded || n < 4) ? n : FOLDED_LINES;
    fw::Div body = div()
                       .flex()
                       .flex_col()
                       .font_family(std::string(assets::MONO_FAMILY))
                       .text_size(12.5f)
                       .text_color(ui::hsla(t.text_muted));
    for (std::size_t i = 0; i < shown; ++i) std::move(body).child(message_line(lines[i], in.tab_width));
    std::move(card).child(std::move(body));
  }
  // The toggle stays when the body is expanded, so that it can be folded again. From four lines
  // on, n - 3 is at least 1 and cannot wrap.
  if (n >= 4) {
    fw::StyleRefinement hover;
    hover.text.underline = fw::Underline{fw::Hsla{}, 1, false};
    std::string label = in.expanded ? i18n::t("commit-show-less") : i18n::t("commit-show-more", {{"count", n - 3}});
    std::move(card).child(div()
                              .flex()
                              .flex_row()
                              .child(div()
                                         .id("commit-more")
                                         .text_size(12)
                                         .text_color(ui::hsla(t.accent_color))
                                         .cursor_pointer()
                                         .hover(std::move(hover))
                                         .on_click([f = in.toggle_message](const fw::ClickEvent&, fw::Window& w,
                                                                           fw::App& app) {
                                           // The click only reports to the owner; the body changes
                                           // once the card is built again with the other value of
                                           // expanded.
                                           if (f) f(w, app);
                                         })
                                         .child(std::move(label))));
  }

  // The meta row.
  fw::Div meta = div().flex().flex_row().flex_wrap().items_center().gap(6).text_color(ui::hsla(t.text_faint));
  {
    fw::Div author = div()
                         .id("commit-author")
                         .font_weight(fw::FontWeight::Semibold)
                         .text_color(ui::hsla(t.text_color))
                         .child(ui::visible_control_chars(d.author_name));
    // Without an email address the author has no tooltip, as it would add nothing to the name
    // already shown.
    if (!d.author_email.empty()) author = ui::tooltip(std::move(author), d.author_name + " <" + d.author_email + ">");
    std::move(meta).child(std::move(author));
  }
  std::move(meta).child(div().child(
      i18n::t("commit-authored", {{"when", ui::relative_time(in.now, d.author_time, true)}})));
  std::move(meta).child(
      div().text_color(ui::hsla(t.text_muted)).child("(" + ui::format_git_date(d.author_date) + ")"));
  // The committer appears only if the name or email differs from the author's, as when someone
  // else applied the patch. Dates are not compared, so a commit amended later by its own author
  // shows no committer.
  if (d.committer_name != d.author_name || d.committer_email != d.author_email) {
    fw::Div committer = div()
                            .id("commit-committed")
                            .flex()
                            .flex_row()
                            .gap(4)
                            .child("\u00b7 " + i18n::t("commit-committed-by"))
                            .child(div().text_color(ui::hsla(t.text_muted)).child(
                                ui::visible_control_chars(d.committer_name)));
    std::move(meta).child(ui::tooltip(std::move(committer), d.committer_name + " <" + d.committer_email + ">\n" +
                                                                ui::format_git_date(d.committer_date)));
  }
  std::move(meta).child(separator());
  {
    // The chip shows the first 8 bytes of the id, and the tooltip has it in full. Copying is left
    // to the callback.
    fw::Div sha = short_id_chip("commit-sha", d.id).on_click(
        [f = in.copy_id](const fw::ClickEvent&, fw::Window& w, fw::App& app) {
          if (f) f(w, app);
        });
    std::move(meta).child(ui::tooltip(std::move(sha), d.id + "\n" + i18n::t("status-click-to-copy")));
  }
  // A root commit has no parents, so the separator and the count are left out along with the
  // chips.
  if (!in.parents.empty()) {
    std::move(meta).child(separator()).child(div().child(i18n::t("commit-parents", {{"count", in.parents.size()}})));
    for (std::size_t i = 0; i < in.parents.size(); ++i)
      std::move(meta).child(parent_chip(i, in.parents[i], in.open_parent));
  }
  if (in.signature) std::move(meta).child(signature_chip(*in.signature));
  std::move(card).child(std::move(meta));

  // Tags get a row each below the metadata. They use the same in.now as the author's time, so ages
  // within one card are counted from the same moment.
  for (std::size_t i = 0; i < in.tags.size(); ++i) std::move(card).child(tag_row(i, in.tags[i], in.now));
  return std::move(card).into_element();
}

// Builds a complete card just to measure it, with the width fixed and the height left open. The
// input has to match the drawn card in everything that affects layout, such as expanded,
// tab_width, refs and tags.
float commit_card_height(const CommitCardInput& input, float width, fw::Window& window, fw::App& app) {
  fw::AnyElement e = commit_card(input, width);
  return e.layout_as_root(window, app, width, std::nullopt).height;
}

float commit_message_height(const git::CommitDetails& details, const std::vector<ui::Ref>& refs, float width,
                            fw::Window& window, fw::App& app) {
  // The 40 is the card's left and right padding of 20 each, so the subject wraps here as it does
  // inside the card: a width of 600 leaves 560. It must follow any change to that padding. Cards
  // narrower than 40 are measured at 0, not at a negative width.
  const float w = std::max(0.0f, width - 40);
  fw::AnyElement e = commit_message(details, refs).w_px(w).into_element();
  return e.layout_as_root(window, app, w, std::nullopt).height;
}

}  // namespace diff_view::cards
