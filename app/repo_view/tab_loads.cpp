/*
 * Starts the loads of a tab's diff, applies their answers to the view, and runs the work that
 * follows: file texts, review comments and prefetches of likely next diffs. `reload` is the usual
 * way in; it shows an empty state or a cached diff, waits for a prefetch of the same request, or
 * goes on to `load`. Jobs take copies of the view's state and run in the background, and their
 * answers return through a weak handle. Counters in `v.book` tell whether an answer is still
 * wanted, so scope and options must be set before a load starts.
 */
#include "repo_view/tab_loads.h"

#include <algorithm>
#include <cstdio>
#include <stop_token>

#include "diff_view/diff_view.h"
#include "framework/channel.h"
#include "framework/timer.h"
#include "framework/window.h"
#include "highlight/config.h"
#include "i18n/i18n.h"
#include "model/file_lists.h"
#include "model/history_load.h"
#include "repo_view/load/contents.h"
#include "repo_view/load/load_job.h"
#include "repo_view/load/prefetch.h"
#include "repo_view/load/prefetch_cache.h"
#include "repo_view/selection/apply_loaded_diff.h"
#include "review/store.h"

namespace repo_view {

namespace {

using Cx = fw::Context<RepoView>;

// Decides whether the model of the last load may be refreshed path by path. An option that changes
// the rows of a diff has to be compared here, or an incremental load would mix rows built under
// two settings.
bool same_options(const model::DiffOptions& a, const model::DiffOptions& b) {
  return a.tab_width == b.tab_width && a.whole_files == b.whole_files && a.context == b.context &&
         a.ignore_whitespace == b.ignore_whitespace;
}

// True when the diff depends on more than two commits, so that its result holds for one status
// generation. A diff between two commits with generation 0 stays valid however the work tree
// changes.
bool touches_work(const load::LoadRequest& r) {
  return r.generation != 0 || !r.old_side.is_commit() || !r.new_side.is_commit();
}

// Before the metadata is in, an empty `head_branch` says nothing, so git is asked; afterwards the
// same empty value means a detached HEAD.
review::BranchHint known_branch(const RepoView& v) {
  if (!v.meta.loaded) return review::BranchHint::ask_git();
  return v.meta.head_branch ? review::BranchHint::named(*v.meta.head_branch) : review::BranchHint::detached();
}

// What the load task took note of when its load started.
struct LoadStart {
  // The length of `changed_paths` at the start. `finish` removes that many from the front, which
  // relies on later changes being added at the back.
  std::size_t dirty_count = 0;
  std::uint64_t worktree_generation = 0;
  // Stored with the resolved target, so that a target resolved under older metadata is not taken
  // up again.
  std::uint64_t meta_generation = 0;
  std::uint64_t status_generation = 0;
  std::uint64_t sequence = 0;
  bool keep_selection = false;
};

// Puts the first part of a diff on screen while the rest is still being built. The load stays
// pending: neither `reload_pending` nor the bookkeeping that `finish` does is touched here.
void show_early(RepoView& v, Cx& cx, model::ReviewModel early) {
  v.load_error.reset();
  v.selection_title = selection::selection_title(v.scope, early.target.commits.size(), *v.meta.commits);
  v.loaded_target = early.target;
  v.diff_fingerprint = 0;
  if (v.diff_view) {
    cx.update(v.diff_view, [&](diff_view::DiffView& d, fw::Context<diff_view::DiffView>& dcx) {
      // An empty state shown earlier may have left its text here.
      d.empty_text = model::SharedText();
      diff_view::set_model(d, dcx, early.model, {}, false);
      dcx.notify();
    });
  }
  // The early rows' texts are read once the rest of the diff is in (the whole
  // model's contents load replaces this one), so that highlighting them does
  // not compete with git and the model builders; a long load gets them after
  // a while all the same.
  load::start_contents_load(v, cx, early.target, early.model, load::EARLY_CONTENTS_DELAY);
  fw::Window::draw_next_frame_promptly();
  cx.notify();
}

// Records what was loaded, offers it to the cache and then shows it. The order matters:
// `done.model` is read by the bookkeeping and the cache first, and is moved away when the diff is
// applied.
void finish(RepoView& v, Cx& cx, model::LoadMessage::Done done, const LoadStart& start, bool early_shown) {
  StateBook& b = v.book;
  // The generation is the one from the start of the load. If metadata moved on meanwhile, the
  // comparison in `start_load` fails and the target is resolved afresh.
  b.resolved_cache = StateBook::Resolved{done.model.target, start.meta_generation};
  // Paths that were waiting when the load started are covered by it; later ones stay for the next
  // load. With 3 at the start and 5 now, the last 2 remain. The minimum guards against a list that
  // has become shorter since.
  std::size_t drained = std::min(start.dirty_count, v.changed_paths.size());
  v.changed_paths.erase(v.changed_paths.begin(), v.changed_paths.begin() + static_cast<std::ptrdiff_t>(drained));
  // Held weakly: `shown_model` and `start_load` have to lock it, and it does not keep an old model
  // alive.
  b.loaded_model = done.model.model;
  b.loaded_worktree_generation = start.worktree_generation;
  b.loaded_options = v.diff_options;

  if (!(done.model.target.target == target::Target::since_send())) {
    load::LoadRequest request = load::make_request(done.model.target, v.diff_options, done.status_generation);
    // A diff that involves the work tree is cached only if the status has not changed since the
    // load began; otherwise the entry could hold file contents from two moments. Diffs between
    // commits have no such condition.
    if (!touches_work(request) || v.status_generation == start.status_generation) {
      load::PrefetchCache::global().insert(v.repo.git_dir, request, load::cache_value(done.model, done.commit));
      // Remembered for the scope the diff was built for: a load that began
      // before the scope or the base changed built another one's diff.
      if (auto c = v.scope.change()) {
        const target::Target& built = done.model.target.target;
        if (auto* br = built.get_if<target::Target::Branch>(); *c == ChangeScope::All && br && !br->committed) {
          b.last_all_request = request;
          b.last_all_base = br->base;
        }
        if (*c == ChangeScope::Uncommitted && built == target::Target::worktree()) b.last_uncommitted_request = request;
      }
    }
  }
  // Once the early part is on screen the user may have moved or selected in it, so the complete
  // model must not reset that, even when the load itself began without keeping the selection.
  bool keep = start.keep_selection || (v.reload_pending && early_shown);
  // Copies taken before the move below; the contents load needs both afterwards.
  auto model = done.model.model;
  auto shown = done.model.target;
  selection::apply_loaded_diff(v, LoadedDiff{std::move(done.model), std::move(done.commit)}, keep, cx);
  fw::Window::draw_next_frame_promptly();
  // An unchanged diff leaves the one on screen, whose texts are read already.
  if (model && shown_model(v) == model) load::start_contents_load(v, cx, std::move(shown), std::move(model));
  // The next diff is chosen from the metadata: before it is in (a load that
  // started with it), the metadata's arrival chooses.
  if (v.meta.loaded) load::prefetch(v, cx);
}

// Applies one message; true once the task has nothing more to apply.
bool on_message(RepoView& v, Cx& cx, load::LoadEnvelope e, const LoadStart& start, bool& early_shown) {
  // A message of a replaced load never reaches the view.
  if (e.sequence != v.book.load_sequence) return true;
  // A partial message leaves the loop running for the rest. It is skipped when the selection is to
  // be kept, because a model with only the first rows might lack the selected one.
  if (auto* early = std::get_if<model::LoadMessage::Partial>(&e.message.value)) {
    if (load::bench_enabled()) std::fputs(load::early_line(early->model).c_str(), stderr);
    if (v.reload_pending && !start.keep_selection) {
      show_early(v, cx, std::move(early->model));
      early_shown = true;
    }
    return false;
  }
  if (auto* done = std::get_if<model::LoadMessage::Done>(&e.message.value)) {
    finish(v, cx, std::move(*done), start, early_shown);
    return true;
  }
  // The two other kinds have been handled above, so the plain `get` holds here.
  auto& failed = std::get<model::LoadMessage::Failed>(e.message.value);
  selection::apply_loaded_diff(v, std::unexpected(std::move(failed.error)), start.keep_selection, cx);
  return true;
}

// The sender belongs to the job's closure and goes away with it. What `send` returns is handed
// back to the job with each message.
fw::Task<void> spawn_load_job(fw::App& app, load::LoadJob job, fw::Sender<load::LoadEnvelope> tx) {
  return app.background_spawn([job = std::move(job), tx = std::move(tx)]() mutable {
    load::run_load_job(std::move(job), [&tx](load::LoadEnvelope e) { return tx.send(std::move(e)); });
  });
}

// Takes the job's messages one by one and applies them to the view. `running` is a parameter so
// that the background job's handle lives in this coroutine's frame for as long as messages are
// awaited.
fw::Task<void> load_task(fw::WeakEntity<RepoView> weak, fw::App& app, fw::Task<void> running,
                         fw::Receiver<load::LoadEnvelope> rx, LoadStart start) {
  bool early_shown = false;
  for (;;) {
    std::optional<load::LoadEnvelope> m = co_await rx.recv();
    if (!m) break;
    // Stays true when the view is gone and the update does not run, which ends the loop.
    bool stop = true;
    weak.update(app, [&](RepoView& v, Cx& cx) { stop = on_message(v, cx, std::move(*m), start, early_shown); });
    if (stop) break;
  }
  co_await running;
}

// Copies of what the load needs, so that the background work reads nothing from the view.
struct HistoryJob {
  git::Repo repo;
  std::string path;
  std::optional<std::string> rev;
  std::optional<std::string> branch;
  model::DiffOptions options;
};

Result<LoadedDiff> load_history(const HistoryJob& job) {
  auto m = model::load_commit(job.repo, job.path, job.rev, job.branch, job.options);
  if (!m) return std::unexpected(m.error());
  return LoadedDiff{std::move(*m), std::nullopt};
}

// A file's history sends a single answer, with no early part, so it needs no channel. Success and
// failure both go through `apply_loaded_diff`.
fw::Task<void> history_task(fw::WeakEntity<RepoView> weak, fw::App& app, HistoryJob job, std::uint64_t sequence,
                            bool keep) {
  fw::Task<Result<LoadedDiff>> work = app.background_spawn([job = std::move(job)] { return load_history(job); });
  Result<LoadedDiff> outcome = co_await work;
  weak.update(app, [&](RepoView& v, Cx& cx) {
    // Another load was started meanwhile, and its answer is the one to show.
    if (sequence != v.book.load_sequence) return;
    // A history is loaded whole: the paths that changed before it are taken.
    v.changed_paths.clear();
    selection::apply_loaded_diff(v, std::move(outcome), keep, cx);
  });
}

// The empty state of a Changes scope that can have no diff yet.
void show_empty(RepoView& v, Cx& cx, std::string text) {
  // Without the task and the pending flag, the tab no longer counts as loading or as waiting for a
  // prefetch.
  v.load_task.reset();
  v.reload_pending = false;
  v.load_error.reset();
  v.selection_title.reset();
  v.loaded_target.reset();
  v.pending_comment_reveal.reset();
  v.pending_file_reveal.reset();
  v.diff_fingerprint = 0;
  if (v.diff_view) {
    cx.update(v.diff_view, [&](diff_view::DiffView& d, fw::Context<diff_view::DiffView>& dcx) {
      diff_view::set_commit(d, nullptr, std::nullopt);
      // An empty model and not a null one: `first_load_shown` takes a non-null model as something
      // on screen.
      diff_view::set_model(d, dcx, std::make_shared<const model::DiffModel>(), {}, false);
      d.empty_text = model::SharedText(std::move(text));
      dcx.notify();
    });
  }
  cx.notify();
}

// A cached diff shown at once; true when one was found.
bool show_cached(RepoView& v, Cx& cx, const load::LoadRequest& key, bool keep_selection) {
  auto& cache = load::PrefetchCache::global();
  std::optional<load::CacheValue> hit = cache.take(v.repo.git_dir, key);
  if (!hit) return false;
  // The diff carries the asking scope's target, title and commit list.
  target::Target wanted = review_target(v);
  // The same two sides can be reached from different scopes, so the entry found may carry another
  // scope's target. It is relabelled from the best source at hand: the commit list, then the last
  // resolved target, and failing both just the wanted target on the cached sides.
  if (!(hit->diff.target.target == wanted)) {
    target::ResolvedTarget asking = hit->diff.target;
    if (auto t = load::commits_resolved_target(v)) {
      asking = *t;
    } else if (v.book.resolved_cache && v.book.resolved_cache->target.target == wanted) {
      asking = v.book.resolved_cache->target;
    } else {
      asking.target = wanted;
    }
    hit = load::relabel(std::move(*hit), asking, nullptr);
  }
  v.load_task.reset();
  // Nothing was loaded this time, so the duration of the load that filled the cache is not shown
  // again.
  hit->diff.load_duration = {};
  // The branch whose review belongs to the diff is looked up again for the current HEAD, with a
  // fixed name when it is detached. A comparison with another branch skips this.
  if (!hit->diff.target.target.get_if<target::Target::Compare>())
    hit->diff.branch =
        review::ReviewStore::open(v.repo, v.meta.head_branch.value_or(std::string(review::DETACHED_BRANCH))).branch;
  auto model = hit->diff.model;
  auto shown = hit->diff.target;
  selection::apply_loaded_diff(v, LoadedDiff{std::move(hit->diff), std::move(hit->commit)}, keep_selection, cx);
  if (model && shown_model(v) == model) load::start_contents_load(v, cx, std::move(shown), std::move(model));
  load::load_review_state(v, cx);
  // An entry from an older status generation is still worth showing at once, but a real load
  // follows and keeps the selection. For example, a work tree diff remembered at generation 4
  // while the view is at 5 appears immediately and is then refreshed.
  if (touches_work(key) && key.generation != v.status_generation) load(v, cx, true);
  return true;
}

}  // namespace

// Metadata is current when the newest request for it has been applied and either a watcher is
// there to report changes or it is marked fresh. Jobs are then given HEAD from it and need not ask
// git.
bool metadata_current(const RepoView& v) {
  return v.meta.loaded && v.book.meta_applied_generation == v.book.meta_generation &&
         (v.book.watcher || v.book.meta_fresh);
}

// The diff view's own model is the authority when there is a view and a running app. Otherwise the
// weak pointer to the last loaded model answers, and it may have expired, so callers must expect
// null.
std::shared_ptr<const model::DiffModel> shown_model(const RepoView& v) {
  if (v.diff_view) {
    if (const fw::App* app = fw::App::current()) return app->read(v.diff_view).model;
  }
  if (!v.loaded_target) return nullptr;
  return v.book.loaded_model.lock();
}

// A load error counts as shown too; otherwise a tab whose first load failed would seem to be
// loading for ever.
bool first_load_shown(const RepoView& v) {
  return v.meta.loaded && !v.reload_pending && (v.load_error || shown_model(v));
}

// Translates the scope into what git is asked to compare. `show_cached` and `start_load` both
// compare its result with stored targets, so one scope has to give equal targets each time.
target::Target review_target(const RepoView& v) {
  const Scope& s = v.scope;
  if (auto c = s.change()) {
    switch (*c) {
      case ChangeScope::All: return target::Target::branch(v.base(), false);
      case ChangeScope::Committed: return target::Target::branch(v.base(), true);
      case ChangeScope::Uncommitted: return target::Target::worktree();
      case ChangeScope::SinceSend: return target::Target::since_send();
    }
  }
  if (auto* c = s.get<Scope::Commits>()) {
    if (c->newest == c->oldest) return target::Target::commit(c->newest);
    // A range starts at the parent of its oldest commit, so that this commit's own changes are
    // included: picking B to D, where A is B's parent, compares A with D. The "^" form is kept if
    // the commit is not in the list; a root commit is compared with the empty tree.
    std::string from = c->oldest + "^";
    for (const history::CommitRecord& r : *v.meta.commits)
      if (r.id == c->oldest) {
        from = r.parents.empty() ? std::string(target::EMPTY_TREE) : r.parents.front();
        break;
      }
    return target::Target::range(std::move(from), c->newest);
  }
  if (auto* b = s.get<Scope::Branch>()) return target::Target::compare(v.base().value_or("HEAD"), b->name);
  // A file's history ends up here as well, but `start_load` turns that scope aside before it asks
  // for a target.
  return target::Target::worktree();
}

void set_scope(RepoView& v, fw::Context<RepoView>& cx, Scope scope) {
  if (scope == v.scope) return;
  // Back to the checked-out branch's changes from a commit, another branch
  // or a file's history: the History pane's one branch is again the branch
  // the header names, not one a row of another branch showed.
  const bool back_to_branch = scope.change() && !v.scope.change();
  if (auto c = scope.change()) v.last_change_scope = *c;
  // The old scope is overwritten here, so the comparison for `back_to_branch` has to come before
  // this line.
  v.scope = std::move(scope);
  if (back_to_branch && v.history_branch && !v.all_branches) {
    v.history_branch.reset();
    v.branch_scope_changed = true;
    // Runs later and with a weak handle, because the view may be closed by then. `load_meta` takes
    // the entity and the app, not the view and context in use here.
    cx.app().defer([weak = cx.entity().downgrade()](fw::App& app) {
      if (auto view = weak.upgrade()) load_meta(*view, false, app);
    });
  }
  // False because another scope is another diff: files expanded to their whole text in the old one
  // are forgotten.
  reload(v, cx, false);
  cx.notify();
}

namespace {

void start_load(RepoView& v, fw::Context<RepoView>& cx, bool keep_selection,
                std::shared_ptr<meta::HeadFactsCell> facts, std::shared_ptr<std::atomic<bool>> dropped);

}  // namespace

// Goes straight to a job without looking at the cache or at a running prefetch; `reload` makes
// those checks.
void load(RepoView& v, fw::Context<RepoView>& cx, bool keep_selection) {
  start_load(v, cx, keep_selection, nullptr, nullptr);
}

// Starts the diff at a tab's opening while the metadata is still being read, on the assumption
// that scope and base will stand. `opening_load_stands` checks that assumption afterwards.
void load_opening(RepoView& v, fw::Context<RepoView>& cx, std::shared_ptr<meta::HeadFactsCell> facts) {
  v.book.drop_opening_load();
  auto change = v.scope.change();
  if (!change || v.load_state != 2 || v.inactive) return;
  // A remembered diff the reload after the metadata would show from the cache
  // or from the prefetch under way is left to it.
  if (auto key = load::load_key(v);
      key && (load::PrefetchCache::global().contains(v.repo.git_dir, *key) || v.book.prefetch_request == key))
    return;
  const bool branch = *change == ChangeScope::All || *change == ChangeScope::Committed;
  v.diff_options.whole_files.clear();  // as the reload after the metadata does
  // Notes the assumptions the load is built on. The sequence is 0 for now, as `start_load` hands
  // out the real one.
  StateBook::OpeningLoad opening{0, v.book.meta_generation, *change, v.chosen_base};
  // The branch scopes get the shared HEAD facts because their base depends on them; uncommitted
  // changes do without.
  start_load(v, cx, false, branch ? std::move(facts) : nullptr, opening.dropped);
  // Filled in and stored after `start_load`, which drops any opening load on record. Stored
  // earlier, this one would be dropped by its own start.
  opening.sequence = v.book.load_sequence;
  v.book.opening_load = std::move(opening);
}

// Tells whether the opening load can be kept now that metadata is applied. It must still be the
// newest load, started for this metadata, with the same scope and chosen base.
bool opening_load_stands(const RepoView& v) {
  const auto& o = v.book.opening_load;
  if (!o || o->sequence != v.book.load_sequence || o->meta_generation != v.book.meta_applied_generation) return false;
  if (v.scope.change() != o->change || v.chosen_base != o->chosen_base) return false;
  // Pending without a task means the tab is waiting for a prefetch, not for this load.
  if (v.reload_pending && !v.load_task) return false;
  // The branch scopes also need a base, a commit and a branch name; a detached or unborn HEAD
  // makes the answer false.
  if (o->change == ChangeScope::All || o->change == ChangeScope::Committed)
    return v.base() && v.meta.head_id && v.meta.head_branch;
  return true;
}

// True while the opening load is the newest one, its metadata has not been applied, and no diff is
// on screen yet.
bool opening_load_waits_for_metadata(const RepoView& v) {
  const auto& o = v.book.opening_load;
  return o && o->sequence == v.book.load_sequence && o->meta_generation == v.book.meta_generation &&
         v.book.meta_applied_generation != v.book.meta_generation && v.reload_pending && !shown_model(v);
}

namespace {

// The common start of loads. It gives up older loads, decides how much of the last result can be
// reused, and hands a self-contained job to the background.
void start_load(RepoView& v, fw::Context<RepoView>& cx, bool keep_selection,
                std::shared_ptr<meta::HeadFactsCell> facts, std::shared_ptr<std::atomic<bool>> dropped) {
  StateBook& b = v.book;
  b.drop_opening_load();  // a newer load replaces it
  // From here on, answers of earlier loads carry an old number and are ignored when they arrive.
  const std::uint64_t sequence = ++b.load_sequence;
  if (auto* h = v.scope.get<Scope::History>()) {
    HistoryJob job{v.repo, h->path, h->rev, v.meta.head_branch, v.diff_options};
    v.reload_pending = true;
    cx.notify();
    v.load_task = cx.spawn([job = std::move(job), sequence, keep_selection](fw::WeakEntity<RepoView> weak,
                                                                            fw::App& app) {
      return history_task(std::move(weak), app, job, sequence, keep_selection);
    });
    return;
  }

  load::LoadJob job;
  job.repo = v.repo;
  job.target = review_target(v);
  job.options = v.diff_options;
  job.sequence = sequence;
  job.status_generation = v.status_generation;

  std::optional<target::ResolvedTarget> reusable;
  // A resolved target is reused only while nothing suggests that a branch has moved: same metadata
  // generation, same target, and a watcher to report changes. A since-send target is resolved
  // afresh.
  if (b.resolved_cache && b.resolved_cache->meta_generation == b.meta_generation &&
      b.resolved_cache->target.target == job.target && b.watcher && !(job.target == target::Target::since_send()))
    reusable = b.resolved_cache->target;
  job.previous = shown_model(v);
  std::optional<target::ResolvedTarget> from_commits = load::commits_resolved_target(v);

  // An incremental load patches the previous model, so that model must be the one on screen, the
  // last one loaded, and built with the same options and work tree generation.
  bool incremental = b.loaded_options && same_options(*b.loaded_options, v.diff_options) &&
                     b.loaded_worktree_generation == b.worktree_generation && job.previous &&
                     job.previous == b.loaded_model.lock() && reusable && !from_commits;
  if (incremental) {
    std::vector<std::string> paths = v.changed_paths;
    // `unique` drops neighbours only, hence the sort: b, a, b becomes a, b. This works on a copy,
    // because `finish` removes paths from the original list by count, duplicates included.
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    // With no known path there is nothing to patch, and with too many a full load is made instead.
    if (paths.empty() || paths.size() > refresh::MAX_PARTIAL_PATHS)
      incremental = false;
    else
      job.input.changed_paths = std::move(paths);
  }
  // The commit list's answer comes first. A plain work tree target is reused for an incremental
  // load only; a full load of it resolves the target again.
  if (from_commits)
    job.input.resolved_target = std::move(from_commits);
  else if (reusable && (incremental || !(job.target == target::Target::worktree())))
    job.input.resolved_target = std::move(reusable);
  job.input.branch_hint = known_branch(v);
  // HEAD is passed along only when the metadata is current, since a stale hint would build the
  // branch's diff from the wrong commit.
  if (metadata_current(v) && job.target.get_if<target::Target::Branch>())
    job.input.head_hint = target::HeadState{v.meta.head_id, v.meta.head_branch};
  if (auto* c = v.scope.get<Scope::Commits>(); c && c->newest == c->oldest) job.single_commit = c->newest;
  job.dropped = std::move(dropped);
  if (facts) {
    job.head_facts = std::move(facts);
    job.chosen_base = v.chosen_base;
    job.committed = v.scope.change() == ChangeScope::Committed;
  }

  // Taken in the same turn as the job's own copies, so that `finish` compares against the state
  // the job was built from.
  LoadStart start{v.changed_paths.size(), b.worktree_generation, b.meta_generation, v.status_generation, sequence,
                  keep_selection};
  v.reload_pending = true;
  cx.notify();
  // The job starts now, not when the task that takes its answers first runs:
  // a task starts on the event loop's next turn, after the frames already
  // asked for (at a tab's opening, the window's first three).
  auto [tx, rx] = fw::channel<load::LoadEnvelope>();
  fw::Task<void> running = spawn_load_job(cx.app(), std::move(job), std::move(tx));
  v.load_task = cx.spawn([running = std::move(running), rx = std::move(rx), start](fw::WeakEntity<RepoView> weak,
                                                                                    fw::App& app) mutable {
    return load_task(std::move(weak), app, std::move(running), std::move(rx), start);
  });
}

}  // namespace

// Tries the cheap ways to show the current scope's diff before starting a job.
void reload(RepoView& v, fw::Context<RepoView>& cx, bool keep_selection) {
  if (v.load_state != 2 || v.folder_gone) return;
  // An inactive tab just notes that a reload is due. The flag does not record `keep_selection`, so
  // the expanded files are cleared right away.
  if (v.inactive) {
    if (!keep_selection) v.diff_options.whole_files.clear();
    v.reload_while_inactive = true;
    return;
  }
  auto change = v.scope.change();
  // Judged only once metadata is loaded; before that, a missing base or commit merely means that
  // it is not known yet. The message then tells a missing base from a repository without commits.
  if (change && (*change == ChangeScope::All || *change == ChangeScope::Committed) && v.meta.loaded &&
      (!v.base() || !v.meta.head_id)) {
    show_empty(v, cx,
               v.meta.head_id ? i18n::t("diff-empty-no-base", {{"choose", i18n::t("scope-choose-base")}})
                              : i18n::t("no-commits-yet"));
    return;
  }
  // Has to come before the key is made, because the key includes the list of whole files.
  if (!keep_selection) v.diff_options.whole_files.clear();
  std::optional<load::LoadRequest> key = load::load_key(v);
  if (!key) return load(v, cx, keep_selection);
  if (show_cached(v, cx, *key, keep_selection)) return;
  // The same diff is being prefetched, so no second job is started. Pending without a task is the
  // state `waits_for_prefetch` looks for, and the end of the prefetch calls `reload` again.
  if (v.book.prefetch_request && *v.book.prefetch_request == *key) {
    v.load_task.reset();
    v.reload_pending = true;
    cx.notify();
    return;
  }
  load(v, cx, keep_selection);
}

}  // namespace repo_view

