// The History pane.

#include "sidebar/sidebar.h"
#include "sidebar/tab_state.h"

namespace sidebar {

fw::AnyElement render_history_pane(RepoView&, fw::Window&, TabCx&) {
  return fw::div().id("history-pane").flex_1().min_h(fw::Length::px(0)).flex_col().into_element();
}

void open_commit_menu(RepoView&, TabCx&, std::size_t, fw::Point) {}

// Whichever action is chosen, the one effect here is that the commit menu closes; the action's own
// value is not read.
void run_branch_action(RepoView& v, TabCx& cx, const BranchAction&) { close_commit_menu(v, cx); }

}  // namespace sidebar
