#pragma once
// The commit box's logic: the message assembled from its two fields, the
// length hints, why committing is blocked, the labels of its button and of
// its folded line, the Amend and Skip hooks check boxes; the commit request
// with the one-time "Commit all" confirmation, the commit and undo tasks that
// share the tab's one operation slot, and the unfinished messages kept per
// repository and branch (drafts).

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "framework/platform_services.h"
#include "framework/task.h"
#include "repo_view/repo_view.h"
#include "repo_view/sidebar/sidebar.h"

namespace sidebar {

// ---- pure pieces ----

// The summary trimmed; then, when the description without its leading line
// feeds is not blank, a blank line and that description as typed.
std::string assemble_message(std::string_view summary, std::string_view description);
// A message split into the summary (up to the first line feed) and the
// description (after the run of line feeds that follows).
std::pair<std::string, std::string> split_message(std::string_view text);
// The summary's length in characters when it is over 50.
std::optional<std::size_t> summary_hint(std::string_view summary);
// The number (from 1) of the description's first line over 72 characters.
std::optional<std::size_t> body_hint(std::string_view description);
// The first 7 characters of a commit id.
std::string short_sha(std::string_view id);

// ---- the box ----

std::string message(const RepoView& v, const fw::App& app);
// Fills both fields from one message text; emits no change event.
void set_message(RepoView& v, TabCx& cx, std::string_view text);
std::optional<std::string> blocked_reason(const RepoView& v, const fw::App& app);
std::string button_label(const RepoView& v);
std::string folded_label(const RepoView& v);
// The folded line's label as it fits in `room` px at the window's scale: the
// whole label, else a shorter whole phrase that says the same (the commit
// button's words), so that no word is ever cut.
std::string folded_label_within(const RepoView& v, float room, float scale);
// Whether the Files pane shows the commit box or its folded line.
bool shows_commit_area(const RepoView& v);
bool amend_enabled(const RepoView& v);
void toggle_amend(RepoView& v, TabCx& cx);
void toggle_skip_hooks(RepoView& v, TabCx& cx);
void fold_commit_box(RepoView& v, fw::Window& window, TabCx& cx);
void open_commit_box(RepoView& v, fw::Window& window, TabCx& cx);
fw::AnyElement render_commit_box(RepoView& v, fw::Window& window, TabCx& cx);
fw::AnyElement render_folded_line(RepoView& v, float scale, TabCx& cx);

// ---- commit and undo ----

// The prompt the commit request asks with; tests put their own in place.
struct CommitPrompt {
  std::function<fw::Task<std::optional<std::size_t>>(fw::MessagePrompt)> prompt = fw::prompt;
};

// The commit request of the box's button, Ctrl+Enter and the failure panel's
// "Commit without hooks".
void request_commit(RepoView& v, TabCx& cx, bool without_hooks, fw::Window* window);
void start_commit(RepoView& v, TabCx& cx, std::string message, bool amend, bool no_verify, bool stage_all);
// Takes the last commit back (the commit menu's item and the flash's Undo).
void undo_last_commit(RepoView& v, TabCx& cx);
// Whether a commit or an undo holds the tab's operation slot.
bool operation_running(const RepoView& v);

// ---- drafts ----

// The repository's common git directory, "#", and the branch or "HEAD".
std::string draft_key(const RepoView& v);
// After each metadata load and status refresh.
void sync_commit_draft(RepoView& v, TabCx& cx);
// On every change of the summary or the description.
void commit_input_changed(RepoView& v, TabCx& cx);
// Stores the box's text under the current branch's key.
void save_commit_draft(RepoView& v, TabCx& cx);
// Stores the box's text at once under the key the box holds, when a save is pending.
void flush_draft_save(RepoView& v, TabCx& cx);
// How long after the last edit the draft is stored (500 ms; tests shorten it).
void set_draft_delay_for_testing(std::chrono::milliseconds delay);

// Installs the commit box's subscriptions to its fields (called once, when
// the sidebar is made).
void watch_commit_inputs(RepoView& v, TabCx& cx);

}  // namespace sidebar
