/*
 * Handles status bar clicks. The two menus share one popup, described by status_menu,
 * context_menu.open and closed_at; a press outside runs dismiss_status_menu before the click it
 * belongs to reaches toggle_status_menu.
 */
#include "repo_view/actions.h"

#include "base/utf8.h"
#include "i18n/i18n.h"
#include "repo_view/flash.h"

namespace repo_view {

void toggle_status_menu(RepoView& v, StatusMenu menu, const fw::ClickEvent& click) {
  const StatusMenu previous = std::exchange(v.status_menu, menu);
  // Taken on every click, so a kept position counts once: a press at (40, 700) closes the menu and
  // its click leaves it closed, but the next click there opens it.
  const std::optional<fw::Point> memo = std::exchange(v.context_menu.closed_at, std::nullopt);
  if (previous != menu) {
    v.context_menu.open = true;
    return;
  }
  if (v.context_menu.open) {
    v.context_menu.open = false;
    return;
  }
  const bool same_press = !click.keyboard && memo && memo->x == click.down.position.x &&
                          memo->y == click.down.position.y;
  v.context_menu.open = !same_press;
}

void dismiss_status_menu(RepoView& v, fw::Point at) {
  if (!v.context_menu.open) return;
  v.context_menu.open = false;
  v.context_menu.closed_at = at;
}

void copy_repo_path(RepoView& v, fw::Context<RepoView>& cx) {
  write_to_clipboard(cx.app(), utf8::lossy(v.repo.top.native()));
  set_flash(v, cx, i18n::t("flash-copied-repo-path"));
}

void open_flash_link(RepoView& v, fw::Context<RepoView>& cx) {
  if (v.flash && v.flash_link) open_web_address(cx.app(), *v.flash_link);
}

}  // namespace repo_view
