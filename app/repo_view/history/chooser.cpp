#include "repo_view/history/chooser.h"

#include <memory>
#include <utility>

#include "git/listings.h"
#include "i18n/i18n.h"
#include "repo_view/branch_ops/picker_slot.h"
#include "repo_view/sidebar/sidebar.h"
#include "text_input/text_input.h"

namespace history {

using file_tree::FileTree;
using file_tree::FileTreeEvent;
using repo_view::RepoView;
using Cx = fw::Context<RepoView>;

namespace {

// The window that shows the tab. A tab lives in one window, and the app
// has one.
template <class F>
bool in_window(F&& f) {
  for (const fw::WindowHandle& h : fw::windows()) {
    bool done = false;
    h.update([&](fw::Window& w) {
      f(w);
      done = true;
    });
    if (done) return true;
  }
  return false;
}

// Fills the tree with the tracked files once git listed them and their
// nodes are built. The task is kept in the chooser: closing or reopening it
// drops the listing.
fw::Task<void> file_list_task(fw::WeakEntity<FileTree> tree, fw::App& app, git::Repo repo) {
  fw::Task<Result<file_tree::Nodes>> job =
      app.background_spawn([repo = std::move(repo)] { return file_nodes_job(repo); });
  Result<file_tree::Nodes> nodes = co_await job;
  // A tree that is gone takes nothing.
  tree.update(app, [&](FileTree& t, file_tree::Cx& cx) { file_tree::set_nodes(t, cx, std::move(nodes)); });
}

}  // namespace

std::optional<fw::Entity<FileTree>> chooser_tree(const RepoView& v) {
  if (!v.history_chooser) return std::nullopt;
  return v.history_chooser->view.downcast<FileTree>();
}

void focus_chooser(const RepoView& v, fw::App& app) {
  std::optional<fw::Entity<FileTree>> tree = chooser_tree(v);
  if (!tree) return;
  const fw::FocusHandle focus = tree->read(app).query.read(app).focus_handle;
  in_window([&](fw::Window& w) { w.focus(focus); });
}

Result<std::vector<std::string>> file_list_job(const git::Repo& repo) { return git::tracked_files(repo); }

Result<file_tree::Nodes> file_nodes_job(const git::Repo& repo) {
  Result<std::vector<std::string>> files = file_list_job(repo);
  if (!files) return std::unexpected(std::move(files.error()));
  return std::make_shared<const std::vector<file_tree::FileTreeNode>>(file_tree::build_nodes(*files));
}

void on_file_tree_event(RepoView& v, const FileTreeEvent& event, Cx& cx) {
  const bool shown = in_window([&](fw::Window& w) { repo_view::on_history_chooser_event(v, event.path, w, cx); });
  if (shown) return;
  // No window (a tab on its own): the same without moving the focus.
  v.history_chooser.reset();
  cx.notify();
  if (event.path) repo_view::show_file_history(v, cx, *event.path, std::nullopt);
}

}  // namespace history

namespace repo_view {

using Cx = fw::Context<RepoView>;

void find_file_history(RepoView& v, Cx& cx) {
  // The branch picker and the chooser are never open together.
  close_branch_picker(v, cx);
  sidebar::show_sidebar_pane(v, cx, SidebarPane::History);

  std::optional<std::string> preferred;
  if (auto* h = v.scope.get<Scope::History>()) preferred = h->path;
  fw::Entity<text_input::TextInput> query = cx.app().template new_entity<text_input::TextInput>(
      [](fw::Context<text_input::TextInput>&) { return text_input::TextInput(i18n::t("history-find")); });
  fw::Entity<file_tree::FileTree> tree = file_tree::new_file_tree(cx.app(), query, std::move(preferred));

  HistoryChooser chooser;
  chooser.view = tree;
  chooser.subscription = cx.template subscribe<file_tree::FileTreeEvent>(
      tree, [](RepoView& self, const fw::Entity<file_tree::FileTree>&, const file_tree::FileTreeEvent& e, Cx& cx) {
        history::on_file_tree_event(self, e, cx);
      });
  chooser.task = cx.spawn([weak = tree.downgrade(), repo = v.repo](fw::WeakEntity<RepoView>, fw::App& app) {
    return history::file_list_task(weak, app, repo);
  });
  // A chooser open before is dropped with its listing.
  v.history_chooser = std::move(chooser);
  fw::FocusHandle focus = query.read(cx.app()).focus_handle;
  history::in_window([&](fw::Window& w) { w.focus(focus); });
  cx.notify();
}

}  // namespace repo_view
