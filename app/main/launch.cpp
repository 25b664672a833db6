#include "main/launch.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include <fmt/format.h>

#include "assets/assets.h"
#include "base/panic.h"
#include "crash/crash.h"
#include "framework/menus.h"
#include "i18n/i18n.h"
#include "keymap/actions.h"
#include "keymap/keymap.h"
#include "main/entry.h"
#include "main/housekeeping.h"
#include "main/menus.h"
#include "state/save.h"

namespace app_main {

namespace {

// Opens one discovery's result in the Workspace once it arrives.
void open_when_ready(RepoDiscovery& d, fw::Context<workspace::Workspace>& cx, bool activate) {
  cx.spawn([path = d.path(), result = d.result(), activate](fw::WeakEntity<workspace::Workspace> weak,
                                                            fw::App& app) mutable -> fw::Task<void> {
      Result<git::Repo> r = co_await std::move(result);
      weak.update(app, [&](workspace::Workspace& ws, fw::Context<workspace::Workspace>& cx) {
        workspace::open_repo(ws, cx, path, std::move(r), activate);
        state::save(ws, cx.app());
      });
    }).detach();
}

// Under VANTREL_BENCH_STARTUP the first painted frame is reported (as the
// monotonic clock's nanoseconds, to compare with the starter's clock) and
// the app quits.
void report_first_frame(fw::Window& window) {
  if (!std::getenv("VANTREL_BENCH_STARTUP")) return;
  window.on_next_frame([](fw::Window&, fw::App& app) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::printf("first-frame-monotonic-ns %lld\n",
                static_cast<long long>(ts.tv_sec) * 1000000000LL + static_cast<long long>(ts.tv_nsec));
    std::fflush(stdout);
    app.quit();
  });
}

// Under VANTREL_TEST_BOUNDS=FILE the window keeps the bounds of its named
// elements, and after each frame writes them to FILE, one "name x y w h" line
// each, so that a test driving the program from outside can find its
// controls. The file is replaced whole, so a reader never sees half of it.
void dump_bounds(fw::Window& window, const std::string& path) {
  std::string text;
  for (const auto& [name, b] : window.recorded_element_bounds())
    text += fmt::format("{} {} {} {} {}\n", name, b.origin.x, b.origin.y, b.size.width, b.size.height);
  std::string tmp = path + ".tmp";
  if (std::FILE* f = std::fopen(tmp.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    std::rename(tmp.c_str(), path.c_str());
  }
}

void dump_bounds_after_each_frame(fw::Window& window) {
  const char* file = std::getenv("VANTREL_TEST_BOUNDS");
  if (!file || !*file) return;
  window.record_element_bounds(true);
  window.after_each_frame([path = std::string(file)](fw::Window& w) { dump_bounds(w, path); });
  window.refresh();
}

}  // namespace

fw::Size window_size(const std::optional<fw::DisplayInfo>& display) {
  if (!display) return {1440, 900};
  return {std::min(1440.0f, static_cast<float>(display->bounds.width * 0.9)),
          std::min(900.0f, static_cast<float>(display->bounds.height * 0.9))};
}

void collect_discoveries(workspace::Workspace& ws, fw::Context<workspace::Workspace>& cx,
                         std::vector<RepoDiscovery> saved, std::vector<RepoDiscovery> command_line,
                         std::chrono::steady_clock::time_point deadline) {
  auto take = [&](std::vector<RepoDiscovery>& list, bool activate) {
    for (RepoDiscovery& d : list) {
      if (auto r = d.wait_until(deadline))
        workspace::open_repo(ws, cx, d.path(), std::move(*r), activate);
      else
        open_when_ready(d, cx, activate);
    }
  };
  take(saved, false);
  take(command_line, true);
  workspace::clamp_active(ws);
  workspace::update_tab_activity(ws, cx.app());
  workspace::refresh_title(ws, cx.app());
  state::save(ws, cx.app());
}

fw::WindowHandle start_app(LaunchInput input, fw::App& app) {
  auto deadline = std::chrono::steady_clock::now() + input.discovery_wait;
  if (!fw::add_fonts(assets::fonts())) panic("bundled fonts load");
  keymap::install(app);
  app.on_action<vantrel::Quit>([](const vantrel::Quit&, fw::App& app) { app.quit(); }).detach();
  fw::set_menus(app, app_menus());

  state::Settings settings = state::normalize(input.state.settings);
  workspace::apply_palette(settings);
  app.set_global(settings);
  app.set_global(state::CommitDrafts{input.state.commit_drafts, input.state.commit_all_confirmed});
  app.set_global(state::OneBranchRepos{{input.state.one_branch.begin(), input.state.one_branch.end()}});

  // The updater itself is not built yet; of its launch work only the
  // housekeeping runs.
  if (!is_packaged()) install_folder_housekeeping();

  auto display = fw::primary_display();
  fw::Size size = window_size(display);
  auto bounds = fw::centered_bounds(size.width, size.height);
  fw::WindowOptions options;
  options.title = i18n::t("app-name");
  options.size = size;
  options.position = fw::Point{static_cast<float>(bounds.x), static_cast<float>(bounds.y)};
  options.min_size = fw::Size{720, 420};

  workspace::Init init;
  init.active = input.state.active;
  init.rail_width = state::rail_width_from_stored(input.state.rail_width);
  init.sidebar_width = state::sidebar_width_from_stored(input.state.sidebar_width);
  init.sidebar_hidden = input.state.sidebar_hidden;
  init.git_path = settings.git_path;

  std::optional<fw::Entity<workspace::Workspace>> root;
  fw::WindowHandle handle = fw::open_window(app, options, [&](fw::Window& window, fw::App& app) {
    root = workspace::create(window, app, init);
    return fw::make_view(*root);
  });
  fw::Window* window = handle.get();
  if (!window || !root) panic("open window");

  root->update(app, [&](workspace::Workspace& ws, fw::Context<workspace::Workspace>& cx) {
    collect_discoveries(ws, cx, std::move(input.saved), std::move(input.command_line), deadline);
    workspace::apply_palette(state::Settings::global(cx.app()));
    workspace::focus_active_tab(ws, cx.app());
  });
  // The window keeps its root view; the launch's handle goes.
  root.reset();
  crash::refresh_modules();
  report_first_frame(*window);
  dump_bounds_after_each_frame(*window);
  return handle;
}

}  // namespace app_main
