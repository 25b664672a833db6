#include "repo_view/repo_view.h"

#include "base/utf8.h"
#include "framework/div.h"
#include "framework/text_element.h"
#include "framework/timer.h"
#include "framework/window.h"
#include "git/refs.h"
#include "git/status.h"
#include "i18n/i18n.h"
#include "remote/remote.h"
#include "state/settings.h"
#include "ui/color.h"
#include "ui/shared.h"

namespace repo_view {

Meta read_meta(const git::Repo& repo) {
  Meta m;
  m.branch = git::current_branch(repo);
  if (!m.branch) {
    if (auto tags = git::run_text_opt(repo, {"tag", "--points-at", "HEAD", "--sort=-creatordate"})) {
      std::string_view first(*tags);
      first = first.substr(0, first.find('\n'));
      if (!first.empty()) m.detached_tag = std::string(first);
    }
  }
  git::StatusSummary s = git::status(repo);
  m.changed_count = s.codes ? s.codes->size() : static_cast<std::size_t>(s.entries);
  m.remote_count = remote::remote_config(repo, m.branch).remotes.size();
  m.last_fetch = remote::last_fetch_time(repo);
  return m;
}

RepoView::RepoView(git::Repo r) : repo(std::move(r)) { linked_worktree = repo.is_linked_worktree(); }

std::string RepoView::display_name() const { return ui::visible_control_chars(repo.name()); }

std::string RepoView::head_label() const {
  if (branch) return *branch;
  if (detached_tag) return i18n::t("head-detached-tag", {{"tag", *detached_tag}});
  return i18n::t("head-detached");
}

fw::AnyElement RepoView::render(fw::Window&, fw::Context<RepoView>&) {
  auto d = fw::div()
               .id("repo-view")
               .track_focus(focus_handle)
               .key_context("RepoView")
               .size_full()
               .flex_col()
               .p(16)
               .gap(6)
               .child(fw::div().text_size(15).child(display_name()))
               .child(fw::div().text_color(ui::color(11)).child(utf8::lossy(repo.top.native())))
               .child(fw::div().text_color(ui::color(12)).child(head_label()));
  if (flash) d = std::move(d).child(fw::div().id("flash").text_color(ui::color(11)).child(*flash));
  return std::move(d).into_element();
}

fw::Entity<RepoView> new_view(git::Repo repo, fw::App& app) {
  return app.insert_entity(RepoView(std::move(repo)));
}

void load_meta(const fw::Entity<RepoView>& view, bool, fw::App& app) {
  view.update(app, [](RepoView& v, fw::Context<RepoView>& cx) {
    git::Repo repo = v.repo;
    v.meta_task = cx.spawn([repo](fw::WeakEntity<RepoView> weak, fw::App& app) -> fw::Task<void> {
      // The job is a named local: a temporary in the awaited expression would
      // be destroyed twice when the task is dropped while it waits.
      auto job = app.background_spawn([repo] { return read_meta(repo); });
      Meta m = co_await job;
      weak.update(app, [&](RepoView& v, fw::Context<RepoView>& cx) {
        v.branch = m.branch;
        v.detached_tag = m.detached_tag;
        v.changed_count = m.changed_count;
        v.remote_count = m.remote_count;
        v.last_fetch = m.last_fetch;
        ++v.meta_loads;
        cx.notify();
      });
    });
  });
}

void set_active(const fw::Entity<RepoView>& view, bool active, fw::App& app) {
  bool load = view.update(app, [&](RepoView& v, fw::Context<RepoView>&) {
    v.active = active;
    return active && v.meta_loads == 0 && !v.meta_task;
  });
  if (load) load_meta(view, false, app);
}

void set_flash(RepoView& v, fw::Context<RepoView>& cx, std::string text) {
  v.flash = std::move(text);
  v.flash_at = std::chrono::steady_clock::now();
  auto shown = v.flash_at;
  v.flash_timer = cx.spawn([shown](fw::WeakEntity<RepoView> weak, fw::App& app) -> fw::Task<void> {
    co_await fw::timer(std::chrono::seconds(4));
    weak.update(app, [&](RepoView& v, fw::Context<RepoView>& cx) {
      if (v.flash_at != shown) return;
      v.flash.reset();
      cx.notify();
    });
  });
  cx.notify();
}

namespace {
void ask(RepoView& v, fw::Context<RepoView>& cx, Request::Kind kind, std::string text = {}) {
  v.requests.push_back(Request{kind, std::move(text)});
  cx.notify();
}
}  // namespace

void reload(RepoView& v, fw::Context<RepoView>& cx, bool) { ask(v, cx, Request::Kind::Reload); }
void fetch(RepoView& v, fw::Context<RepoView>& cx) { ask(v, cx, Request::Kind::Fetch); }
void pull(RepoView& v, fw::Context<RepoView>& cx, int mode, bool) {
  ask(v, cx, Request::Kind::Pull, std::to_string(mode));
}
void push(RepoView& v, fw::Context<RepoView>& cx) { ask(v, cx, Request::Kind::Push); }
void open_branch_picker(RepoView& v, fw::Context<RepoView>& cx, bool, bool) {
  ask(v, cx, Request::Kind::SwitchPicker);
}
void find_file_history(RepoView& v, fw::Context<RepoView>& cx) {
  v.sidebar_pane = SidebarPane::History;
  ask(v, cx, Request::Kind::FileHistory);
}
void stage_all(RepoView& v, fw::Context<RepoView>& cx) {
  if (v.staging_busy) return;
  ask(v, cx, Request::Kind::StageAll);
}
void undo_discard(RepoView& v, fw::Context<RepoView>& cx) {
  if (!v.last_discard) {
    set_flash(v, cx, i18n::t("flash-no-discard-to-undo"));
    return;
  }
  if (v.staging_busy) return;
  ask(v, cx, Request::Kind::UndoDiscard);
}
void set_scope(RepoView& v, fw::Context<RepoView>& cx, ChangeScope scope) {
  if (v.scope == scope) return;
  v.scope = scope;
  ask(v, cx, Request::Kind::SetScope, std::to_string(static_cast<int>(scope)));
}
void reveal_file(RepoView& v, fw::Context<RepoView>& cx, std::string path) {
  ask(v, cx, Request::Kind::RevealFile, std::move(path));
}
void switch_to_branch(RepoView& v, fw::Context<RepoView>& cx, std::string branch) {
  ask(v, cx, Request::Kind::SwitchToBranch, std::move(branch));
}
void show_commit_in_history(RepoView& v, fw::Context<RepoView>& cx, std::string name, std::string id) {
  v.sidebar_pane = SidebarPane::History;
  ask(v, cx, Request::Kind::ShowCommit, id + " " + name);
}
void probe(RepoView& v, fw::Context<RepoView>& cx) { ask(v, cx, Request::Kind::Probe); }

void save_branch_scope(RepoView& v, fw::Context<RepoView>& cx) {
  std::string key = utf8::lossy(v.repo.common_dir.native());
  state::OneBranchRepos set;
  if (auto* g = cx.template try_global<state::OneBranchRepos>()) set = *g;
  if (!set.repos.erase(key)) set.repos.insert(key);
  cx.set_global(std::move(set));
}

}  // namespace repo_view
