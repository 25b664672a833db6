// The real vantrel-app program at start-up, driven from outside: saved tabs
// whose repositories open late, starts that crash on one tab, and the
// notifications of saved tabs that are gone.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "crash/crash.h"
#include "platform/process.h"
#include "state/settings.h"
#include "testing/x_session.h"
#include "testing/temp_repo.h"

namespace fs = std::filesystem;
using namespace app_testing;
using testing_support::TempDir;

namespace {

// More folder rows than a notification lists.
constexpr std::size_t TOAST_ROWS_SEEN = 8;

void write_text(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

// A repository with one commit and one changed file, so that its tab loads a diff.
fs::path make_repo(const fs::path& p) {
  fs::create_directories(p);
  testing_support::git_in(p, {"init", "-q"});
  write_text(p / "a.txt", "one\n");
  testing_support::git_in(p, {"add", "a.txt"});
  testing_support::git_in(p, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m", "one"});
  write_text(p / "a.txt", "two\n");
  return fs::canonical(p);
}


std::optional<state::AppState> read_state(const fs::path& config) {
  std::error_code ec;
  fs::path file = config / "state.json";
  if (!fs::exists(file, ec)) return std::nullopt;
  return state::parse(testing_support::read_file(file));
}

std::size_t count_prefixed(const std::map<std::string, fw::Bounds>& bounds, const std::string& prefix) {
  std::size_t n = 0;
  for (const auto& [name, b] : bounds) n += name.starts_with(prefix);
  return n;
}

std::size_t tabs(const std::map<std::string, fw::Bounds>& bounds) {
  return count_prefixed(bounds, "tab#") + count_prefixed(bounds, "rail-tab#");
}

// One run of the app on a configuration folder, with its element bounds
// written to a file; under the test's X server when there is one.
struct AppRun {
  platform::Command cmd{VANTREL_APP_EXE};
  fs::path bounds_file;

  AppRun(const TempDir& config, const Xvfb* x) : bounds_file(config.path() / "bounds.txt") {
    cmd.set_env("VANTREL_CONFIG_DIR", config.str());
    cmd.set_env("VANTREL_TEST_BOUNDS", bounds_file.string());
    cmd.set_env("QT_SCALE_FACTOR", "1");
    if (x) {
      cmd.set_env("QT_QPA_PLATFORM", "xcb");
      cmd.set_env("DISPLAY", x->display());
    } else {
      cmd.set_env("QT_QPA_PLATFORM", "offscreen");
    }
    cmd.out = cmd.err = platform::Stdio::Null;
    std::error_code ec;
    fs::remove(bounds_file, ec);
  }
  std::map<std::string, fw::Bounds> bounds() const { return read_bounds(bounds_file); }
  // Whether a frame has been drawn (the start-up's tabs are in place then).
  bool drawn() const { return !bounds().empty(); }
};

// A git program that holds back the opening of one folder until a file
// appears (30 s at most), and runs the real git for everything else.
fs::path holding_git(const fs::path& dir, const std::string& held, const fs::path& release) {
  platform::Command which("sh");
  which.arg("-c").arg("command -v git");
  auto found = platform::output(which);
  std::string git = found ? found->out.substr(0, found->out.find('\n')) : "git";
  fs::path script = dir / "held-git";
  write_text(script, "#!/bin/sh\n"
                     "case \"$(pwd -P)\" in\n"
                     "  *" + held + "*) i=0; while [ ! -e '" + release.string() + "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done ;;\n"
                     "esac\n"
                     "exec '" + git + "' \"$@\"\n");
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

// A saved tab whose repository opens only after the start-up's wait keeps its
// place in the state file while it is pending (a quit then loses nothing),
// and takes its place among the tabs when it opens; the active tab stays.
TEST(AppStart, ASavedTabThatOpensLateKeepsItsPlace) {
  TempDir config, root;
  fs::path alpha = make_repo(root.path() / "alpha");
  fs::path held = make_repo(root.path() / "heldrepo");
  fs::path beta = make_repo(root.path() / "beta");
  fs::path release = root.path() / "release";
  state::AppState st;
  st.repos = {alpha, held, beta};
  st.active = 2;
  st.settings.git_path = holding_git(root.path(), "heldrepo", release);
  write_text(config.path() / "state.json", state::serialize(st));
  const std::vector<fs::path> saved{alpha, held, beta};

  {
    AppRun run(config, nullptr);
    auto child = platform::spawn(run.cmd);
    ASSERT_TRUE(child);
    ASSERT_TRUE(wait_for([&] { return run.drawn(); })) << "the window drew no frame";
    auto now = read_state(config.path());
    ASSERT_TRUE(now);
    EXPECT_EQ(now->repos, saved);
    EXPECT_EQ(now->active, 2u);
    auto status = stop(*child, SIGTERM);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(read_state(config.path())->repos, saved) << "a quit while the tab was pending lost it";
  }
  {
    AppRun run(config, nullptr);
    auto child = platform::spawn(run.cmd);
    ASSERT_TRUE(child);
    ASSERT_TRUE(wait_for([&] { return run.drawn(); })) << "the window drew no frame";
    EXPECT_EQ(tabs(run.bounds()), 2u);
    write_text(release, "");
    EXPECT_TRUE(wait_for([&] { return tabs(run.bounds()) == 3; })) << "the late tab never opened";
    auto now = read_state(config.path());
    ASSERT_TRUE(now);
    EXPECT_EQ(now->repos, saved);
    EXPECT_EQ(now->active, 2u);
    auto status = stop(*child, SIGTERM);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
  }
  write_text(release, "");
}

// A start whose first tab crashes while it loads: the crash report is
// written each time, and after two such starts in a row the next one leaves
// that tab out, opens with the others and says so in a notification.
TEST(AppStart, AfterTwoStartsCrashOnOneTabTheNextLeavesItOut) {
  if (!on_path("Xvfb") || !on_path("xdotool")) GTEST_SKIP() << "Xvfb and xdotool come with scripts/setup";
  Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  TempDir config, root;
  fs::path good = make_repo(root.path() / "good");
  fs::path bad = make_repo(root.path() / "crashing");
  state::AppState st;
  st.repos = {good, bad};
  st.active = 1;
  write_text(config.path() / "state.json", state::serialize(st));
  const fs::path crashes = config.path() / "crashes";
  auto reports = [&] {
    std::error_code ec;
    return fs::exists(crashes, ec) ? crash::report_files(crashes).size() : 0u;
  };

  for (std::size_t start = 1; start <= 2; ++start) {
    AppRun run(config, &x);
    run.cmd.set_env("VANTREL_TEST_CRASH_LOADING", bad.string());
    auto child = platform::spawn(run.cmd);
    ASSERT_TRUE(child);
    std::optional<platform::ExitStatus> status;
    wait_for([&] {
      auto r = child->try_wait();
      if (r && *r) status = **r;
      return status.has_value();
    }, std::chrono::seconds(60));
    if (!status) {
      child->kill();
      (void)child->wait();
    }
    ASSERT_TRUE(status) << "start " << start << " did not crash";
    EXPECT_FALSE(status->success());
    EXPECT_EQ(reports(), start);
  }

  AppRun run(config, &x);
  run.cmd.set_env("VANTREL_TEST_CRASH_LOADING", bad.string());
  auto child = platform::spawn(run.cmd);
  ASSERT_TRUE(child);
  auto found = run_xdotool(x, {"search", "--sync", "--onlyvisible", "--pid", std::to_string(child->pid())});
  ASSERT_TRUE(found && found->status.success()) << "no window of vantrel-app appeared";
  EXPECT_TRUE(wait_for([&] {
    auto b = run.bounds();
    return tabs(b) == 1 && count_prefixed(b, "toast#") == 1 && count_prefixed(b, "toast-path#") == 1;
  })) << "the start did not open with the other tab and one notification";
  // It stays up once its tab has loaded.
  EXPECT_TRUE(wait_for([&] { return run.bounds().contains("diff-view"); }));
  auto r = child->try_wait();
  EXPECT_TRUE(r && !*r) << "the third start ended";
  auto now = read_state(config.path());
  ASSERT_TRUE(now);
  EXPECT_EQ(now->repos, std::vector<fs::path>{good});
  EXPECT_EQ(reports(), 2u);
  auto status = stop(*child, SIGTERM);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
}

// Many saved tabs that are gone give one notification that says how many and
// lists some of them; a path too long for the notification's title is cut
// inside the notification's box.
TEST(AppStart, GoneSavedTabsGiveOneNotificationThatFitsItsBox) {
  if (!on_path("Xvfb") || !on_path("xdotool")) GTEST_SKIP() << "Xvfb and xdotool come with scripts/setup";
  Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  TempDir root;
  std::vector<fs::path> live;
  for (int i = 0; i < 10; ++i) live.push_back(make_repo(root.path() / ("live" + std::to_string(i))));
  std::string long_path = "/gone";
  while (long_path.size() < 3600) long_path += "/a-folder-that-is-not-there";
  long_path += "/";

  struct Case {
    const char* what;
    std::vector<fs::path> repos;
    std::size_t listed;  // folder rows of the folded notification
    bool more;
  };
  std::vector<fs::path> many;
  for (int i = 0; i < 1000; ++i)
    many.push_back(i % 100 < 10 ? live[static_cast<std::size_t>(i / 100)] : root.path() / ("gone" + std::to_string(i)));
  std::vector<Case> cases{
      {"990 gone of 1000", many, 5, true},
      {"one gone with a 3,600-character path", {live[0], fs::path(long_path)}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir config;
    state::AppState st;
    st.repos = c.repos;
    write_text(config.path() / "state.json", state::serialize(st));
    AppRun run(config, &x);
    auto child = platform::spawn(run.cmd);
    ASSERT_TRUE(child);
    auto found = run_xdotool(x, {"search", "--sync", "--onlyvisible", "--pid", std::to_string(child->pid())});
    ASSERT_TRUE(found && found->status.success()) << "no window of vantrel-app appeared";
    ASSERT_TRUE(wait_for([&] { return count_prefixed(run.bounds(), "toast#") > 0 && tabs(run.bounds()) > 0; }));
    auto b = run.bounds();
    EXPECT_EQ(count_prefixed(b, "toast#"), 1u);
    for (std::size_t i = 0; i < TOAST_ROWS_SEEN; ++i)
      EXPECT_EQ(count_prefixed(b, "toast-path-" + std::to_string(i) + "#"), i < c.listed ? 1u : 0u) << i;
    EXPECT_EQ(count_prefixed(b, "toast-more#"), c.more ? 1u : 0u);
    // Every piece of the notification lies inside its box, and the title is
    // one line.
    fw::Bounds box;
    for (const auto& [name, bounds] : b)
      if (name.starts_with("toast#")) box = bounds;
    for (const auto& [name, bounds] : b) {
      if (!name.starts_with("toast")) continue;
      EXPECT_GE(bounds.origin.x, box.origin.x - 0.5f) << name;
      EXPECT_LE(bounds.origin.x + bounds.size.width, box.origin.x + box.size.width + 0.5f) << name;
      EXPECT_GE(bounds.origin.y, box.origin.y - 0.5f) << name;
      EXPECT_LE(bounds.origin.y + bounds.size.height, box.origin.y + box.size.height + 0.5f) << name;
      if (name.starts_with("toast-title#")) {
        EXPECT_LT(bounds.size.height, 30.0f) << "the title takes more than a line";
      }
    }
    auto status = stop(*child, SIGTERM);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
  }
}

// The entries of a folder whose names start with `prefix`.
std::vector<fs::path> entries_named(const fs::path& dir, const std::string& prefix) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
  return out;
}

// scripts/run on a display, with the programs already built: the app it
// starts on the demo repository keeps that repository until its window is
// closed, the script waits for it and cleans up after, and the person's own
// state file is left as it was.
TEST(RunScript, TheDemoRepositoryLastsUntilTheAppsWindowClosesAndTheSavedTabsStayThePersons) {
  if (!on_path("Xvfb") || !on_path("xdotool") || !on_path("bash"))
    GTEST_SKIP() << "Xvfb and xdotool come with scripts/setup";
  Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  TempDir home, tmp, scratch;
  fs::path own = home.path() / ".config" / "vantrel";
  fs::create_directories(own);
  state::AppState mine;
  mine.repos = {"/home/person/projects/own-repo"};
  mine.settings.font_size = 15;
  const std::string own_bytes = state::serialize(mine);
  write_text(own / "state.json", own_bytes);

  const fs::path build = fs::path(VANTREL_APP_EXE).parent_path().parent_path();
  const fs::path bounds_file = scratch.path() / "bounds.txt";
  platform::Command cmd("bash");
  cmd.arg((fs::path(VANTREL_APP_SOURCE_DIR).parent_path() / "scripts" / "run").string());
  cmd.set_env("HOME", home.str());
  cmd.set_env("XDG_CONFIG_HOME", (home.path() / ".config").string());
  cmd.set_env("XDG_CACHE_HOME", (home.path() / ".cache").string());
  cmd.unset_env("VANTREL_CONFIG_DIR");
  cmd.set_env("TMPDIR", tmp.str());
  cmd.set_env("DISPLAY", x.display());
  cmd.unset_env("WAYLAND_DISPLAY");
  cmd.set_env("QT_QPA_PLATFORM", "xcb");
  cmd.set_env("QT_SCALE_FACTOR", "1");
  cmd.set_env("VANTREL_RUN_NO_BUILD", "1");
  cmd.set_env("VANTREL_BUILD_DIR", build.string());
  cmd.set_env("VANTREL_TEST_BOUNDS", bounds_file.string());
  cmd.out = platform::Stdio::Null;
  cmd.err = platform::Stdio::Null;
  cmd.new_process_group = true;
  auto child = platform::spawn(cmd);
  ASSERT_TRUE(child);
  const pid_t group = child->pid();
  struct Reaper {
    pid_t group;
    ~Reaper() { ::kill(-group, SIGKILL); }
  } reaper{group};

  ASSERT_TRUE(wait_for([&] { return read_bounds(bounds_file).contains("window-close"); }, std::chrono::seconds(120)))
      << "the demo's app drew no window";
  auto demos = entries_named(tmp.path(), "vantrel-demo.");
  ASSERT_EQ(demos.size(), 1u);
  // The app's window is up: the script still waits for it, and the
  // repository the app shows is still there.
  auto running = child->try_wait();
  EXPECT_TRUE(running && !*running) << "scripts/run ended while the app ran";
  std::error_code ec;
  EXPECT_TRUE(fs::is_directory(demos[0] / "demo" / ".git", ec)) << "the demo repository is gone while the app shows it";

  auto found = run_xdotool(x, {"search", "--onlyvisible", "--name", "Vantrel"});
  ASSERT_TRUE(found && found->status.success()) << "no window of vantrel-app";
  std::string window = found->out.substr(0, found->out.find('\n'));
  fw::Bounds close = read_bounds(bounds_file).at("window-close");
  auto clicked = run_xdotool(x, {"mousemove", "--window", window, std::to_string(int(close.origin.x + close.size.width / 2)),
                                 std::to_string(int(close.origin.y + close.size.height / 2)), "click", "1"});
  ASSERT_TRUE(clicked && clicked->status.success());

  std::optional<platform::ExitStatus> status;
  wait_for([&] {
    auto r = child->try_wait();
    if (r && *r) status = **r;
    return status.has_value();
  }, std::chrono::seconds(30));
  ASSERT_TRUE(status) << "scripts/run did not end after the window was closed";
  EXPECT_EQ(status->code, 0);
  EXPECT_TRUE(entries_named(tmp.path(), "vantrel-demo.").empty()) << "the demo's folder was left behind";
  EXPECT_EQ(testing_support::read_file(own / "state.json"), own_bytes);
}

// The line after `heading` in the script's output, without its indent.
std::string line_after(const std::string& out, const std::string& heading) {
  const std::size_t at = out.find(heading + "\n");
  if (at == std::string::npos) return {};
  const std::size_t from = at + heading.size() + 1;
  std::string line = out.substr(from, out.find('\n', from) - from);
  const std::size_t text = line.find_first_not_of(' ');
  return text == std::string::npos ? std::string() : line.substr(text);
}

// Waits for the child's end; no status after the deadline (it is killed then).
std::optional<platform::ExitStatus> ended(platform::Child& child, std::chrono::seconds deadline) {
  std::optional<platform::ExitStatus> status;
  wait_for([&] {
    auto r = child.try_wait();
    if (r && *r) status = **r;
    return status.has_value();
  }, deadline);
  if (!status) {
    child.kill();
    (void)child.wait();
  }
  return status;
}

// scripts/run without a display, its build folder given relative to where
// it starts, keeps the demo for the command it prints: that command, run
// elsewhere on a desktop, opens the app on the demo repository with the
// demo's own configuration folder, and the removal it prints takes the
// demo's folder away.
TEST(RunScript, WithoutADisplayTheDemoStaysForTheCommandItPrints) {
  if (!on_path("Xvfb") || !on_path("bash")) GTEST_SKIP() << "Xvfb comes with scripts/setup";
  TempDir home, tmp, scratch;
  const fs::path own = home.path() / ".config" / "vantrel";
  const fs::path build = fs::path(VANTREL_APP_EXE).parent_path().parent_path();
  const fs::path printed = scratch.path() / "printed.txt";
  const auto person = [&](platform::Command& cmd) {
    cmd.set_env("HOME", home.str());
    cmd.set_env("XDG_CONFIG_HOME", (home.path() / ".config").string());
    cmd.set_env("XDG_CACHE_HOME", (home.path() / ".cache").string());
    cmd.unset_env("VANTREL_CONFIG_DIR");
    cmd.in = platform::Stdio::Null;
    cmd.out = platform::Stdio::Null;
    cmd.err = platform::Stdio::Null;
  };
  platform::Command script("bash");
  script.args = {"-c", "exec bash \"$0\" >\"$1\" 2>&1",
                 (fs::path(VANTREL_APP_SOURCE_DIR).parent_path() / "scripts" / "run").string(), printed.string()};
  person(script);
  script.set_env("TMPDIR", tmp.str());
  script.unset_env("DISPLAY");
  script.unset_env("WAYLAND_DISPLAY");
  script.set_env("VANTREL_RUN_NO_BUILD", "1");
  // The build folder as a person types it, relative to where the script starts.
  script.cwd = build.parent_path().string();
  script.set_env("VANTREL_BUILD_DIR", build.filename().string());
  auto run = platform::spawn(script);
  ASSERT_TRUE(run);
  auto status = ended(*run, std::chrono::seconds(120));
  ASSERT_TRUE(status) << "scripts/run did not end";
  const std::string out = testing_support::read_file(printed);
  EXPECT_EQ(status->code, 0) << out;
  EXPECT_EQ(out.find("(exit status"), std::string::npos) << "a command of the demo failed: " << out;

  auto demos = entries_named(tmp.path(), "vantrel-demo.");
  ASSERT_EQ(demos.size(), 1u) << out;
  const fs::path demo = fs::canonical(demos[0] / "demo");
  EXPECT_TRUE(fs::is_directory(demo / ".git")) << "the demo the printed command opens is gone";
  const std::string open = line_after(out, "To open it on a desktop of this machine:");
  const std::string remove = line_after(out, "To remove the demo when you are done with it:");
  ASSERT_FALSE(open.empty()) << out;
  ASSERT_FALSE(remove.empty()) << out;

  // The printed command, on a desktop.
  Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  const fs::path bounds_file = scratch.path() / "bounds.txt";
  platform::Command app("bash");
  app.args = {"-c", "exec env " + open};
  person(app);
  app.set_env("DISPLAY", x.display());
  app.set_env("QT_QPA_PLATFORM", "xcb");
  app.set_env("QT_SCALE_FACTOR", "1");
  app.set_env("VANTREL_TEST_BOUNDS", bounds_file.string());
  auto shown = platform::spawn(app);
  ASSERT_TRUE(shown);
  EXPECT_TRUE(wait_for([&] { return !read_bounds(bounds_file).empty(); }, std::chrono::seconds(60)))
      << "the printed command drew no window: " << open;
  auto app_status = stop(*shown, SIGTERM);
  ASSERT_TRUE(app_status);
  EXPECT_EQ(app_status->code, 0);
  // It showed the demo, and kept its tab in the demo's folder, not the person's.
  auto saved = read_state(demos[0] / "config");
  ASSERT_TRUE(saved) << "the app kept no state in the demo's folder";
  EXPECT_EQ(saved->repos, std::vector<fs::path>{demo});
  EXPECT_FALSE(fs::exists(own / "state.json"));

  platform::Command removal("bash");
  removal.args = {"-c", remove};
  person(removal);
  auto removing = platform::spawn(removal);
  ASSERT_TRUE(removing);
  auto removed = ended(*removing, std::chrono::seconds(30));
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->code, 0);
  EXPECT_TRUE(entries_named(tmp.path(), "vantrel-demo.").empty()) << "the printed removal left the demo: " << remove;
}

}  // namespace
