/*
 * Runs fetch, pull and push for a repository tab in the background and turns each outcome into a
 * flash, a notice or a question. An entry checks that the tab's operation slot is free, then start
 * puts the blocking job in a background task and a second task, sync_task, in the slot. Progress
 * passes through a mailbox that keeps one line, and a shared flag carries cancellation into the
 * job. When the job ends, sync_task frees the slot and finish_sync reports the result, then
 * reloads the tab's data. Answers to questions lead back into pull or push_to, which check the
 * slot again.
 */
#include "repo_view/remote/sync.h"

#include "framework/channel.h"
#include "framework/timer.h"
#include "framework/window.h"
#include "git/stash.h"
#include "i18n/i18n.h"
#include "repo_view/flash.h"
#include "repo_view/folder_gone.h"
#include "repo_view/tab_meta.h"
#include "repo_view/branch_ops/picker_slot.h"
#include "ui/shared.h"

namespace repo_view {

namespace {

using Cx = fw::Context<RepoView>;
using remote::NetworkError;
using remote::NetworkErrorKind;

std::string error_chain(const Error& e) { return e.to_string(); }

// Without an upstream this gives a general phrase, so messages that name the upstream still read
// as sentences.
std::string upstream_text(const RepoView& v) {
  return v.meta.upstream ? ui::ref_display_text(*v.meta.upstream) : i18n::t("sync-the-upstream");
}
// With no head branch the text is "HEAD".
std::string branch_text(const RepoView& v) { return ui::ref_display_text(v.meta.head_branch.value_or("HEAD")); }

// Gives the first open window that has a native window, or null when there is none.
QWindow* parent_window() {
  for (const fw::WindowHandle& h : fw::windows()) {
    QWindow* q = nullptr;
    h.update([&](fw::Window& w) { q = w.qwindow(); });
    if (q) return q;
  }
  return nullptr;
}

// The body of every fetch, pull and push: runs the job, shows its newest
// progress line (at most one a frame), then applies the result.
fw::Task<void> sync_task(fw::WeakEntity<RepoView> weak, fw::App& app, fw::Task<SyncResult> job,
                         fw::Receiver<bool> wakes, std::shared_ptr<ProgressMailbox> mailbox, SyncOp op,
                         std::string message, std::shared_ptr<std::atomic<bool>> cancel) {
  std::string last;
  for (;;) {
    auto next = wakes.recv();
    std::optional<bool> woken = co_await next;
    // An empty result means the channel is closed: the job has returned and dropped its sender, so
    // no more progress can come.
    if (!woken) break;
    std::optional<std::string> line = mailbox->take();
    // A repeated line skips both the redraw and the frame wait below.
    if (!line || *line == last) continue;
    weak.update(app, [&](RepoView& v, Cx& cx) {
      // Once the flag is set, op_text holds the "canceling" text from cancel_sync. A late progress
      // line from the job must not overwrite it.
      if (cancel && cancel->load()) return;
      v.op_text = message + " \u00b7 " + *line;
      if (app.has_global<ProgressShown>()) {
        if (const auto& shown = app.global<ProgressShown>().shown) shown(*line);
      }
      cx.notify();
    });
    last = std::move(*line);
    // Lines put in meanwhile wait in the mailbox; only the newest is shown.
    co_await fw::timer(ProgressMailbox::FRAME);
  }
  // Awaited only after the progress loop has ended, so no progress line can be written over the
  // outcome.
  SyncResult result = co_await job;
  weak.update(app, [&](RepoView& v, Cx& cx) {
    // The slot is free before the outcome, so its follow-ups may start.
    v.op_task.reset();
    v.sync_op.reset();
    // From here cancel_sync finds no flag and does nothing, so it cannot put a "canceling" text
    // over the outcome.
    v.sync_cancel.reset();
    clear_status(v, cx);
    finish_sync(v, cx, op, std::move(result));
    cx.notify();
  });
}

using JobFn = std::function<SyncResult(const ProgressFn&, std::shared_ptr<std::atomic<bool>>)>;

// Callers must have checked that op_task is empty, because the assignment at the end replaces
// whatever the slot holds. The message is the stem of the status text: "M" shows as "M…" at first,
// then as "M · line" once progress arrives.
void start(RepoView& v, Cx& cx, std::string message, SyncOp op, JobFn job) {
  v.sync_menu.open = false;
  show_busy(v, cx, message + "\u2026");
  v.sync_op = op;
  // Every fetch, pull and push can be stopped: a pull against a remote that
  // never answers must not hold the repository's network lock for ever.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // The same flag is shared by the view, the job and sync_task, so it outlives whichever of them
  // goes first.
  v.sync_cancel = cancel;
  auto [sender, receiver] = fw::channel<bool>();
  auto mailbox = std::make_shared<ProgressMailbox>();
  // Dropping the task (the tab closes, the app quits) stops the run as the
  // cancel button does.
  fw::Task<SyncResult> work = cx.app().background_spawn(
      [job = std::move(job), sender = std::move(sender), mailbox, cancel](std::stop_token stop) mutable -> SyncResult {
        // If the stop was requested before this point, the callback runs at once in the
        // constructor, so the job starts with the flag already set.
        std::stop_callback on_stop(stop, [&cancel] { cancel->store(true); });
        // Moved into a local so that the sender dies when this body returns, not when the closure
        // is destroyed. That closes the channel and ends the loop in sync_task.
        fw::Sender<bool> tx = std::move(sender);
        // Holds references to locals of this body, so the job must not keep the progress callback
        // after it returns.
        ProgressFn forward = [&tx, &mailbox](const std::string& text) {
          // Wakes only when the mailbox was empty. Three lines put in before the receiver looks
          // cause one wake, and the receiver then takes the third line.
          if (mailbox->put(text)) (void)tx.send(true);
        };
        SyncResult r = job(forward, cancel);
        return r;
      });
  // A filled op_task is what marks the tab as busy: each entry returns early while it is set.
  v.op_task = cx.spawn([work = std::move(work), receiver = std::move(receiver), mailbox = std::move(mailbox), op,
                        message, cancel](fw::WeakEntity<RepoView> weak, fw::App& app) mutable {
    return sync_task(std::move(weak), app, std::move(work), std::move(receiver), std::move(mailbox), op,
                     std::move(message), std::move(cancel));
  });
}

}  // namespace

bool ProgressMailbox::put(const std::string& text) {
  std::lock_guard lock(mutex_);
  // True only when no line is waiting. If one is, its wake has already been asked for, and the new
  // text simply replaces the old.
  const bool wake = !newest_;
  newest_ = text;
  return wake;
}

std::optional<std::string> ProgressMailbox::take() {
  std::lock_guard lock(mutex_);
  // The exchange must leave the optional empty. A plain move would leave it holding a moved-from
  // string, and put would then never ask for another wake.
  return std::exchange(newest_, std::nullopt);
}

namespace {

remote::SyncOptions options_with(std::shared_ptr<std::atomic<bool>> cancel) {
  remote::SyncOptions o;
  o.cancel = std::move(cancel);
  o.background = false;
  return o;
}

fw::MessagePrompt make_prompt(fw::PromptLevel level, std::string title, std::string detail,
                              std::vector<std::string> buttons) {
  fw::MessagePrompt p;
  p.level = level;
  p.message = std::move(title);
  p.detail = std::move(detail);
  p.buttons = std::move(buttons);
  // A first choice only: ask_then replaces it with the window of the tab that asks.
  p.parent = parent_window();
  return p;
}

// Asks, and on the answer `index -> call` runs the call in an update of the
// tab (nothing when the tab is gone or the answer is another one).
void ask_then(RepoView& v, Cx& cx, fw::MessagePrompt p, std::vector<std::function<void(RepoView&, Cx&)>> calls) {
  // The question belongs to the tab's own window.
  v.window.update([&](fw::Window& w) { p.parent = w.qwindow(); });
  fw::Task<std::optional<std::size_t>> answer = ask(cx.app(), std::move(p));
  cx.spawn([answer = std::move(answer), calls = std::move(calls)](fw::WeakEntity<RepoView> weak,
                                                                  fw::App& app) mutable -> fw::Task<void> {
      // The coroutine takes its state as parameters because these are moved into its own frame.
      // Captures would stay in the closure, which may be gone by the time the answer comes.
      return [](fw::Task<std::optional<std::size_t>> answer, std::vector<std::function<void(RepoView&, Cx&)>> calls,
                fw::WeakEntity<RepoView> weak, fw::App& app) -> fw::Task<void> {
        std::optional<std::size_t> chosen = co_await answer;
        // Cancel is the last button and has no call. With the buttons rebase, merge and cancel
        // there are two calls, so cancel is index 2 and ends here, as does a prompt closed without
        // an answer.
        if (!chosen || *chosen >= calls.size() || !calls[*chosen]) co_return;
        weak.update(app, [&](RepoView& v, Cx& cx) { calls[*chosen](v, cx); });
      }(std::move(answer), std::move(calls), std::move(weak), app);
    }).detach();
}

// Needs a head branch, which push has checked before calling.
void publish_dialog(RepoView& v, Cx& cx) {
  const std::string branch = *v.meta.head_branch;
  std::vector<std::string> buttons;
  std::vector<std::function<void(RepoView&, Cx&)>> calls;
  // Each turn adds one button and one call, so the two lists keep matching indexes. At most four
  // remotes are offered.
  for (std::size_t i = 0; i < v.meta.remotes.remotes.size() && i < 4; ++i) {
    const std::string name = v.meta.remotes.remotes[i];
    buttons.push_back(ui::ref_display_text(name));
    // The branch is captured by value, so the answer publishes the branch named in the question
    // even if another one is checked out meanwhile.
    calls.push_back([branch, name](RepoView& v, Cx& cx) { push_to(v, cx, branch, name); });
  }
  buttons.push_back(i18n::t("cancel"));
  ask_then(v, cx,
           make_prompt(fw::PromptLevel::Info, i18n::t("sync-publish-which", {{"branch", ui::ref_display_text(branch)}}),
                       i18n::t("sync-publish-which-detail"), std::move(buttons)),
           std::move(calls));
}

fw::Task<void> link_expiry(fw::WeakEntity<RepoView> weak, fw::App& app, std::uint64_t serial,
                           std::chrono::milliseconds lifetime) {
  fw::Task<void> wait = fw::timer(lifetime);
  co_await wait;
  weak.update(app, [&](RepoView& v, Cx& cx) {
    // The serial names the flash this timer was started for. When the check says no, both the
    // flash and its link stay as they are.
    if (!flash_timer_clears(v.flash, serial, lifetime, fw::Clock::now())) return;
    v.flash.reset();
    v.flash_link.reset();
    cx.notify();
  });
}

// Cases that return have shown their own text or question. Those that break, such as a divergence
// reported by something other than a pull, end at the plain error message at the bottom.
void show_failure(RepoView& v, Cx& cx, const SyncOp& op, const NetworkError& e) {
  const bool is_pull = op.kind == SyncOp::Kind::Pull;
  const std::string branch = branch_text(v), upstream = upstream_text(v);
  switch (e.kind) {
    case NetworkErrorKind::Auth:
      v.notice = e.message + "\n\n" + i18n::t("sync-sign-in-advice", {{"command", "ssh-add"}});
      return;
    case NetworkErrorKind::Rejected:
      // Only a push is refused by the remote: a fetch reports rejected refs
      // too (a tag it would clobber), and that is no refused push.
      if (op.kind != SyncOp::Kind::Push) break;
      ask_then(v, cx,
               make_prompt(fw::PromptLevel::Info, i18n::t("sync-rejected"),
                           i18n::t("sync-rejected-detail", {{"upstream", upstream}, {"branch", branch}}),
                           {i18n::t("sync-pull"), i18n::t("cancel")}),
               {[](RepoView& v, Cx& cx) { pull(v, cx, PullMode::Default, false); }});
      return;
    case NetworkErrorKind::Diverged:
      if (!is_pull) break;
      {
        // Copied out because op is a reference that does not last until the answer. Passing it on
        // keeps an earlier choice: a pull that began with a stash and then diverged stashes again
        // when rebase or merge is picked.
        const bool stash_first = op.stash_first;
        ask_then(v, cx,
                 make_prompt(fw::PromptLevel::Info, i18n::t("sync-divergent"),
                             i18n::t("sync-divergent-detail", {{"branch", branch}, {"upstream", upstream}}),
                             {i18n::t("sync-rebase"), i18n::t("sync-merge"), i18n::t("cancel")}),
                 {[stash_first](RepoView& v, Cx& cx) { pull(v, cx, PullMode::Rebase, stash_first); },
                  [stash_first](RepoView& v, Cx& cx) { pull(v, cx, PullMode::Merge, stash_first); }});
      }
      return;
    case NetworkErrorKind::LocalChanges:
      if (!is_pull) break;
      {
        // The mode is kept for the same reason: a rebase pull stopped by local changes is retried
        // as a rebase, now with a stash first.
        const PullMode mode = op.mode;
        ask_then(v, cx,
                 make_prompt(fw::PromptLevel::Warning, i18n::t("sync-dirty"), i18n::t("sync-dirty-detail"),
                             {i18n::t("sync-stash-pull"), i18n::t("cancel")}),
                 {[mode](RepoView& v, Cx& cx) { pull(v, cx, mode, true); }});
      }
      return;
    case NetworkErrorKind::Conflicts:
      if (!is_pull) break;
      {
        std::string text = i18n::t(op.mode == PullMode::Rebase  ? "sync-conflicts-rebase"
                                   : op.mode == PullMode::Merge ? "sync-conflicts-merge"
                                                                : "sync-conflicts");
        // After conflicts pull_job leaves the stash in place, so the user has to be told that it
        // exists.
        if (op.stash_first) text += " " + i18n::t("sync-conflicts-stashed");
        v.notice = std::move(text);
      }
      return;
    case NetworkErrorKind::Busy: set_flash(v, cx, i18n::t("sync-busy")); return;
    case NetworkErrorKind::Canceled: set_flash(v, cx, i18n::t("sync-canceled")); return;
    case NetworkErrorKind::Timeout:
    case NetworkErrorKind::Other: break;
  }
  v.notice = e.message;
}

void show_success(RepoView& v, Cx& cx, SyncDone& done) {
  if (std::holds_alternative<Fetched>(done)) {
    set_flash(v, cx, i18n::t("sync-fetched-done"));
    cx.emit(RepoViewEvent{RepoViewEvent::Kind::FetchFinished, {}});
    return;
  }
  if (auto* pulled = std::get_if<Pulled>(&done)) {
    // The pull itself worked but the stashed changes did not come back. This goes to the notice
    // and not to a flash that expires.
    if (pulled->restore_error) {
      v.notice = restore_clash_text(*pulled, upstream_text(v));
      return;
    }
    std::string text = pulled->new_commits == 0
                           ? i18n::t("sync-up-to-date")
                           : i18n::t("sync-pulled", {{"count", pulled->new_commits}, {"upstream", upstream_text(v)}});
    // The changes came back but what had been staged is no longer staged, so the usual text is
    // wrapped in one that says so.
    if (pulled->index_unstaged) text = i18n::t("sync-pulled-unstaged", {{"pulled", text}});
    set_flash(v, cx, std::move(text));
    return;
  }
  auto& pushed = std::get<Pushed>(done);
  // Reads the metadata from before the push. A first push still shows no upstream here and is
  // therefore reported as published.
  std::string text = !v.meta.upstream || v.meta.upstream_gone
                         ? i18n::t("sync-published", {{"branch", branch_text(v)}})
                         : i18n::t("sync-pushed", {{"branch", branch_text(v)}, {"upstream", upstream_text(v)}});
  if (pushed.links.empty()) {
    set_flash(v, cx, std::move(text));
    return;
  }
  // Only the first link is offered, whatever the number returned.
  const std::string& link = pushed.links.front();
  text += " \u00b7 " + link_label(link);
  // Stored directly rather than through set_flash, because a flash with a link has its own
  // lifetime and its timer must clear the link too.
  const std::uint64_t serial = detail::store_flash(v, std::move(text));
  v.flash_link = link;
  cx.notify();
  const std::chrono::milliseconds lifetime = v.flash_lifetimes.link;
  cx.spawn([serial, lifetime](fw::WeakEntity<RepoView> weak, fw::App& app) {
      return link_expiry(std::move(weak), app, serial, lifetime);
    }).detach();
}

}  // namespace

// ---- Operation slot ----

void show_busy(RepoView& v, Cx& cx, std::string text) {
  // The picker gets the text before it is moved into op_text.
  branch_ops::picker_busy(v, cx, text);
  v.op_text = std::move(text);
  v.notice.reset();
  cx.notify();
}

void show_error(RepoView& v, Cx& cx, const Error& error) {
  v.op_text.reset();
  std::string text = error_chain(error);
  // The notice is used only when the picker did not take the error, so the text appears in one
  // place.
  if (!branch_ops::picker_error(v, cx, text)) v.notice = std::move(text);
  cx.notify();
}

void clear_status(RepoView& v, Cx& cx) {
  // Leaves the notice alone and does not notify; the caller does that.
  v.op_text.reset();
  branch_ops::picker_busy(v, cx, std::nullopt);
}

fw::Task<std::optional<std::size_t>> ask(fw::App& app, fw::MessagePrompt p) {
  // A prompt function set in the TabPrompt global answers in place of the real dialog.
  if (auto* tp = app.try_global<TabPrompt>(); tp && tp->prompt) return tp->prompt(std::move(p));
  return fw::prompt(std::move(p));
}

// ---- Entries ----

void fetch(RepoView& v, Cx& cx) {
  if (v.op_task || refuse_while_folder_gone(v, cx)) return;
  if (v.meta.remotes.remotes.empty()) {
    set_flash(v, cx, i18n::t("sync-no-remotes-fetch"));
    return;
  }
  // The job captures its own repo and never touches the view, since it runs in the background
  // while the view may change or close.
  start(v, cx, i18n::t("sync-fetching"), SyncOp{SyncOp::Kind::Fetch},
        [repo = v.repo](const ProgressFn& p, std::shared_ptr<std::atomic<bool>> cancel) {
          return fetch_job(repo, std::move(cancel), p);
        });
}

void pull(RepoView& v, Cx& cx, PullMode mode, bool stash_first) {
  if (v.op_task || refuse_while_folder_gone(v, cx)) return;
  if (auto reason = pull_blocked_reason(v)) {
    set_flash(v, cx, std::move(*reason));
    return;
  }
  // An upstream is certain here, as pull_blocked_reason returns a reason when there is none.
  start(v, cx, i18n::t("sync-pulling-from", {{"upstream", ui::ref_display_text(v.meta.upstream.value_or(""))}}),
        SyncOp{SyncOp::Kind::Pull, stash_first, mode},
        [repo = v.repo, stash_first, mode](const ProgressFn& p, std::shared_ptr<std::atomic<bool>> cancel) {
          return pull_job(repo, std::move(cancel), p, stash_first, mode);
        });
}

void push(RepoView& v, Cx& cx) {
  if (v.op_task || refuse_while_folder_gone(v, cx)) return;
  if (!v.meta.head_branch) {
    set_flash(v, cx, i18n::t("sync-push-detached"));
    return;
  }
  if (v.meta.remotes.remotes.empty()) {
    set_flash(v, cx, i18n::t("sync-no-remotes-push"));
    return;
  }
  // A live upstream needs no remote name. When it is missing or gone, the configured push remote
  // is used, and without one the user is asked, even if there is a single remote.
  if (v.meta.upstream && !v.meta.upstream_gone) {
    push_to(v, cx, *v.meta.head_branch, std::nullopt);
  } else if (v.meta.remotes.push_remote) {
    push_to(v, cx, *v.meta.head_branch, *v.meta.remotes.push_remote);
  } else {
    publish_dialog(v, cx);
  }
}

void push_to(RepoView& v, Cx& cx, std::string branch, std::optional<std::string> remote_name) {
  // Checked again because this is also reached from the publish dialog, whose answer may come
  // after another operation has started.
  if (v.op_task || refuse_while_folder_gone(v, cx)) return;
  // Built before branch and remote_name are moved into the job below.
  std::string message = remote_name          ? i18n::t("sync-publishing", {{"branch", ui::ref_display_text(branch)}, {"remote", ui::ref_display_text(*remote_name)}})
                        : !v.meta.upstream   ? i18n::t("sync-pushing-branch", {{"branch", ui::ref_display_text(branch)}})
                                             : i18n::t("sync-pushing-to", {{"upstream", upstream_text(v)}});
  start(v, cx, std::move(message), SyncOp{SyncOp::Kind::Push},
        [repo = v.repo, branch = std::move(branch), remote_name = std::move(remote_name)](
            const ProgressFn& p, std::shared_ptr<std::atomic<bool>> cancel) {
          return push_job(repo, branch, remote_name, std::move(cancel), p);
        });
}

void cancel_sync(RepoView& v, Cx& cx) {
  if (!v.sync_cancel) return;
  // Only asks the job to stop. The slot stays taken until the job returns, and a job that finishes
  // before it sees the flag still reports its real result.
  v.sync_cancel->exchange(true);
  v.op_text = i18n::t("sync-canceling");
  cx.notify();
}

// The first reason found wins: with a merge under way and no upstream, the text is about the
// merge.
std::optional<std::string> pull_blocked_reason(const RepoView& v) {
  if (!v.meta.head_branch) return i18n::t("sync-pull-detached");
  if (v.meta.operation) {
    switch (v.meta.operation->kind) {
      case git::OperationKind::Merge: return i18n::t("sync-pull-blocked-merge");
      case git::OperationKind::Rebase: return i18n::t("sync-pull-blocked-rebase");
      case git::OperationKind::CherryPick: return i18n::t("sync-pull-blocked-cherry-pick");
      case git::OperationKind::Revert: return i18n::t("sync-pull-blocked-revert");
    }
  }
  if (!v.meta.upstream) return i18n::t("sync-pull-no-upstream", {{"branch", branch_text(v)}});
  if (v.meta.upstream_gone) return i18n::t("sync-upstream-gone", {{"upstream", upstream_text(v)}});
  return std::nullopt;
}

// The outcome must be shown before load_meta, since its texts depend on the metadata from before
// the run.
void finish_sync(RepoView& v, Cx& cx, const SyncOp& op, SyncResult result) {
  if (result)
    show_success(v, cx, *result);
  else
    show_failure(v, cx, op, result.error());
  load_meta(v, cx, false);
  // Done after a failed pull as well, because conflicts or a stash may have changed the working
  // tree.
  if (op.kind == SyncOp::Kind::Pull) reload(v, cx, true);
}

// ---- Jobs ----

SyncResult fetch_job(const git::Repo& repo, std::shared_ptr<std::atomic<bool>> cancel, const ProgressFn& progress) {
  auto r = remote::fetch(repo, options_with(std::move(cancel)), progress);
  if (!r) return std::unexpected(std::move(r).error());
  return Fetched{};
}

SyncResult push_job(const git::Repo& repo, std::string branch, std::optional<std::string> remote_name,
                    std::shared_ptr<std::atomic<bool>> cancel, const ProgressFn& progress) {
  auto r = remote::push(repo, branch, remote_name, options_with(std::move(cancel)), progress);
  if (!r) return std::unexpected(std::move(r).error());
  return Pushed{std::move(*r)};
}

SyncResult pull_job(const git::Repo& repo, std::shared_ptr<std::atomic<bool>> cancel, const ProgressFn& progress,
                    bool stash_first, PullMode mode) {
  const remote::SyncOptions options = options_with(std::move(cancel));
  if (!stash_first) {
    auto r = remote::pull(repo, mode, options, progress);
    if (!r) return std::unexpected(std::move(r).error());
    return Pulled{std::nullopt, *r};
  }
  auto stashed = git::stash_push(repo, PULL_STASH_MESSAGE);
  // Nothing has been pulled yet. The kind Other makes show_failure print the message as it is.
  if (!stashed) return std::unexpected(NetworkError{error_chain(stashed.error()), NetworkErrorKind::Other});
  auto r = remote::pull(repo, mode, options, progress);
  if (r) {
    auto popped = git::stash_pop(repo, *stashed);
    // Still a success: with three new commits and a clash, the result carries both the count 3 and
    // the error text.
    if (!popped) return Pulled{error_chain(popped.error()), *r};
    return Pulled{std::nullopt, *r, !popped->index_restored};
  }
  NetworkError e = std::move(r).error();
  // Stopped half-way with conflicts: the stash stays for later.
  if (e.kind == NetworkErrorKind::Conflicts) return std::unexpected(std::move(e));
  // Any other failure puts the changes back, cancellation included, as the pop is not given the
  // cancel flag. A retry from the divergence question therefore starts from the same working tree
  // and stashes anew.
  auto popped = git::stash_pop(repo, *stashed);
  if (!popped)
    e.message += "\n\n" + i18n::t("sync-restore-failed-too", {{"error", error_chain(popped.error())}});
  return std::unexpected(std::move(e));
}

// ---- Texts ----

std::string restore_clash_text(const Pulled& pulled, const std::string& upstream) {
  std::string head = pulled.new_commits == 0
                         ? i18n::t("sync-up-to-date")
                         : i18n::t("sync-pulled", {{"count", pulled.new_commits}, {"upstream", upstream}});
  // The caller must have checked that restore_error is set.
  const std::string& all = *pulled.restore_error;
  std::string detail;
  std::size_t at = 0;
  // Keeps only the lines that start with CONFLICT. For "Auto-merging a\nCONFLICT in a\r\n" the
  // detail is "CONFLICT in a". The bound includes the end, so text ending in a newline gives one
  // last empty line, where no newline is found and the loop stops.
  while (at <= all.size()) {
    std::size_t nl = all.find('\n', at);
    std::string_view line(all.data() + at, (nl == std::string::npos ? all.size() : nl) - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("CONFLICT")) {
      if (!detail.empty()) detail += '\n';
      detail += line;
    }
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  // Without a conflict line the whole error is shown, so the reason is not lost.
  if (detail.empty()) detail = all;
  return i18n::t("sync-pulled-restore-clash", {{"pulled", head}}) + "\n\n" + detail;
}

std::string link_label(const std::string& link) {
  // These path parts mark pages that open a new pull or merge request: a link containing
  // "/pull/new/topic" gets the create label, others the general one.
  for (const char* marker : {"/pull/new/", "/merge_requests/new", "/compare/"})
    if (link.find(marker) != std::string::npos) return i18n::t("sync-create-pr");
  return i18n::t("sync-open-link");
}

}  // namespace repo_view
