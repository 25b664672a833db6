#include "main/launch.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "assets/assets.h"
#include "command_palette/command_palette.h"
#include "settings/settings_panel.h"
#include "base/panic.h"
#include "base/utf8.h"
#include "crash/crash.h"
#include "diff_view/element/element.h"
#include "framework/menus.h"
#include "framework/platform_services.h"
#include "i18n/i18n.h"
#include "keymap/actions.h"
#include "keymap/keymap.h"
#include "main/entry.h"
#include "main/housekeeping.h"
#include "main/menus.h"
#include "repo_view/staging/quit.h"
#include "repo_view/tab_loads.h"
#include "state/save.h"
#include "updater/updater.h"

namespace app_main {

namespace fs = std::filesystem;

namespace {

// Opens a command-line discovery's result in the Workspace once it arrives.
void open_when_ready(RepoDiscovery& d, fw::Context<workspace::Workspace>& cx) {
  cx.spawn([path = d.path(), result = d.result()](fw::WeakEntity<workspace::Workspace> weak,
                                                  fw::App& app) mutable -> fw::Task<void> {
      Result<git::Repo> r = co_await std::move(result);
      weak.update(app, [&](workspace::Workspace& ws, fw::Context<workspace::Workspace>& cx) {
        workspace::open_repo(ws, cx, path, std::move(r), true);
        state::save(ws, cx.app());
      });
    }).detach();
}

// The saved tabs of this start that could not be reopened, told in one
// notification: one failure as itself, more as their count and their list.
// One that fails after the notification has gone starts a new one.
struct ReopenFailures {
  std::optional<std::uint64_t> toast;
  std::vector<fs::path> paths;
};

void tell_reopen_failures(ReopenFailures& f, workspace::Workspace& ws, fw::Context<workspace::Workspace>& cx,
                          std::vector<std::pair<fs::path, Error>> failed) {
  if (failed.empty()) return;
  if (f.toast && !std::any_of(ws.toasts.begin(), ws.toasts.end(), [&](const auto& t) { return t.id == *f.toast; })) {
    f.toast.reset();
    f.paths.clear();
  }
  if (f.paths.empty() && failed.size() == 1) {
    f.paths.push_back(failed[0].first);
    workspace::open_repo(ws, cx, failed[0].first, std::unexpected(std::move(failed[0].second)), false);
    f.toast = ws.toasts.back().id;
    return;
  }
  if (f.toast) workspace::close_toast(ws, cx, *f.toast);
  for (auto& [path, error] : failed) {
    f.paths.push_back(path);
    std::fprintf(stderr, "vantrel: couldn't reopen %s: %s\n", utf8::lossy(path.native()).c_str(),
                 workspace::failure_detail(error, path).c_str());
  }
  workspace::show_toast(ws, cx, i18n::t("toast-reopen-failed-many", {{"count", std::to_string(f.paths.size())}}),
                        std::nullopt);
  for (const fs::path& p : f.paths) ws.toasts.back().paths.push_back(utf8::lossy(p.native()));
  f.toast = ws.toasts.back().id;
}

// Restores a saved tab whose discovery outlasted the wait once it arrives, at
// its place among the tabs; until then it is a pending entry of the state file.
void restore_when_ready(RepoDiscovery& d, std::uint64_t key, std::shared_ptr<ReopenFailures> failures,
                        fw::Context<workspace::Workspace>& cx) {
  cx.spawn([path = d.path(), key, failures, result = d.result()](fw::WeakEntity<workspace::Workspace> weak,
                                                                 fw::App& app) mutable -> fw::Task<void> {
      Result<git::Repo> r = co_await std::move(result);
      weak.update(app, [&](workspace::Workspace& ws, fw::Context<workspace::Workspace>& cx) {
        auto& entries = cx.app().global<state::PendingTabs>().entries;
        auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.key == key; });
        if (it == entries.end()) return;
        std::uint64_t after = it->after;
        std::size_t at = ws.tabs.size();
        if (after == 0) at = 0;
        else if (auto i = workspace::tab_index(ws, after)) at = *i + 1;
        std::optional<fw::EntityId> added;
        if (r) added = workspace::open_repo(ws, cx, path, std::move(r), false, at);
        else tell_reopen_failures(*failures, ws, cx, {{path, std::move(r.error())}});
        // The entries after it that followed the same tab follow it now.
        auto& now = cx.app().global<state::PendingTabs>().entries;
        it = std::find_if(now.begin(), now.end(), [&](const auto& e) { return e.key == key; });
        if (added)
          for (auto later = it + 1; later != now.end(); ++later)
            if (later->after == after) later->after = *added;
        now.erase(it);
        state::save(ws, cx.app());
      });
    }).detach();
}

