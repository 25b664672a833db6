#include "repo_view/repo_view.h"

#include "framework/div.h"
#include "framework/text_element.h"
#include "framework/window.h"
#include "git/refs.h"
#include "remote/remote.h"

namespace repo_view {

Meta read_meta(const git::Repo& repo) {
  Meta m;
  m.branch = git::current_branch(repo);
  m.remote_count = remote::remote_config(repo, m.branch).remotes.size();
  m.last_fetch = remote::last_fetch_time(repo);
  return m;
}

std::string RepoView::display_name() const {
  std::string name = repo.top.filename().string();
  return name.empty() ? repo.top.string() : name;
}

fw::AnyElement RepoView::render(fw::Window&, fw::Context<RepoView>&) {
  return fw::div()
      .id("repo-view")
      .track_focus(focus_handle)
      .key_context("RepoView")
      .size_full()
      .flex_col()
      .p(16)
      .gap(6)
      .child(fw::div().text_size(15).child(display_name()))
      .child(fw::div().opacity(0.7f).child(repo.top.string()))
      .into_element();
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

}  // namespace repo_view
