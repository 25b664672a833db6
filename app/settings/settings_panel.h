#pragma once
// The settings panel: a card over the whole window on a dimmed backdrop with
// one row per setting, the git program row with its probe, the Updates row
// and the licences button. Every control hands its new value to a setter
// that replaces the Settings global only when the normalised record differs
// from it; the Workspace's observer of the global then writes state.json.
// The panel asks its owner to close it with workspace::SettingsPanelClosed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "framework/app.h"
#include "framework/div.h"
#include "framework/element.h"
#include "framework/focus.h"
#include "framework/platform_services.h"
#include "framework/task.h"
#include "framework/window.h"
#include "git/program.h"
#include "state/settings.h"
#include "text_input/text_input.h"
#include "ui/scrollbar.h"
#include "workspace/workspace.h"

namespace settings_view {

// What the latest check of the git program field found.
struct GitCheck {
  struct Checking {};
  struct Runs {
    git::GitVersion probe;
  };
  struct Default {
    git::GitVersion probe;
  };
  struct NotFound {};
  struct Gone {
    std::string path;
  };
  struct Failed {
    git::GitPathError error;
  };
  std::variant<Checking, Runs, Default, NotFound, Gone, Failed> value = Checking{};

  // NotFound, Gone and Failed are shown as problems.
  bool problem() const;
  // The status line's text.
  std::string text() const;
};

// How long the field waits after the last edit before it checks.
inline constexpr std::chrono::milliseconds GIT_CHECK_DELAY{350};

// One option of a segmented control.
struct SegmentOption {
  std::string label;
  std::uint8_t icon = 255;  // 0 unified, 1 split, 255 none
  bool selected = false;
};

class SettingsPanel {
 public:
  fw::Entity<text_input::TextInput> git_input;
  GitCheck git_check;
  fw::Task<void> git_check_task;
  fw::Task<void> default_git_task;
  fw::FocusHandle focus_handle = fw::FocusHandle::create();
  fw::ScrollHandle scroll_handle;
  std::shared_ptr<ui::ScrollbarState> scrollbar = std::make_shared<ui::ScrollbarState>();
  std::vector<fw::Subscription> subscriptions;
  // Asks for the git program's file (the platform's file prompt; tests put a
  // fake in its place).
  std::function<fw::Task<Result<std::optional<std::vector<std::string>>>>(fw::PathPrompt)> prompt_for_paths =
      fw::prompt_for_paths;

  fw::AnyElement render(fw::Window& window, fw::Context<SettingsPanel>& cx);

  // Starts a check of the field's text, after GIT_CHECK_DELAY when `delay`.
  void recheck_git(bool delay, fw::Context<SettingsPanel>& cx);
  // Replaces the field's text and checks it at once.
  void set_git_text(std::string text, fw::Context<SettingsPanel>& cx);
};

// Makes the panel (the Workspace's maker): the git field from the stored git
// path, the checks, the observers; the panel takes the keyboard focus.
fw::Entity<SettingsPanel> create(fw::App& app);
fw::AnyView make(workspace::Workspace& ws, fw::App& app);

// --- setters: each changes one field of a copy of the Settings global and
// replaces the global only when the normalised copy differs ---
// The next step of the context ladder 0, 1, 2, 3, 5, 8, 10, 20, 50, 9999.
std::uint32_t context_step(std::uint32_t current, bool up);
// The next step of the interval ladder 1, 2, 5, 10, 15, 30, 60.
std::uint32_t fetch_interval_step(std::uint32_t current, bool up);
void step_context(fw::App& app, bool up);
void step_font_size(fw::App& app, bool up);
void step_fetch_interval(fw::App& app, bool up);
void toggle_ignore_whitespace(fw::App& app);
void toggle_auto_fetch(fw::App& app);
void toggle_auto_update(fw::App& app);
void set_tab_width(fw::App& app, std::size_t index);
void set_show_whitespace(fw::App& app, std::size_t index);
void set_theme(fw::App& app, std::size_t index);
void set_layout(fw::App& app, std::size_t index);
void set_tab_position(fw::App& app, std::size_t index);
// Puts the git path (or none) into the global through the same rule.
void set_git_path(fw::App& app, std::optional<std::filesystem::path> path);

// "Choose…": asks for one file; a picked file goes into the field and is
// checked at once. A cancelled or failed prompt changes nothing.
void choose_git(SettingsPanel& panel, fw::Context<SettingsPanel>& cx, fw::Window& window);

// The typed path of the field's text: trimmed, double quotes removed at both
// ends; none when nothing is left.
std::optional<std::string> typed_git_path(std::string_view text);

// --- the pieces of the render (render.cpp) ---
fw::AnyElement section_header(std::string text);
fw::AnyElement setting_row(std::string label, std::optional<std::string> hint, fw::AnyElement control);
fw::Div stepper_button(std::string_view name, bool up, bool enabled, std::function<void(fw::App&, bool)> setter);
fw::Div segment_button(std::string_view name, std::size_t index, const SegmentOption& option,
                       std::function<void(fw::App&, std::size_t)> setter);
// Appends the Updates row.
void render_updates(std::vector<fw::AnyElement>& children, fw::App& app);

}  // namespace settings_view
