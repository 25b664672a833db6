#pragma once
// What the sidebar keeps for one tab beside the tab's own fields: the open
// commit menu, the unfolded commit file lists, the stash row at work, the
// hover prefetch timer and which kind of work holds the tab's one commit and
// undo slot.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "framework/focus.h"
#include "framework/task.h"
#include "history/commit_files.h"
#include "repo_view/repo_view.h"
#include "repo_view/sidebar/sidebar.h"

namespace sidebar {

// The files of one unfolded commit row.
struct CommitFiles {
  bool loading = true;
  std::optional<std::string> error;
  std::vector<history::CommitFile> files;
  std::optional<fw::Task<void>> task;
};

// Which work holds the commit box's slot.
enum class Operation : std::uint8_t { None, Commit, Undo };

struct TabState {
  std::optional<CommitMenu> commit_menu;
  std::map<std::string, CommitFiles> commit_files;  // by commit id
  std::optional<fw::Task<void>> stash_task;
  std::optional<std::size_t> stash_busy;  // the stash row at work
  std::optional<fw::Task<void>> hover_task;
  std::optional<std::string> hovered_commit;
  Operation operation = Operation::None;
  fw::FocusHandle commit_list_focus = fw::FocusHandle::create();
};

// The tab's sidebar state, made on first use.
TabState& tab_state(RepoView& v);
const TabState* tab_state_if(const RepoView& v);

}  // namespace sidebar
