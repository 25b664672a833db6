/*
 * Reads a repository's metadata in a background job and puts the result into the tab on the UI
 * thread. load_meta builds the request and spawns the task, load_job does the reading with no
 * access to the view, and apply_meta swaps the result into v.meta and decides whether the diff on
 * screen must be loaded again. A light read refreshes HEAD, status, remotes and tags on top of the
 * previous metadata, while a full one builds everything anew in two phases. A shown tab's job
 * starts at once, whereas inactive tabs take turns through one lock.
 */
#include "repo_view/tab_meta.h"

#include <cmath>
#include <string_view>
#include <unordered_set>

#include "diff_view/diff_view.h"
#include "i18n/i18n.h"
#include "remote/remote.h"
#include "repo_view/folder_gone.h"
#include "repo_view/meta/phases.h"
#include "repo_view/selection/commit_choice.h"
#include "repo_view/tab_loads.h"
#include "repo_view/tab_refresh.h"
#include "repo_view/sidebar/commit.h"
#include "repo_view/sidebar/tab_state.h"

namespace meta {

using repo_view::RepoMeta;

namespace {

// Wraps a finished value behind a pointer to const. Each request carries a copy of the tab's
// metadata, so lists wrapped here are shared between the UI thread and the job rather than
// duplicated. To change one, build a new list and replace the pointer.
template <class T>
std::shared_ptr<const T> shared(T value) {
  return std::make_shared<const T>(std::move(value));
}

std::shared_ptr<const std::set<std::string>> conflicted_set(const std::vector<std::string>& paths) {
  return shared(std::set<std::string>(paths.begin(), paths.end()));
}

// Starts from the previous metadata and overwrites what a light read knows. Commits, branches,
// graph, stashes and the ahead and behind counts stay as the last full read left them, so they can
// belong to an earlier HEAD than the new head_id.
RepoMeta light_load(MetaRequest r) {
  LightRead l = light_read(r.repo);
  RepoMeta m = std::move(r.previous);
  // The background fetch goes by the remotes and the last fetch time: a tab
  // that has never been shown knows them from its light loads.
  std::optional<std::string_view> branch;
  // This view points into l.head_branch, so remote_config must run before the name is moved into
  // the result below.
  if (l.head_branch) branch = *l.head_branch;
  m.remotes = remote::remote_config(r.repo, branch);
  // Cleared first, because m began as the previous metadata: without this an old fetch time would
  // remain when none is found now.
  m.last_fetch.reset();
  if (auto t = remote::last_fetch_time(r.repo)) m.last_fetch = static_cast<std::int64_t>(*t);
  m.head_branch = std::move(l.head_branch);
  // Without a tag list in the light read, the previous tags stay.
  if (l.tags) m.tags = shared(std::move(*l.tags));
  m.index_stamp = l.index_stamp;
  m.status_at = l.status_at;
  m.changed_files = l.status.entries;
  m.has_staged = l.status.staged;
  m.conflicted = conflicted_set(l.status.conflicted);
  // Moved last of the status steps: the entries, the staged state and the conflicted paths above
  // are copied out of it first.
  m.status = shared(std::move(l.status));
  m.head_id = std::move(l.head_id);
  m.default_base = std::move(l.default_base);
  m.loaded = true;
  return m;
}

}  // namespace

// Runs on a background thread. The full read starts from an empty RepoMeta, so nothing carries
// over from the previous one except the stash file counts handed to phase two.
RepoMeta load_job(MetaRequest r) {
  if (r.light) return light_load(std::move(r));
  PhaseOne one = phase_one(r.repo, r.facts.get());
  // Only phase one is given the promise of the first answers, so the job lets go of its share here
  // instead of holding it through the longer rest of the read.
  r.facts.reset();
  PhaseTwoInput in;
  // A base chosen by the user wins over the detected one for the comparison, but m.default_base
  // below still records the detected one.
  in.base = r.chosen_base ? r.chosen_base : one.default_base;
  in.head_id = one.head_id;
  in.head_branch = one.head_branch;
  in.all_branches = r.all_branches;
  in.history_branch = r.history_branch;
  in.upstream = upstream_of(one.branches, one.head_id);
  in.stashes = std::move(one.stashes);
  for (const auto& s : *r.previous.stashes) {
    git::StashEntry e = s.entry;
    // The known file count travels in the entry's own files field, the same field from which the
    // new counts are taken further down.
    e.files = static_cast<std::uint32_t>(s.file_count);
    in.previous_stashes.push_back(std::move(e));
  }
  PhaseTwo two = phase_two(r.repo, in);

  RepoMeta m;
  // The graph, labels, reachability and conflicted paths are worked out from one and two while
  // these are whole. The moves further down empty them, so a new derived value belongs above those
  // moves.
  m.graph = shared(graph::layout(two.commits, one.head_id));
  RefLabels labels = ref_labels(two.commits, one.branches, one.tags, one.head_branch, one.head_id);
  std::unordered_map<std::string, std::vector<repo_view::RefLabel>> badge_map;
  for (auto& [id, list] : labels) {
    auto& out = badge_map[id];
    for (auto& l : list) out.push_back(repo_view::RefLabel{l.name, l.upstream, l.kind});
  }
  m.ref_labels = shared(std::move(badge_map));
  if (auto reach = head_reachable(two.commits, two.branch_commits, r.all_branches, one.head_id))
    m.head_reachable = shared(std::move(*reach));
  m.conflicted = conflicted_set(conflicted_paths(one.operation, one.status));
  if (auto t = remote::last_fetch_time(r.repo)) m.last_fetch = static_cast<std::int64_t>(*t);

  m.index_stamp = one.index_stamp;
  m.remotes = std::move(two.remotes);
  m.head_branch = std::move(one.head_branch);
  m.default_base = std::move(one.default_base);
  m.head_id = std::move(one.head_id);
  m.upstream = in.upstream.name;
  m.operation = std::move(one.operation);
  m.last_message = std::move(two.last_message);
  m.commit_template = std::move(two.commit_template);
  m.status_at = one.status_at;
  m.commits = shared(std::move(two.commits));
  m.branch_commits = shared(std::move(two.branch_commits));
  m.unpushed = shared(std::move(two.unpushed));
  m.branches = shared(std::move(one.branches));
  m.tags = shared(std::move(one.tags));
  std::vector<repo_view::StashWithCount> stashes;
  for (auto& s : two.stashes) stashes.push_back(repo_view::StashWithCount{s, s.files});
  m.stashes = shared(std::move(stashes));
  m.changed_files = one.status.entries;
  m.has_staged = one.status.staged;
  m.status = shared(std::move(one.status));
  // Zero also stands for a count that could not be had, so it does not prove that the branch is
  // level with its base.
  m.behind_base = two.base_count.value_or(0);
  m.ahead = in.upstream.ahead;
  m.behind = in.upstream.behind;
  m.undo_blocker = std::move(two.undo_blocker);
  m.upstream_gone = in.upstream.gone;
  m.head_pushed = in.upstream.head_pushed;
  m.loaded = true;
  return m;
}

// One lock for all inactive tabs: meta_task holds it from before its job starts until the result
// is applied, so their reads run one after another.
fw::AsyncMutex& background_refresh_lock() {
  static fw::AsyncMutex* lock = new fw::AsyncMutex();  // lives as long as the process
  return *lock;
}

std::string side_label(const std::optional<std::string>& name, const std::string& fallback) {
  if (!name) return fallback;
  return i18n::t("resolve-keep", {{"name", *name}});
}

// Gives the labels of the two sides of a conflict, ours first. In a revert the incoming side is
// the content from before the reverted commit, hence the separate wording. With no operation under
// way, ours is the current branch and the other side gets a general label.
std::pair<std::string, std::string> resolve_labels(const RepoMeta& m) {
  if (m.operation) {
    const git::RepoOperation& op = *m.operation;
    std::string ours = side_label(op.ours, i18n::t("resolve-keep-ours"));
    std::string theirs = op.kind == git::OperationKind::Revert && op.theirs
                             ? i18n::t("resolve-keep-before", {{"name", *op.theirs}})
                             : side_label(op.theirs, i18n::t("resolve-keep-theirs"));
    return {std::move(ours), std::move(theirs)};
  }
  return {side_label(m.head_branch, i18n::t("resolve-keep-ours")), i18n::t("resolve-keep-incoming")};
}

// Picks the first row to show so that row f lands near the middle. With a height of 440 there are
// 10 rows and half is 5, so f = 12 gives 7, while f = 3 gives 0 rather than wrapping below zero. A
// height of zero or less puts f itself at the top.
std::size_t reveal_top(std::size_t f, float viewport_height) {
  double rows = std::floor(std::max(0.0f, viewport_height) / 44.0);
  auto r = static_cast<std::size_t>(std::floor(rows / 2));
  return f < r ? 0 : f - r;
}

namespace {
// Equal sizes plus containment one way are enough, since a set holds no duplicates. A missing old
// set differs even from an empty one, so the first set given is stored.
bool same_set(const std::shared_ptr<const diff_view::PathSet>& old, const diff_view::PathSet& now) {
  if (!old) return false;
  if (old->size() != now.size()) return false;
  for (const auto& p : now)
    if (!old->contains(p)) return false;
  return true;
}
}  // namespace

void set_conflicted_paths(diff_view::DiffView& d, fw::Context<diff_view::DiffView>& cx,
                          std::shared_ptr<const diff_view::PathSet> set) {
  // Compared by content as well as by pointer, because apply_meta builds a new set for each load
  // and the pointer alone would cause a repaint every time.
  if (!set || set == d.conflicted_paths || same_set(d.conflicted_paths, *set)) return;
  // A resolve menu open on a path that is no longer conflicted is closed. This has to come before
  // the move below, which leaves set null.
  if (d.resolve_menu && !set->contains(d.resolve_menu->path)) d.resolve_menu.reset();
  d.conflicted_paths = std::move(set);
  cx.notify();
}

void set_resolved_paths(diff_view::DiffView& d, fw::Context<diff_view::DiffView>& cx,
                        std::shared_ptr<const diff_view::PathSet> set) {
  if (!set || set == d.resolved_paths || same_set(d.resolved_paths, *set)) return;
  d.resolved_paths = std::move(set);
  cx.notify();
}

}  // namespace meta