namespace load {

using repo_view::RepoView;
using repo_view::Scope;
using Cx = fw::Context<RepoView>;

// The ids of the picked range newest..oldest in the commit list; none when an end is not listed.
std::optional<std::unordered_set<std::string>> commits_between(const std::vector<history::CommitRecord>& commits,
                                                               const std::string& newest, const std::string& oldest) {
  // The first match counts for each end. Picking a single commit sets both from the same row.
  std::optional<std::size_t> n, o;
  for (std::size_t i = 0; i < commits.size(); ++i) {
    if (!n && commits[i].id == newest) n = i;
    if (!o && commits[i].id == oldest) o = i;
  }
  if (!n || !o) return std::nullopt;
  auto rows = graph::only_in(commits, *n, *o);
  if (!rows) return std::nullopt;
  std::unordered_set<std::string> ids;
  for (std::size_t i : *rows) ids.insert(commits[i].id);
  return ids;
}

// Builds a resolved target from the commit list alone, without asking git. It gives nothing for
// other scopes, or when either end of the pick is not in the list.
std::optional<target::ResolvedTarget> commits_resolved_target(const RepoView& v) {
  auto* c = v.scope.get<Scope::Commits>();
  if (!c) return std::nullopt;
  const auto& commits = *v.meta.commits;
  auto find = [&](const std::string& id) -> const history::CommitRecord* {
    for (const auto& r : commits)
      if (r.id == id) return &r;
    return nullptr;
  };
  const history::CommitRecord* newest = find(c->newest);
  const history::CommitRecord* oldest = find(c->oldest);
  if (!newest || !oldest) return std::nullopt;
  if (c->newest == c->oldest) return target::ResolvedTarget::for_history_commit(*newest);
  // The picked range's commits; worked out from the list when the pick left none.
  std::optional<std::unordered_set<std::string>> between;
  // `between` is declared outside the condition because `range` may point into it until the ids
  // are collected.
  const std::unordered_set<std::string>* range = v.selected_range.get();
  if (range->empty() && (between = commits_between(commits, c->newest, c->oldest))) range = &*between;
  std::vector<std::string> ids;
  // Walks the list and not the set, so that the ids come out in the list's order.
  for (const auto& r : commits)
    if (range->contains(r.id)) ids.push_back(r.id);
  std::string base = oldest->parents.empty() ? std::string(target::EMPTY_TREE) : oldest->parents.front();
  return target::ResolvedTarget::range(std::move(base), c->newest, std::move(ids));
}

// The cache key of the diff the current scope would show, or nothing when that cannot be known
// without loading. Commits are worked out from the list; the whole branch and uncommitted changes
// use the request remembered from their last build.
std::optional<LoadRequest> load_key(const RepoView& v) {
  if (auto t = commits_resolved_target(v)) return make_request(*t, v.diff_options, v.status_generation);
  auto c = v.scope.change();
  const std::optional<LoadRequest>* remembered = nullptr;
  // The branch's diff of another base (one chosen since) is another diff.
  if (c == repo_view::ChangeScope::All && v.book.last_all_base == v.base()) remembered = &v.book.last_all_request;
  if (c == repo_view::ChangeScope::Uncommitted) remembered = &v.book.last_uncommitted_request;
  if (!remembered || !*remembered) return std::nullopt;
  // Today's options replace the remembered ones, while the sides and the generation stay. An old
  // generation still finds its entry, and `show_cached` sees from it that a refresh is due.
  LoadRequest key = **remembered;
  key.tab_width = v.diff_options.tab_width;
  key.whole_files = v.diff_options.whole_files;
  key.context = v.diff_options.context;
  key.ignore_whitespace = v.diff_options.ignore_whitespace;
  return key;
}

namespace {

// Carries two targets: `target` says which review to open, and `loaded` describes the diff on
// screen on which the comments are placed.
struct ReviewJob {
  git::Repo repo;
  target::Target target;
  target::ResolvedTarget loaded;
  std::shared_ptr<const model::DiffModel> model;
  review::BranchHint hint;
};

// The review's comments placed on the diff, and why they could not be read
// when they could not.
struct PlacedReview {
  std::vector<model::PlacedComment> placed;
  std::optional<std::string> error;
};

// A stop (the tab's task dropped, the app quitting) ends it early; what it
// made then is dropped.
PlacedReview place_review(const ReviewJob& job, std::stop_token stop) {
  review::ReviewStore store = review::ReviewStore::for_target(job.repo, job.target, job.hint);
  // Stays empty when the review cannot be read. Placing then yields no comments, and the error
  // travels beside the result.
  std::vector<review::Comment> comments;
  PlacedReview out;
  if (auto c = store.comments())
    comments = std::move(*c);
  else
    out.error = c.error().to_string();
  if (stop.stop_requested()) return out;
  out.placed = model::place_comments(job.repo, job.loaded, job.model->files, std::move(comments), stop);
  return out;
}

fw::Task<void> review_task(fw::WeakEntity<RepoView> weak, fw::App& app, ReviewJob job) {
  // Kept because the job is moved into the background work. The pointer is compared afterwards to
  // see whether the placed comments still belong to the diff on screen.
  auto model = job.model;
  fw::Task<PlacedReview> work = app.background_spawn([job = std::move(job)](std::stop_token stop) { return place_review(job, stop); });
  PlacedReview review = co_await work;
  std::vector<model::PlacedComment> placed = std::move(review.placed);
  weak.update(app, [&](RepoView& v, Cx& cx) {
    if (repo_view::shown_model(v) != model) {
      load_review_state(v, cx);  // the diff changed meanwhile: start over on the one shown now
      return;
    }
    ++v.book.review_loads;
    note_comments_error(v, cx, review.error);
    // Taken out of the view so that the reveal happens once. One that was asked for under another
    // scope is dropped.
    std::optional<RepoView::PendingCommentReveal> reveal = std::exchange(v.pending_comment_reveal, std::nullopt);
    if (reveal && reveal->scope != v.scope) reveal.reset();
    if (v.diff_view)
      cx.update(v.diff_view, [&](diff_view::DiffView& d, fw::Context<diff_view::DiffView>& dcx) {
        // The comments go in first, as the reveal looks for one of them by id.
        diff_view::set_comments(d, dcx, std::move(placed));
        if (reveal) diff_view::reveal_target(d, diff_view::RevealTarget::comment(reveal->comment_id));
      });
  });
}

// Reads and highlights the files' texts in chunks. One chunk is awaited before the next begins,
// and the view is redrawn after each, so highlighting appears gradually.
fw::Task<void> contents_task(fw::WeakEntity<RepoView> weak, fw::App& app, git::Repo repo, target::ResolvedTarget target,
                             std::shared_ptr<const model::DiffModel> model, std::chrono::milliseconds delay) {
  if (delay.count() > 0) co_await fw::timer(delay);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::size_t> files = model::files_to_highlight(model->files);
  // Language configurations that are not built yet are prepared ahead of the chunks that need
  // them.
  for (std::size_t lang : languages_to_warm(*model, files, highlight::config_built)) highlight::prebuild_config(lang);
  for (std::vector<std::size_t>& chunk : content_chunks(files)) {
    fw::Task<void> work = app.background_spawn([repo, target, model, chunk = std::move(chunk)] {
      load_contents_chunk(repo, target, *model, chunk);
    });
    co_await work;
    bool alive = weak.update(app, [&](RepoView& v, Cx& cx) {
      if (v.diff_view) cx.update(v.diff_view, [](diff_view::DiffView&, fw::Context<diff_view::DiffView>& dcx) { dcx.notify(); });
    });
    // The view is gone, so the remaining chunks would be read for nobody.
    if (!alive) co_return;
  }
  if (bench_enabled()) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::fputs(syntax_line(files.size(), ms < 0 ? 0 : static_cast<std::uint64_t>(ms)).c_str(), stderr);
  }
}

}  // namespace

