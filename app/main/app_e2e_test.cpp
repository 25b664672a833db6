// The real vantrel-app program, started as a person (or `vantrel open`) would.

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "platform/process.h"
#include "state/settings.h"
#include "testing/temp_repo.h"

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::TempRepo;

namespace {

using Clock = std::chrono::steady_clock;

// Polls until `done` or the deadline.
bool wait_for(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(30)) {
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// The saved state once it names the repository.
std::optional<state::AppState> state_naming(const fs::path& file, const fs::path& repo) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::nullopt;
  state::AppState st = state::parse(testing_support::read_file(file));
  if (st.repos.size() == 1 && st.repos[0] == fs::canonical(repo)) return st;
  return std::nullopt;
}

// Ends the child with `sig` and waits for its exit; SIGKILL after the deadline.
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

platform::Command app_command(const TempDir& config, const fs::path& repo) {
  platform::Command cmd(VANTREL_APP_EXE);
  cmd.arg(repo.string());
  cmd.set_env("VANTREL_CONFIG_DIR", config.str());
  cmd.set_env("QT_QPA_PLATFORM", "offscreen");
  cmd.out = platform::Stdio::Null;
  cmd.err = platform::Stdio::Null;
  return cmd;
}

TEST(AppProgram, OpensTheRepositorySavesTheStateAndQuitsOnTerm) {
  TempDir config;
  TempRepo repo;
  auto child = platform::spawn(app_command(config, repo.path()));
  ASSERT_TRUE(child) << child.error().to_string();
  fs::path file = config.path() / "state.json";
  EXPECT_TRUE(wait_for([&] { return state_naming(file, repo.path()).has_value(); }));
  auto status = stop(*child, SIGTERM);
  ASSERT_TRUE(status) << "vantrel-app did not quit on SIGTERM";
  EXPECT_EQ(status->code, 0);
  EXPECT_TRUE(state_naming(file, repo.path()));
  EXPECT_FALSE(fs::exists(config.path() / "crashes"));
}

TEST(AppProgram, ArgumentsAreRepositoryPathsEvenWhenTheyLookLikeOptions) {
  TempDir config;
  auto cmd = app_command(config, "--help");
  cmd.cwd = config.str();
  auto child = platform::spawn(cmd);
  ASSERT_TRUE(child);
  fs::path file = config.path() / "state.json";
  EXPECT_TRUE(wait_for([&] { return fs::exists(file); }));
  auto status = stop(*child, SIGINT);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  EXPECT_TRUE(state::parse(testing_support::read_file(file)).repos.empty());
}

// `vantrel open` starts the app on the repository.
TEST(AppProgram, VantrelOpenStartsTheApp) {
  TempDir config;
  TempRepo repo;
  platform::Command cmd(VANTREL_EXE);
  cmd.arg("open");
  cmd.cwd = repo.str();
  cmd.set_env("VANTREL_CONFIG_DIR", config.str());
  cmd.set_env("QT_QPA_PLATFORM", "offscreen");
  cmd.out = platform::Stdio::Null;
  cmd.err = platform::Stdio::Null;
  // Its own group, so the app it starts can be found and stopped.
  cmd.new_process_group = true;
  auto child = platform::spawn(cmd);
  ASSERT_TRUE(child);
  pid_t group = child->pid();
  auto st = child->wait();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 0);
  fs::path file = config.path() / "state.json";
  EXPECT_TRUE(wait_for([&] { return state_naming(file, repo.path()).has_value(); }));
  ::kill(-group, SIGTERM);
  bool gone = wait_for([&] { return ::kill(-group, 0) != 0; }, std::chrono::seconds(20));
  if (!gone) ::kill(-group, SIGKILL);
  EXPECT_TRUE(gone) << "the app did not quit on SIGTERM";
}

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

// An X server of our own for the test, on a free display number.
class Xvfb {
 public:
  Xvfb() {
    for (int n = 100 + ::getpid() % 300, tries = 0; tries < 20; ++n, ++tries) {
      fs::path socket = "/tmp/.X11-unix/X" + std::to_string(n);
      if (display_in_use(n)) continue;
      platform::Command cmd("Xvfb");
      cmd.arg(":" + std::to_string(n)).arg("-screen").arg("0").arg("1280x800x24").arg("-nolisten").arg("tcp");
      cmd.out = cmd.err = platform::Stdio::Null;
      cmd.new_process_group = true;
      auto child = platform::spawn(cmd);
      if (!child) return;
      bool up = wait_for([&] {
        auto r = child->try_wait();
        return fs::exists(socket) || (r && *r);
      }, std::chrono::seconds(10));
      auto ended = child->try_wait();
      if (up && fs::exists(socket) && ended && !*ended) {
        server_ = std::move(*child);
        display_ = ":" + std::to_string(n);
        return;
      }
      child->kill();
      (void)child->wait();
    }
  }
  ~Xvfb() {
    if (display_.empty()) return;
    // Asked to end, the server removes its lock and socket; killed, it can't.
    ::kill(server_.pid(), SIGTERM);
    if (!wait_for([&] {
          auto r = server_.try_wait();
          return r && *r;
        }, std::chrono::seconds(5)))
      server_.kill();
    (void)server_.wait();
  }
  const std::string& display() const { return display_; }