namespace repo_view {

namespace {

using Cx = fw::Context<RepoView>;

std::shared_ptr<const diff_view::PathSet> diff_path_set(const std::vector<std::string>& paths) {
  return std::make_shared<const diff_view::PathSet>(paths.begin(), paths.end());
}

// Compares ids in order, so the same commits in another order count as a change.
bool same_commits(const std::vector<history::CommitRecord>& a, const std::vector<history::CommitRecord>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].id != b[i].id) return false;
  return true;
}

// The unfolded files of commits no longer listed are dropped: a commit that
// comes back is folded, as one seen for the first time.
void fold_commits_gone(RepoView& v) {
  if (!v.sidebar_state || v.sidebar_state->commit_files.empty()) return;
  std::unordered_set<std::string_view> listed;
  for (const history::CommitRecord& c : *v.meta.commits) listed.insert(c.id);
  std::erase_if(v.sidebar_state->commit_files, [&](const auto& entry) { return !listed.contains(entry.first); });
}

// Keeps the same commit at the top of the view when the list changes. It needs v.meta to hold the
// new list already and old the one that was on screen. If the top row was item 3 and two commits
// arrived above it, the list scrolls to item 5 with the same offset. If that commit is gone, the
// list stays as the reset leaves it.
void follow_commit_list(RepoView& v, const RepoMeta& old) {
  const auto& now = *v.meta.commits;
  if (same_commits(*old.commits, now)) return;
  fold_commits_gone(v);
  fw::ListState::ScrollTop top = v.commit_list_scroll.logical_scroll_top();
  std::optional<std::string> id;
  // A list at its top stays there, so that new commits come into view above
  // the ones it showed.
  const bool at_top = top.item == 0 && top.offset_in_item <= 0;
  // The scroll position may lie past the last commit, so the index is checked before it is used.
  if (top.item < old.commits->size() && !at_top) id = (*old.commits)[top.item].id;
  v.commit_list_scroll.reset(now.size());
  if (!id) return;
  for (std::size_t i = 0; i < now.size(); ++i)
    if (now[i].id == *id) {
      v.commit_list_scroll.scroll_to({i, top.offset_in_item});
      return;
    }
}

