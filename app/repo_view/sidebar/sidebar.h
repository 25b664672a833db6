#pragma once
// The tab's left pane: a row of three pane tabs (Files, Comments, History)
// with their badges, the body of the chosen pane, and the commit menu a right
// press on a commit row opens. The Sidebar view holds almost nothing of its
// own: what it shows lives in the tab (RepoView) and its diff view, and what
// it offers is done on the tab. It is placed as a cached view, drawn again
// when the tab notifies or the diff view reports folded files or new rows.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/element.h"
#include "framework/window.h"
#include "repo_view/repo_view.h"

namespace sidebar {

using repo_view::RepoView;
using repo_view::SidebarPane;
using TabCx = fw::Context<RepoView>;

class Sidebar {
 public:
  fw::WeakEntity<RepoView> repo_view;
  fw::Subscription tab_observation;
  fw::Subscription diff_subscription;
  // Frames drawn, for the tests of the cached view.
  std::uint64_t renders = 0;
  // The column's width and the window's scale at the last draw.
  float drawn_width = -1;
  float drawn_scale = 0;

  fw::AnyElement render(fw::Window& window, fw::Context<Sidebar>& cx);
};

// The sidebar's view for the tab's left column: made at the first call (the
// first render with the sidebar shown) and kept in the tab. `scale` is the
// window's: a new width or scale draws it anew.
fw::AnyView sidebar_view(RepoView& v, float scale, TabCx& cx);

// Shows a pane: asks the window to show the sidebar when it is hidden, then
// stores the pane (notifying only when it changed).
void show_sidebar_pane(RepoView& v, TabCx& cx, SidebarPane pane);

// The badge of the Files tab: distinct paths of the loaded model; none before
// a load and while the tab shows a file's history.
std::optional<std::uint64_t> files_badge(const RepoView& v, const fw::App& app);
// The badge of the Comments tab: open comments without the composer's placeholder.
std::uint64_t comments_badge(const RepoView& v, const fw::App& app);

// ---- pane bodies ----
fw::AnyElement render_files_pane(RepoView& v, fw::Window& window, TabCx& cx);
fw::AnyElement render_history_pane(RepoView& v, fw::Window& window, TabCx& cx);
fw::AnyElement render_comments_pane(RepoView& v, fw::Window& window, TabCx& cx);

// ---- the commit menu ----

// A branch action of the commit menu.
struct BranchAction {
  enum class Kind : std::uint8_t { Compare, Switch, NewWorktree, OpenWorktree };
  Kind kind = Kind::Compare;
  std::string branch;
  std::string label;
};
struct CommitMenu {
  std::vector<std::vector<BranchAction>> groups;
  fw::Point position;
  bool show_undo = false;
  std::string commit;
  // The branch of the row when it is not on the checked-out branch (its full
  // ref name): "Show only this branch" shows that one.
  std::optional<std::string> row_branch;
};
// The branch a commit of the loaded list belongs to when the checked-out
// branch doesn't hold it: the first local branch, else the first remote
// branch, in the list's order, whose history among the loaded commits holds
// it; none when HEAD's does, or no branch's does.
std::optional<std::string> row_branch(const std::vector<history::CommitRecord>& commits,
                                      const std::vector<git::RefRecord>& branches,
                                      const std::optional<std::string>& head_id, const std::string& commit);
// The open commit menu of a tab (kept beside the tab, by its entity id).
std::optional<CommitMenu>& commit_menu(RepoView& v);
// Runs a branch action of the menu (the menu closes first).
void run_branch_action(RepoView& v, TabCx& cx, const BranchAction& action);
void open_commit_menu(RepoView& v, TabCx& cx, std::size_t row, fw::Point position);
void close_commit_menu(RepoView& v, TabCx& cx);
std::optional<fw::AnyElement> render_commit_menu(RepoView& v, TabCx& cx);

// Flips whether the repository's history shows one branch or all of them;
// one branch is `branch` (a full ref name) when given, else the checked-out one.
void toggle_branch_scope(RepoView& v, TabCx& cx, std::optional<std::string> branch = std::nullopt);

}  // namespace sidebar
