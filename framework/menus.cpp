#include "framework/menus.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <memory>

#include "framework/app.h"

namespace fw {

namespace {
struct MenuState {
  std::vector<Menu> menus;
  std::shared_ptr<QMenuBar> bar;  // shared: a global must be movable
};

std::string capitalise(std::string_view key) {
  static const std::pair<std::string_view, std::string_view> names[] = {
      {"enter", "Enter"}, {"tab", "Tab"},       {"escape", "Esc"},      {"space", "Space"},
      {"backspace", "Backspace"}, {"delete", "Del"}, {"up", "Up"},     {"down", "Down"},
      {"left", "Left"},   {"right", "Right"},   {"home", "Home"},       {"end", "End"},
      {"pageup", "PgUp"}, {"pagedown", "PgDown"}, {"insert", "Ins"},    {"menu", "Menu"},
  };
  for (auto [k, v] : names) {
    if (k == key) return std::string(v);
  }
  std::string s(key);
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

const KeyBinding* binding_to_show(const Keymap& keymap, const Action& action) {
  auto found = keymap.bindings_for_action(action);
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    if (!(*it)->predicate) return *it;
  }
  return found.empty() ? nullptr : found.back();
}
}  // namespace

std::string keystroke_display_text(const Keystroke& k) {
  std::string s;
  if (k.modifiers.control) s += "Ctrl+";
  if (k.modifiers.alt) s += "Alt+";
  if (k.modifiers.shift) s += "Shift+";
  if (k.modifiers.platform) s += "Super+";
  if (k.modifiers.function) s += "Fn+";
  s += capitalise(k.key);
  return s;
}

void set_menus(App& app, std::vector<Menu> menus) {
  auto bar = std::shared_ptr<QMenuBar>(new QMenuBar(nullptr));
  for (const Menu& m : menus) {
    QMenu* menu = bar->addMenu(QString::fromStdString(m.name));
    for (const MenuItem& item : m.items) {
      if (item.kind == MenuItem::Separator) {
        menu->addSeparator();
        continue;
      }
      QString text = QString::fromStdString(item.label);
      // The keystroke is shown, not registered as a Qt shortcut: keys go
      // through the keymap only.
      if (const KeyBinding* b = binding_to_show(app.keymap(), *item.action)) {
        text += '\t' + QString::fromStdString(keystroke_display_text(b->keystroke));
      }
      QAction* a = menu->addAction(text);
      ActionRef action = item.action;
      QObject::connect(a, &QAction::triggered, a, [&app, action] { app.dispatch_action(*action); });
    }
  }
  app.set_global(MenuState{std::move(menus), std::move(bar)});
}

const std::vector<Menu>& menus(App& app) {
  static const std::vector<Menu> none;
  auto* s = app.try_global<MenuState>();
  return s ? s->menus : none;
}

QMenuBar* menu_bar(App& app) {
  auto* s = app.try_global<MenuState>();
  return s ? s->bar.get() : nullptr;
}

}  // namespace fw