// The branch's changes (All or Committed) can't be shown: there is no base,
// no commit, or a detached HEAD with no commits of its own.
bool branch_scope_unfit(const RepoView& v) {
  auto c = v.scope.change();
  return (c == ChangeScope::All || c == ChangeScope::Committed) &&
         (!v.base() || !v.meta.head_id || (!v.meta.head_branch && v.meta.branch_commits->empty()));
}

void apply_meta(RepoView& v, Cx& cx, RepoMeta next, std::uint64_t generation, bool flag, bool light) {
  // After a light read the metadata still counts as pending, since a full read is owed.
  v.meta_pending = light;
  auto [ours, theirs] = meta::resolve_labels(next);
  if (v.diff_view) {
    cx.update(v.diff_view, [&](diff_view::DiffView& d, fw::Context<diff_view::DiffView>& dcx) {
      meta::set_conflicted_paths(d, dcx, std::make_shared<const diff_view::PathSet>(next.conflicted->begin(),
                                                                                     next.conflicted->end()));
      meta::set_resolved_paths(d, dcx, diff_path_set(next.operation ? next.operation->resolved
                                                                     : std::vector<std::string>{}));
      if (d.ours_label.view() != ours || d.theirs_label.view() != theirs) {
        d.ours_label = model::SharedText(ours);
        d.theirs_label = model::SharedText(theirs);
        dcx.notify();
      }
    });
  }
  // Both comparisons need the old metadata, so they come before the exchange. The loaded check
  // keeps a tab's very first metadata from passing for a branch switch or a first commit.
  const bool branch_changed = v.meta.loaded && v.meta.head_branch != next.head_branch;
  const bool first_commit = v.meta.loaded && !v.meta.head_id && next.head_id;
  RepoMeta old = std::exchange(v.meta, std::move(next));
  v.book.meta_applied_generation = generation;
  v.book.status_owed.whole_read_applied();
  ++v.meta_loads;
  follow_commit_list(v, old);
  selection::load_commit_comment_counts(v, cx);
  sidebar::sync_commit_draft(v, cx);

  if (branch_changed) {
    // SinceSend is not carried over to another branch. The remembered scope is corrected first, as
    // it is the one fallen back to here and for a lost commit range below.
    if (v.last_change_scope == ChangeScope::SinceSend) v.last_change_scope = ChangeScope::All;
    bool replaced = false;
    if (v.scope.change() == ChangeScope::SinceSend) {
      v.scope = Scope::Changes{v.last_change_scope};
      replaced = true;
    }
    // On a branch with nothing to compare, its uncommitted files are shown
    // rather than an empty diff that hides them.
    if (!flag && !light && branch_scope_unfit(v)) {
      v.scope = Scope::Changes{ChangeScope::Uncommitted};
      replaced = true;
    }
    // With flag set, the load is left to the block near the end, so that the diff is not started
    // twice.
    if (!flag) reload(v, cx, !replaced);
    handoff::refresh_status(v, cx);
  } else if (first_commit && !flag &&
             (v.scope.change() == ChangeScope::All || v.scope.change() == ChangeScope::Committed)) {
    reload(v, cx, false);
  }
  if (auto* c = v.scope.get<Scope::Commits>()) {
    // The range is worked out again from its two ends, as commits between them may have changed.
    // When an end has left the list, the tab returns to its last change scope.
    if (auto ids = load::commits_between(*v.meta.commits, c->newest, c->oldest)) {
      v.selected_range = std::make_shared<const std::unordered_set<std::string>>(std::move(*ids));
    } else {
      v.scope = Scope::Changes{v.last_change_scope};
      reload(v, cx, false);
    }
  }
  if (!light) {
    if (v.branch_scope_changed) {
      // Cleared only by a full read, because a light one still has the old commit list. Without a
      // cursor, or with one that is not listed, f stays 0 and the list goes to its top.
      v.branch_scope_changed = false;
      std::size_t f = 0;
      if (auto* c = v.scope.get<Scope::Commits>(); c && v.selection_cursor)
        for (std::size_t i = 0; i < v.meta.commits->size(); ++i)
          if ((*v.meta.commits)[i].id == *v.selection_cursor) f = i;
      v.commit_list_scroll.scroll_to({meta::reveal_top(f, v.commit_list_scroll.viewport_bounds().size.height), 0});
    }
    if (flag) {
      // Must precede the test of the opening load, which compares the scope with the one the load
      // was started for: a scope replaced here then gets a new load.
      if (branch_scope_unfit(v)) v.scope = Scope::Changes{ChangeScope::Uncommitted};
      // A diff that started with this load from its first answers is the
      // one the reload would start; it stays, and the prefetch it left to
      // the metadata starts once it has finished.
      if (opening_load_stands(v)) {
        if (!v.reload_pending) load::prefetch(v, cx);
      } else {
        // Raised only for the length of this call, while the metadata has just been read. Left on,
        // it would vouch for metadata that has since aged.
        v.book.meta_fresh = true;
        reload(v, cx, false);
        v.book.meta_fresh = false;
      }
    }
    v.book.opening_load.reset();  // it stands as the tab's load, or was replaced
  }
  // A light result leaves meta_pending true, so the waiting probe is held until a full read is in.
  if (v.book.probe_when_meta_in && !v.meta_pending) {
    v.book.probe_when_meta_in = false;
    probe(v, cx);
  }
  cx.notify();
}

