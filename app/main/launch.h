#pragma once
// The launch: runs once inside the UI framework's event loop. Fonts, key
// bindings, the quit action, the menu bar, the settings and the palette, the
// globals, the install folder's housekeeping, then the window with the
// Workspace, the restored and the given tabs, the title, the state file and
// the focus.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "framework/app.h"
#include "framework/platform_services.h"
#include "framework/window.h"
#include "main/discovery.h"
#include "main/launch_guard.h"
#include "state/settings.h"
#include "workspace/workspace.h"

namespace app_main {

struct LaunchInput {
  state::AppState state;
  std::vector<RepoDiscovery> saved;         // one per saved tab, in saved order
  std::vector<RepoDiscovery> command_line;  // one per argument, in order
  // How long the window waits for discoveries before it opens without the
  // late ones (which are added when they arrive).
  std::chrono::milliseconds discovery_wait{3000};
  // The file that names the tab this start shows first (main/launch_guard.h),
  // what a run before left in it, and the saved tab left out after it.
  std::optional<std::filesystem::path> starting_tab_file;
  std::optional<StartingTab> previous_start;
  std::optional<std::filesystem::path> left_out_after_crashes;
};

// Reads what the run before left in the starting-tab file; after starts that
// died on one tab, leaves that tab out of the saved ones (the active index
// keeps its tab) and clears the file.
void guard_start(LaunchInput& input, const std::filesystem::path& file);

// The window's size: 90 % of the display, at most 1440 x 900 (that size
// without a display).
fw::Size window_size(const std::optional<fw::DisplayInfo>& display);

// Passes the discoveries to the Workspace: the saved ones as restored tabs,
// then the command-line ones as opened by the person. A discovery that is not
// done by `deadline` is added when it finishes.
void collect_discoveries(workspace::Workspace& ws, fw::Context<workspace::Workspace>& cx,
                         std::vector<RepoDiscovery> saved, std::vector<RepoDiscovery> command_line,
                         std::chrono::steady_clock::time_point deadline,
                         const std::function<void(workspace::Workspace&, fw::App&)>& before_loading = {});

// The launch callback. Returns the window it opened.
fw::WindowHandle start_app(LaunchInput input, fw::App& app);

// The Quit command, a signal's quit: at once, or, while a discard changes
// the work tree, once it has ended (its window still shown meanwhile).
void ask_to_quit(fw::App& app);

}  // namespace app_main
