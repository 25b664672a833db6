#include "main/entry.h"

#include <pthread.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "assets/assets.h"
#include "crash/crash.h"
#include "framework/app.h"
#include "framework/executor.h"
#include "framework/window.h"
#include "git/program.h"
#include "main/discovery.h"
#include "main/launch.h"
#include "main/launch_guard.h"
#include "platform/memory.h"
#include "state/settings.h"

namespace app_main {

namespace {

// SIGINT, SIGTERM and SIGHUP quit the app as its Quit command does (after a
// discard that is changing files, as the command waits for it). They are
// blocked in every thread (children get the default mask back) and taken by
// one thread that asks the UI thread to quit.
void quit_on_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    while (true) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      fw::ForegroundExecutor::post_to_current([] {
        if (auto* app = fw::App::current()) ask_to_quit(*app);
      });
    }
  }).detach();
}

}  // namespace

bool is_packaged() { return false; }

int run(int argc, char** argv) {
  // Before any thread starts: the discovery threads below are the first.
  platform::share_allocator_heaps();
  if (auto config = state::config_dir()) crash::install(*config / "crashes");
  quit_on_signals();

  std::vector<std::filesystem::path> paths;
  for (int i = 1; i < argc; ++i) paths.emplace_back(argv[i]);

  LaunchInput input;
  input.state = state::AppState::load();
  const std::optional<std::filesystem::path> starting = starting_tab_file();
  if (starting) guard_start(input, *starting);
  git::set_git_path(input.state.settings.git_path);
  input.saved = spawn_discovery(input.state.repos);
  input.command_line = spawn_discovery(paths);

  // The arguments are repository paths, never the UI toolkit's options.
  int app_argc = 1;
  char* app_argv[] = {argv[0], nullptr};
  fw::App app(app_argc, app_argv);
  app.set_asset_source(std::make_shared<assets::Assets>());
  app.run([&](fw::App& app) { start_app(std::move(input), app); });
  // The window goes while the toolkit still runs: left to the end of the
  // process it would outlive the display connection.
  for (fw::WindowHandle h : fw::windows()) h.update([](fw::Window& w) { w.close(); });
  app.run_until([] { return fw::windows().empty(); });
  // A start that ends this way did not crash, however far its first tab got.
  if (starting) clear_starting_tab(*starting);
  return 0;
}

}  // namespace app_main
