// The tab's operations whose full form belongs to other parts of the tab that
// are still being built: the metadata load and the diff load (repository
// state), the flash line and the staging commands, sync and the branch
// picker, the history pane. Each does the least the tab needs today, or keeps
// the command as a Request, and is replaced by its own module's version.

#include <fmt/format.h>

#include <cstdio>

#include "base/utf8.h"
#include "diff_view/diff_view.h"
#include "git/log_commits.h"
#include "git/operation.h"
#include "git/refs.h"
#include "git/status.h"
#include "i18n/i18n.h"
#include "model/history_load.h"
#include "remote/remote.h"
#include "repo_view/repo_view.h"
#include "repo_view/selection/apply_loaded_diff.h"
#include "target/resolve.h"

namespace repo_view {

namespace {

// The metadata the tab's own parts read: HEAD, the base, refs, status,
// operation, remotes, the commit list and the branch's commits over its base.
RepoMeta read_meta(const git::Repo& repo, std::optional<std::string> chosen_base) {
  RepoMeta m;
  m.loaded = true;
  m.head_branch = git::current_branch(repo);
  target::HeadState head = target::head(repo);
  m.head_id = head.id;
  m.default_base = target::default_base(repo);
  if (auto refs = git::list_refs(repo)) {
    m.branches = std::make_shared<const std::vector<git::RefRecord>>(std::move(refs->branches));
    m.tags = std::make_shared<const std::vector<git::TagRecord>>(std::move(refs->tags));
  }
  git::StatusSummary s = git::status(repo);
  m.changed_files = s.codes ? s.codes->size() : s.entries;
  m.has_staged = s.staged;
  m.status = std::make_shared<const git::StatusSummary>(std::move(s));
  m.operation = git::repo_operation(repo);
  m.remotes = remote::remote_config(repo, m.head_branch);
  if (auto t = remote::last_fetch_time(repo)) m.last_fetch = static_cast<std::int64_t>(*t);
  if (m.head_id) {
    if (auto commits = git::log_commits(repo, {"HEAD"}, 2000))
      m.commits = std::make_shared<const std::vector<history::CommitRecord>>(std::move(*commits));
  }
  const std::optional<std::string>& base = chosen_base ? chosen_base : m.default_base;
  if (base && m.head_id) {
    if (auto ids = target::rev_list(repo, *base + "..HEAD"))
      m.branch_commits = std::make_shared<const std::unordered_set<std::string>>(ids->begin(), ids->end());
    if (auto n = git::run_text_opt(repo, {"rev-list", "--count", "HEAD.." + *base, "--"}))
      m.behind_base = std::strtoull(n->c_str(), nullptr, 10);
  }
  return m;
}

// The review target of a scope.
target::Target target_of(const RepoView& v) {
  const Scope& s = v.scope;
  if (auto* c = s.get<Scope::Changes>()) {
    switch (c->change) {
      case ChangeScope::All: return target::Target::branch(v.base(), false);
      case ChangeScope::Committed: return target::Target::branch(v.base(), true);
      case ChangeScope::Uncommitted: return target::Target::worktree();
      case ChangeScope::SinceSend: return target::Target::since_send();
    }
  }
  if (auto* c = s.get<Scope::Commits>()) {
    if (c->newest == c->oldest) return target::Target::commit(c->newest);
    std::string from = c->oldest + "^";
    for (const history::CommitRecord& r : *v.meta.commits)
      if (r.id == c->oldest) {
        from = r.parents.empty() ? std::string(target::EMPTY_TREE) : r.parents.front();
        break;
      }
    return target::Target::range(std::move(from), c->newest);
  }
  if (auto* b = s.get<Scope::Branch>()) return target::Target::compare(v.base().value_or("HEAD"), b->name);
  return target::Target::worktree();
}

struct DiffJob {
  git::Repo repo;
  Scope scope;
  target::Target target;
  model::DiffOptions options;
  std::optional<std::string> branch;
};

Result<LoadedDiff> load_diff(const DiffJob& job) {
  if (auto* h = job.scope.get<Scope::History>()) {
    auto m = model::load_commit(job.repo, h->path, h->rev, job.branch, job.options);
    if (!m) return std::unexpected(m.error());
    return LoadedDiff{std::move(*m), std::nullopt};
  }
  model::LoadInput input;
  auto m = model::load_review(job.repo, job.target, input, job.options, nullptr, nullptr);
  if (!m) return std::unexpected(m.error());
  std::optional<git::CommitDetails> commit;
  if (auto* c = job.target.get_if<target::Target::Commit>()) {
    if (auto d = git::commit_details(job.repo, {c->rev}); d && !d->empty()) commit = std::move(d->front());
  }
  return LoadedDiff{std::move(*m), std::move(commit)};
}

fw::Task<Result<LoadedDiff>> diff_job(fw::App& app, DiffJob job) {
  return app.background_spawn([job = std::move(job)] { return load_diff(job); });
}

fw::Task<RepoMeta> meta_job(fw::App& app, git::Repo repo, std::optional<std::string> chosen) {
  return app.background_spawn(
      [repo = std::move(repo), chosen = std::move(chosen)] { return read_meta(repo, chosen); });
}

}  // namespace

void set_scope(RepoView& v, fw::Context<RepoView>& cx, Scope scope) {
  if (scope == v.scope) return;
  if (auto c = scope.change()) v.last_change_scope = *c;
  v.scope = std::move(scope);
  reload(v, cx, false);
  cx.notify();
}

void reload(RepoView& v, fw::Context<RepoView>& cx, bool keep_position) {
  if (!keep_position) v.diff_options.whole_files.clear();
  DiffJob job{v.repo, v.scope, target_of(v), v.diff_options, v.meta.head_branch};
  v.reload_pending = true;
  v.load_error.reset();
  v.load_task = cx.spawn([job = std::move(job), keep_position](fw::WeakEntity<RepoView> weak,
                                                               fw::App& app) -> fw::Task<void> {
    auto work = diff_job(app, job);
    Result<LoadedDiff> outcome = co_await work;
    weak.update(app, [&](RepoView& v, fw::Context<RepoView>& cx) {
      selection::apply_loaded_diff(v, std::move(outcome), keep_position, cx);
    });
  });
  cx.notify();
}

void load_meta(const fw::Entity<RepoView>& view, bool full, fw::App& app) {
  view.update(app, [full](RepoView& v, fw::Context<RepoView>& cx) {
    // An inactive tab only records the request; its activation makes it.
    if (v.inactive) {
      v.meta_request = full || v.meta_request.value_or(false);
      return;
    }
    git::Repo repo = v.repo;
    std::optional<std::string> chosen = v.chosen_base;
    v.meta_started_at = std::chrono::system_clock::now();
    v.meta_task = cx.spawn([repo, chosen](fw::WeakEntity<RepoView> weak, fw::App& app) -> fw::Task<void> {
      // The job is a named local: a temporary in the awaited expression would
      // be destroyed twice when the task is dropped while it waits.
      auto job = meta_job(app, repo, chosen);
      RepoMeta m = co_await job;
      weak.update(app, [&](RepoView& v, fw::Context<RepoView>& cx) {
        bool first = !v.meta.loaded;
        v.meta = std::move(m);
        v.meta_pending = false;
        ++v.meta_loads;
        // The first metadata brings the first diff.
        if (first && v.meta.head_id && !v.reload_pending && !v.loaded_target) reload(v, cx, false);
        cx.notify();
      });
    });
  });
}

void set_active(const fw::Entity<RepoView>& view, bool active, fw::App& app) {
  std::optional<bool> owed = view.update(app, [&](RepoView& v, fw::Context<RepoView>&) {
    v.inactive = !active;
    return active ? std::exchange(v.meta_request, std::nullopt) : std::nullopt;
  });
  if (owed) load_meta(view, *owed, app);
}

void on_diff_view_event(RepoView& v, const diff_view::DiffViewEvent& event, fw::Context<RepoView>& cx) {
  using E = diff_view::DiffViewEvent;
  if (auto* f = std::get_if<E::Flash>(&event.value)) {
    set_flash(v, cx, f->text.str());
  } else if (auto* m = std::get_if<E::CommitMessageVisible>(&event.value)) {
    v.commit_message_visible = m->visible;
    cx.notify();
  } else if (std::holds_alternative<E::FilesFolded>(event.value)) {
    cx.notify();
  } else if (auto* w = std::get_if<E::NeedWholeFile>(&event.value)) {
    if (v.diff_options.whole_files.insert(w->path.str()).second) reload(v, cx, true);
  } else if (auto* o = std::get_if<E::OpenFileMenu>(&event.value)) {
    const auto& model = v.diff_view.read(cx.app()).model;
    if (model && o->file < model->files.size()) {
      v.file_menu = FileMenu{model->files[o->file]->path.str(), std::nullopt, o->position};
      cx.notify();
    }
  }
  // Comment operations, staging jobs, commit selection and the comments
  // pane are carried out by the tab's own handlers of those events.
}

namespace {
void ask(RepoView& v, fw::Context<RepoView>& cx, Request::Kind kind, std::string text = {}) {
  v.requests.push_back(Request{kind, std::move(text)});
  cx.notify();
}
}  // namespace

void fetch(RepoView& v, fw::Context<RepoView>& cx) { ask(v, cx, Request::Kind::Fetch); }
void pull(RepoView& v, fw::Context<RepoView>& cx, int mode, bool) {
  ask(v, cx, Request::Kind::Pull, std::to_string(mode));
}
void push(RepoView& v, fw::Context<RepoView>& cx) { ask(v, cx, Request::Kind::Push); }
void open_branch_picker(RepoView& v, fw::Context<RepoView>& cx, PickerMode mode, PickerMode anchor) {
  // The branch picker view is not built yet: the slot records the open
  // picker and its mode, so the chips and their popovers behave.
  BranchPickerSlot slot;
  slot.mode = anchor;
  v.branch_picker = std::move(slot);
  ask(v, cx, Request::Kind::SwitchPicker, mode == PickerMode::Base ? "base" : "switch");
}
void close_branch_picker(RepoView& v, fw::Context<RepoView>& cx) {
  v.branch_picker.reset();
  cx.notify();
}
void find_file_history(RepoView& v, fw::Context<RepoView>& cx) {
  v.sidebar_pane = SidebarPane::History;
  ask(v, cx, Request::Kind::FileHistory);
}
void stage_all(RepoView& v, fw::Context<RepoView>& cx) {
  if (v.staging_task) return;
  ask(v, cx, Request::Kind::StageAll);
}
void undo_discard(RepoView& v, fw::Context<RepoView>& cx) {
  if (!v.last_discard_backup) {
    set_flash(v, cx, i18n::t("flash-no-discard-to-undo"));
    return;
  }
  if (v.staging_task) return;
  ask(v, cx, Request::Kind::UndoDiscard);
}
void switch_to_branch(RepoView& v, fw::Context<RepoView>& cx, std::string branch) {
  ask(v, cx, Request::Kind::SwitchToBranch, std::move(branch));
}
void show_commit_in_history(RepoView& v, fw::Context<RepoView>& cx, std::string name, std::string id) {
  v.sidebar_pane = SidebarPane::History;
  ask(v, cx, Request::Kind::ShowCommit, id + " " + name);
}
void probe(RepoView& v, fw::Context<RepoView>& cx) { ask(v, cx, Request::Kind::Probe); }

}  // namespace repo_view
