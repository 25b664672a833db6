// The settings panel's drawing: the backdrop and card, the sections and rows,
// the steppers, segmented controls, switches, text buttons, the git row and
// the Updates row.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "framework/svg.h"
#include "i18n/i18n.h"
#include "keymap/actions.h"
#include "main/entry.h"
#include "main/version.h"
#include "settings/settings_panel.h"
#include "text_input/frame.h"
#include "theme/theme.h"
#include "ui/color.h"
#include "updater/updates_row.h"

namespace settings_view {

using ui::hsla;
using PanelCx = fw::Context<SettingsPanel>;

namespace {

// The framework's small and large shadow presets.
std::vector<fw::BoxShadow> small_shadow() {
  fw::Hsla c = fw::Hsla::from_rgba(fw::Rgba{0, 0, 0, 0.1f});
  return {{c, {0, 1}, 3, 0}, {c, {0, 1}, 2, -1}};
}
std::vector<fw::BoxShadow> large_shadow() {
  // Two layers of black at 10% opacity, as in the small preset, but reaching further down: 10 and
  // 4 px instead of 1.
  fw::Hsla c = fw::Hsla::from_rgba(fw::Rgba{0, 0, 0, 0.1f});
  return {{c, {0, 10}, 15, -3}, {c, {0, 4}, 6, -4}};
}

// Adapts a callback that needs only the app to the framework's click signature. Handlers that need
// the window, such as the one that opens the git chooser, are written out in full instead.
fw::Div::ClickFn click(std::function<void(fw::App&)> f) {
  return [f = std::move(f)](const fw::ClickEvent&, fw::Window&, fw::App& app) { f(app); };
}

// The bordered box shared by steppers and segmented controls. It takes the div by rvalue and hands
// it back, so callers go on chaining children onto the result.
fw::Div frame(fw::Div&& d) {
  const theme::Theme& t = theme::current();
  return std::move(d).flex().flex_row().items_center().p(2).rounded(7).bg(hsla(t.background)).border(1).border_color(
      hsla(t.border_color));
}

// Holds no number of its own: the caller passes the formatted value and says which directions are
// still open. The setter gets false for down and true for up, and reads and changes the setting
// itself. It is copied into both buttons, so it must not be moved into the first.
fw::AnyElement stepper(std::string_view name, std::string value, bool down_enabled, bool up_enabled,
                       std::function<void(fw::App&, bool)> setter) {
  const theme::Theme& t = theme::current();
  return frame(fw::div())
      .child(stepper_button(name, false, down_enabled, setter))
      .child(fw::div()
                 .w_px(36)
                 .flex()
                 .justify_center()
                 .whitespace_nowrap()
                 .font_family("JetBrains Mono")
                 .text_size(12.5f)
                 .text_color(hsla(t.text_color))
                 .child(std::move(value)))
      .child(stepper_button(name, true, up_enabled, setter))
      .into_element();
}

// The setter learns the choice only as a position in `options`, 0 for the first. The order of the
// options and the setter's reading of the index must therefore change together.
fw::AnyElement segmented(std::string_view name, const std::vector<SegmentOption>& options,
                         std::function<void(fw::App&, std::size_t)> setter) {
  // Wrapping lets the segments break onto a second line when the row is too narrow for all of
  // them.
  fw::Div d = frame(fw::div()).flex_wrap();
  for (std::size_t i = 0; i < options.size(); ++i) d = std::move(d).child(segment_button(name, i, options[i], setter));
  return std::move(d).into_element();
}

// Draws the state it is given and keeps none, so the knob moves only when the panel is rendered
// again with a new `on`. The 16 px knob and 2 px of padding on both sides make up the 20 px
// height.
fw::Div switch_track(std::string_view id, bool on, std::function<void(fw::App&)> toggle) {
  const theme::Theme& t = theme::current();
  fw::Div d = fw::div()
                  .id(fw::ElementId(std::string(id)))
                  .w_px(34)
                  .h_px(20)
                  .flex_none()
                  .p(2)
                  .rounded(10)
                  .flex()
                  .flex_row()
                  .items_center();
  // The knob is the track's one child, so justifying to the end or the start is what puts it right
  // for on and left for off.
  d = on ? std::move(d).justify_end() : std::move(d).justify_start();
  return std::move(d)
      .bg(hsla(on ? t.accent_color : t.control_border))
      .cursor_pointer()
      .on_click(click(std::move(toggle)))
      .child(fw::div().size_px(16).rounded(8).bg(fw::Hsla::white()).shadow(small_shadow()));
}

// `active` changes only the looks. The button comes back without a click handler, and a caller
// that passes false must also leave the handler out, as git_row does.
fw::Div text_button(std::string_view id, std::string label, bool active) {
  const theme::Theme& t = theme::current();
  fw::Div d = fw::div()
                  .id(fw::ElementId(std::string(id)))
                  .flex_none()
                  .p_x(10)
                  .p_y(3)
                  .rounded(6)
                  .bg(hsla(t.background))
                  .border(1)
                  .border_color(hsla(t.border_color))
                  .text_size(12)
                  .whitespace_nowrap()
                  .child(std::move(label));
  if (!active) return std::move(d).text_color(hsla(t.text_faint));
  fw::StyleRefinement hover;
  hover.background = hsla(t.hover_background);
  return std::move(d).text_color(hsla(t.text_color)).cursor_pointer().hover(std::move(hover));
}

// The count goes in as an argument instead of being joined to a unit, so the translated text
// decides where the number stands.
std::string minutes(std::uint32_t m) { return i18n::t("settings-minutes", {{"minutes", std::int64_t(m)}}); }

// Whole sizes take the integer path and show no fraction: 13.0 gives "13", while 12.5 fails the
// floor test and gives "12.5".
std::string font_size_text(float v) {
  if (std::floor(v) == v) return fmt::format("{}", static_cast<long long>(v));
  return fmt::format("{}", v);
}

// Shows the text now in the input and the result of the panel's git check, not the stored
// settings. It builds its own layout instead of using setting_row because the field and the status
// line need the full width below the label.
fw::AnyElement git_row(SettingsPanel& panel, PanelCx& cx) {
  const theme::Theme& t = theme::current();
  // Blank needs both: no usable path and nothing but whitespace. Text that typed_git_path turns
  // down but that holds other characters is not blank, so the default button stays live and can
  // clear it.
  bool blank = !typed_git_path(panel.git_input.read(cx.app()).text()) &&
               panel.git_input.read(cx.app()).text().find_first_not_of(" \t\r\n") == std::string_view::npos;
  // The click handlers hold a weak handle, so the drawn elements do not keep the panel alive.
  fw::WeakEntity<SettingsPanel> weak = cx.weak_entity();
  fw::Div choose = text_button("git-choose", i18n::t("settings-git-choose"), true)
                       .on_click([weak](const fw::ClickEvent&, fw::Window& w, fw::App& app) {
                         weak.update(app, [&](SettingsPanel& p, PanelCx& cx) { choose_git(p, cx, w); });
                       });
  fw::Div use_default = text_button("git-default", i18n::t("settings-git-use-default"), !blank);
  // With a blank field there is nothing to reset, so no handler is attached. Otherwise the click
  // empties the field through set_git_text, the panel's own path for changing it, and no default
  // path is written out.
  if (!blank)
    use_default = std::move(use_default).on_click([weak](const fw::ClickEvent&, fw::Window&, fw::App& app) {
      weak.update(app, [](SettingsPanel& p, PanelCx& cx) { p.set_git_text("", cx); });
    });
  // One flag drives both signs of trouble, the field's border and the status text, so they cannot
  // disagree within a frame.
  bool problem = panel.git_check.problem();
  return fw::div()
      .flex()
      .flex_col()
      .gap(6)
      .p_y(10)
      .p_x(20)
      .child(fw::div()
                 .flex()
                 .flex_row()
                 .flex_wrap()
                 .items_center()
                 .gap(8)
                 .child(fw::div()
                            .flex_1()
                            .min_w(fw::Length::px(180))
                            .text_size(13)
                            .text_color(hsla(t.text_color))
                            .child(i18n::t("settings-git")))
                 .child(fw::div().flex().flex_row().gap(6).child(std::move(choose)).child(std::move(use_default))))
      .child(text_input::pressed_through(
          fw::div()
              .id("git-field")
              .p_x(8)
              .p_y(5)
              .rounded(6)
              .bg(hsla(t.background))
              .border(1)
              .border_color(problem ? hsla(t.danger_color.alpha_times(0.55f)) : hsla(t.control_border))
              .font_family("JetBrains Mono")
              .text_size(12)
              .line_height(fw::LineHeight::px(18)),
          fw::make_view(panel.git_input), panel.git_input))
      .child(fw::div()
                 .id("git-status")
                 .text_size(11.5f)
                 .text_color(hsla(problem ? t.danger_color : t.text_muted))
                 .child(panel.git_check.text()))
      .into_element();
}

}  // namespace

// The larger padding above (14 against 2 below) ties the heading to the rows that follow it. The
// 20 px at the sides matches the rows, so their text lines up.
fw::AnyElement section_header(std::string text) {
  const theme::Theme& t = theme::current();
  return fw::div()
      .pt(14)
      .pb(2)
      .p_x(20)
      .text_size(10.5f)
      .font_weight(fw::FontWeight::Semibold)
      .text_color(hsla(t.text_faint))
      .child(std::move(text))
      .into_element();
}

// The label column never gets narrower than 180 px, and that decides when the control wraps. In
// the 480 px card about 440 px remain inside the padding; less 180 for the label and 16 for the
// gap, a control wider than roughly 244 px moves to its own line. There its width is capped at the
// row's, so a segmented control can still wrap within itself.
fw::AnyElement setting_row(std::string label, std::optional<std::string> hint, fw::AnyElement control) {
  const theme::Theme& t = theme::current();
  fw::Div labels = fw::div()
                       .flex_1()
                       .min_w(fw::Length::px(180))
                       .flex()
                       .flex_col()
                       .gap(2)
                       .child(fw::div().text_size(13).text_color(hsla(t.text_color)).child(std::move(label)));
  // Without a hint the column holds just the label, and no empty line is left under it.
  if (hint) labels = std::move(labels).child(fw::div().text_size(11.5f).text_color(hsla(t.text_muted)).child(*hint));
  // The row puts each line's items at its end: beside the growing label the
  // control sits at the right, and a control wrapped onto a line of its own
  // stays at the right too.
  return fw::div()
      .flex()
      .flex_row()
      .flex_wrap()
      .items_center()
      .justify_end()
      .gap_x(16)
      .gap_y(8)
      .p_y(10)
      .p_x(20)
      .child(std::move(labels))
      .child(fw::div().flex_none().max_w(fw::Length::relative(1)).child(std::move(control)))
      .into_element();
}

// The id joins the name with 1 for up and 0 for down, so the two buttons of a stepper stay
// distinct. Two steppers in the panel must not share a name.
fw::Div stepper_button(std::string_view name, bool up, bool enabled, std::function<void(fw::App&, bool)> setter) {
  const theme::Theme& t = theme::current();
  // The down sign is U+2212, the true minus, which matches the plus better than a hyphen does.
  fw::Div d = fw::div()
                  .id(fw::ElementId(name, up ? 1 : 0))
                  .w_px(26)
                  .h_px(24)
                  .rounded(5)
                  .flex()
                  .items_center()
                  .justify_center()
                  .text_size(14)
                  .child(up ? "+" : "\u2212");
  // Returns before the pointer, hover and handler are added, so a button at its limit is inert and
  // not merely faint. With a context of 0, for example, a press on minus never reaches the setter.
  if (!enabled) return std::move(d).text_color(hsla(t.text_faint.alpha_times(0.6f)));
  fw::StyleRefinement hover;
  hover.background = hsla(t.hover_background);
  hover.text.color = hsla(t.text_color);
  return std::move(d)
      .text_color(hsla(t.text_muted))
      .cursor_pointer()
      .hover(std::move(hover))
      .on_click([setter = std::move(setter), up](const fw::ClickEvent&, fw::Window&, fw::App& app) { setter(app, up); });
}

// The id is the control's name plus the segment's index. A selected segment keeps its handler, so
// the setter can be called with the index already in force and has to cope with that.
fw::Div segment_button(std::string_view name, std::size_t index, const SegmentOption& option,
                       std::function<void(fw::App&, std::size_t)> setter) {
  const theme::Theme& t = theme::current();
  fw::Hsla color = hsla(option.selected ? t.text_color : t.text_muted);
  fw::Div d = fw::div()
                  .id(fw::ElementId(name, index))
                  .flex()
                  .flex_row()
                  .items_center()
                  .gap(6)
                  .p_y(3)
                  .p_x(10)
                  .rounded(5)
                  .text_size(12)
                  .whitespace_nowrap()
                  .cursor_pointer()
                  .text_color(color);
  // Only unselected segments get a hover style; on the selected one it would replace the raised
  // background that marks the choice.
  if (option.selected) {
    d = std::move(d).bg(hsla(t.elevated_background)).shadow(small_shadow());
  } else {
    fw::StyleRefinement hover;
    hover.background = hsla(t.hover_background);
    hover.text.color = hsla(t.text_color);
    d = std::move(d).hover(std::move(hover));
  }
  // An icon value of 255 means no icon. Of the others, 0 picks the unified drawing and any other
  // number the split one, so a third icon needs a new case here.
  if (option.icon != 255)
    d = std::move(d).child(fw::svg()
                               .path(option.icon == 0 ? "icons/diff-unified.svg" : "icons/diff-split.svg")
                               .size_px(16)
                               .flex_shrink_0()
                               .color(color));
  return std::move(d)
      .child(option.label)
      .on_click([setter = std::move(setter), index](const fw::ClickEvent&, fw::Window&, fw::App& app) {
        setter(app, index);
      });
}

// Appends to the caller's list, so the place of the row follows from when render calls this.
// Opening a link is passed in as a callback, which leaves the row itself free of that choice.
void render_updates(std::vector<fw::AnyElement>& children, fw::App& app) {
  children.push_back(updater::updates_row(app, [](const std::string& url) { fw::open_url(url); }));
}

// Builds the whole panel anew from the current settings. Values flow one way: the global settings
// are read into plain elements, a click calls a free setter with the app, and the next render
// shows the result. What must survive between renders, such as the scroll position, the git input
// and the focus, lives in the panel's members.
fw::AnyElement SettingsPanel::render(fw::Window& window, PanelCx& cx) {
  const theme::Theme& t = theme::current();
  const state::Settings& s = state::Settings::global(cx.app());
  float height = window.viewport_size().height;
  // The card starts a tenth of the way down, but at least 16 and at most 96 px. A 700 px window
  // gives a top of 70 and a height of 700 - 70 - 16 = 614; from 960 px up the top stays at 96.
  // Below 32 px the difference would be negative, and the max holds the height at 0.
  float top = std::clamp(0.1f * height, 16.0f, 96.0f);
  float max_height = std::max(0.0f, height - top - 16);
  fw::WeakEntity<SettingsPanel> weak = cx.weak_entity();
  // The one way out, shared by the close button, a press outside the card and the CloseSettings
  // action. It only emits the event; nothing here removes the panel, so whoever listens must do
  // that.
  auto dismiss = [weak](fw::App& app) {
    weak.update(app, [](SettingsPanel&, PanelCx& cx) { cx.emit(workspace::SettingsPanelClosed{}); });
  };

  // The order of these pushes is the order on screen, with each heading directly before its rows.
  std::vector<fw::AnyElement> body;
  body.push_back(section_header(i18n::t("settings-section-diff")));
  // 0 is the lower end and turns minus off. From 9999 on, the value reads as "all" and plus is
  // off; a context of 3 shows "3" with both buttons live.
  body.push_back(setting_row(i18n::t("settings-context"), i18n::t("settings-context-hint"),
                             stepper("context", s.context >= 9999 ? i18n::t("settings-context-all") : std::to_string(s.context),
                                     s.context > 0, s.context < 9999, step_context)));
  body.push_back(setting_row(i18n::t("settings-ignore-whitespace"), i18n::t("settings-ignore-whitespace-hint"),
                             switch_track("ignore-ws", s.ignore_whitespace, toggle_ignore_whitespace).into_element()));
  // The setter receives 0, 1 or 2 for widths 2, 4 and 8, not the width itself. A stored width
  // other than these highlights no segment.
  body.push_back(setting_row(i18n::t("settings-tab-width"), i18n::t("settings-tab-width-hint"),
                             segmented("tab-width",
                                       {{"2", 255, s.tab_width == 2}, {"4", 255, s.tab_width == 4}, {"8", 255, s.tab_width == 8}},
                                       set_tab_width)));
  using W = state::ShowWhitespace;
  // Indices sent to the setter: 0 off, 1 leading, 2 all.
  body.push_back(setting_row(i18n::t("settings-show-whitespace"), i18n::t("settings-show-whitespace-hint"),
                             segmented("show-whitespace",
                                       {{i18n::t("settings-whitespace-off"), 255, s.show_whitespace == W::Off},
                                        {i18n::t("settings-whitespace-leading"), 255, s.show_whitespace == W::Leading},
                                        {i18n::t("settings-whitespace-all"), 255, s.show_whitespace == W::All}},
                                       set_show_whitespace)));
  body.push_back(section_header(i18n::t("settings-section-appearance")));
  using T = state::ThemeChoice;
  // Indices sent to the setter: 0 system, 1 dark, 2 light, 3 high contrast. The selected segment
  // is the stored choice, so with "system" it does not show which theme is in effect.
  body.push_back(setting_row(i18n::t("settings-theme"), i18n::t("settings-theme-hint"),
                             segmented("theme",
                                       {{i18n::t("settings-theme-system"), 255, s.theme == T::System},
                                        {i18n::t("settings-theme-dark"), 255, s.theme == T::Dark},
                                        {i18n::t("settings-theme-light"), 255, s.theme == T::Light},
                                        {i18n::t("settings-theme-high-contrast"), 255, s.theme == T::HighContrast}},
                                       set_theme)));
  // The middle field is the icon, not the index. Here the two happen to be equal, but reordering
  // the options would change only the index.
  body.push_back(setting_row(i18n::t("settings-layout"), i18n::t("settings-layout-hint"),
                             segmented("layout",
                                       {{i18n::t("settings-layout-unified"), 0, s.layout == state::DiffLayout::Unified},
                                        {i18n::t("settings-layout-split"), 1, s.layout == state::DiffLayout::Split}},
                                       set_layout)));
  body.push_back(setting_row(i18n::t("settings-tab-position"), i18n::t("settings-tab-position-hint"),
                             segmented("tab-position",
                                       {{i18n::t("settings-tab-position-top"), 255, s.tab_position == state::TabPosition::Top},
                                        {i18n::t("settings-tab-position-left"), 255, s.tab_position == state::TabPosition::Left}},
                                       set_tab_position)));
  // Both limits are strict comparisons: at 10 minus goes off, at 20 plus goes off, and at 12.5
  // both work. The size of a step is up to step_font_size.
  body.push_back(setting_row(i18n::t("settings-font-size"), i18n::t("settings-font-size-hint"),
                             stepper("font-size", font_size_text(s.font_size), s.font_size > 10, s.font_size < 20,
                                     step_font_size)));
  body.push_back(section_header(i18n::t("settings-section-git")));
  // Takes the panel itself, unlike the other rows, because it needs the input and the check result
  // held there.
  body.push_back(git_row(*this, cx));
  body.push_back(section_header(i18n::t("settings-section-remotes")));
  body.push_back(setting_row(i18n::t("settings-auto-fetch"), i18n::t("settings-auto-fetch-hint"),
                             switch_track("auto-fetch", s.auto_fetch, toggle_auto_fetch).into_element()));
  // With auto-fetch off both buttons are disabled, yet the interval stays visible. With it on, the
  // range is 1 to 60 minutes, each end switching off the button that would pass it.
  body.push_back(setting_row(i18n::t("settings-fetch-interval"), i18n::t("settings-fetch-interval-hint"),
                             stepper("fetch-interval", minutes(s.fetch_interval), s.auto_fetch && s.fetch_interval > 1,
                                     s.auto_fetch && s.fetch_interval < 60, step_fetch_interval)));
  body.push_back(section_header(i18n::t("settings-section-updates")));
  // A packaged build leaves out just this switch; the section heading and the updates row below
  // are drawn either way.
  if (!app_main::is_packaged())
    body.push_back(setting_row(i18n::t("settings-auto-update"), i18n::t("settings-auto-update-hint"),
                               switch_track("auto-update", s.auto_update, toggle_auto_update).into_element()));
  render_updates(body, cx.app());
  body.push_back(section_header(i18n::t("settings-section-licenses")));
  body.push_back(setting_row(i18n::t("settings-licenses"), i18n::t("settings-licenses-hint"),
                             text_button("open-licenses", i18n::t("settings-licenses-view"), true)
                                 .on_click([](const fw::ClickEvent&, fw::Window& w, fw::App&) {
                                   // Sent as an action through the window, so the panel needs no
                                   // knowledge of how the licenses are shown.
                                   w.dispatch_action(vantrel::OpenLicenses{});
                                 })
                                 .into_element()));

  // The group name links the button to its icon: hovering anywhere on the 24 px square recolors
  // the 16 px icon, not only hovering the icon itself.
  fw::Div close = fw::div()
                      .id("settings-close")
                      .group("settings-close")
                      .size_px(24)
                      .flex()
                      .items_center()
                      .justify_center()
                      .rounded(5)
                      .cursor_pointer()
                      .hover(fw::StyleRefinement{.background = hsla(t.hover_background)})
                      .on_click([dismiss](const fw::ClickEvent&, fw::Window&, fw::App& app) { dismiss(app); })
                      .child(fw::div()
                                 .flex()
                                 .text_color(hsla(t.text_muted))
                                 .group_hover("settings-close", [&] {
                                   // This lambda is called on the spot and only its result is
                                   // kept, so capturing the theme by reference does not outlast
                                   // the render.
                                   fw::StyleRefinement r;
                                   r.text.color = hsla(t.text_color);
                                   return r;
                                 }())
                                 .child(fw::svg().path("icons/close.svg").size_px(16).flex_none()));

  // A fixed 48 px that does not shrink, so on a low window the scrolling body gives up the space
  // and the close button stays in reach.
  fw::Div header = fw::div()
                       .flex()
                       .flex_row()
                       .items_center()
                       .p_x(20)
                       .h_px(48)
                       .flex_none()
                       .border_b(1)
                       .border_color(hsla(t.border_color))
                       .child(fw::div().flex_1().text_size(14).font_weight(fw::FontWeight::Semibold).child(
                           i18n::t("settings-title")))
                       .child(std::move(close));
  // The body scrolls: its rows keep their own heights instead of sharing
  // the card's.
  std::vector<fw::AnyElement> rows;
  // The loop moves each element into its wrapper, so `body` holds only moved-from elements
  // afterwards and must not be used again.
  rows.reserve(body.size());
  for (fw::AnyElement& e : body) rows.push_back(fw::div().flex_none().flex().flex_col().child(std::move(e)).into_element());
  // The minimum height of 0 is what makes scrolling work: a flex item otherwise refuses to get
  // smaller than its content, and the body would push past the card instead of overflowing inside.
  // The scroll handle belongs to the panel, so a rebuild keeps the position.
  fw::Div body_el = fw::div()
                        .id("settings-body")
                        .flex_1()
                        .min_h(fw::Length::px(0))
                        .flex()
                        .flex_col()
                        .overflow_y_scroll()
                        .track_scroll(scroll_handle)
                        .pb(10)
                        .children(std::move(rows));
  // The scrollbar is a sibling of the scrolling body, not a child, so it stays put while the rows
  // move; both share one scroll handle. This box needs the zero minimum height too, or it would
  // grow to the height of the body.
  fw::Div wrapper = fw::div()
                        .relative()
                        .flex_1()
                        .min_h(fw::Length::px(0))
                        .flex()
                        .flex_col()
                        .child(std::move(body_el))
                        .child(ui::scrollbar(scroll_handle, scrollbar, cx.entity_id()));
  // Stands outside the scrolling part, so it is visible at every scroll position.
  fw::Div footer = fw::div()
                       .flex_none()
                       .p_y(10)
                       .p_x(20)
                       .border_t(1)
                       .border_color(hsla(t.border_color))
                       .bg(hsla(t.panel_background))
                       .text_size(11.5f)
                       .text_color(hsla(t.text_faint))
                       .child(i18n::t("settings-footer"));
  // The height is set, not just limited, so the card keeps its size however few rows there are.
  // Clipping the overflow keeps the square footer background inside the rounded corners.
  fw::Div card = fw::div()
                     .id("settings")
                     .w_px(480)
                     .h_px(max_height)
                     .max_h(fw::Length::px(max_height))
                     .flex()
                     .flex_col()
                     .rounded(12)
                     .bg(hsla(t.card_background))
                     .border(1)
                     .border_color(hsla(t.control_border))
                     .shadow(large_shadow())
                     .overflow_hidden()
                     .on_mouse_down_out([dismiss](const fw::MouseDownEvent&, fw::Window&, fw::App& app) { dismiss(app); })
                     .child(std::move(header))
                     .child(std::move(wrapper))
                     .child(std::move(footer));
  // Covers its whole container and occludes what lies beneath, so presses beside the card do not
  // reach the view under it. The key context, focus and CloseSettings handler sit on this
  // outermost element, so the action arrives here from focus anywhere inside, the git field
  // included. Aligning to the start makes the top padding alone set the card's vertical place.
  return fw::div()
      .id("settings-backdrop")
      .key_context("Settings")
      .track_focus(focus_handle)
      .on_action<settings::CloseSettings>(
          [dismiss](const settings::CloseSettings&, fw::Window&, fw::App& app) { dismiss(app); })
      .absolute()
      .inset(0)
      .flex()
      .flex_row()
      .justify_center()
      .items_start()
      .pt(top)
      .bg(hsla(t.scrim))
      .occlude()
      .child(std::move(card))
      .into_element();
}

}  // namespace settings_view
