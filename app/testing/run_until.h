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

}  // namespace app_testing
