#pragma once
// Guards of window closes asked for by the person: the window manager's
// close and the window's own close control. A guard that answers false keeps
// the window open (it may close it later itself).

#include <functional>

#include "framework/window.h"

namespace fw {

// Sets (or, with an empty function, removes) the guard of the window.
void set_close_guard(WindowHandle window, std::function<bool(Window&)> guard);

// Whether the person's close of the window may go on: true without a guard.
bool close_allowed(Window& window);

}  // namespace fw
