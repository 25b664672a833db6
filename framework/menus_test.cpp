/*
 * Checks that the menu bar shows each action's keystroke, dispatches the right action and keeps
 * the key text fixed by set_menus. The tests read the Qt actions of the bar directly and trigger
 * them in code, so no window is opened. The last one covers the keystroke formatting by itself.
 */
#include "framework/menus.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>

#include "framework/app.h"

FW_ACTION(menu_test, OpenRepo)
FW_ACTION(menu_test, Quit)
FW_ACTION(menu_test, NextHunk)

namespace fw {
namespace {

TEST(Menus, ItemsShowKeysAndDispatchTheirAction) {
  App app;
  // The three cases of choosing a key: NextHunk has only a binding limited to a context, which is
  // used for lack of a global one; OpenRepo has two global ones, and the later, ctrl-o, wins; Quit
  // has none, so its text gets no tab.
  app.bind_keys({key_binding("n", menu_test::NextHunk{}, "DiffView").value(),
                 key_binding("cmd-o", menu_test::OpenRepo{}).value(),
                 key_binding("ctrl-o", menu_test::OpenRepo{}).value()});
  set_menus(app, {Menu{"File", {MenuItem::item("Open Repository…", menu_test::OpenRepo{}), MenuItem::separator(),
                                MenuItem::item("Quit", menu_test::Quit{})}},
                  Menu{"Go", {MenuItem::item("Next Hunk", menu_test::NextHunk{})}}});
  QMenuBar* bar = menu_bar(app);
  ASSERT_NE(bar, nullptr);
  auto top = bar->actions();
  // Sizes are asserted, not just expected, because the indexing that follows would run past a
  // shorter list.
  ASSERT_EQ(top.size(), 2);
  EXPECT_EQ(top[0]->text(), "File");
  QMenu* file = top[0]->menu();
  ASSERT_NE(file, nullptr);
  auto items = file->actions();
  ASSERT_EQ(items.size(), 3);
  EXPECT_EQ(items[0]->text(), "Open Repository…\tCtrl+O");
  EXPECT_TRUE(items[1]->isSeparator());
  EXPECT_EQ(items[2]->text(), "Quit");
  EXPECT_EQ(top[1]->menu()->actions()[0]->text(), "Next Hunk\tN");
  // No Qt shortcut is registered: keys only go through the keymap.
  EXPECT_TRUE(items[0]->shortcut().isEmpty());

  std::vector<std::string> dispatched;
  app.set_window_dispatcher([&](const Action& a) {
    dispatched.emplace_back(a.name());
    return true;
  });
  // Triggered in reverse menu order, so the recorded names show that each item carries its own
  // action.
  items[2]->trigger();
  items[0]->trigger();
  EXPECT_EQ(dispatched, (std::vector<std::string>{"menu_test::Quit", "menu_test::OpenRepo"}));
  EXPECT_EQ(menus(app).size(), 2u);
}

// The bar shows the keys bound when the menus were set, whenever it is built:
// but on macOS, only once it is first asked for.
TEST(Menus, TheBarShowsTheKeysBoundWhenTheMenusWereSet) {
  App app;
  app.bind_keys({key_binding("ctrl-o", menu_test::OpenRepo{}).value()});
  // Taken as a baseline, since other widgets may already exist in the process.
  const qsizetype widgets = QApplication::allWidgets().size();
  set_menus(app, {Menu{"File", {MenuItem::item("Open Repository…", menu_test::OpenRepo{})}}});
#ifndef Q_OS_MACOS
  EXPECT_EQ(QApplication::allWidgets().size(), widgets) << "a widget before the bar was asked for";
#endif
  // A binding added since, which a bar built from the keymap of now would show.
  app.bind_keys({key_binding("ctrl-shift-o", menu_test::OpenRepo{}).value()});
  QMenuBar* bar = menu_bar(app);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->actions()[0]->menu()->actions()[0]->text(), "Open Repository…\tCtrl+O");
  // The second call must return the stored bar, not build another.
  EXPECT_EQ(menu_bar(app), bar);
}

TEST(Menus, KeystrokeDisplayText) {
  EXPECT_EQ(keystroke_display_text(Keystroke::parse("ctrl-shift-p").value()), "Ctrl+Shift+P");
  // Only a leading a to z is capitalised, so the comma stays as it is; "f5" below takes that path,
  // while "escape" comes from the name table.
  EXPECT_EQ(keystroke_display_text(Keystroke::parse("cmd-,").value()), "Super+,");
  EXPECT_EQ(keystroke_display_text(Keystroke::parse("escape").value()), "Esc");
  EXPECT_EQ(keystroke_display_text(Keystroke::parse("f5").value()), "F5");
}

}  // namespace
}  // namespace fw
