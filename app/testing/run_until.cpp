/*
 * Drives the app's event loop until a condition holds or a steady-clock deadline passes; closing
 * the windows relies on the same wait, with an empty window list as its condition.
 */
#include "testing/run_until.h"

#include "framework/timer.h"
#include "framework/window.h"

namespace app_testing {

bool run_until(fw::App& app, const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool timed_out = false;
  // A timer keeps the loop waking up while nothing else happens.
  auto tick = app.spawn([&](fw::App&) -> fw::Task<void> {
    while (true) co_await fw::timer(std::chrono::milliseconds(20));
  });
  app.run_until([&] {
    // The condition is asked before the clock, so one that holds on a late wake-up still counts as
    // success.
    if (done()) return true;
    timed_out = std::chrono::steady_clock::now() > deadline;
    return timed_out;
  });
  return !timed_out || done();
}

void close_windows(fw::App& app) {
  for (fw::WindowHandle h : fw::windows()) h.update([](fw::Window& w) { w.close(); });
  run_until(app, [] { return fw::windows().empty(); });
}

}  // namespace app_testing
