#pragma once
// The commit choice of a tab: picking a commit or a run of commits in the
// history pane shows them, moving the choice with the keys, and the count of
// open comments per commit that the history rows show.

#include <cstddef>

#include "framework/app.h"
#include "repo_view/repo_view.h"

namespace selection {

// Shows the commit at `row` of the commit list, or with `extend` the run
// between the anchor and it. A run that is not one line of ancestry is
// refused with a flash and changes nothing.
void select_commits(repo_view::RepoView& v, std::size_t row, bool extend, fw::Context<repo_view::RepoView>& cx);

// Moves the choice by `offset` rows from the last row moved to (the first row
// without one), extending the run with `extend`, and scrolls the list to it.
void move_commit_selection(repo_view::RepoView& v, long offset, bool extend, fw::Context<repo_view::RepoView>& cx);

// Starts counting the open comments on each listed commit; the history rows
// get the new counts when they differ from the ones shown.
void load_commit_comment_counts(repo_view::RepoView& v, fw::Context<repo_view::RepoView>& cx);

}  // namespace selection