long long monotonic_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + static_cast<long long>(ts.tv_nsec);
}

// Under VANTREL_BENCH_STARTUP the first painted frame is reported (as the
// monotonic clock's nanoseconds, to compare with the starter's clock) and
// the app quits; set to "rows", the first frame that drew diff line rows.
void report_first_frame(fw::Window& window) {
  const char* mode = std::getenv("VANTREL_BENCH_STARTUP");
  if (!mode) return;
  if (std::string_view(mode) == "rows") {
    auto done = std::make_shared<bool>(false);
    window.after_each_frame([done](fw::Window& w) {
      if (*done || diff_view::element::last_layout_counts().lines == 0) return;
      *done = true;
      std::printf("first-rows-monotonic-ns %lld\n", monotonic_ns());
      std::fflush(stdout);
      w.app().quit();
    });
    return;
  }
  window.on_next_frame([](fw::Window&, fw::App& app) {
    std::printf("first-frame-monotonic-ns %lld\n", monotonic_ns());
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

// Names the tab that this start shows first in the starting-tab file, and
// clears the file once that tab's first load has ended on screen (or the tab
// has gone).
void watch_starting_tab(const LaunchInput& input, workspace::Workspace& ws, fw::App& app, fw::Window& window) {
  if (!input.starting_tab_file) return;
  const fs::path file = *input.starting_tab_file;
  if (ws.active >= ws.tabs.size()) {
    clear_starting_tab(file);
    return;
  }
  const workspace::Tab& tab = ws.tabs[ws.active];
  write_starting_tab(file, next_starting_tab(input.previous_start, tab.read(app).repo.top));
  auto done = std::make_shared<bool>(false);
  window.after_each_frame([done, file, weak = fw::WeakEntity<repo_view::RepoView>(tab), &app](fw::Window&) {
    if (*done) return;
    auto strong = weak.upgrade();
    if (strong && app.contains(strong->id()) && !repo_view::first_load_shown(strong->read(app))) return;
    *done = true;
    clear_starting_tab(file);
  });
}

void tell_left_out(const LaunchInput& input, workspace::Workspace& ws, fw::Context<workspace::Workspace>& cx) {
  if (!input.left_out_after_crashes) return;
  const fs::path& path = *input.left_out_after_crashes;
  std::string name = utf8::lossy(path.filename().native());
  if (name.empty()) name = utf8::lossy(path.native());
  workspace::push_toast(ws, cx, i18n::t("toast-reopen-skipped", {{"name", name}}),
                        i18n::t("toast-reopen-skipped-detail"));
  ws.toasts.back().path = utf8::lossy(path.native());
}

}  // namespace

void guard_start(LaunchInput& input, const fs::path& file) {
  input.starting_tab_file = file;
  input.previous_start = read_starting_tab(file);
  if (!skip_after_crashes(input.previous_start)) return;
  const fs::path repo = input.previous_start->repo;
  auto& repos = input.state.repos;
  std::size_t active = input.state.active;
  for (std::size_t i = repos.size(); i-- > 0;) {
    if (repos[i] != repo) continue;
    repos.erase(repos.begin() + static_cast<std::ptrdiff_t>(i));
    if (i < active) --active;
  }
  input.state.active = active;
  input.left_out_after_crashes = repo;
  input.previous_start.reset();
  clear_starting_tab(file);
}

fw::Size window_size(const std::optional<fw::DisplayInfo>& display) {
  if (!display) return {1440, 900};
  return {std::min(1440.0f, static_cast<float>(display->bounds.width * 0.9)),
          std::min(900.0f, static_cast<float>(display->bounds.height * 0.9))};
}

void collect_discoveries(workspace::Workspace& ws, fw::Context<workspace::Workspace>& cx,
                         std::vector<RepoDiscovery> saved, std::vector<RepoDiscovery> command_line,
                         std::chrono::steady_clock::time_point deadline,
                         const std::function<void(workspace::Workspace&, fw::App&)>& before_loading) {
  fw::App& app = cx.app();
  if (!app.has_global<state::PendingTabs>()) app.set_global(state::PendingTabs{});
  std::uint64_t next_key = 1;
  for (const auto& e : app.global<state::PendingTabs>().entries) next_key = std::max(next_key, e.key + 1);
  // The saved active index counts every saved tab; the pending ones before it
  // have no tab yet.
  const std::size_t saved_active = ws.active;
  std::size_t pending_before_active = 0;
  fw::EntityId last_restored = 0;
  auto failures = std::make_shared<ReopenFailures>();
  std::vector<std::pair<fs::path, Error>> failed;
  for (std::size_t i = 0; i < saved.size(); ++i) {
    RepoDiscovery& d = saved[i];
    if (auto r = d.wait_until(deadline)) {
      if (!*r) failed.emplace_back(d.path(), std::move(r->error()));
      else if (auto added = workspace::open_repo(ws, cx, d.path(), std::move(*r), false)) last_restored = *added;
      continue;
    }
    std::uint64_t key = next_key++;
    app.global<state::PendingTabs>().entries.push_back({key, d.path(), last_restored});
    if (i < saved_active) ++pending_before_active;
    restore_when_ready(d, key, failures, cx);
  }
  tell_reopen_failures(*failures, ws, cx, std::move(failed));
  ws.active -= std::min(ws.active, pending_before_active);
  for (RepoDiscovery& d : command_line) {
    if (auto r = d.wait_until(deadline))
      workspace::open_repo(ws, cx, d.path(), std::move(*r), true);
    else
      open_when_ready(d, cx);
  }
  workspace::clamp_active(ws);
  if (before_loading) before_loading(ws, app);
  workspace::update_tab_activity(ws, cx.app());
  workspace::refresh_title(ws, cx.app());
  state::save(ws, cx.app());
}

fw::WindowHandle start_app(LaunchInput input, fw::App& app) {
  auto deadline = std::chrono::steady_clock::now() + input.discovery_wait;
  if (!fw::add_fonts(assets::fonts())) panic("bundled fonts load");
  keymap::install(app);
  app.on_action<vantrel::Quit>([](const vantrel::Quit&, fw::App& app) { ask_to_quit(app); }).detach();
  fw::set_menus(app, app_menus());

  state::Settings settings = state::normalize(input.state.settings);
  workspace::apply_palette(settings);
  app.set_global(settings);
  app.set_global(state::CommitDrafts{input.state.commit_drafts, input.state.commit_all_confirmed});
  app.set_global(state::OneBranchRepos{{input.state.one_branch.begin(), input.state.one_branch.end()}});
  app.set_global(workspace::PanelMakers{settings_view::make, command_palette::make});

  // The updater, before the window, which finds it through its link.
  if (!is_packaged()) updater::start(app, updater::build_config(detect_install_folder()));

  auto display = fw::primary_display();
  fw::Size size = window_size(display);
  auto bounds = fw::centered_bounds(size.width, size.height);
  fw::set_app_display_name(i18n::t("app-name"));
  fw::WindowOptions options;
  options.title = i18n::t("app-name");
  options.size = size;
  options.position = fw::Point{static_cast<float>(bounds.x), static_cast<float>(bounds.y)};
  options.min_size = fw::Size{720, 420};
  options.app_id = "vantrel-app";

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
  // Closing the window while a discard changes files waits for the discard.
  window->set_close_guard([](fw::Window& w) {
    return !staging::hold_for_discards(w.app(), [h = w.handle()](fw::App&) {
      h.update([](fw::Window& w) { w.close(); });
    });
  });

  root->update(app, [&](workspace::Workspace& ws, fw::Context<workspace::Workspace>& cx) {
    collect_discoveries(ws, cx, std::move(input.saved), std::move(input.command_line), deadline,
                        [&](workspace::Workspace& ws, fw::App& app) { watch_starting_tab(input, ws, app, *window); });
    tell_left_out(input, ws, cx);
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

void ask_to_quit(fw::App& app) {
  if (staging::hold_for_discards(app, [](fw::App& app) { app.quit(); })) return;
  app.quit();
}

}  // namespace app_main
