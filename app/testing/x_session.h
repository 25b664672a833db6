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
// The file of that name in the first folder of PATH that holds one.
std::optional<std::filesystem::path> found_on_path(const char* program);

// A shell word that stands for `s` as it is.
std::string shell_quote(const std::string& s);

// Whether the X session runs a window manager. A desktop always has one: it
// gives the program's window the keyboard focus, places and raises it and
// closes it from its title bar. A bare server leaves the window unfocused, so
// only tests that need that (and say why) ask for it.
enum class WindowManager { Openbox, None };

// An X server of our own for the test, on a free display number, with
// Openbox managing its windows unless told otherwise, its screen 1280 x 800
// pixels unless given ("2560x1600"); display() is empty when the server or
// its window manager could not be started.
class Xvfb {
 public:
  explicit Xvfb(WindowManager wm = WindowManager::Openbox, const std::string& screen = "1280x800");
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  const std::string& display() const { return display_; }
  bool managed() const { return wm_.has_value(); }

 private:
  void end_server();
  platform::Child server_;
  std::optional<platform::Child> wm_;
  std::string display_;
};

// The programs a session under a window manager needs besides Xvfb.
bool window_manager_on_path();

// xdotool on the server's display, given at most 20 s.
Result<platform::Output> run_xdotool(const Xvfb& x, std::vector<std::string> args);

// The first visible window of process `pid` on the server, waited for as
// xdotool's search does; nothing when none appeared.
std::optional<std::string> window_of(const Xvfb& x, int pid);

// The named elements' bounds the program wrote under VANTREL_TEST_BOUNDS.
std::map<std::string, fw::Bounds> read_bounds(const std::filesystem::path& file);

}  // namespace app_testing
