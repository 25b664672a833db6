#pragma once
// A tab's fetch, pull and push: the entries that start them in the
// background (one long operation per tab, through the operation slot), the
// jobs that call the library with their own copy of the repository, the
// progress lines and the cancel flag, and what the person sees once they end
// (a flash, a flash with a web link, the error notice, or a question whose
// answer starts the next pull).

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/platform_services.h"
#include "git/repo.h"
#include "repo_view/remote/sync_types.h"
#include "repo_view/repo_view.h"

namespace repo_view {

// The stash message of a pull that stashes first.
inline constexpr const char* PULL_STASH_MESSAGE = "Left here by Vantrel while pulling";

// ---- Operation slot ----

// Shows the text of a starting operation in the status line and in an open
// branch picker; clears the error notice and the picker's error.
void show_busy(RepoView& v, fw::Context<RepoView>& cx, std::string text);
// Shows a failed branch operation: in the open picker's error box, else as
// the tab's error notice. Clears the operation text.
void show_error(RepoView& v, fw::Context<RepoView>& cx, const Error& error);
// Clears the operation text and the open picker's busy text.
void clear_status(RepoView& v, fw::Context<RepoView>& cx);

// ---- Entries ----

// (fetch, pull and push are declared with the tab, repo_view.h)
// Pushes `branch`; with a remote, publishes it there and tracks it.
void push_to(RepoView& v, fw::Context<RepoView>& cx, std::string branch, std::optional<std::string> remote_name);
// Asks the running fetch, pull or push to stop.
void cancel_sync(RepoView& v, fw::Context<RepoView>& cx);

// Why a pull can't start now, or none.
std::optional<std::string> pull_blocked_reason(const RepoView& v);

// Applies a finished operation: the flash, notice or question, then the
// metadata load (and for a pull the diff reload).
void finish_sync(RepoView& v, fw::Context<RepoView>& cx, const SyncOp& op, SyncResult result);

// ---- Jobs (background threads) ----

using ProgressFn = std::function<void(const std::string&)>;

// The newest progress line of a running job, handed from the job's thread to
// the tab. git may print megabytes of progress; the job keeps only the newest
// line, and the tab is woken once for all the lines put in since it last took
// one, so it takes at most one per wake, and it waits a frame between takes.
class ProgressMailbox {
 public:
  // How long the tab waits after showing a line before it takes the next.
  static constexpr std::chrono::milliseconds FRAME{16};
  // The job's side: keeps `text` as the newest line. True when the tab must
  // be woken for it (it had taken everything put in before).
  bool put(const std::string& text);
  // The tab's side: the newest line put in since the last take, or none.
  std::optional<std::string> take();

 private:
  std::mutex mutex_;
  std::optional<std::string> newest_;
};

// Looks on at the progress lines a tab shows (tests put one in as a global).
struct ProgressShown {
  std::function<void(const std::string&)> shown;
};

SyncResult fetch_job(const git::Repo& repo, std::shared_ptr<std::atomic<bool>> cancel, const ProgressFn& progress);
SyncResult pull_job(const git::Repo& repo, std::shared_ptr<std::atomic<bool>> cancel, const ProgressFn& progress,
                    bool stash_first, PullMode mode);
SyncResult push_job(const git::Repo& repo, std::string branch, std::optional<std::string> remote_name,
                    std::shared_ptr<std::atomic<bool>> cancel, const ProgressFn& progress);

// ---- Texts ----

// The notice of a pull whose changes came back with conflicts: the pulled
// text, the clash sentence, a blank line and git's CONFLICT lines (or all of
// its output when it has none).
std::string restore_clash_text(const Pulled& pulled, const std::string& upstream_text);
// The label of a push's link: a pull-request address or another one.
std::string link_label(const std::string& link);

// The window prompt a tab asks its questions with. Tests put their own in
// TabPrompt (a global); without one the system's prompt is used.
struct TabPrompt {
  std::function<fw::Task<std::optional<std::size_t>>(fw::MessagePrompt)> prompt;
};
fw::Task<std::optional<std::size_t>> ask(fw::App& app, fw::MessagePrompt p);

}  // namespace repo_view
