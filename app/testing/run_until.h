#pragma once
// Runs the app's event loop until a condition holds, with a deadline, so a
// hang becomes a failed expectation instead of a stuck test.

#include <chrono>
#include <functional>

#include "framework/app.h"

namespace app_testing {

// True when `done` became true before the timeout.
bool run_until(fw::App& app, const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Closes every window and waits until they are gone, so none outlives the
// app (a window left over would reach a destroyed app from the next test).
void close_windows(fw::App& app);

}  // namespace app_testing
