#pragma once
// The application's native menu bar (a Qt Widgets QMenuBar). Every item
// dispatches its action as its key binding would: through the focused window
// (app.dispatch_action), then the application-wide handlers.

#include <string>
#include <vector>

#include "framework/actions.h"

class QMenuBar;

namespace fw {

class App;

struct MenuItem {
  enum Kind { Action, Separator };
  Kind kind = Separator;
  std::string label;
  ActionRef action;

  static MenuItem item(std::string label, ActionRef action) { return {Action, std::move(label), std::move(action)}; }
  static MenuItem separator() { return {}; }
};

struct Menu {
  std::string name;
  std::vector<MenuItem> items;
};

// Replaces the application menus. Each action item shows the keystroke of the
// action's binding in the keymap at this moment (a global binding first, else
// the latest one added), so install the key bindings first.
void set_menus(App& app, std::vector<Menu> menus);
// The menus last set (empty before set_menus).
const std::vector<Menu>& menus(App& app);
// The menu bar widget, or null before set_menus (which builds it on macOS;
// elsewhere the first call after it does). It has no parent; a window that
// hosts widgets may adopt it.
QMenuBar* menu_bar(App& app);

// "Ctrl+Shift+P": the keystroke as a menu shows it.
std::string keystroke_display_text(const struct Keystroke& keystroke);

}  // namespace fw
