#pragma once
// The listeners a card is given. Cards never act themselves: every click is a
// call of one of these, bound by whoever builds the card (the diff element,
// with the DiffView handle and the file or comment the card is for). An
// empty handler means the control does nothing.

#include <functional>

#include "framework/app.h"
#include "framework/style.h"
#include "framework/window.h"

namespace diff_view::cards {

using Handler = std::function<void(fw::Window&, fw::App&)>;
// A handler that is told where the pointer was (window coordinates).
using PointHandler = std::function<void(fw::Point, fw::Window&, fw::App&)>;

}  // namespace diff_view::cards
