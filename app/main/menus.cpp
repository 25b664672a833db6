/*
 * Builds the menu bar as plain data: five menus, each with a name and a list of items that pair a
 * label with an action. The list is made afresh on each call, with every label looked up at that
 * moment, so a list already handed out keeps the texts it was built with. Menus and items appear
 * in the order they are pushed here, and the tests pin that order.
 */
#include "main/menus.h"

#include "i18n/i18n.h"
#include "keymap/actions.h"

namespace app_main {

namespace {
// The action structs passed below, such as vantrel::About{}, convert to fw::ActionRef at this
// call.
fw::MenuItem item(std::string label, fw::ActionRef action) { return fw::MenuItem::item(std::move(label), std::move(action)); }
fw::MenuItem separator() { return fw::MenuItem::separator(); }
}  // namespace

std::vector<fw::Menu> app_menus() {
  using i18n::t;
  std::vector<fw::Menu> menus;
  // The references taken below (app, file, repo, view, go) point into this vector's elements. Room
  // for all five up front means no push_back reallocates, so they stay valid to the end. A sixth
  // menu needs a larger number here, or the earlier references dangle.
  menus.reserve(5);
  // Each menu's name is looked up before its items.
  auto menu = [&](std::string name) -> std::vector<fw::MenuItem>& {
    // The menu goes in with no items, and the caller fills it in place through the returned
    // reference. Call sites must bind it with auto&, as a plain auto would fill a copy and leave
    // the menu empty.
    menus.push_back(fw::Menu{std::move(name), {}});
    return menus.back().items;
  };

  auto& app = menu(t("menu-app"));
  app.push_back(item(t("menu-about"), vantrel::About{}));
  app.push_back(item(t("menu-check-updates"), vantrel::CheckForUpdates{}));
  app.push_back(separator());
  app.push_back(item(t("menu-settings"), vantrel::OpenSettings{}));
  app.push_back(separator());
  // Quit stays last in this menu, because a test triggers the last item to reach it.
  app.push_back(item(t("menu-quit"), vantrel::Quit{}));

  auto& file = menu(t("menu-file"));
  file.push_back(item(t("menu-open-repo"), vantrel::OpenRepo{}));
  file.push_back(item(t("menu-close-tab"), vantrel::CloseTab{}));
  file.push_back(separator());
  file.push_back(item(t("menu-switch-branch"), vantrel::SwitchBranch{}));
  file.push_back(item(t("menu-refresh"), vantrel::Refresh{}));

  auto& repo = menu(t("menu-repository"));
  repo.push_back(item(t("menu-fetch"), vantrel::Fetch{}));
  repo.push_back(item(t("menu-pull"), vantrel::Pull{}));
  repo.push_back(item(t("menu-push"), vantrel::Push{}));
  repo.push_back(separator());
  repo.push_back(item(t("menu-stage-all"), vantrel::StageAll{}));
  repo.push_back(item(t("menu-undo-discard"), vantrel::UndoDiscard{}));

  auto& view = menu(t("menu-view"));
  view.push_back(item(t("menu-command-palette"), vantrel::OpenCommandPalette{}));
  view.push_back(separator());
  view.push_back(item(t("menu-toggle-sidebar"), vantrel::ToggleSidebar{}));
  view.push_back(item(t("menu-toggle-layout"), diff::ToggleLayout{}));
  view.push_back(item(t("menu-toggle-all-branches"), vantrel::ToggleAllBranches{}));
  view.push_back(item(t("menu-file-history"), vantrel::FileHistory{}));
  view.push_back(separator());
  view.push_back(item(t("menu-collapse-all"), diff::CollapseAll{}));
  view.push_back(item(t("menu-expand-all"), diff::ExpandAll{}));
  view.push_back(separator());
  view.push_back(item(t("menu-more-context"), diff::MoreContext{}));
  view.push_back(item(t("menu-whole-file"), diff::ToggleWholeFile{}));

  auto& go = menu(t("menu-go"));
  go.push_back(item(t("menu-next-hunk"), diff::NextHunk{}));
  go.push_back(item(t("menu-prev-hunk"), diff::PrevHunk{}));
  go.push_back(item(t("menu-next-file"), diff::NextFile{}));
  go.push_back(item(t("menu-prev-file"), diff::PrevFile{}));
  go.push_back(item(t("menu-next-comment"), diff::NextComment{}));
  go.push_back(item(t("menu-prev-comment"), diff::PrevComment{}));
  go.push_back(separator());
  go.push_back(item(t("menu-next-tab"), vantrel::NextTab{}));
  go.push_back(item(t("menu-prev-tab"), vantrel::PrevTab{}));
  return menus;
}

}  // namespace app_main
