/*
 * Turns a stage word into a finished button in two steps: a text function picks the label, tooltip
 * and optional key hint, then one shared builder draws the outlined box and wires the click. The
 * stage and discard builders differ only in the text function they call and the theme colour they
 * pass. The text functions read nothing but their arguments and the translations, so they can be
 * checked without a window.
 */
#include "diff_view/cards/stage_buttons.h"

#include "i18n/i18n.h"
#include "ui/color.h"
#include "ui/tooltip.h"

namespace diff_view::cards {

// `staged` changes the texts of All, Hunk and File only; the other three words read the same
// either way. Only the hunk forms carry a key hint.
ButtonTexts stage_texts(StageWord word, bool staged) {
  switch (word) {
    case StageWord::All:
      return staged ? ButtonTexts{i18n::t("unstage-all"), i18n::t("unstage-all-tip"), std::nullopt}
                    : ButtonTexts{i18n::t("stage-all"), i18n::t("stage-all-tip"), std::nullopt};
    case StageWord::Hunk:
      return staged ? ButtonTexts{i18n::t("unstage-hunk"), i18n::t("unstage-hunk-tip"), "\u21e7S"}
                    : ButtonTexts{i18n::t("stage-hunk"), i18n::t("stage-hunk-tip"), "S"};
    case StageWord::File:
      return staged ? ButtonTexts{i18n::t("unstage"), i18n::t("unstage-file-tip"), std::nullopt}
                    : ButtonTexts{i18n::t("stage"), i18n::t("stage-file-tip"), std::nullopt};
    case StageWord::Markers:
      return {i18n::t("mark-resolved"), i18n::t("mark-resolved-markers-tip"), std::nullopt};
    case StageWord::Resolved:
      return {i18n::t("mark-resolved"), i18n::t("mark-resolved-tip"), std::nullopt};
    case StageWord::Unresolve:
      return {i18n::t("unmark-resolved"), i18n::t("unmark-resolved-tip"), std::nullopt};
  }
  // Reached only by a value outside the enum, which gets an empty label and tip and no hint.
  return {};
}

ButtonTexts discard_texts(StageWord word) {
  switch (word) {
    case StageWord::All:
      return {i18n::t("discard-all"), i18n::t("discard-all-tip"), std::nullopt};
    case StageWord::Hunk:
      return {i18n::t("discard-hunk"), i18n::t("discard-hunk-tip"), "D"};
    // File lands here, and so does a word with no discard form: Markers would read just like a
    // file's discard.
    default:
      return {i18n::t("stash-discard"), i18n::t("discard-file-tip"), std::nullopt};
  }
}

namespace {

fw::Div outlined(fw::ElementId id, ButtonTexts texts, theme::Color text, bool busy, Handler on_click) {
  const theme::Theme& t = theme::current();
  fw::Div d = fw::div()
                  .id(std::move(id))
                  .flex_none()
                  .p_x(8)
                  .h_px(22)
                  .rounded(5)
                  .border(1)
                  .border_color(ui::hsla(t.control_border))
                  .flex()
                  .flex_row()
                  .items_center()
                  .font_family(".SystemUIFont")
                  .text_size(11.5f)
                  .text_color(ui::hsla(text))
                  .child(std::move(texts.label));
  if (busy) {
    // Dimmed, it does nothing, and the click doesn't fall to the row under it.
    std::move(d).opacity(0.5f).on_click([](const fw::ClickEvent&, fw::Window& w, fw::App&) { w.stop_propagation(); });
  } else {
    fw::StyleRefinement hover;
    hover.background = ui::hsla(t.hover_background);
    std::move(d).cursor_pointer().hover(std::move(hover)).on_click(
        [on_click = std::move(on_click)](const fw::ClickEvent&, fw::Window& w, fw::App& app) {
          // Stopped before the handler is looked at, so even a button with an empty handler keeps
          // the click from the row.
          w.stop_propagation();
          if (on_click) on_click(w, app);
        });
  }
  // The label was moved out above, but the tip is a separate string and is still whole here.
  return ui::tooltip(std::move(d), std::move(texts.tip), texts.hint);
}

}  // namespace

fw::Div stage_button(fw::ElementId id, bool staged, StageWord word, bool busy, Handler on_click) {
  return outlined(std::move(id), stage_texts(word, staged), theme::current().text_muted, busy, std::move(on_click));
}

fw::Div discard_button(fw::ElementId id, StageWord word, bool busy, Handler on_click) {
  return outlined(std::move(id), discard_texts(word), theme::current().removed_color, busy, std::move(on_click));
}

}  // namespace diff_view::cards
