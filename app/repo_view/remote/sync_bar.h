#pragma once
// The sync bar in a tab's header: the one sync action that fits the branch
// (fetch, pull, push or publish) with its counts and tip, a menu with all
// three, the running operation with its cancel control, and when the
// repository was last fetched.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/element.h"
#include "framework/window.h"
#include "repo_view/repo_view.h"

namespace repo_view {

enum class SyncBarAction : std::uint8_t { Fetch, Pull, Push };

// One segment of the main button: an icon and an optional label.
struct SyncButtonPart {
  std::string icon;
  std::optional<std::string> label;
  friend bool operator==(const SyncButtonPart&, const SyncButtonPart&) = default;
};

// What the main button shows and does, from the tab's branch and counts.
struct SyncButton {
  std::vector<SyncButtonPart> parts;
  bool accent = false;
  std::string tip;
  std::string hint;
  SyncBarAction action = SyncBarAction::Fetch;
};
SyncButton sync_button(const RepoView& v);

// "Not fetched yet", "Fetched just now", "Fetched 5m ago".
std::string last_fetch_text(const std::optional<std::int64_t>& last_fetch, std::int64_t now);

// The bar, or none before the first metadata load and without remotes.
std::optional<fw::AnyElement> render_sync_bar(RepoView& v, fw::Window& window, fw::Context<RepoView>& cx);
// The width the bar takes (0: no bar).
float sync_bar_width(const RepoView& v);

// The menu toggle's click and the press outside the open menu.
void toggle_sync_menu(RepoView& v, const fw::ClickEvent& e, fw::Context<RepoView>& cx);
void dismiss_sync_menu(RepoView& v, fw::Point at, fw::Context<RepoView>& cx);

}  // namespace repo_view
