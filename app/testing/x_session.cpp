#include "testing/x_session.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string_view>
#include <thread>

#include "testing/temp_repo.h"

namespace fs = std::filesystem;

namespace app_testing {

namespace {

using Clock = std::chrono::steady_clock;

// The process named in display n's lock file, or 0 without one.
pid_t display_owner(int n) {
  std::FILE* f = std::fopen(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), "r");
  if (!f) return 0;
  long pid = 0;
  if (std::fscanf(f, "%ld", &pid) != 1) pid = 0;
  std::fclose(f);
  return static_cast<pid_t>(pid);
}

// Whether display n belongs to a running server. A lock or socket whose
// server is gone (killed before it could clean up) is removed: it would
// otherwise keep the number taken for good.
bool display_in_use(int n) {
  const fs::path lock = "/tmp/.X" + std::to_string(n) + "-lock";
  const fs::path socket = "/tmp/.X11-unix/X" + std::to_string(n);
  const pid_t owner = display_owner(n);
  if (owner > 0 && (::kill(owner, 0) == 0 || errno == EPERM)) return true;
  if (owner == 0 && fs::exists(lock)) return true;  // being written, or not ours to judge
  std::error_code ec;
  fs::remove(lock, ec);
  fs::remove(socket, ec);
  return fs::exists(lock) || fs::exists(socket);
}

}  // namespace

bool wait_for(const std::function<bool()>& done, std::chrono::seconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

std::optional<platform::ExitStatus> stop(platform::Child& child, int sig) {
  ::kill(child.pid(), sig);
  std::optional<platform::ExitStatus> status;
  wait_for([&] {
    auto r = child.try_wait();
    if (r && *r) status = **r;
    return status.has_value();
  }, std::chrono::seconds(20));
  if (!status) {
    child.kill();
    (void)child.wait();
  }
  return status;
}

bool on_path(const char* program) {
  platform::Command cmd("sh");
  cmd.arg("-c").arg(std::string("command -v ") + program);
  auto r = platform::output(cmd);
  return r && r->status.success();
}

std::optional<std::filesystem::path> found_on_path(const char* program) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  for (std::string_view rest = path; !rest.empty();) {
    std::string_view dir = rest.substr(0, rest.find(':'));
    rest.remove_prefix(std::min(rest.size(), dir.size() + 1));
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::path(dir) / program;
    if (!dir.empty() && std::filesystem::is_regular_file(file, ec)) return file;
  }
  return std::nullopt;
}

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

namespace {

// Whether a window manager has announced itself on the display's root window
// (the EWMH check window that every such manager sets).
bool wm_announced(const std::string& display) {
  platform::Command c("timeout");
  c.arg("5").arg("xprop").arg("-root").arg("_NET_SUPPORTING_WM_CHECK");
  c.set_env("DISPLAY", display);
  c.err = platform::Stdio::Null;
  auto r = platform::output(c);
  return r && r->status.success() && r->out.find("window id #") != std::string::npos;
}

}  // namespace

// Whether the server on the display takes clients.
static bool server_answers(const std::string& display) {
  platform::Command c("timeout");
  c.arg("5").arg("xprop").arg("-root").arg("_NET_SUPPORTING_WM_CHECK");
  c.set_env("DISPLAY", display);
  c.err = platform::Stdio::Null;
  auto r = platform::output(c);
  return r && r->status.success();
}

bool window_manager_on_path() { return on_path("openbox") && on_path("xprop"); }

Xvfb::Xvfb(WindowManager wm, const std::string& screen) {
  for (int n = 100 + ::getpid() % 300, tries = 0; tries < 20; ++n, ++tries) {
    fs::path socket = "/tmp/.X11-unix/X" + std::to_string(n);
    if (display_in_use(n)) continue;
    platform::Command cmd("Xvfb");
    cmd.arg(":" + std::to_string(n)).arg("-screen").arg("0").arg(screen + "x24").arg("-nolisten").arg("tcp");
    cmd.out = cmd.err = platform::Stdio::Null;
    cmd.new_process_group = true;
    auto child = platform::spawn(cmd);
    if (!child) return;
    bool up = wait_for([&] {
      auto r = child->try_wait();
      return fs::exists(socket) || (r && *r);
    }, std::chrono::seconds(10));
    auto ended = child->try_wait();
    // The socket may be another test's server that took the same number a
    // moment earlier (ours then ends, refused): the lock names the server
    // that holds the display.
    if (up && fs::exists(socket) && ended && !*ended && display_owner(n) == pid_t(child->pid())) {
      server_ = std::move(*child);
      display_ = ":" + std::to_string(n);
      if (wm == WindowManager::None) return;
      // The socket comes before the server takes clients: a window manager
      // started too early gives up at once, so it starts once the server
      // answers, and again should it still end before announcing itself.
      wait_for([&] { return server_answers(display_); }, std::chrono::seconds(10));
      for (int attempt = 0; attempt < 3; ++attempt) {
        platform::Command ob("openbox");
        ob.arg("--sm-disable");
        ob.set_env("DISPLAY", display_);
        ob.out = ob.err = platform::Stdio::Null;
        ob.new_process_group = true;
        auto manager = platform::spawn(ob);
        if (!manager) break;
        wm_ = std::move(*manager);
        bool ready = wait_for([&] {
          auto r = wm_->try_wait();
          return (r && *r) || wm_announced(display_);
        }, std::chrono::seconds(20));
        auto gone = wm_->try_wait();
        if (ready && gone && !*gone && wm_announced(display_)) return;
        if (gone && *gone) {
          wm_.reset();
          continue;
        }
        break;
      }
      // Without its window manager the session is not what the test asked for.
      end_server();
      return;
    }
    child->kill();
    (void)child->wait();
  }
}

Xvfb::~Xvfb() { end_server(); }

void Xvfb::end_server() {
  if (wm_) {
    ::kill(-wm_->pid(), SIGTERM);
    if (!wait_for([&] {
          auto r = wm_->try_wait();
          return r && *r;
        }, std::chrono::seconds(5)))
      wm_->kill();
    (void)wm_->wait();
    wm_.reset();
  }
  if (display_.empty()) return;
  // Asked to end, the server removes its lock and socket; killed, it can't.
  ::kill(server_.pid(), SIGTERM);
  if (!wait_for([&] {
        auto r = server_.try_wait();
        return r && *r;
      }, std::chrono::seconds(5)))
    server_.kill();
  (void)server_.wait();
  display_.clear();
}

Result<platform::Output> run_xdotool(const Xvfb& x, std::vector<std::string> args) {
  platform::Command c("timeout");
  c.arg("20").arg("xdotool");
  for (auto& a : args) c.arg(a);
  c.set_env("DISPLAY", x.display());
  c.err = platform::Stdio::Null;
  return platform::output(c);
}

std::map<std::string, fw::Bounds> read_bounds(const fs::path& file) {
  std::map<std::string, fw::Bounds> out;
  std::error_code ec;
  if (!fs::exists(file, ec)) return out;
  std::istringstream in(testing_support::read_file(file));
  std::string name;
  fw::Bounds b;
  while (in >> name >> b.origin.x >> b.origin.y >> b.size.width >> b.size.height) out[name] = b;
  return out;
}

std::optional<std::string> window_of(const Xvfb& x, int pid) {
  auto found = run_xdotool(x, {"search", "--sync", "--onlyvisible", "--pid", std::to_string(pid)});
  if (!found || !found->status.success() || found->out.empty()) return std::nullopt;
  return found->out.substr(0, found->out.find('\n'));
}

}  // namespace app_testing
