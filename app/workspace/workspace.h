#pragma once
// The window's root view: the repository tabs, the active tab, the window's
// notifications and the window-level state that the state file and the
// background fetch share.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "framework/app.h"
#include "framework/element.h"
#include "framework/focus.h"
#include "framework/task.h"
#include "framework/window.h"
#include "git/runner.h"
#include "repo_view/repo_view.h"
#include "state/settings.h"

namespace workspace {

// A tab is the handle of its view; the Workspace is the view's only owner.
using Tab = fw::Entity<repo_view::RepoView>;

// A window notification.
struct Toast {
  std::uint64_t id = 0;
  std::string title;
  std::optional<std::string> detail;
  std::optional<std::string> path;
  bool info = false;
};

// The starting values the launch gives the Workspace.
struct Init {
  std::size_t active = 0;
  float rail_width = state::DEFAULT_RAIL_WIDTH;
  float sidebar_width = state::DEFAULT_SIDEBAR_WIDTH;
  bool sidebar_hidden = false;
  std::optional<std::filesystem::path> git_path;
  // Starts the background fetch loop (tests of the Workspace alone turn it off).
  bool auto_fetch = true;
};

class Workspace {
 public:
  std::vector<Tab> tabs;
  std::size_t active = 0;  // names no tab while at or beyond the number of tabs
  fw::FocusHandle focus_handle = fw::FocusHandle::create();
  std::vector<Toast> toasts;
  std::uint64_t next_toast_id = 0;
  bool git_missing = false;
  fw::Task<void> git_check;
  std::optional<std::filesystem::path> applied_git_path;
  fw::Task<void> auto_fetch;
  // When the background fetch last started a fetch of a common git folder.
  std::map<std::filesystem::path, std::chrono::steady_clock::time_point> auto_fetched_at;
  // Common git folders whose background fetch failed for lack of credentials.
  std::set<std::filesystem::path> auto_fetch_blocked;
  float rail_width = state::DEFAULT_RAIL_WIDTH;
  float sidebar_width = state::DEFAULT_SIDEBAR_WIDTH;
  bool sidebar_hidden = false;
  fw::WindowHandle window;
  std::vector<fw::Subscription> subscriptions;

  fw::AnyElement render(fw::Window& window, fw::Context<Workspace>& cx);
};

// Creates the Workspace of a window: starting values, the git check, the
// background fetch loop and the reactions to the settings, the appearance,
// the commit drafts, the one-branch set and the window's activation.
fw::Entity<Workspace> create(fw::Window& window, fw::App& app, Init init);

// Adds an opened repository as a tab, or shows why it could not be opened.
// `activate` is false for a tab restored from the state file.
void open_repo(Workspace& ws, fw::Context<Workspace>& cx, const std::filesystem::path& path, Result<git::Repo> result,
               bool activate);
// Makes the tab at `index` active (ignored past the last tab).
void activate_tab(Workspace& ws, fw::Context<Workspace>& cx, std::size_t index);
// Tells every tab whether it is the active one.
void update_tab_activity(Workspace& ws, fw::App& app);
// Starts the check that the configured git program runs.
void check_git(Workspace& ws, fw::Context<Workspace>& cx);
// The title the window shows now.
std::string window_title(const Workspace& ws, const fw::App& app);
// Sets the window's title from window_title.
void refresh_title(Workspace& ws, const fw::App& app);
// Moves the keyboard focus to the active tab, or to the Workspace.
void focus_active_tab(Workspace& ws, fw::App& app);
// Appends a notification that goes away after 8 seconds.
void show_toast(Workspace& ws, fw::Context<Workspace>& cx, std::string title, std::optional<std::string> detail);
// Limits the active index to the last tab (0 without tabs).
void clamp_active(Workspace& ws);

// The palette index for a theme choice: 0 dark, 1 light, 2 high contrast;
// System follows the system's appearance.
std::uint8_t palette_index(state::ThemeChoice theme, bool system_is_light);
// Sets the process-wide palette index from the settings and the system.
void apply_palette(const state::Settings& settings);

}  // namespace workspace
