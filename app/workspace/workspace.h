#pragma once
// The window's root view: the repository tabs and the active one, the
// window's notifications, the title bar, the rail or the tab strip, the
// overlays, the resize handles and the window-level commands.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "framework/app.h"
#include "framework/div.h"
#include "framework/element.h"
#include "framework/focus.h"
#include "framework/platform_services.h"
#include "framework/task.h"
#include "framework/window.h"
#include "git/runner.h"
#include "repo_view/repo_view.h"
#include "state/settings.h"

namespace ui {
struct ScrollbarState;
}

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
  // Several folders the notification is about, each on a row of its own (the
  // first TOAST_LISTED_PATHS of them, then how many more).
  std::vector<std::string> paths;
};
inline constexpr std::size_t TOAST_LISTED_PATHS = 5;

// The platform services the window asks; tests put fakes in their place.
struct Platform {
  std::function<fw::Task<std::optional<std::size_t>>(fw::MessagePrompt)> prompt = fw::prompt;
  std::function<fw::Task<Result<std::optional<std::vector<std::string>>>>(fw::PathPrompt)> prompt_for_paths =
      fw::prompt_for_paths;
  std::function<bool(const std::string&)> open_url = fw::open_url;
  std::function<bool(const std::string&)> open_path = fw::open_path;
  std::function<fw::Task<std::optional<std::string>>(const std::string&)> reveal_path = fw::reveal_path;
  std::function<void(const std::string&)> write_to_clipboard = fw::write_to_clipboard;
};

// What the command palette emits when the person confirms an entry or
// dismisses it.
struct PaletteEvent {
  enum Kind : std::uint8_t { Command = 0, Scope = 1, Pane = 2, Branch = 3, File = 4, Commit = 5, Dismissed = 255 };
  std::uint8_t kind = Dismissed;
  std::uint8_t choice = 0;
  std::string text;
  std::shared_ptr<fw::Action> action;
};

// The settings panel asks its owner to close it.
struct SettingsPanelClosed {};

// The updater as the window sees it.
struct UpdateState {
  enum class Kind : std::uint8_t { Idle, Checking, Downloading, Ready, Available, Latest, Failed };
  Kind kind = Kind::Idle;
  std::string version;  // Downloading, Ready, Available
  std::string url;      // Available: the download page
  std::string message;  // Failed
};

// The updater's event: a check the person asked for has ended.
struct UpdaterEvent {};

// The app-wide link to the updater (absent when there is none): its state,
// its checks, its install, and the entity whose notifications and events the
// window follows.
struct UpdaterLink {
  fw::AnyWeakEntity entity;
  std::function<UpdateState(const fw::App&)> state;
  std::function<void(fw::App&, bool manual)> check_for_updates;
  std::function<void(fw::App&)> install_and_restart;
  // False when the build names no release server: it never checks.
  bool checks = true;
};

class Workspace;

// The views the window opens over its content, made by their own modules from
// the window's state; each maker gives its view the keyboard focus.
struct PanelMakers {
  // Makes the settings panel; it emits SettingsPanelClosed.
  std::function<fw::AnyView(Workspace&, fw::App&)> settings_panel;
  // Makes the command palette; it emits PaletteEvent.
  std::function<fw::AnyView(Workspace&, fw::App&)> command_palette;
};

// The target of the open tab context menu.
struct TabContextMenu {
  fw::EntityId tab = 0;
  fw::Point anchor;
};

// The drag payload of a tab entry, and the view of its ghost.
struct DraggedTab {
  std::shared_ptr<const std::string> label;
  fw::EntityId tab = 0;
  fw::Hsla color;
  fw::AnyElement render(fw::Window& window, fw::Context<DraggedTab>& cx);
};

// Drag payloads of the two resize handles.
struct RailResize {};
struct SidebarResize {};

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

// Layout constants.
inline constexpr float COLLAPSED_RAIL = 84;
inline constexpr float MIN_DIFF = 360;
inline constexpr float MIN_SIDEBAR = 220;
inline constexpr float MAX_SIDEBAR = 560;
inline constexpr float MIN_RAIL = 180;
inline constexpr float MAX_RAIL = 320;
inline constexpr float RAIL_COLLAPSE_BELOW = 130;
// Resize drags write the state file at most this often while they last.
inline constexpr std::chrono::milliseconds RESIZE_SAVE_INTERVAL{250};

