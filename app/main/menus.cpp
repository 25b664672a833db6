#include "main/menus.h"

#include "i18n/i18n.h"
#include "keymap/actions.h"

namespace app_main {

namespace {
fw::MenuItem item(const char* id, fw::ActionRef action) { return fw::MenuItem::item(i18n::t(id), std::move(action)); }
fw::MenuItem separator() { return fw::MenuItem::separator(); }
}  // namespace

std::vector<fw::Menu> app_menus() {
  std::vector<fw::Menu> menus;
  menus.reserve(5);
  // Each menu's name is looked up before its items.
  auto menu = [&](const char* id) -> std::vector<fw::MenuItem>& {
    menus.push_back(fw::Menu{i18n::t(id), {}});
    return menus.back().items;
  };

  auto& app = menu("menu-app");
  app.push_back(item("menu-about", vantrel::About{}));
  app.push_back(item("menu-check-updates", vantrel::CheckForUpdates{}));
  app.push_back(separator());
  app.push_back(item("menu-settings", vantrel::OpenSettings{}));
  app.push_back(separator());
  app.push_back(item("menu-quit", vantrel::Quit{}));

  auto& file = menu("menu-file");
  file.push_back(item("menu-open-repo", vantrel::OpenRepo{}));
  file.push_back(item("menu-close-tab", vantrel::CloseTab{}));
  file.push_back(separator());
  file.push_back(item("menu-switch-branch", vantrel::SwitchBranch{}));
  file.push_back(item("menu-refresh", vantrel::Refresh{}));

  auto& repo = menu("menu-repository");
  repo.push_back(item("menu-fetch", vantrel::Fetch{}));
  repo.push_back(item("menu-pull", vantrel::Pull{}));
  repo.push_back(item("menu-push", vantrel::Push{}));
  repo.push_back(separator());
  repo.push_back(item("menu-stage-all", vantrel::StageAll{}));
  repo.push_back(item("menu-undo-discard", vantrel::UndoDiscard{}));

  auto& view = menu("menu-view");
  view.push_back(item("menu-command-palette", vantrel::OpenCommandPalette{}));
  view.push_back(separator());
  view.push_back(item("menu-toggle-sidebar", vantrel::ToggleSidebar{}));
  view.push_back(item("menu-toggle-layout", diff::ToggleLayout{}));
  view.push_back(item("menu-toggle-all-branches", vantrel::ToggleAllBranches{}));
  view.push_back(item("menu-file-history", vantrel::FileHistory{}));
  view.push_back(separator());
  view.push_back(item("menu-collapse-all", diff::CollapseAll{}));
  view.push_back(item("menu-expand-all", diff::ExpandAll{}));
  view.push_back(separator());
  view.push_back(item("menu-more-context", diff::MoreContext{}));
  view.push_back(item("menu-whole-file", diff::ToggleWholeFile{}));

  auto& go = menu("menu-go");
  go.push_back(item("menu-next-hunk", diff::NextHunk{}));
  go.push_back(item("menu-prev-hunk", diff::PrevHunk{}));
  go.push_back(item("menu-next-file", diff::NextFile{}));
  go.push_back(item("menu-prev-file", diff::PrevFile{}));
  go.push_back(item("menu-next-comment", diff::NextComment{}));
  go.push_back(item("menu-prev-comment", diff::PrevComment{}));
  go.push_back(separator());
  go.push_back(item("menu-next-tab", vantrel::NextTab{}));
  go.push_back(item("menu-prev-tab", vantrel::PrevTab{}));
  return menus;
}

}  // namespace app_main
