// The tab's operations whose full form belongs to other parts of the tab that
// are still being built: the metadata load and the diff load (repository
// state), the flash line and the staging commands, sync and the branch
// picker, the history pane. Each does the least the tab needs today, or keeps
// the command as a Request, and is replaced by its own module's version.

#include <fmt/format.h>

#include <cstdio>

#include "base/utf8.h"
#include "diff_view/diff_view.h"
#include "git/log_commits.h"
#include "git/operation.h"
#include "git/refs.h"
#include "git/status.h"
#include "i18n/i18n.h"
#include "model/history_load.h"
#include "remote/remote.h"
#include "repo_view/flash.h"
#include "repo_view/repo_view.h"
#include "repo_view/selection/apply_loaded_diff.h"
#include "repo_view/selection/commit_choice.h"
#include "target/resolve.h"

namespace repo_view {

void show_commit_in_history(RepoView& v, fw::Context<RepoView>& cx, std::string name, std::string id) {
  const auto& commits = *v.meta.commits;
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < commits.size() && !found; ++i)
    if (commits[i].id.size() == id.size() && commits[i].id == id) found = i;
  if (!found) {
    set_flash(v, cx, i18n::t("flash-commit-not-shown", {{"name", name}}));
    return;
  }
  const std::size_t i = *found;
  selection::select_commits(v, i, false, cx);
  if (v.sidebar_hidden) cx.emit(RepoViewEvent{RepoViewEvent::Kind::ShowSidebar, {}});
  v.sidebar_pane = SidebarPane::History;
  // The commit's row in the middle of the list (44 px rows), as far as the
  // rows above it allow; before the list was laid out, at its top.
  const float height = v.commit_list_scroll.viewport_bounds().size.height;
  const float fit = height / 44.0f;
  const std::size_t rows = fit > 0 ? static_cast<std::size_t>(fit) : 0;
  const std::size_t top = i - std::min(i, rows / 2);
  if (v.commit_list_scroll.item_count() != commits.size()) v.commit_list_scroll.reset(commits.size());
  v.commit_list_scroll.scroll_to({std::min(top, commits.size() - 1), 0});
  cx.notify();
}

}  // namespace repo_view
