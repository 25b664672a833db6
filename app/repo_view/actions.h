#pragma once
// The handlers of the tab's status bar: the work folder, the status line's
// link, the Undo links, the chips of the two menus that share one popup and
// the press outside that popup, and the command palette hint.

#include "framework/app.h"
#include "framework/dispatch.h"
#include "repo_view/repo_view.h"

namespace repo_view {

// A click of the chip of `menu`: the previous menu of the slot is replaced by
// this one and opens, except that the same menu closes when it was open and
// stays closed when the click is the mouse press that just closed it (its
// position is the one kept by the press outside). A click from the keyboard
// always toggles.
void toggle_status_menu(RepoView& v, StatusMenu menu, const fw::ClickEvent& click);
// A mouse-down outside the open status-bar menu closes it and keeps where.
void dismiss_status_menu(RepoView& v, fw::Point at);

// Copies the work folder's full path and says so.
void copy_repo_path(RepoView& v, fw::Context<RepoView>& cx);
// Opens the flash's web address (only an http or https one).
void open_flash_link(RepoView& v, fw::Context<RepoView>& cx);

}  // namespace repo_view
