#pragma once
// Clicks on an element of a card by its id, in a window that records element
// bounds, for the cards' tests.

#include <functional>
#include <string_view>

#include "framework/window.h"

namespace cards_testing {

// Moves the pointer to the middle of the element the last frame drew with
// that id, draws a frame (the hover), presses and releases the button there
// and draws again. False (nothing sent) when no element has the id.
bool click_element(fw::Window& window, std::string_view id, const std::function<void()>& frame,
                   fw::MouseButton button = fw::MouseButton::Left);

}  // namespace cards_testing