fw::Task<RepoMeta> spawn_meta_job(fw::App& app, meta::MetaRequest request) {
  return app.background_spawn([request = std::move(request)]() mutable { return meta::load_job(std::move(request)); });
}

// `started`: the job of a shown tab, started when it was asked for; an
// inactive tab's starts here, once it holds the background refresh lock.
fw::Task<void> meta_task(fw::WeakEntity<RepoView> weak, fw::App& app, std::optional<fw::Task<RepoMeta>> started,
                         meta::MetaRequest request, std::uint64_t generation, bool flag, bool inactive, bool light) {
  // Declared outside the branch so that the lock lasts to the end of the coroutine, covering both
  // the read and its application.
  fw::AsyncMutex::Guard guard;
  if (inactive) {
    auto locking = meta::background_refresh_lock().lock();
    guard = co_await locking;
    // The request is no longer waiting once the lock is held, so its record is cleared before the
    // read starts.
    weak.update(app, [](RepoView& v, Cx&) { v.meta_request.reset(); });
  }
  fw::Task<RepoMeta> work = started ? std::move(*started) : spawn_meta_job(app, std::move(request));
  RepoMeta loaded = co_await work;
  weak.update(app, [&](RepoView& v, Cx& cx) {
    // What was read in a folder that went away is no news of it.
    if (repository_gone(v.repo)) return look_for_folder(v, cx);
    apply_meta(v, cx, std::move(loaded), generation, flag, light);
  });
}

}  // namespace

