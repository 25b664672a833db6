/*
 * Keeps a repository tab current: a background watcher delivers bursts of changes, a probe catches
 * what happened while nobody was listening, and both end in apply_changes, which asks a planner
 * what to do and starts the metadata, status, diff or review reads it names. A status read runs
 * off the UI thread, comes back to apply_status, and may start a further read when it failed or
 * could not be merged. Leaving a tab starts a timer that drops its diff, and returning loads it
 * again. Coroutines hold the view weakly, so work that outlives the tab ends without effect. The
 * load_state value (2 loaded, 1 unloaded after showing a model, 0 nothing to restore) and the
 * generation and sequence counters tie these paths together.
 */
#include "repo_view/tab_refresh.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "diff_view/diff_view.h"
#include "framework/channel.h"
#include "framework/timer.h"
#include "i18n/i18n.h"
#include "repo_view/folder_gone.h"
#include "repo_view/refresh/status_job.h"
#include "repo_view/selection/commit_choice.h"
#include "repo_view/tab_loads.h"
#include "repo_view/tab_meta.h"
#include "repo_view/watch_pump.h"
#include "repo_view/sidebar/commit.h"

namespace repo_view {

namespace {

using Cx = fw::Context<RepoView>;

// Held as a plain count because the timer reads it afresh before each wait, so a changed delay
// applies from the next wait on.
std::atomic<std::int64_t> unload_delay_ms{std::chrono::milliseconds(UNLOAD_DELAY).count()};

// True while unloading would disturb the user's work: a staging task is running, a composer is
// open, or the diff view reports staging. With no diff view or no current app there is nothing
// further to ask, so the answer is false.
bool composing_or_staging(const RepoView& v) {
  if (v.staging_task) return true;
  if (!v.diff_view) return false;
  const fw::App* app = fw::App::current();
  if (!app) return false;
  const diff_view::DiffView& d = app->read(v.diff_view);
  return d.composer.has_value() || d.staging_busy;
}

// Repeats until the unload goes through. An empty result means the view is gone, true means unload
// finished or had nothing to do, and false means the user is composing or staging, so another full
// delay is waited.
fw::Task<void> unload_timer(fw::WeakEntity<RepoView> weak, fw::App& app) {
  for (;;) {
    fw::Task<void> wait = fw::timer(std::chrono::milliseconds(unload_delay_ms.load()));
    co_await wait;
    std::optional<bool> done = weak.update(app, [](RepoView& v, Cx& cx) { return unload(v, cx); });
    if (!done || *done) co_return;
  }
}

// The watcher: started in the background, then the pump hands each burst on.
fw::Task<void> watch_task(fw::WeakEntity<RepoView> weak, fw::App& app, git::Repo repo,
                          refresh::SharedSkippedDirs skipped, fw::Sender<refresh::WatchBatch> tx,
                          fw::Receiver<refresh::WatchBatch> rx) {
  std::function<bool(refresh::WatchBatch)> send = [tx = std::move(tx)](refresh::WatchBatch b) mutable {
    return tx.send(std::move(b));
  };
  // Starting the watcher runs in the background, so the view is touched again only after the
  // await, through the weak handle.
  fw::Task<refresh::StartedWatcher> work = app.background_spawn(
      [repo = std::move(repo), skipped = std::move(skipped), send = std::move(send)]() mutable {
        return refresh::start_watcher(repo, std::move(skipped), std::move(send));
      });
  refresh::StartedWatcher started = co_await work;
  std::optional<bool> watching = weak.update(app, [&](RepoView& v, Cx& cx) {
    if (!started.watcher) {
      // Without a watcher both flags are set, which turns later probes into full refreshes.
      // Returning false ends the task before the pump starts.
      v.not_watching = true;
      v.partly_watched[0] = true;
      cx.notify();
      return false;
    }
    v.book.watcher = std::shared_ptr<refresh::Watcher>(std::move(started.watcher));
    v.watch_info = v.book.watcher;
    // The flag is checked first so that the limit event is emitted on the change to partly watched
    // and not again for a tab already marked.
    if (started.partial && !v.partly_watched[0]) {
      v.partly_watched[0] = true;
      cx.emit(RepoViewEvent{RepoViewEvent::Kind::WatchLimitReached, {}});
    }
    // The tab's first reads ran beside the watcher's start: a `git add`, a
    // commit or a checkout made after a read and before the watch ran sent
    // no event, and would stay unseen until the next change. HEAD and the
    // index are checked against what the tab read, as when it becomes active.
    if (v.meta.loaded && !v.meta_pending)
      probe(v, cx);
    else
      v.book.probe_when_meta_in = true;
    cx.notify();
    return true;
  });
  if (!watching || !*watching) co_return;
  fw::Task<void> pump = refresh::watch_pump(std::move(rx), [weak, &app](refresh::WatchBatch b) {
    return weak.update(app, [&](RepoView& v, Cx& cx) { refresh::apply_changes(v, cx, std::move(b)); });
  });
  co_await pump;
}

// Reads the repository's present state in the background and compares it with the head id, branch
// and index stamp the tab holds. A difference becomes a batch that goes the same way as one from
// the watcher; no difference gives no batch.
fw::Task<void> probe_task(fw::WeakEntity<RepoView> weak, fw::App& app, git::Repo repo) {
  fw::Task<refresh::ProbeRead> work = app.background_spawn([repo = std::move(repo)] { return refresh::probe_job(repo); });
  refresh::ProbeRead read = co_await work;
  weak.update(app, [&](RepoView& v, Cx& cx) {
    v.probe_task.reset();
    // Checked again because the metadata may have changed state while the read was running.
    if (!v.meta.loaded) return;
    auto batch = refresh::probe_changes({v.meta.head_id, v.meta.head_branch, v.meta.index_stamp}, read);
    if (batch) refresh::apply_changes(v, cx, std::move(*batch));
  });
}

}  // namespace

// Tells whether edits in the work tree can alter what the target shows. A branch target counts
// unless it is limited to committed changes, and kinds not listed do not count.
bool target_has_work_tree(const target::Target& t) {
  using K = target::Target::Kind;
  switch (t.kind()) {
    case K::Worktree:
    case K::Unstaged:
    case K::SinceSend:
    case K::Sent: return true;
    case K::Branch: return !t.get_if<target::Target::Branch>()->committed;
    default: return false;
  }
}

void set_unload_delay_for_testing(std::chrono::milliseconds delay) { unload_delay_ms = delay.count(); }

void init_repo_state(RepoView& v, Cx& cx) {
  // A version of 0 stands for not set, so a fresh one is drawn; otherwise the tab keeps the
  // version it already carries.
  v.status_generation = v.work_tree_version ? v.work_tree_version : next_work_tree_version();
  start_watch(v, cx);
}

// Deferred, so the watch task is created in a later update of the view and not inside the
// caller's. If the view is gone by then, nothing is started.
void start_watch(RepoView&, Cx& cx) {
  fw::Entity<RepoView> self = cx.entity();
  cx.app().defer([weak = self.downgrade()](fw::App& app) {
    weak.update(app, [](RepoView& v, Cx& cx) {
      auto [tx, rx] = fw::channel<refresh::WatchBatch>();
      v.watch_task = cx.spawn([repo = v.repo, skipped = v.watched_folders, tx = std::move(tx),
                               rx = std::make_shared<fw::Receiver<refresh::WatchBatch>>(std::move(rx))](
                                  fw::WeakEntity<RepoView> weak, fw::App& app) mutable {
        // The lambda is not a coroutine itself: it passes its captures by value, so watch_task's
        // own frame owns them across its suspensions.
        return watch_task(std::move(weak), app, repo, skipped, std::move(tx), std::move(*rx));
      });
    });
  });
}

// Drops the diff and its running loads to free what an unseen tab holds. Returns false only when
// the user's unfinished work forbids it, which tells the timer to try again; a tab that is not
// loaded counts as done.
bool unload(RepoView& v, Cx& cx) {
  if (v.load_state != 2) return true;
  if (composing_or_staging(v)) return false;
  v.load_task.reset();
  v.prefetch_task.reset();
  v.book.prefetch_request.reset();
  v.book.prefetch_delay_task.reset();
  v.contents_task.reset();
  v.reload_pending = false;
  v.diff_fingerprint = 0;
  // Taken before the diff view is unloaded, because it decides further down whether the tab goes
  // to state 1 or 0.
  bool had_model = shown_model(v) != nullptr;
  if (v.diff_view && had_model) {
    cx.update(v.diff_view, [&](diff_view::DiffView& d, fw::Context<diff_view::DiffView>& dcx) {
      diff_view::unload(d, dcx, model::SharedText(i18n::t("loading")));
    });
  }
  if (!v.diff_view) v.loaded_target.reset();
  v.load_state = had_model ? 1 : 0;
  cx.notify();
  return true;
}

// Switches the tab between shown and hidden. Showing it cancels the pending unload and catches up
// on what was put off; hiding it either starts the unload timer or unloads at once.
void set_active(const fw::Entity<RepoView>& view, bool active, fw::App& app) {
  view.update(app, [active](RepoView& v, Cx& cx) {
    const bool was_inactive = v.inactive;
    v.inactive = !active;
    if (active) {
      v.unload_task.reset();
      if (v.load_state == 2) {
        // The exchange tests and clears the flag in one step, so a reload owed from the hidden
        // time runs once.
        if (std::exchange(v.reload_while_inactive, false)) reload(v, cx, true);
      } else {
        const std::uint8_t old = v.load_state;
        v.reload_while_inactive = false;
        // State 2 is set before the loads start, and the old value picks the path: 1 reloads the
        // diff that was dropped, while 0 loads metadata if it is still pending, or else the diff
        // if metadata is in.
        v.load_state = 2;
        if (old == 1) {
          reload(v, cx, true);
          if (v.meta_pending) load_meta(v, cx, false);
        } else if (v.meta_pending) {
          load_meta(v, cx, true);
        } else if (v.meta.loaded) {
          reload(v, cx, false);
        }
      }
      if (v.meta_request) load_meta(v, cx, *v.meta_request);
      // A whole status read may still be queued behind other background reads. Asking again now
      // replaces it with one planned for a visible tab.
      if (v.status_pending) refresh::refresh_status(v, cx, {});
      // Probing only on the change from hidden to shown keeps a repeated activation from reading
      // the repository again.
      if (was_inactive) probe(v, cx);
      return;
    }
    // A timer already running keeps its deadline, so repeated calls with active false do not
    // postpone the unload.
    if (v.unload_task || v.load_state != 2) return;
    // A tab left before its first metadata came has nothing loading yet: the
    // diff that started beside the metadata ends with it.
    if (opening_load_waits_for_metadata(v)) {
      v.load_task.reset();
      v.reload_pending = false;
      v.book.drop_opening_load();
    }
    // A shown model or a reload on its way is worth keeping for a quick return, so it gets the
    // delay. With neither, waiting would save nothing.
    if (v.reload_pending || shown_model(v)) {
      v.unload_task = cx.spawn([](fw::WeakEntity<RepoView> weak, fw::App& app) { return unload_timer(std::move(weak), app); });
    } else {
      unload(v, cx);
    }
  });
}

// Looks for changes that no watch event reported. It does nothing while the folder is gone.
void probe(RepoView& v, Cx& cx) {
  if (v.folder_gone) return;
  // With incomplete watching, comparing HEAD and the index would miss edits in unwatched folders,
  // so status, refs and review are all treated as changed.
  if (v.partly_watched[0] || v.not_watching) {
    refresh::WatchBatch b;
    b.status_dirty = b.refs_changed = b.review_changed = true;
    refresh::apply_changes(v, cx, std::move(b));
    return;
  }
  // Without loaded metadata there is nothing to compare against, and a pending metadata load will
  // bring newer values itself.
  if (!v.meta.loaded || v.meta_pending) return;
  v.probe_task = cx.spawn([repo = v.repo](fw::WeakEntity<RepoView> weak, fw::App& app) {
    return probe_task(std::move(weak), app, repo);
  });
}

}  // namespace repo_view

