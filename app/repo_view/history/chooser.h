#pragma once
// The file-history chooser of a tab: a file tree of every tracked file,
// shown in the History pane in place of the commit list. Picking a file
// switches the tab to that file's history; Escape closes it unchanged.
// repo_view::find_file_history (repo_view.h) opens it.

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "file_tree/file_tree.h"
#include "framework/app.h"
#include "git/runner.h"
#include "repo_view/repo_view.h"

namespace history {

// The chooser's tree, when one is open.
std::optional<fw::Entity<file_tree::FileTree>> chooser_tree(const repo_view::RepoView& v);

// The tracked files of the repository, read in the background (git's order,
// bytes that are not UTF-8 replaced).
Result<std::vector<std::string>> file_list_job(const git::Repo& repo);
// The same list made into the tree's nodes, in the same background job, so
// that a large repository's tree is not built on the window's thread.
Result<file_tree::Nodes> file_nodes_job(const git::Repo& repo);

// Gives the open chooser's filter the focus (nothing when none is open).
void focus_chooser(const repo_view::RepoView& v, fw::App& app);

// The tab's answer to its chooser's tree: a chosen file's history is shown,
// a cancel closes the chooser.
void on_file_tree_event(repo_view::RepoView& v, const file_tree::FileTreeEvent& event,
                        fw::Context<repo_view::RepoView>& cx);

}  // namespace history