class Workspace {
 public:
  Workspace();
  ~Workspace();
  Workspace(Workspace&&) noexcept;
  Workspace& operator=(Workspace&&) noexcept;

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
  bool watch_limit_warned = false;
  bool scroll_to_active_tab = true;
  bool tab_menu_open = false;
  std::optional<fw::Point> tab_menu_dismissed_at;
  fw::ScrollHandle tab_strip_scroll;
  fw::ScrollHandle tab_menu_scroll;
  std::shared_ptr<ui::ScrollbarState> tab_menu_scrollbar;
  std::optional<TabContextMenu> tab_context_menu;
  fw::ScrollHandle rail_scroll;
  std::shared_ptr<ui::ScrollbarState> rail_scrollbar;
  fw::EntityId dragged_tab = 0;
  const char* resizing = nullptr;
  // When a resize drag last wrote the state file.
  std::optional<std::chrono::steady_clock::time_point> resize_saved_at;
  bool show_tab_numbers = false;
  fw::Task<void> tab_numbers_timer;
  std::optional<fw::AnyView> settings_panel;
  fw::Subscription settings_panel_subscription;
  std::optional<fw::AnyView> command_palette;
  fw::Subscription command_palette_subscription;
  // What had the keyboard before the palette or the settings panel took it:
  // closing them unused gives it back, and a tab left meanwhile (or by the
  // palette's command) keeps it.
  fw::FocusId focus_before_overlay = 0;
  std::optional<std::string> dismissed_update;
  fw::WindowHandle window;
  std::vector<fw::Subscription> subscriptions;
  Platform platform;

  fw::AnyElement render(fw::Window& window, fw::Context<Workspace>& cx);
};

// Creates the Workspace of a window: starting values, the git check, the
// background fetch loop and the observers of the updater, the settings, the
// appearance, the commit drafts, the one-branch set and the window's
// activation.
fw::Entity<Workspace> create(fw::Window& window, fw::App& app, Init init);

// --- tabs ---
// Adds an opened repository as a tab, or shows why it could not be opened;
// returns the id of the tab it added. `activate` is false for a tab restored
// from the state file, which goes at the end, or at `restore_at` when given
// (a restore that arrived late, at its saved place; the active tab stays).
std::optional<fw::EntityId> open_repo(Workspace& ws, fw::Context<Workspace>& cx, const std::filesystem::path& path,
                                      Result<git::Repo> result, bool activate,
                                      std::optional<std::size_t> restore_at = std::nullopt);
// Opens the folder (probed with git now) as the active tab.
void probe_repo(Workspace& ws, fw::Context<Workspace>& cx, const std::filesystem::path& path);
// Asks for folders and opens each.
void prompt_open_repo(Workspace& ws, fw::Context<Workspace>& cx);
// Makes the tab at `index` active (ignored past the last tab).
void activate_tab(Workspace& ws, fw::Context<Workspace>& cx, std::size_t index);
// Closes the tab at `index` (ignored past the last tab).
void close_tab(Workspace& ws, fw::Context<Workspace>& cx, std::size_t index);
void close_other_tabs(Workspace& ws, fw::Context<Workspace>& cx, std::size_t index);
void close_tabs_to_right(Workspace& ws, fw::Context<Workspace>& cx, std::size_t index);
// Tells every tab whether it is the active one.
void update_tab_activity(Workspace& ws, fw::App& app);
// Starts the check that the configured git program runs.
void check_git(Workspace& ws, fw::Context<Workspace>& cx);
// The title the window shows now.
std::string window_title(const Workspace& ws, const fw::App& app);
// Sets the window's title from window_title.
void refresh_title(Workspace& ws, const fw::App& app);
// Moves the keyboard focus to the active tab, or to the Workspace: to the
// field the tab kept when it was left, else to its diff.
void focus_active_tab(Workspace& ws, fw::App& app);
// Has the tab where the keyboard is (or was, before an overlay took it)
// keep what has it, for when the tab is shown again.
void keep_tab_focus(Workspace& ws, fw::App& app);
// Closes the palette or the settings panel (`view`, with its subscription)
// unused: the keyboard goes back to what had it before they opened, when
// that is still drawn, else to the active tab.
void dismiss_overlay(Workspace& ws, fw::Context<Workspace>& cx, std::optional<fw::AnyView>& view, fw::Subscription& sub);
// Limits the active index to the last tab (0 without tabs).
void clamp_active(Workspace& ws);
// The tab's position in the list.
std::optional<std::size_t> tab_index(const Workspace& ws, fw::EntityId tab);
// Reorders while a tab is dragged over the entry at `index` (bounds along
// `vertical` or horizontal axis); true when the order changed.
bool move_dragged_tab(Workspace& ws, fw::Context<Workspace>& cx, fw::EntityId dragged, std::size_t index,
                      fw::Bounds bounds, bool vertical, fw::Point pointer);

