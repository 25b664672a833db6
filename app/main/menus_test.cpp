/*
 * Checks the application's menus at two levels. The first two tests read the plain data from
 * app_menus() and compare its actions, separators and labels with fixed lists. The other two hand
 * the menus to the framework, trigger the resulting Qt actions and watch where each one arrives.
 * One table of expected action names serves both levels, so a changed item has to be changed there
 * as well as in the label list.
 */
#include "main/menus.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "framework/app.h"
#include "keymap/keymap.h"

namespace {

// The actions of the items, menu by menu, with "-" for a separator.
const std::vector<std::vector<std::string>> EXPECTED = {
    {"vantrel::About", "vantrel::CheckForUpdates", "-", "vantrel::OpenSettings", "-", "vantrel::Quit"},
    {"vantrel::OpenRepo", "vantrel::CloseTab", "-", "vantrel::SwitchBranch", "vantrel::Refresh"},
    {"vantrel::Fetch", "vantrel::Pull", "vantrel::Push", "-", "vantrel::StageAll", "vantrel::UndoDiscard"},
    {"vantrel::OpenCommandPalette", "-", "vantrel::ToggleSidebar", "diff::ToggleLayout", "vantrel::ToggleAllBranches",
     "vantrel::FileHistory", "-", "diff::CollapseAll", "diff::ExpandAll", "-", "diff::MoreContext",
     "diff::ToggleWholeFile"},
    {"diff::NextHunk", "diff::PrevHunk", "diff::NextFile", "diff::PrevFile", "diff::NextComment",
     "diff::PrevComment", "-", "vantrel::NextTab", "vantrel::PrevTab"},
};

TEST(AppMenus, FiveMenusOfActionsAndSeparators) {
  auto menus = app_main::app_menus();
  // Fatal on a mismatch, since the loop uses the same index in both lists.
  ASSERT_EQ(menus.size(), EXPECTED.size());
  for (std::size_t m = 0; m < menus.size(); ++m) {
    std::vector<std::string> got;
    for (const auto& item : menus[m].items)
      got.push_back(item.kind == fw::MenuItem::Separator ? "-" : std::string(item.action->name()));
    EXPECT_EQ(got, EXPECTED[m]) << "menu " << m;
  }
}

// The labels are compared as one flat list without separators, so a label has to sit at the same
// place as its action: 4 + 4 + 5 + 9 + 8 = 30 texts.
TEST(AppMenus, LabelsAreTheEnglishTexts) {
  auto menus = app_main::app_menus();
  std::vector<std::string> names;
  for (const auto& m : menus) names.push_back(m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Vantrel", "File", "Repository", "View", "Go"}));
  std::vector<std::string> labels;
  for (const auto& m : menus)
    for (const auto& item : m.items)
      if (item.kind == fw::MenuItem::Action) labels.push_back(item.label);
  EXPECT_EQ(labels, (std::vector<std::string>{
                        "About Vantrel", "Check for Updates…", "Settings…", "Quit Vantrel", "Open Repository…",
                        "Close Tab", "Switch Branch…", "Refresh", "Fetch", "Pull", "Push", "Stage All Changes",
                        "Undo Discard", "Command Palette…", "Toggle Sidebar", "Unified / Split", "Toggle All Branches",
                        "File History…", "Collapse All Files", "Expand All Files", "Show More Lines",
                        "Show Whole File", "Next Hunk", "Previous Hunk", "Next File", "Previous File", "Next Comment",
                        "Previous Comment", "Next Tab", "Previous Tab"}));
}

TEST(AppMenus, EveryItemDispatchesItsAction) {
  fw::App app;
  keymap::install(app);
  fw::set_menus(app, app_main::app_menus());
  std::vector<std::string> dispatched;
  // Stands in for a window: it notes the name of the action and runs nothing, so triggering Quit
  // or Push here has no effect beyond the list.
  app.set_window_dispatcher([&](const fw::Action& a) {
    dispatched.emplace_back(a.name());
    return true;
  });
  QMenuBar* bar = fw::menu_bar(app);
  ASSERT_NE(bar, nullptr);
  auto top = bar->actions();
  // Checked before top[4] and top[1] are read below, which would otherwise run past the end of a
  // shorter bar.
  ASSERT_EQ(static_cast<std::size_t>(top.size()), EXPECTED.size());
  // The items show their key bindings.
  EXPECT_EQ(top[4]->menu()->actions()[0]->text().toStdString(), "Next Hunk\tN");
  // In a Qt action's text, a tab separates the label from the shortcut shown beside it.
  EXPECT_EQ(top[1]->menu()->actions()[0]->text().toStdString(), "Open Repository…\tCtrl+O");
  std::vector<std::string> expected;
  for (std::size_t m = 0; m < EXPECTED.size(); ++m) {
    QMenu* menu = top[m]->menu();
    ASSERT_NE(menu, nullptr);
    auto items = menu->actions();
    ASSERT_EQ(static_cast<std::size_t>(items.size()), EXPECTED[m].size());
    for (int i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i]->isSeparator(), EXPECTED[m][i] == "-");
      // A separator has no action to trigger, so it adds nothing to either list.
      if (items[i]->isSeparator()) continue;
      items[i]->trigger();
      expected.push_back(EXPECTED[m][i]);
    }
  }
  // Compares the whole sequence, so an item that dispatches twice, not at all or with another
  // item's action fails here.
  EXPECT_EQ(dispatched, expected);
  // Pins the total, which the comparison above would not notice if items left both the menus and
  // the table.
  EXPECT_EQ(dispatched.size(), 30u);
}

TEST(AppMenus, QuitQuitsWithoutAWindow) {
  fw::App app;
  keymap::install(app);
  bool quit = false;
  auto sub = app.on_action<vantrel::Quit>([&](const vantrel::Quit&, fw::App&) { quit = true; });
  fw::set_menus(app, app_main::app_menus());
  // No window: the item goes straight to the application-wide handler.
  auto items = fw::menu_bar(app)->actions()[0]->menu()->actions();
  // The last item of the first menu is Quit, and an item added after it would be triggered
  // instead.
  items.back()->trigger();
  EXPECT_TRUE(quit);
}

}  // namespace