void note_comments_error(RepoView& v, Cx& cx, const std::optional<std::string>& error) {
  // The same error as last time is not announced again, so repeated review loads do not bring back
  // a notice that has been closed.
  if (error == v.book.review_error) return;
  const std::optional<std::string> previous = std::exchange(v.book.review_error, error);
  // The notice of the last failure goes once the comments read again (or
  // fail otherwise, which the new notice says).
  if (previous && v.notice == i18n::t("error-comments-unreadable", {{"error", *previous}})) {
    v.notice.reset();
    cx.notify();
  }
  if (!error) return;
  std::fprintf(stderr, "vantrel: %s\n", error->c_str());
  v.notice = i18n::t("error-comments-unreadable", {{"error", *error}});
  cx.notify();
}

// Reads the comments for the diff on screen. Nothing happens for a file's history or while no diff
// is shown.
void load_review_state(RepoView& v, Cx& cx) {
  if (v.scope.get<Scope::History>()) return;
  auto model = repo_view::shown_model(v);
  if (!v.loaded_target || !model) return;
  ReviewJob job{v.repo, repo_view::review_target(v), *v.loaded_target, std::move(model), {}};
  job.hint = v.meta.loaded ? (v.meta.head_branch ? review::BranchHint::named(*v.meta.head_branch)
                                                 : review::BranchHint::detached())
                           : review::BranchHint::ask_git();
  // Detached, so a newer call does not replace an older one; `review_task` finds out by the model
  // whether its result is still wanted.
  cx.spawn([job = std::move(job)](fw::WeakEntity<RepoView> weak, fw::App& app) {
      return review_task(std::move(weak), app, job);
    }).detach();
}

