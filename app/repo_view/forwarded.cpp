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
#include "repo_view/repo_view.h"
#include "repo_view/selection/apply_loaded_diff.h"
#include "target/resolve.h"

namespace repo_view {



namespace {
void ask(RepoView& v, fw::Context<RepoView>& cx, Request::Kind kind, std::string text = {}) {
  v.requests.push_back(Request{kind, std::move(text)});
  cx.notify();
}
}  // namespace

void show_commit_in_history(RepoView& v, fw::Context<RepoView>& cx, std::string name, std::string id) {
  v.sidebar_pane = SidebarPane::History;
  ask(v, cx, Request::Kind::ShowCommit, id + " " + name);
}

}  // namespace repo_view
