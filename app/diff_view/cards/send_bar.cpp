/*
 * Turns a handoff status into the bar in two steps: send_bar_model picks the kind and the texts,
 * and send_bar builds the elements from them. send_bar_widths adds up the same paddings, gaps,
 * borders and text styles by hand, so the widths are known without a layout. A change to one of
 * these in send_bar has to be repeated there.
 */
#include "diff_view/cards/send_bar.h"

#include "i18n/i18n.h"
#include "repo_view/header_fit.h"
#include "ui/color.h"
#include "ui/shared.h"
#include "ui/tooltip.h"

namespace diff_view::cards {

std::optional<SendBarModel> send_bar_model(const repo_view::handoff::HandoffStatus& s, bool narrow,
                                           const std::optional<std::string>& head_branch) {
  // Sending goes before switching back: any one of these three gives a Send bar, even when an
  // agent also waits on the checked-out branch.
  if (s.unsent_count > 0 || !s.agents_waiting.empty() || s.handoff_pending) {
    SendBarModel m;
    m.kind = SendBarModel::Kind::Send;
    // False only when a pending handoff is the sole reason for the bar. The button is then
    // outlined and has no badge.
    m.prominent = !s.agents_waiting.empty() || s.unsent_count > 0;
    if (!s.agents_waiting.empty()) {
      // The first waiting agent is the one named, however many wait. In a narrow tab the status
      // text goes, but the label and the tooltip still carry the name.
      const std::string& agent = s.agents_waiting.front().author;
      m.label = i18n::t("send-to", {{"agent", agent}});
      m.tip = i18n::t("send-tip-waiting", {{"agent", agent}});
      if (!narrow) m.status = i18n::t("send-agent-waiting", {{"agent", agent}});
    } else {
      m.label = i18n::t("send-to-agent");
      m.tip = i18n::t(s.handoff_pending ? "send-tip-pending" : "send-tip");
    }
    if (s.unsent_count > 0) m.badge = std::to_string(s.unsent_count);
    return m;
  }
  // A waiting agent isn't enough here: without a branch name there is nothing to put on the
  // button, and no bar is shown.
  if (!s.agents_waiting_on_head.empty() && head_branch) {
    const std::string& agent = s.agents_waiting_on_head.front().author;
    SendBarModel m;
    m.kind = SendBarModel::Kind::Back;
    m.label = i18n::t("send-back-to", {{"branch", ui::ref_display_text(*head_branch)}});
    m.tip = i18n::t("send-back-to-tip", {{"branch", ui::ref_display_text(*head_branch)}});
    if (!narrow) m.status = i18n::t("send-waiting-on", {{"agent", agent}, {"branch", ui::ref_display_text(*head_branch)}});
    return m;
  }
  return std::nullopt;
}

SendBarWidths send_bar_widths(const SendBarModel& m) {
  using repo_view::header_fit::text_width;
  // The status sum is the dot, the gap, the text and the gap before the button: a text of 100 px
  // gives 6 + 5 + 100 + 8 = 119.
  SendBarWidths w;
  // Plain text: whole pixels at any scale.
  if (m.status) w.status = 6 + 5 + text_width(*m.status, 11.5f, fw::FontWeight::Normal, 1) + 8;
  if (m.kind == SendBarModel::Kind::Send) {
    // An 80 px label gives 100 with its padding. A 7 px badge adds its gap and padding, 6 + 5 + 7
    // + 5 = 23, for 123 in all. Only the outlined look has a border, which adds 1 px on each side.
    w.button = 10 + text_width(m.label, 12, fw::FontWeight::Semibold, 1) + 10;
    if (m.badge) w.button += 6 + 5 + text_width(*m.badge, 11, fw::FontWeight::Semibold, 1) + 5;
    if (!m.prominent) w.button += 2;
  } else {
    w.button = 1 + 10 + text_width(m.label, 12, fw::FontWeight::Medium, 1) + 10 + 1;
  }
  return w;
}

namespace {

// The closure owns its copy of the handler, because the listener is still needed after the input
// is gone. The test matters: calling an empty std::function throws.
fw::Div::ClickFn run(Handler h) {
  return [h = std::move(h)](const fw::ClickEvent&, fw::Window& w, fw::App& app) {
    if (h) h(w, app);
  };
}

}  // namespace

std::optional<fw::AnyElement> send_bar(const SendBarInput& in) {
  std::optional<SendBarModel> m = send_bar_model(in.status, in.narrow, in.head_branch);
  if (!m) return std::nullopt;
  const theme::Theme& t = theme::current();
  fw::Div bar = fw::div().flex_none().flex().flex_row().items_center().gap(8);
  if (m->status)
    std::move(bar).child(fw::div()
                             .id("send-status")
                             .flex()
                             .flex_row()
                             .items_center()
                             .gap(5)
                             .text_size(11.5f)
                             .text_color(ui::hsla(t.text_muted))
                             .child(fw::div().size_px(6).rounded(3).bg(ui::hsla(t.added_color)))
                             .child(std::move(*m->status)));
  // Each branch fills in its own hover colour, and it is applied once after them.
  fw::StyleRefinement hover;
  fw::Div button;
  if (m->kind == SendBarModel::Kind::Send) {
    button = fw::div()
                 .id("send-to-agent")
                 .flex()
                 .flex_row()
                 .items_center()
                 .gap(6)
                 .h_px(26)
                 .p_x(10)
                 .rounded(6)
                 .text_size(12)
                 .font_weight(fw::FontWeight::Semibold)
                 .cursor_pointer()
                 .on_click(run(in.send))
                 .child(std::move(m->label));
    if (m->prominent) {
      std::move(button).bg(ui::hsla(t.accent_color)).text_color(ui::hsla(t.on_accent));
      hover.background = ui::hsla(t.accent_color.alpha_times(0.85f));
    } else {
      std::move(button).border(1).border_color(ui::hsla(t.control_border)).text_color(ui::hsla(t.text_muted));
      hover.background = ui::hsla(t.hover_background);
    }
    if (m->badge)
      std::move(button).child(fw::div()
                                  .p_x(5)
                                  .rounded(8)
                                  .bg(ui::hsla(t.on_accent.alpha_times(0.2f)))
                                  .text_size(11)
                                  .child(std::move(*m->badge)));
  } else {
    hover.background = ui::hsla(t.hover_background);
    button = fw::div()
                 .id("back-to-review")
                 .flex()
                 .flex_row()
                 .items_center()
                 .h_px(26)
                 .p_x(10)
                 .rounded(6)
                 .border(1)
                 .border_color(ui::hsla(t.control_border))
                 .text_size(12)
                 .font_weight(fw::FontWeight::Medium)
                 .text_color(ui::hsla(t.text_color))
                 .cursor_pointer()
                 .on_click(run(in.back))
                 .child(std::move(m->label));
  }
  std::move(button).hover(std::move(hover));
  // The tips name commands as code: `vantrel inbox`.
  std::move(bar).child(ui::tooltip_with_code(std::move(button), std::move(m->tip)));
  return std::move(bar).into_element();
}

}  // namespace diff_view::cards