void start_contents_load(RepoView& v, Cx& cx, target::ResolvedTarget target, std::shared_ptr<const model::DiffModel> model,
                         std::chrono::milliseconds delay) {
  if (!model) return;
  // The task is kept in the view, so a new contents load takes the place of the one before it.
  v.contents_task = cx.spawn([repo = v.repo, target = std::move(target), model = std::move(model), delay](
                                 fw::WeakEntity<RepoView> weak, fw::App& app) {
    return contents_task(std::move(weak), app, repo, target, model, delay);
  });
}

}  // namespace load

namespace load {

namespace {

using Clock = std::chrono::steady_clock;

bool waits_for_prefetch(const RepoView& v) { return v.reload_pending && !v.load_task; }

void prefetch_failed(RepoView& v, Cx& cx, const Error& error, const LoadRequest& request, bool placeholder,
                     const std::optional<std::string>& branch_base, std::uint64_t generation,
                     const model::DiffOptions& options) {
  std::fprintf(stderr, "vantrel: prefetching failed: %s\n", error.to_string().c_str());
  auto& failed = v.book.failed_prefetches;
  if (placeholder) {
    // The failed request is remembered as the branch's last one together with its base, so the
    // next `prefetch` passes it to `choose_prefetch`.
    v.book.last_all_request = failed_branch_request(options, generation);
    v.book.last_all_base = branch_base;
  } else {
    // A commit that failed is left alone for a while, longer each time it fails again.
    auto it = std::find_if(failed.begin(), failed.end(), [&](const auto& f) { return f.request == request; });
    // One entry per request, so the growing delay carries over from one failure to the next.
    if (it == failed.end()) it = failed.insert(failed.end(), repo_view::StateBook::FailedPrefetch{request, {}, {}});
    it->retry_at = Clock::now() + it->backoff.failed(v.status_generation);
  }
  // The tab started no load of its own and would wait for ever. `prefetch_request` has been reset
  // by now, so `reload` can go on to a real load.
  if (waits_for_prefetch(v)) repo_view::reload(v, cx, false);
}

// Stores a finished prefetch under the options and status generation it was started with, not
// those the view has now.
void prefetch_built(RepoView& v, Cx& cx, PrefetchBuilt built, std::uint64_t generation,
                    const model::DiffOptions& options) {
  if (bench_enabled()) std::fputs(prefetch_line(built).c_str(), stderr);
  LoadRequest request = make_request(built.resolved, options, generation);
  // A success clears the record of failures, and a later failure starts again with a short delay.
  std::erase_if(v.book.failed_prefetches, [&](const auto& f) { return f.request == request; });
  bool work = !built.resolved.old_side.is_commit() || !built.resolved.new_side.is_commit();
  if (!work || v.status_generation == generation)
    PrefetchCache::global().insert(v.repo.git_dir, request, cache_value(built.diff, built.details));
  if (auto* br = built.resolved.target.get_if<target::Target::Branch>(); br && !br->committed) {
    v.book.last_all_request = request;
    v.book.last_all_base = br->base;
  }
  if (waits_for_prefetch(v)) {
    LoadRequest now = make_request(built.resolved, v.diff_options, v.status_generation);
    if (now == load_key(v)) repo_view::reload(v, cx, false);
  }
}

fw::Task<void> prefetch_task(fw::WeakEntity<RepoView> weak, fw::App& app, PrefetchJob job, std::uint64_t sequence,
                             LoadRequest request, std::uint64_t generation, bool placeholder) {
  // Options and base are taken out before the job is moved into the background work, as the
  // outcome is filed under them.
  model::DiffOptions options = job.options;
  std::optional<std::string> branch_base;
  if (auto* t = std::get_if<target::Target>(&job.what))
    if (auto* br = t->get_if<target::Target::Branch>()) branch_base = br->base;
  fw::Task<Result<PrefetchBuilt>> work = app.background_spawn([job = std::move(job)]() mutable {
    return run_prefetch_job(std::move(job));
  });
  Result<PrefetchBuilt> built = co_await work;
  weak.update(app, [&](RepoView& v, Cx& cx) {
    if (sequence != v.book.prefetch_sequence) return;  // a newer prefetch took over
    // Cleared before the outcome is handled: `reload` would otherwise wait for this prefetch
    // again, and `prefetch` below would refuse to start.
    v.book.prefetch_request.reset();
    if (!built)
      prefetch_failed(v, cx, built.error(), request, placeholder, branch_base, generation, options);
    else
      prefetch_built(v, cx, std::move(*built), generation, options);
    // Each finished prefetch looks for the next, so they run one after another until
    // `choose_prefetch` finds nothing.
    prefetch(v, cx);
  });
}

fw::Task<void> prefetch_delay(fw::WeakEntity<RepoView> weak, fw::App& app) {
  co_await fw::timer(PREFETCH_DELAY);
  weak.update(app, [](RepoView& v, Cx& cx) { prefetch(v, cx); });
}

}  // namespace

bool is_cached_or_shown(const RepoView& v, const LoadRequest& request) {
  if (PrefetchCache::global().contains(v.repo.git_dir, request)) return true;
  if (auto key = load_key(v); key && *key == request) return true;
  auto now = Clock::now();
  // A request that failed recently counts as taken care of until its retry time, which keeps
  // `prefetch` from choosing it over and over.
  for (const auto& f : v.book.failed_prefetches)
    if (f.request == request && f.retry_at > now) return true;
  return false;
}

void prefetch(RepoView& v, Cx& cx) {
  repo_view::StateBook& b = v.book;
  // One prefetch at a time; the one under way calls back here when it ends.
  if (b.prefetch_request || v.load_state != 2) return;
  PrefetchFacts facts;
  // A plain pointer into the metadata, good for this call, in which `facts` is used up.
  facts.commits = v.meta.commits.get();
  facts.pending_commit = b.pending_commit;
  if (auto* c = v.scope.get<Scope::Commits>(); c && c->newest == c->oldest) facts.viewed_commit = c->newest;
  facts.base = v.base();
  // A diff remembered for another base is not offered as the current branch's diff.
  if (b.last_all_base == facts.base) facts.last_all_request = b.last_all_request;
  facts.status_generation = v.status_generation;
  facts.options = v.diff_options;
  // Changing the scope clears the whole files before the cache is searched, so a prefetch made
  // with them would not match its key.
  facts.options.whole_files.clear();
  facts.cached_or_shown = [&v](const LoadRequest& r) { return is_cached_or_shown(v, r); };
  std::optional<PrefetchChoice> choice = choose_prefetch(facts);
  if (!choice) return;
  b.prefetch_request = choice->request;
  PrefetchJob job;
  job.repo = v.repo;
  job.what = std::move(choice->what);
  job.options = facts.options;
  // Otherwise the field stays empty, and the job gets no HEAD that may be out of date.
  if (repo_view::metadata_current(v)) job.known_head = target::HeadState{v.meta.head_id, v.meta.head_branch};
  job.head_branch = v.meta.head_branch;
  job.label = choice->label;
  const std::uint64_t sequence = ++b.prefetch_sequence;
  v.prefetch_task = cx.spawn([job = std::move(job), sequence, request = choice->request, generation = v.status_generation,
                              placeholder = choice->placeholder_on_failure](fw::WeakEntity<RepoView> weak,
                                                                            fw::App& app) {
    return prefetch_task(std::move(weak), app, job, sequence, request, generation, placeholder);
  });
}

void hover_commit_row(RepoView& v, Cx& cx, std::size_t row, bool hovered) {
  std::optional<std::string> id;
  if (row < v.meta.commits->size()) id = (*v.meta.commits)[row].id;
  repo_view::StateBook& b = v.book;
  if (hovered) {
    // The commit's id is kept and not the row, which may show another commit by the time the delay
    // is over. A row past the end of the list gives none.
    b.pending_commit = std::move(id);
    // Replaces the delay of the row hovered before. The task carries no id; `prefetch` reads
    // `pending_commit` when the time comes.
    b.prefetch_delay_task = cx.spawn([](fw::WeakEntity<RepoView> weak, fw::App& app) {
      return prefetch_delay(std::move(weak), app);
    });
  } else if (b.pending_commit == id) {
    // Only the row that is still pending clears it. Moving from A to B may report B entered before
    // A left, and A's leaving must not cancel B.
    b.pending_commit.reset();
    b.prefetch_delay_task.reset();
  }
}

}  // namespace load