namespace refresh {

using repo_view::RepoView;
using repo_view::Scope;
using Cx = fw::Context<RepoView>;

namespace {

std::shared_ptr<const diff_view::PathSet> diff_set(const std::vector<std::string>& paths) {
  return std::make_shared<const diff_view::PathSet>(paths.begin(), paths.end());
}

void apply_status(RepoView& v, Cx& cx, StatusRead read);

// Waits if asked to, reads the status in the background, then applies it if it is still the latest
// request.
fw::Task<void> status_task(fw::WeakEntity<RepoView> weak, fw::App& app, StatusRequest request, std::uint64_t sequence,
                           std::chrono::milliseconds wait_first) {
  if (wait_first.count() > 0) {
    fw::Task<void> wait = fw::timer(wait_first);
    co_await wait;
  }
  // Declared at function scope so that a background read holds the lock until its result is
  // applied; background reads sharing this lock therefore run one at a time. A foreground read
  // leaves the guard empty and does not queue.
  fw::AsyncMutex::Guard guard;
  if (request.background) {
    auto locking = meta::background_refresh_lock().lock();
    guard = co_await locking;
    // Once the lock is held the read is about to start, so a tab shown from here on need not ask
    // for it again.
    weak.update(app, [](RepoView& v, Cx&) { v.status_pending = false; });
  }
  fw::Task<StatusRead> work = app.background_spawn([request = std::move(request)]() mutable {
    return status_job(std::move(request));
  });
  StatusRead read = co_await work;
  weak.update(app, [&](RepoView& v, Cx& cx) {
    // For example, if read 4 is still out when read 5 is started, the book holds 5 and the result
    // of 4 is dropped.
    if (sequence != v.book.status_sequence) return;  // a newer refresh took over
    apply_status(v, cx, std::move(read));
  });
}

void start_status(RepoView& v, Cx& cx, StatusReadPlan plan, std::chrono::milliseconds wait_first) {
  // Only a whole read for a hidden tab is marked as pending, since that is the one set_active must
  // bring forward.
  v.status_pending = v.inactive && plan.whole();
  StatusRequest request{std::move(plan.paths), v.repo, v.meta.operation.has_value(), plan.background};
  // The counter is raised before the task is spawned, which makes the results of all earlier reads
  // stale at once.
  const std::uint64_t sequence = ++v.book.status_sequence;
  v.status_task = cx.spawn([request = std::move(request), sequence, wait_first](fw::WeakEntity<RepoView> weak,
                                                                                fw::App& app) {
    return status_task(std::move(weak), app, request, sequence, wait_first);
  });
}

// Takes in a finished read. An empty path list marks a whole read, which replaces the status;
// otherwise the result is merged into the status already held. Whatever cannot be used leads to
// another read.
void apply_status(RepoView& v, Cx& cx, StatusRead read) {
  const bool whole = read.paths.empty();
  // Read in a folder that is gone, it fails again until the folder is back.
  if (!read.status && repo_view::repository_gone(v.repo)) return repo_view::look_for_folder(v, cx);
  if (!read.status) {
    // A failed partial read falls back to a whole one at once; only failures of whole reads go
    // through the growing pause.
    if (!whole) return refresh_status(v, cx, {});
    // A whole read that failed fails again until the repository changes: it
    // is retried after a pause that grows while nothing changes, and at once
    // when a change comes in (which replaces this retry).
    auto delay = v.book.status_backoff.failed(repo_state_key(v.repo.top, v.repo.git_dir));
    StatusOwed& owed = v.book.status_owed;
    // Records that a whole read is still owed, so the planner knows it if a change replaces the
    // delayed retry.
    owed.full_wanted = true;
    start_status(v, cx, StatusReadPlan{{}, v.inactive}, delay);
    return;
  }
  v.book.status_backoff.succeeded();
  git::StatusSummary& s = *read.status;
  if (!s.ignored.empty()) {
    // The folder set is shared with the watcher's side and with background rescans, so it is
    // changed under the exclusive lock.
    std::unique_lock lock(v.watched_folders->lock);
    for (std::string p : s.ignored) {
      while (!p.empty() && p.back() == '/') p.pop_back();
      // An entry made only of slashes is empty by now; skipping it keeps the repository's top out
      // of the skipped folders.
      if (p.empty()) continue;
      std::filesystem::path full = v.repo.top;
      std::size_t at = 0;
      // Appends the path piece by piece: for "build/out" the slash is at 5, so "build" is added
      // and at becomes 6, then no slash is found, "out" is added and the loop ends.
      while (at <= p.size()) {
        std::size_t slash = p.find('/', at);
        full /= p.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        if (slash == std::string::npos) break;
        at = slash + 1;
      }
      v.watched_folders->paths.insert(full.string());
    }
  }
  if (whole) {
    v.meta.status = std::make_shared<const git::StatusSummary>(std::move(s));
    v.meta.status_at = read.read_at;
    v.meta.index_stamp = read.index_stamp;
    v.book.status_owed.whole_read_applied();
  } else {
    // The merge works on a copy, so holders of the old shared status keep an unchanged snapshot.
    // If the paths cannot be merged, the copy is dropped and a whole read is started.
    git::StatusSummary patched = *v.meta.status;
    if (!git::status_paths_under(patched, read.paths, std::move(s))) return refresh_status(v, cx, {});
    v.meta.status = std::make_shared<const git::StatusSummary>(std::move(patched));
    v.book.status_owed.partial_read_applied(read.paths);
  }
  // Read from the stored status, because s has been moved from in both branches above.
  const git::StatusSummary& now = *v.meta.status;
  v.meta.changed_files = now.entries;
  v.meta.has_staged = now.staged;
  std::vector<std::string> resolved;
  if (v.meta.operation) {
    v.meta.operation->conflicted = now.conflicted;
    v.meta.operation->resolved = read.resolved;
    resolved = read.resolved;
  }
  // Sent even when the list is empty, so marks from an operation that has ended are cleared.
  if (v.diff_view)
    cx.update(v.diff_view, [&](diff_view::DiffView& d, fw::Context<diff_view::DiffView>& dcx) {
      meta::set_resolved_paths(d, dcx, diff_set(resolved));
    });
  std::set<std::string> conflicted(now.conflicted.begin(), now.conflicted.end());
  if (conflicted != *v.meta.conflicted) {
    auto model = repo_view::shown_model(v);
    ++v.book.worktree_generation;
    v.meta.conflicted = std::make_shared<const std::set<std::string>>(conflicted);
    if (v.diff_view)
      cx.update(v.diff_view, [&](diff_view::DiffView& d, fw::Context<diff_view::DiffView>& dcx) {
        meta::set_conflicted_paths(d, dcx, diff_set(now.conflicted));
      });
    // Reloads only if having conflicts at all no longer matches the model: with conflicts at 1,
    // going from three conflicted files to two does nothing, but going to none reloads. A model
    // with the value 2 is left alone.
    if (model && model->conflicts != 2 && (model->conflicts == 1) != !conflicted.empty()) {
      // The new version is set before the reload, so the load starts under it.
      v.status_generation = repo_view::next_work_tree_version();
      repo_view::reload(v, cx, true);
    }
  }
  sidebar::sync_commit_draft(v, cx);
  cx.notify();
}

// Lists the names under which a change may concern this history: the file's own path and the old
// path of each renamed file in the model. A file a.c once called b.c gives a.c and b.c.
std::vector<std::string> history_names(const std::string& file, const std::shared_ptr<const model::DiffModel>& m) {
  std::vector<std::string> names{file};
  if (m)
    for (const auto& f : m->files)
      if (f && f->status == diff::FileStatus::renamed && f->old_path) names.emplace_back(f->old_path->view());
  return names;
}

}  // namespace

// Gathers what the planner needs to choose between a whole read and one limited to paths; callers
// pass an empty list when they have no particular paths.
void refresh_status(RepoView& v, Cx& cx, const std::vector<std::filesystem::path>& paths) {
  StatusFacts facts;
  facts.status_at = v.meta.status_at;
  facts.now = std::chrono::steady_clock::now();
  // False also when no status has been read yet.
  facts.has_codes = v.meta.status && v.meta.status->codes.has_value();
  facts.inactive = v.inactive;
  StatusReadPlan plan = plan_status_read(v.book.status_owed, v.repo.top, paths, facts);
  start_status(v, cx, std::move(plan), std::chrono::milliseconds(0));
}

// Turns one batch into actions. The planner gets plain facts copied from the view, and the code
// below carries out its answer in a fixed order: bookkeeping first, then reads, then the diff.
void apply_changes(RepoView& v, Cx& cx, WatchBatch batch) {
  ChangeContext c;
  c.top = v.repo.top;
  c.git_dir = v.repo.git_dir;
  c.index_stamp = v.book.index_stamp;
  c.tab_age = std::chrono::steady_clock::now() - v.created_at;
  c.meta_started = v.meta_started_at;
  // A file history needs the names it may go by to match changed paths, while other scopes need to
  // know whether their target shows the work tree.
  if (auto* h = v.scope.get<Scope::History>()) {
    c.scope = h->rev ? ScopeShape::HistoryAtRevision : ScopeShape::HistoryToWorkTree;
    c.history_names = history_names(h->path, repo_view::shown_model(v));
  } else {
    c.target_has_work_tree = repo_view::target_has_work_tree(repo_view::review_target(v));
  }
  c.inactive = v.inactive;
  c.loaded = v.load_state == 2;
  ChangeActions a = plan_changes(std::move(batch), c);
  if (a.dropped) return;
  if (a.folder_lost) {
    repo_view::look_for_folder(v, cx);
    return;
  }
  // Runs detached with a weak pointer to the watcher, so it neither blocks the view nor keeps a
  // closed tab's watcher alive.
  if (a.rescan_folders) {
    cx.app()
        .background_spawn([repo = v.repo, skipped = v.watched_folders, folders = std::move(*a.rescan_folders),
                           watcher = std::weak_ptr<Watcher>(v.book.watcher)] {
          // Folders no longer ignored are watched again.
          std::vector<std::filesystem::path> freed = update_skipped_dirs(*skipped, repo, folders);
          auto w = watcher.lock();
          std::error_code ec;
          if (w)
            for (const auto& f : freed)
              if (std::filesystem::is_directory(f, ec)) (void)w->watch(f);
        })
        .detach();
  }
  v.changed_paths.insert(v.changed_paths.end(), a.dirty_paths.begin(), a.dirty_paths.end());
  // With no load running, none counts on the list's order: a path written
  // again is kept once (a tab in the background takes the list only when
  // shown, and a build rewriting its files grew it without end).
  if (!a.dirty_paths.empty() && (!v.load_task || v.load_task->is_ready())) {
    std::sort(v.changed_paths.begin(), v.changed_paths.end());
    v.changed_paths.erase(std::unique(v.changed_paths.begin(), v.changed_paths.end()), v.changed_paths.end());
  }
  // Both generations move before any read or reload below, so those start with the new values.
  if (a.next_worktree_generation) ++v.book.worktree_generation;
  if (a.next_status_generation) v.status_generation = repo_view::next_work_tree_version();
  // One of these at most is started, and a metadata load takes precedence over a status read.
  if (a.load_meta) {
    repo_view::load_meta(v, cx, false);
  } else if (a.status == StatusAsk::Whole) {
    refresh_status(v, cx, {});
  } else if (a.status == StatusAsk::Paths) {
    refresh_status(v, cx, a.status_paths);
  }
  if (a.reload == Reload::Now) {
    // Reloading now settles an earlier postponed reload, so the flag is cleared to avoid a second
    // one on activation.
    v.reload_while_inactive = false;
    repo_view::reload(v, cx, true);
  } else if (a.reload == Reload::OnActivate) {
    v.reload_while_inactive = true;
  }
  if (a.load_review_state) {
    load::load_review_state(v, cx);
    selection::load_commit_comment_counts(v, cx);
  }
  if (a.refresh_review_status) repo_view::handoff::refresh_status(v, cx);
  // Dropped batches and those that found the folder lost returned earlier and are not counted.
  ++v.book.batches_applied;
}

}  // namespace refresh
