#pragma once
// The Updates row of the settings panel: the running version and the
// updater's state, with the one action that fits the state (check now,
// download, restart). Rebuilt from the updater at every render.

#include <functional>
#include <string>

#include "framework/div.h"
#include "workspace/workspace.h"

namespace updater {

// What the row shows, from the app's updater link (none: no updater).
struct UpdatesRowModel {
  std::string label;  // "Version", or "Updates" without an updater
  std::string hint;   // the state in words
  enum class Action { None, Check, CheckDisabled, Restart, Download } action = Action::None;
  std::string button;  // the button's label
  std::string page;    // Download: the address to open
};
UpdatesRowModel updates_row_model(const workspace::UpdaterLink* link, const fw::App& app);

// The row element (id "update-action" on its button). `open_url` opens the
// Download button's address.
fw::AnyElement updates_row(fw::App& app, std::function<void(const std::string&)> open_url);

}  // namespace updater
