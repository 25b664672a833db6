#pragma once
// The application's menu bar: five menus whose items dispatch actions. The
// labels are looked up in the message catalogue once, when the menus are
// built; the bar holds no logic of its own.

#include <vector>

#include "framework/menus.h"

namespace app_main {

// The menus App, File, Repository, View and Go, with their labels looked up.
std::vector<fw::Menu> app_menus();

}  // namespace app_main
