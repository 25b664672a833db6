#pragma once
// What the tests that drive the real vantrel-app program from outside share:
// an X server of their own, xdotool on it, waits with deadlines, and the
// element bounds the program writes under VANTREL_TEST_BOUNDS.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "framework/layout.h"
#include "platform/process.h"

namespace app_testing {

// Polls until `done` or the deadline; the last answer of `done`.
bool wait_for(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(30));

// Ends the child with `sig` and waits for its exit; SIGKILL after the deadline
// (then no status).
std::optional<platform::ExitStatus> stop(platform::Child& child, int sig);

// Whether a program is on the search path.
bool on_path(const char* program);

// A shell word that stands for `s` as it is.
std::string shell_quote(const std::string& s);

// An X server of our own for the test, on a free display number; display()
// is empty when none could be started.
class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  const std::string& display() const { return display_; }

 private:
  platform::Child server_;
  std::string display_;
};

// xdotool on the server's display, given at most 20 s.
Result<platform::Output> run_xdotool(const Xvfb& x, std::vector<std::string> args);

// The first visible window of process `pid` on the server, waited for as
// xdotool's search does; nothing when none appeared.
std::optional<std::string> window_of(const Xvfb& x, int pid);

// The named elements' bounds the program wrote under VANTREL_TEST_BOUNDS.
std::map<std::string, fw::Bounds> read_bounds(const std::filesystem::path& file);

}  // namespace app_testing