// --- toasts ---
// The failure text of an opening: the error's chain with the folder said as
// "It" where the folder stands whole.
std::string failure_detail(const Error& error, const std::filesystem::path& path);
// Appends a notification that stays until closed; returns its id.
std::uint64_t push_toast(Workspace& ws, fw::Context<Workspace>& cx, std::string title, std::optional<std::string> detail);
// Appends a notification that goes away after 8 seconds.
void show_toast(Workspace& ws, fw::Context<Workspace>& cx, std::string title, std::optional<std::string> detail);
void close_toast(Workspace& ws, fw::Context<Workspace>& cx, std::uint64_t id);

// --- tab events, palette, settings panel, updater ---
void on_repo_view_event(Workspace& ws, fw::Context<Workspace>& cx, const std::filesystem::path& common,
                        const repo_view::RepoViewEvent& event);
void on_palette_event(Workspace& ws, fw::Context<Workspace>& cx, const PaletteEvent& event);
void on_settings_panel_closed(Workspace& ws, fw::Context<Workspace>& cx);
void toggle_settings_panel(Workspace& ws, fw::Context<Workspace>& cx);
void open_command_palette(Workspace& ws, fw::Context<Workspace>& cx);
void on_updater_event(Workspace& ws, fw::Context<Workspace>& cx, const UpdateState& state);

// --- sizes ---
// The drawn rail and sidebar widths for a window W wide.
struct FrameWidths {
  float rail = 0;
  std::optional<float> sidebar;  // none: no sidebar is shown
  bool collapsed = false;
};
FrameWidths frame_widths(const Workspace& ws, state::TabPosition position, float window_width);
// A rail drag step at x; the sidebar step for a window W wide.
float rail_width_at(float x);
float sidebar_width_at(float x, float rail, float window_width);
// Applies a resize drag step; saves at most every RESIZE_SAVE_INTERVAL.
void resize_step(Workspace& ws, fw::Context<Workspace>& cx, const char* handle, float width);
void resize_end(Workspace& ws, fw::Context<Workspace>& cx);
// Tab-number hint: the modifiers changed.
void modifiers_changed(Workspace& ws, fw::Context<Workspace>& cx, fw::Modifiers modifiers);

// --- commands, About, licences, worktree removal ---
// Registers the window commands on the root element.
fw::Div register_commands(fw::Div&& root, fw::Context<Workspace>& cx);
void show_about(Workspace& ws, fw::Context<Workspace>& cx);
// Writes the licence bundle into the cache folder and opens its page.
void open_licenses(Workspace& ws, fw::Context<Workspace>& cx);
// Asks, then removes the tab's linked worktree and closes its tab.
void remove_worktree(Workspace& ws, fw::Context<Workspace>& cx, fw::EntityId tab);

// --- theme ---
// The palette index for a theme choice: 0 dark, 1 light, 2 high contrast;
// System follows the system's appearance.
std::uint8_t palette_index(state::ThemeChoice theme, bool system_is_light);
// Sets the process-wide palette index from the settings and the system;
// returns the previous index.
std::uint8_t apply_palette(const state::Settings& settings);

// --- avatar ---
// The avatar colour index (42..48) and letter of a tab's name.
std::size_t avatar_color_index(std::string_view name);
std::string avatar_letter(std::string_view name);

// --- render pieces ---
fw::AnyElement render_toast(const Toast& t, fw::Context<Workspace>& cx);
fw::AnyElement render_title_bar(Workspace& ws, fw::Window& window, fw::Context<Workspace>& cx);
fw::AnyElement window_controls(fw::Window& window);
fw::AnyElement render_rail_tab(Workspace& ws, std::size_t index, bool collapsed, fw::Window& window,
                               fw::Context<Workspace>& cx);
fw::AnyElement render_tab(Workspace& ws, std::size_t index, fw::Window& window, fw::Context<Workspace>& cx);
fw::AnyElement render_tab_context_menu(Workspace& ws, fw::Context<Workspace>& cx);

}  // namespace workspace
