#pragma once
// What the repository tab does with the requests of its diff pane (the
// handler itself, `on_diff_view_event`, is declared with the tab), and the
// tab's answers to its comment operations.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "diff_view/diff_view.h"
#include "repo_view/comments.h"
#include "repo_view/repo_view.h"
#include "stage/requests.h"

namespace repo_view {

// What the tab knows of the checked-out branch, for the review store: ask
// git until the metadata has loaded, then the branch or a detached HEAD.
review::BranchHint head_hint(const RepoView& v);

// Where the tab's review writes go.
ReviewWriteTarget write_target(const RepoView& v);

// The revision the file menu of a file acts on: the history entry's commit
// in a file history, else the commit the diff's new side shows unless it is
// HEAD; none for the current file.
std::optional<std::string> file_menu_revision(const RepoView& v, const model::DiffModel& model, std::size_t file);

// A selection of the picked lines again, for a job the tab could not take:
// whole lines, from the start of the first picked line to the end of the
// last, looked up in the copy they came from (the staged copy for an
// unstage, else the other one), on the side the layout draws them on (both
// in the unified layout; in the split one the new or the old column, or both
// for removed and added lines together, as a hunk's). None when the lines are
// no longer in the diff.
std::optional<diff_view::LineSelection> selection_of_picks(std::span<const model::FileModelPtr> files,
                                                           std::span<const stage::FilePicks> picks,
                                                           bool from_staged, state::DiffLayout layout);

// The tab's answers to its comment operations.
void after_comment_write(RepoView& v, fw::Context<RepoView>& cx, bool reload_diff);
void finish_composer(RepoView& v, fw::Context<RepoView>& cx, const diff_view::ComposerDraft& submitted, bool succeeded);
void after_comment_submitted(RepoView& v, fw::Context<RepoView>& cx);

}  // namespace repo_view
