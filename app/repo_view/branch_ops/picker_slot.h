#pragma once
// What a long operation of the tab tells the open branch picker: its busy
// text while it runs, and its failure.

#include <cstdint>
#include <optional>
#include <string>

#include "framework/app.h"
#include "repo_view/repo_view.h"

namespace branch_ops {

// Sets (or with none clears) the open picker's busy text and clears its
// error; nothing without an open picker.
void picker_busy(repo_view::RepoView& v, fw::Context<repo_view::RepoView>& cx, const std::optional<std::string>& text);
// Shows the failure in the open picker's error box and clears its busy
// text; false when no picker is open.
bool picker_error(repo_view::RepoView& v, fw::Context<repo_view::RepoView>& cx, const std::string& text);
// Shows a failure in the open picker's error box and leaves its busy text;
// false when no picker is open.
bool picker_error_beside(repo_view::RepoView& v, fw::Context<repo_view::RepoView>& cx, const std::string& text);

// The stash message of a switch that stashes the uncommitted files.
inline constexpr const char* SWITCH_STASH_MESSAGE = "Left here by Vantrel when switching branches";

// What the open picker's events do.
void on_branch_picker_event(repo_view::RepoView& v, const branch_picker::BranchPickerEvent& e,
                            fw::Context<repo_view::RepoView>& cx);
// Reviews `name` (a branch name, or a full ref name as the picker hands it)
// against the base without checking it out; the checked-out branch takes the
// tab back to its own changes.
void review_branch(repo_view::RepoView& v, fw::Context<repo_view::RepoView>& cx, const std::string& name);
// Switches to a local branch, or with `remote` to a new branch tracking the
// remote one; with `stash` the uncommitted files are stashed first.
void switch_branch(repo_view::RepoView& v, fw::Context<repo_view::RepoView>& cx, std::string name, bool stash,
                   bool remote);
// Adds a worktree for the branch (a remote one gets a local tracking
// branch) in `folder` (missing or empty), and opens it as a tab.
void add_worktree(repo_view::RepoView& v, fw::Context<repo_view::RepoView>& cx, std::string branch,
                  std::filesystem::path folder, bool track);
// Opens the picker on the new-worktree form for `branch` (a remote branch
// by its full name); the list with both groups open when it isn't listed.
void new_worktree_for(repo_view::RepoView& v, fw::Context<repo_view::RepoView>& cx, const std::string& branch);
// Pops a stash (by its id) as the tab's operation.
void restore_stash(repo_view::RepoView& v, fw::Context<repo_view::RepoView>& cx, std::string id);
// Asks, then drops a stash, beside whatever operation runs.
void discard_stash(repo_view::RepoView& v, fw::Context<repo_view::RepoView>& cx, std::string id,
                   std::uint64_t file_count);
// The same once the question is asked: drops the stash when `answer` is 0.
void discard_stash_answered(repo_view::RepoView& v, fw::Context<repo_view::RepoView>& cx, std::string id,
                            fw::Task<std::optional<std::size_t>> answer);

}  // namespace branch_ops
