#pragma once
// The status bar at the foot of a repository tab: the watch warning, the
// work folder, the status line with its Undo links, the whitespace and
// context-lines chips with their menus, the layout switch and the command
// palette hint. It keeps no state: the tab hands it what to show and what
// each click does.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/div.h"
#include "framework/element.h"
#include "repo_view/flash.h"
#include "repo_view/repo_view.h"
#include "state/settings.h"
#include "theme/theme.h"

namespace repo_view {

// The context-line counts the menu offers; 9999 stands for whole files.
inline constexpr std::array<std::uint32_t, 10> CONTEXT_CHOICES = {0, 1, 2, 3, 5, 8, 10, 20, 50, 9999};
inline constexpr std::uint32_t WHOLE_FILES = 9999;

// The words for a number of context lines: the chip's long form ("3 lines of
// context") or the menu's short one ("3 lines"); "Whole files" from 9999 up.
std::string context_label(std::uint32_t count, bool long_form);

// The user's home folder as text, trailing separators dropped; none when
// there is none.
std::optional<std::string> home_folder();

// The work folder as shown: "~" and the rest of the path for a folder at or
// below the home folder (the home folder's text followed by the end of the
// path or a separator), else the full path.
std::string workdir_text(std::string_view full, const std::optional<std::string>& home);

// ---- Controls ----

// A chip that opens a status-bar menu: hover background while open or
// hovered, the tooltip only while closed, the label and a chevron.
fw::Div status_chip(std::string_view id, std::string label, fw::Hsla text_colour, bool open, std::string tooltip);
// The heading of a menu section.
fw::Div status_menu_header(std::string text);
// One selectable row of a status-bar menu, a check mark when selected.
fw::Div menu_option(std::string_view id, std::string label, bool selected);
// One half of the layout switch.
fw::Div layout_segment(const theme::Theme& t, std::string_view id, bool split, bool selected, std::string tooltip);
// The "Undo" link after a flash.
fw::Div undo_link(std::string_view id);

// ---- The bar ----

struct StatusBarState {
  bool not_watching = false;
  bool partly_watched = false;  // some folders unwatched (only while the watch runs)
  std::string workdir;          // the work tree's top folder as the platform writes it
  std::optional<std::string> home;
  StatusLine line;
  std::uint32_t context = 3;
  bool ignore_whitespace = false;
  state::ShowWhitespace show_whitespace = state::ShowWhitespace::Off;
  state::DiffLayout layout = state::DiffLayout::Unified;
  StatusMenu menu = StatusMenu::None;
  bool menu_open = false;
};

struct StatusBarHandlers {
  fw::Div::ClickFn workdir, link, undo_commit, undo_discard, whitespace_chip, context_chip, palette;
  fw::Div::ClickFn ws_ignore;
  std::function<fw::Div::ClickFn(state::ShowWhitespace)> ws_show;
  std::function<fw::Div::ClickFn(std::uint32_t)> context;
  std::function<fw::Div::ClickFn(state::DiffLayout)> layout;
  fw::Div::MouseDownFn menu_down_out;  // a mouse-down outside the open menu
  std::function<void(fw::Window&, fw::App&)> menu_escape;  // Escape while the menu is open
};

fw::AnyElement status_bar_element(const StatusBarState& s, const StatusBarHandlers& h);

// The tab's status bar: what the tab, the settings and the diff pane say,
// with the tab's handlers.
fw::AnyElement status_bar(RepoView& v, fw::Window& window, fw::Context<RepoView>& cx);

}  // namespace repo_view
