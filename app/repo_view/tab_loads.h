#pragma once
// A tab's diff and its companions, on the UI thread: the review target of its
// scope, the load request it would load, the diff load with its foreground
// task (the early snapshot, then the finished diff, each applied only while
// it belongs to the tab's newest load), the reload that takes a cached or
// prefetched diff first, the review state placed on the diff on screen, the
// whole-file texts read in chunks, and the prefetch of the likely next diff.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "repo_view/load/request.h"
#include "repo_view/meta/head_facts.h"
#include "repo_view/repo_view.h"

namespace repo_view {

// The review target of the tab's scope.
target::Target review_target(const RepoView& v);
// Starts a load of the tab's scope, replacing (and so cancelling) the one before.
void load(RepoView& v, fw::Context<RepoView>& cx, bool keep_selection);
// With the first full metadata load of a shown tab (before its answers are
// in): starts the diff of a Changes scope at once, the branch's changes
// taking HEAD and the base from `facts` as soon as the metadata has them.
// Nothing is started where the tab's reload would take a cached diff or where
// the diff needs the metadata (the other scopes).
void load_opening(RepoView& v, fw::Context<RepoView>& cx, std::shared_ptr<meta::HeadFactsCell> facts);
// Whether the opening load still stands for the metadata just applied: no
// other load replaced it, the scope and base are those it was started for,
// and its answers gave a branch diff (for the branch's changes).
bool opening_load_stands(const RepoView& v);
// Whether the tab's newest load is its opening load and nothing is shown yet
// while the metadata it started with is still on its way.
bool opening_load_waits_for_metadata(const RepoView& v);
// The diff model the tab shows: its diff pane's, or, without a pane, the
// model of the last finished load while its target is on screen.
std::shared_ptr<const model::DiffModel> shown_model(const RepoView& v);
// Whether the tab's first diff load has ended: its metadata is in and it
// shows a diff, an empty state or the load's error, with no load under way.
bool first_load_shown(const RepoView& v);
// Whether the metadata is current and follows every change (the watcher
// runs, or it was applied just now), so HEAD need not be asked of git.
bool metadata_current(const RepoView& v);

}  // namespace repo_view

namespace load {

// The ids of the range newest..oldest of the commit list; none when an end is not listed.
std::optional<std::unordered_set<std::string>> commits_between(const std::vector<history::CommitRecord>& commits,
                                                               const std::string& newest, const std::string& oldest);
// A Commits scope whose ends are in the commit list, resolved without git.
std::optional<target::ResolvedTarget> commits_resolved_target(const repo_view::RepoView& v);
// The request the scope would load, when known without git.
std::optional<LoadRequest> load_key(const repo_view::RepoView& v);
// Places the review's comments on the diff on screen (a detached task whose
// result is used only while that diff is still shown).
void load_review_state(repo_view::RepoView& v, fw::Context<repo_view::RepoView>& cx);

// Shows why the review's comments could not be read, once for each new
// reason, rather than a review with none; nothing when they were read.
void note_comments_error(repo_view::RepoView& v, fw::Context<repo_view::RepoView>& cx,
                         const std::optional<std::string>& error);
// Reads the whole texts of the shown model's highlightable files in chunks,
// repainting the diff pane after each; with a delay, starts once it has passed
// (unless another contents load replaced this one before).
void start_contents_load(repo_view::RepoView& v, fw::Context<repo_view::RepoView>& cx, target::ResolvedTarget target,
                         std::shared_ptr<const model::DiffModel> model,
                         std::chrono::milliseconds delay = std::chrono::milliseconds(0));
// Chooses the next diff to build ahead and starts it.
void prefetch(repo_view::RepoView& v, fw::Context<repo_view::RepoView>& cx);
// The pointer entered or left row `row` of the commit list.
void hover_commit_row(repo_view::RepoView& v, fw::Context<repo_view::RepoView>& cx, std::size_t row, bool hovered);
// Whether a candidate's diff is cached or on screen (or failed recently).
bool is_cached_or_shown(const repo_view::RepoView& v, const LoadRequest& request);

// How long the texts of an early snapshot's rows wait for the rest of the
// load before they are read and highlighted all the same.
inline constexpr std::chrono::milliseconds EARLY_CONTENTS_DELAY{200};

// How long the pointer rests on a commit row before its diff is prefetched.
inline constexpr std::chrono::milliseconds PREFETCH_DELAY{100};

}  // namespace load