 private:
  platform::Child server_;
  std::string display_;
};

// xdotool on the server's display, given at most 20 s.
Result<platform::Output> run_xdotool(const Xvfb& x, std::vector<std::string> args) {
  platform::Command c("timeout");
  c.arg("20").arg("xdotool");
  for (auto& a : args) c.arg(a);
  c.set_env("DISPLAY", x.display());
  c.err = platform::Stdio::Null;
  return platform::output(c);
}

bool on_path(const char* program) {
  platform::Command cmd("sh");
  cmd.arg("-c").arg(std::string("command -v ") + program);
  auto r = platform::output(cmd);
  return r && r->status.success();
}

// Under an X server, as a person runs it: the window opens, and the Quit key
// (the platform key and Q) ends the app cleanly.
TEST(AppProgram, UnderXvfbTheQuitKeyQuits) {
  if (!on_path("Xvfb") || !on_path("xdotool")) GTEST_SKIP() << "Xvfb and xdotool come with scripts/setup";
  Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  TempDir config;
  TempRepo repo;
  auto cmd = app_command(config, repo.path());
  cmd.set_env("QT_QPA_PLATFORM", "xcb");
  cmd.set_env("DISPLAY", x.display());
  auto child = platform::spawn(cmd);
  ASSERT_TRUE(child);
  fs::path file = config.path() / "state.json";
  EXPECT_TRUE(wait_for([&] { return state_naming(file, repo.path()).has_value(); }));

  auto xdotool = [&](std::vector<std::string> args) { return run_xdotool(x, std::move(args)); };
  auto found = xdotool({"search", "--sync", "--onlyvisible", "--pid", std::to_string(child->pid())});
  ASSERT_TRUE(found && found->status.success()) << "no window of vantrel-app appeared";
  std::string window = found->out.substr(0, found->out.find('\n'));
  auto keyed = xdotool({"windowfocus", "--sync", window, "key", "--clearmodifiers", "super+q"});
  EXPECT_TRUE(keyed && keyed->status.success());

  std::optional<platform::ExitStatus> status;
  wait_for([&] {
    auto r = child->try_wait();
    if (r && *r) status = **r;
    return status.has_value();
  }, std::chrono::seconds(20));
  if (!status) {
    child->kill();
    (void)child->wait();
  }
  ASSERT_TRUE(status) << "the Quit key did not end vantrel-app";
  EXPECT_EQ(status->code, 0);
  EXPECT_FALSE(fs::exists(config.path() / "crashes"));
}

}  // namespace

namespace {

// Under an X server: two repositories open as two tabs, the window shows the
// active one's title, and Ctrl+Tab moves to the other tab, which the state
// file then names as active.
TEST(AppProgram, UnderXvfbAKeySwitchesTabs) {
  if (!on_path("Xvfb") || !on_path("xdotool")) GTEST_SKIP() << "Xvfb and xdotool come with scripts/setup";
  Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  TempDir config, root;
  fs::path a = root.path() / "alpha", b = root.path() / "beta";
  for (const fs::path& p : {a, b}) {
    fs::create_directories(p);
    testing_support::git_in(p, {"init", "-q"});
  }
  platform::Command cmd(VANTREL_APP_EXE);
  cmd.arg(a.string()).arg(b.string());
  cmd.set_env("VANTREL_CONFIG_DIR", config.str());
  cmd.set_env("QT_QPA_PLATFORM", "xcb");
  cmd.set_env("DISPLAY", x.display());
  cmd.out = cmd.err = platform::Stdio::Null;
  auto child = platform::spawn(cmd);
  ASSERT_TRUE(child);
  fs::path file = config.path() / "state.json";
  auto saved = [&]() -> std::optional<state::AppState> {
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::nullopt;
    return state::parse(testing_support::read_file(file));
  };
  EXPECT_TRUE(wait_for([&] {
    auto st = saved();
    return st && st->repos.size() == 2 && st->active == 1;
  }));
  auto xdotool = [&](std::vector<std::string> args) { return run_xdotool(x, std::move(args)); };
  auto found = xdotool({"search", "--sync", "--onlyvisible", "--pid", std::to_string(child->pid())});
  ASSERT_TRUE(found && found->status.success()) << "no window of vantrel-app appeared";
  std::string window = found->out.substr(0, found->out.find('\n'));
  auto title = [&] {
    auto r = xdotool({"getwindowname", window});
    return r ? r->out : std::string();
  };
  EXPECT_TRUE(wait_for([&] { return title() == "beta — Vantrel\n"; })) << title();
  auto keyed = xdotool({"windowfocus", "--sync", window, "key", "--clearmodifiers", "ctrl+Tab"});
  EXPECT_TRUE(keyed && keyed->status.success());
  EXPECT_TRUE(wait_for([&] {
    auto st = saved();
    return st && st->active == 0;
  }));
  EXPECT_TRUE(wait_for([&] { return title() == "alpha — Vantrel\n"; })) << title();
  EXPECT_EQ(saved()->repos, (std::vector<fs::path>{fs::canonical(a), fs::canonical(b)}));
  auto status = stop(*child, SIGTERM);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
}

}  // namespace
