#include "framework/menus.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <memory>
#include <optional>

#include "framework/app.h"

namespace fw {

namespace {
// One item as the bar shows it: its label with the keystroke of its binding
// when the menus were set, or a separator (no action).
struct ShownItem {
  std::string text;
  std::optional<ActionRef> action;
};
struct ShownMenu {
  std::string name;
  std::vector<ShownItem> items;
};

struct MenuState {
  std::vector<Menu> menus;
  std::vector<ShownMenu> shown;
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

std::shared_ptr<QMenuBar> build_bar(App& app, const std::vector<ShownMenu>& shown) {
  auto bar = std::shared_ptr<QMenuBar>(new QMenuBar(nullptr));
  for (const ShownMenu& m : shown) {
    QMenu* menu = bar->addMenu(QString::fromStdString(m.name));
    for (const ShownItem& item : m.items) {
      if (!item.action) {
        menu->addSeparator();
        continue;
      }
      QAction* a = menu->addAction(QString::fromStdString(item.text));
      ActionRef action = *item.action;
      QObject::connect(a, &QAction::triggered, a, [&app, action] { app.dispatch_action(*action); });
    }
  }
  return bar;
}

void set_menus(App& app, std::vector<Menu> menus) {
  std::vector<ShownMenu> shown;
  for (const Menu& m : menus) {
    ShownMenu& menu = shown.emplace_back(ShownMenu{m.name, {}});
    for (const MenuItem& item : m.items) {
      if (item.kind == MenuItem::Separator) {
        menu.items.push_back(ShownItem{});
        continue;
      }
      std::string text = item.label;
      // The keystroke is shown, not registered as a Qt shortcut: keys go
      // through the keymap only.
      if (const KeyBinding* b = binding_to_show(app.keymap(), *item.action)) {
        text += '\t' + keystroke_display_text(b->keystroke);
      }
      menu.items.push_back(ShownItem{std::move(text), item.action});
    }
  }
  // The first widget of the process sets up the widget style, which takes
  // longer than the rest of the launch before the window: where a menu bar
  // without a window is not the system's (all but macOS), the bar is built
  // when it is first asked for.
  std::shared_ptr<QMenuBar> bar;
#ifdef Q_OS_MACOS
  bar = build_bar(app, shown);
#endif
  app.set_global(MenuState{std::move(menus), std::move(shown), std::move(bar)});
}

const std::vector<Menu>& menus(App& app) {
  static const std::vector<Menu> none;
  auto* s = app.try_global<MenuState>();
  return s ? s->menus : none;
}

QMenuBar* menu_bar(App& app) {
  auto* s = app.try_global<MenuState>();
  if (!s) return nullptr;
  if (!s->bar) s->bar = build_bar(app, s->shown);
  return s->bar.get();
}

}  // namespace fw