// Starts a metadata read and returns at once; the result arrives through apply_meta. The new task
// takes the place of the one in v.meta_task.
void load_meta(RepoView& v, Cx& cx, bool flag) {
  // Nothing can be read of a folder that is gone; it is read again once back.
  if (v.folder_gone) return;
  // apply_meta records this number with its result, so the requested and applied generations are
  // equal once the newest read is in.
  const std::uint64_t generation = ++v.book.meta_generation;
  meta::MetaRequest request;
  request.repo = v.repo;
  request.chosen_base = v.chosen_base;
  request.all_branches = v.all_branches;
  request.history_branch = v.history_branch;
  if (v.load_state == 2) {
    v.meta_started_at = std::chrono::system_clock::now();
  } else {
    v.meta_pending = true;
    request.light = true;
  }
  // The light read builds on this copy, and the full read takes the stash file counts from it.
  request.previous = v.meta;
  // The metadata read brings a status of its own, so a separate status read is dropped. Its
  // pending mark is cleared here because the dropped task will not do it.
  v.status_task.reset();
  v.status_pending = false;
  // Remembers flag while an inactive tab's read waits for the lock; a shown tab has no such wait.
  v.meta_request = v.inactive ? std::optional<bool>(flag) : std::nullopt;
  const bool inactive = v.inactive;
  // The first diff of a shown tab starts now, beside the metadata, and takes
  // HEAD and the base from its first answers.
  if (flag && !request.light && !inactive) {
    // The job fills the cell through the promise and the opening diff reads it. The promise must
    // be in the request before that is moved into the job below. A light read gives no such
    // answers, so it gets none.
    auto cell = std::make_shared<meta::HeadFactsCell>();
    request.facts = std::make_shared<meta::HeadFactsPromise>(cell);
    load_opening(v, cx, std::move(cell));
  }
  // A shown tab's job starts now, beside the opening diff's (a task starts
  // on the event loop's next turn, after the frames already asked for).
  const bool light = request.light;
  std::optional<fw::Task<RepoMeta>> started;
  // This empties request for a shown tab, which is why light was copied out before. The task then
  // receives both, and uses request only when no job was started.
  if (!inactive) started = spawn_meta_job(cx.app(), std::move(request));
  v.meta_task = cx.spawn([started = std::move(started), request = std::move(request), generation, flag, inactive,
                          light](fw::WeakEntity<RepoView> weak, fw::App& app) mutable {
    return meta_task(std::move(weak), app, std::move(started), std::move(request), generation, flag, inactive, light);
  });
}

void load_meta(const fw::Entity<RepoView>& view, bool flag, fw::App& app) {
  view.update(app, [flag](RepoView& v, Cx& cx) { load_meta(v, cx, flag); });
}

}  // namespace repo_view
