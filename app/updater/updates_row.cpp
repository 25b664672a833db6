/*
 * Builds the Updates row in two steps. updates_row_model turns the updater link and its current
 * state into plain data: a label, a hint, a button text and an action. updates_row lays that data
 * out and wires a click on the button to the matching call of the link, or to open_url for a
 * download page. Nothing is kept between renders, and the link is looked up again when the button
 * is clicked.
 */
#include "updater/updates_row.h"

#include "framework/platform_services.h"
#include "i18n/i18n.h"
#include "main/entry.h"
#include "main/version.h"
#include "ui/color.h"

namespace updater {

using Action = UpdatesRowModel::Action;
using Kind = workspace::UpdateState::Kind;

UpdatesRowModel updates_row_model(const workspace::UpdaterLink* link, const fw::App& app) {
  const std::string version(app_main::APP_VERSION);
  UpdatesRowModel m;
  // A link whose Updater entity is gone counts as no link, so a stale one isn't asked for its
  // state. The action stays None here, and updates_row then draws no button.
  if (!link || !link->state || !link->entity.upgrade()) {
    m.label = i18n::t("settings-updates");
    m.hint = i18n::t(app_main::is_packaged() ? "settings-version-store" : "settings-version-plain", {{"version", version}});
    return m;
  }
  m.label = i18n::t("settings-version");
  if (!link->checks) {
    // A build without a release server: it says so, and offers nothing.
    m.hint = i18n::t("update-not-configured");
    return m;
  }
  workspace::UpdateState s = link->state(app);
  // The default for Idle, Latest and Failed, which set a hint alone; the other states replace the
  // action, the button text or both.
  m.button = i18n::t("settings-update-check");
  m.action = Action::Check;
  switch (s.kind) {
    // Idle and Latest name the running version; Downloading, Ready and Available name the new one
    // from the state.
    case Kind::Idle: m.hint = i18n::t("settings-version-current", {{"version", version}}); break;
    case Kind::Checking:
      m.hint = i18n::t("settings-update-checking");
      m.action = Action::CheckDisabled;
      break;
    case Kind::Downloading:
      m.hint = i18n::t("settings-update-downloading", {{"version", s.version}});
      m.action = Action::CheckDisabled;
      break;
    case Kind::Ready:
      m.hint = i18n::t("settings-update-ready", {{"version", s.version}});
      m.action = Action::Restart;
      m.button = i18n::t("settings-update-restart");
      break;
    case Kind::Available:
      m.hint = i18n::t("settings-update-available", {{"version", s.version}});
      m.action = Action::Download;
      m.button = i18n::t("settings-update-download");
      m.page = s.url;
      break;
    case Kind::Latest: m.hint = i18n::t("settings-update-latest", {{"version", version}}); break;
    case Kind::Failed: m.hint = s.message; break;
  }
  return m;
}

fw::AnyElement updates_row(fw::App& app, std::function<void(const std::string&)> open_url) {
  const auto* link = app.try_global<workspace::UpdaterLink>();
  UpdatesRowModel m = updates_row_model(link, app);
  fw::Div control = fw::div();
  if (m.action != Action::None) {
    bool enabled = m.action != Action::CheckDisabled;
    fw::Div button = fw::div()
                         .id("update-action")
                         .p_x(10)
                         .p_y(3)
                         .rounded(6)
                         .border(1)
                         .border_color(ui::color(8))
                         .bg(ui::color(0))
                         .text_size(12)
                         .whitespace_nowrap()
                         .text_color(ui::color(enabled ? 10 : 12))
                         .child(m.button);
    // A disabled button gets no click handler at all, so a second check can't be started from here
    // while one is running.
    if (enabled) {
      // The action and page are copied at render time, so a click does what the button said when
      // it was drawn.
      button = std::move(button)
                   .cursor_pointer()
                   .hover(fw::StyleRefinement{.background = ui::color(5)})
                   .on_click([action = m.action, page = m.page, open_url = std::move(open_url)](
                                 const fw::ClickEvent&, fw::Window&, fw::App& app) {
                     auto* link = app.try_global<workspace::UpdaterLink>();
                     if (action == Action::Download) {
                       if (open_url) open_url(page);
                     } else if (action == Action::Restart) {
                       if (link && link->install_and_restart) link->install_and_restart(app);
                     } else if (link && link->check_for_updates) {
                       link->check_for_updates(app, false);
                     }
                   });
    }
    control = std::move(control).child(std::move(button));
  }
  // The text column grows from a basis of 0 but keeps 180 px, so in a narrow panel the button
  // wraps below it instead of squeezing the text.
  return fw::div()
      .id("updates-row")
      .w_full()
      .flex_row()
      .flex_wrap()
      .items_center()
      .gap_x(16)
      .gap_y(8)
      .p_y(10)
      .p_x(20)
      .child(fw::div()
                 .flex_grow(1)
                 .flex_shrink(1)
                 .flex_basis(fw::Length::px(0))
                 .min_w(fw::Length::px(180))
                 .flex_col()
                 .gap(2)
                 .child(fw::div().text_size(13).text_color(ui::color(10)).child(m.label))
                 .child(fw::div().text_size(11.5f).text_color(ui::color(11)).child(m.hint)))
      .child(std::move(control).flex_none().max_w(fw::Length::full()))
      .into_element();
}

}  // namespace updater
