// The window commands, the About question and the licences page, and the
// removal of a linked worktree.

#include <cstring>
#include <fstream>

#include "assets/licenses.h"
#include "base/utf8.h"
#include "git/worktrees.h"
#include "i18n/i18n.h"
#include "ui/shared.h"
#include "keymap/actions.h"
#include "main/entry.h"
#include "main/version.h"
#include "repo_view/folder_gone.h"
#include "state/save.h"
#include "workspace/workspace.h"

namespace workspace {

namespace fs = std::filesystem;

namespace {

using RepoCx = fw::Context<repo_view::RepoView>;

// A listener of action A: in the bubble phase only, with the Workspace, and
// the action goes no further.
template <class A, class F>
fw::Div on_command(fw::Div&& root, fw::WeakEntity<Workspace> weak, F f) {
  // A new value: the caller assigns the result back to the element it passed.
  fw::Div out = std::move(root).on_action<A>([weak, f](const A&, fw::Window&, fw::App& app) mutable {
    // The listener holds a weak handle, so it does not keep the Workspace alive. f runs inside the
    // update, with the Workspace and its context, and the action's own value is not passed on.
    weak.update(app, [&](Workspace& ws, fw::Context<Workspace>& cx) { f(ws, cx); });
  });
  return out;
}

// A command forwarded to the active tab; nothing without one.
template <class A, class F>
fw::Div on_tab_command(fw::Div&& root, fw::WeakEntity<Workspace> weak, F f) {
  return on_command<A>(std::move(root), weak, [f](Workspace& ws, fw::Context<Workspace>& cx) mutable {
    // With no tab open, active is 0 and the size is 0, so this test also covers the empty list
    // before the index below is used.
    if (ws.active >= ws.tabs.size()) return;
    ws.tabs[ws.active].update(cx.app(), [&](repo_view::RepoView& v, RepoCx& tcx) { f(v, tcx); });
  });
}

// Ties one numbered action to one tab position. The index counts from zero, so Tab1 is registered
// with 0 and Tab9 with 8.
template <class A>
fw::Div on_tab_number(fw::Div&& root, fw::WeakEntity<Workspace> weak, std::size_t index) {
  return on_command<A>(std::move(root), weak,
                       [index](Workspace& ws, fw::Context<Workspace>& cx) { activate_tab(ws, cx, index); });
}

// The window that the questions of this file open over. The pointer is set only inside the
// callback, so the result stays null when update does not run it.
QWindow* parent_of(const Workspace& ws) {
  QWindow* parent = nullptr;
  ws.window.update([&](fw::Window& w) { parent = w.qwindow(); });
  return parent;
}

// The licence bundle's folder: the cache folder's "licenses", then the version.
Result<fs::path> licenses_folder() {
  // A packaged app writes under the system's temporary folder and does not ask for the cache
  // folder. Otherwise a missing cache folder is an error that reaches the user through
  // open_licenses.
  fs::path base;
  if (app_main::is_packaged()) {
    std::error_code ec;
    base = fs::temp_directory_path(ec) / "vantrel";
  } else {
    auto cache = state::cache_dir();
    if (!cache) return fail("no cache folder available");
    base = *cache;
  }
  // The version is the last part of the path, so two versions of the app keep separate bundles and
  // do not overwrite each other's pages.
  return base / "licenses" / std::string(app_main::APP_VERSION);
}

// Writes the whole bundle again at each call, replacing files left from before, and returns the
// path of its start page. The first failure ends it with the path and the reason, and the files
// written up to then stay.
Result<fs::path> write_bundle() {
  auto folder = licenses_folder();
  if (!folder) return std::unexpected(folder.error());
  for (const assets::BundleFile& f : assets::license_bundle()) {
    fs::path file = *folder / fs::path(f.path);
    std::error_code ec;
    // Paths of the bundle may have subfolders, so the parent of each file is created first. A
    // folder that already exists is no error here.
    fs::create_directories(file.parent_path(), ec);
    if (ec) return fail(utf8::lossy(file.parent_path().native()) + ": " + ec.message());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(f.bytes.data(), static_cast<std::streamsize>(f.bytes.size()));
    // Closing flushes the buffer, so a full disk may show up only now. The test has to come after
    // it. A file that could not be opened is caught by the same test, as the stream is already in
    // its failed state.
    out.close();
    if (!out) return fail(utf8::lossy(file.native()) + ": " + std::strerror(errno));
  }
  return *folder / "index.html";
}

}  // namespace

// Every listener gets a copy of the same weak handle. Each step moves the element in and takes the
// returned one back, so d has to be assigned again before the next step uses it.
fw::Div register_commands(fw::Div&& root, fw::Context<Workspace>& cx) {
  fw::WeakEntity<Workspace> w = cx.weak_entity();
  fw::Div d = std::move(root);
  d = on_command<vantrel::OpenRepo>(std::move(d), w, [](Workspace& ws, auto& cx) { prompt_open_repo(ws, cx); });
  d = on_command<vantrel::CloseTab>(std::move(d), w, [](Workspace& ws, auto& cx) {
    if (ws.active < ws.tabs.size()) close_tab(ws, cx, ws.active);
  });
  d = on_command<vantrel::NextTab>(std::move(d), w, [](Workspace& ws, auto& cx) {
    // Wraps from the last tab to the first: with 3 tabs and active 2, (2 + 1) % 3 is 0. The test
    // for an empty list also prevents a modulo by zero.
    if (!ws.tabs.empty()) activate_tab(ws, cx, (ws.active + 1) % ws.tabs.size());
  });
  d = on_command<vantrel::PrevTab>(std::move(d), w, [](Workspace& ws, auto& cx) {
    // The size is added before 1 is taken away, because the index is unsigned and 0 - 1 would wrap
    // to a huge number. With 3 tabs and active 0, (3 + 0 - 1) % 3 is 2.
    if (!ws.tabs.empty()) activate_tab(ws, cx, (ws.tabs.size() + ws.active - 1) % ws.tabs.size());
  });
  d = on_command<vantrel::ToggleSidebar>(std::move(d), w, [](Workspace& ws, auto& cx) {
    ws.sidebar_hidden = !ws.sidebar_hidden;
    // Hiding the sidebar that has the keyboard (its filter, the commit box)
    // hands the keyboard to the diff: the keys would reach nothing else.
    if (ws.sidebar_hidden && ws.active < ws.tabs.size()) {
      fw::Window* w = ws.window.get();
      if (w && ws.tabs[ws.active].read(cx.app()).sidebar_focus.contains_focused(*w)) focus_active_tab(ws, cx.app());
    }
    state::save(ws, cx.app());
    cx.notify();
  });
  d = on_tab_command<vantrel::Refresh>(std::move(d), w, [](repo_view::RepoView& v, RepoCx& tcx) {
    // With the folder gone there is nothing to read: the tab says why.
    if (repo_view::refuse_while_folder_gone(v, tcx)) return;
    // The view's own entity handle is needed for the metadata load.
    fw::Entity<repo_view::RepoView> self = tcx.entity();
    // load_meta takes the entity and not the view, so it is deferred until the current update of
    // that same view is over.
    tcx.app().defer([self](fw::App& app) { repo_view::load_meta(self, false, app); });
    repo_view::reload(v, tcx, true);
    repo_view::set_flash(v, tcx, i18n::t("flash-refreshed"));
  });
  d = on_tab_command<vantrel::SwitchBranch>(std::move(d), w, [](repo_view::RepoView& v, RepoCx& tcx) {
    repo_view::open_branch_picker(v, tcx, repo_view::PickerMode::Switch, repo_view::PickerMode::Switch);
  });
  d = on_tab_command<vantrel::ToggleAllBranches>(
      std::move(d), w, [](repo_view::RepoView& v, RepoCx& tcx) { repo_view::save_branch_scope(v, tcx); });
  d = on_command<vantrel::FileHistory>(std::move(d), w, [](Workspace& ws, auto& cx) {
    // The sidebar is shown before the history search starts, and the state is written only when
    // this changed it. This part runs without an open tab too.
    if (ws.sidebar_hidden) {
      ws.sidebar_hidden = false;
      state::save(ws, cx.app());
    }
    if (ws.active < ws.tabs.size())
      ws.tabs[ws.active].update(cx.app(), [](repo_view::RepoView& v, RepoCx& tcx) { repo_view::find_file_history(v, tcx); });
    cx.notify();
  });
  d = on_tab_command<vantrel::Fetch>(std::move(d), w, [](repo_view::RepoView& v, RepoCx& tcx) { repo_view::fetch(v, tcx); });
  d = on_tab_command<vantrel::Pull>(std::move(d), w,
                                    [](repo_view::RepoView& v, RepoCx& tcx) { repo_view::pull(v, tcx, repo_view::PullMode::Default, false); });
  d = on_tab_command<vantrel::Push>(std::move(d), w, [](repo_view::RepoView& v, RepoCx& tcx) { repo_view::push(v, tcx); });
  d = on_tab_command<vantrel::StageAll>(std::move(d), w,
                                        [](repo_view::RepoView& v, RepoCx& tcx) { repo_view::stage_all(v, tcx); });
  d = on_tab_command<vantrel::UndoDiscard>(std::move(d), w,
                                           [](repo_view::RepoView& v, RepoCx& tcx) { repo_view::undo_discard(v, tcx); });
  d = on_command<vantrel::OpenSettings>(std::move(d), w, [](Workspace& ws, auto& cx) { toggle_settings_panel(ws, cx); });
  d = on_command<vantrel::OpenCommandPalette>(std::move(d), w,
                                              [](Workspace& ws, auto& cx) { open_command_palette(ws, cx); });
  d = on_command<vantrel::About>(std::move(d), w, [](Workspace& ws, auto& cx) { show_about(ws, cx); });
  d = on_command<vantrel::OpenLicenses>(std::move(d), w, [](Workspace& ws, auto& cx) { open_licenses(ws, cx); });
  d = on_command<vantrel::CheckForUpdates>(std::move(d), w, [](Workspace&, auto& cx) {
    auto* link = cx.template try_global<UpdaterLink>();
    // The updater is optional: the global may be absent, its entity may be gone, or its function
    // may be unset. In each case the command does nothing.
    if (link && link->entity.upgrade() && link->check_for_updates) link->check_for_updates(cx.app(), true);
  });
  d = on_command<vantrel::InstallCli>(std::move(d), w, [](Workspace&, auto&) {});
  d = on_tab_number<vantrel::Tab1>(std::move(d), w, 0);
  d = on_tab_number<vantrel::Tab2>(std::move(d), w, 1);
  d = on_tab_number<vantrel::Tab3>(std::move(d), w, 2);
  d = on_tab_number<vantrel::Tab4>(std::move(d), w, 3);
  d = on_tab_number<vantrel::Tab5>(std::move(d), w, 4);
  d = on_tab_number<vantrel::Tab6>(std::move(d), w, 5);
  d = on_tab_number<vantrel::Tab7>(std::move(d), w, 6);
  d = on_tab_number<vantrel::Tab8>(std::move(d), w, 7);
  d = on_tab_number<vantrel::Tab9>(std::move(d), w, 8);
  return d;
}

void show_about(Workspace& ws, fw::Context<Workspace>& cx) {
  fw::MessagePrompt p;
  p.level = fw::PromptLevel::Info;
  p.message = i18n::t("app-name");
  p.detail = i18n::t("about-detail", {{"version", std::string(app_main::APP_VERSION)}});
  // The answer is the position of the button in this list: 0 is OK and 1 opens the licences. A
  // change of the order needs the same change in the test below.
  p.buttons = {i18n::t("ok"), i18n::t("about-licenses")};
  p.parent = parent_of(ws);
  auto answer = ws.platform.prompt(std::move(p));
  cx.spawn([answer = std::move(answer)](fw::WeakEntity<Workspace> weak, fw::App& app) mutable -> fw::Task<void> {
      std::optional<std::size_t> chosen = co_await std::move(answer);
      // An empty answer compares unequal to 1, so it ends here just as OK does.
      if (chosen != std::size_t(1)) co_return;
      weak.update(app, [](Workspace& ws, fw::Context<Workspace>& cx) { open_licenses(ws, cx); });
    }).detach();
}

void open_licenses(Workspace& ws, fw::Context<Workspace>& cx) {
  auto page = write_bundle();
  if (!page) {
    show_toast(ws, cx, i18n::t("toast-licenses-failed"), page.error().to_string());
    return;
  }
  ws.platform.open_path(utf8::lossy(page->native()));
}

// Takes the tab's id, not its index, because tabs can close or move while the question is open and
// while git runs. An id without a tab asks nothing.
void remove_worktree(Workspace& ws, fw::Context<Workspace>& cx, fw::EntityId tab) {
  auto index = tab_index(ws, tab);
  if (!index) return;
  const repo_view::RepoView& v = ws.tabs[*index].read(cx.app());
  // Copies, not references into the view: the coroutine below goes on after this function has
  // returned, and the tab may be closed by then.
  git::Repo repo = v.repo;
  std::size_t count = v.meta.changed_files;
  std::string folder = utf8::lossy(v.repo.top.native());
  fw::MessagePrompt p;
  p.level = fw::PromptLevel::Warning;
  p.message = i18n::t("worktree-remove-title");
  std::string confirm;
  // Changed files come first: with 3 of them the question gives the count and the button speaks of
  // losing changes, whether or not a branch is checked out. The branch is named only for a folder
  // without changes, and the middle case is a HEAD on no branch.
  if (count > 0) {
    p.detail = i18n::t("worktree-remove-detail-dirty", {{"count", static_cast<unsigned long>(count)}, {"path", folder}});
    confirm = i18n::t("worktree-remove-lose-changes");
  } else if (!v.meta.head_branch) {
    p.detail = i18n::t("worktree-remove-detail", {{"path", folder}});
    confirm = i18n::t("worktree-remove");
  } else {
    p.detail = i18n::t("worktree-remove-detail-branch", {{"branch", ui::ref_display_text(*v.meta.head_branch)}, {"path", folder}});
    confirm = i18n::t("worktree-remove");
  }
  p.buttons = {confirm, i18n::t("cancel")};
  p.parent = parent_of(ws);
  auto answer = ws.platform.prompt(std::move(p));
  cx.spawn([answer = std::move(answer), repo, count, folder, tab](fw::WeakEntity<Workspace> weak,
                                                                  fw::App& app) mutable -> fw::Task<void> {
      std::optional<std::size_t> chosen = co_await std::move(answer);
      if (chosen != std::size_t(0)) co_return;
      // Runs in the background so that the window keeps responding. The last argument is true only
      // when the question mentioned changed files: a folder that was unchanged at that moment
      // passes false, even if files have changed since.
      auto job = app.background_spawn([repo, folder, count] { return git::worktree_remove(repo, fs::path(folder), count > 0); });
      Result<void> done = co_await job;
      weak.update(app, [&](Workspace& ws, fw::Context<Workspace>& cx) {
        if (!done) {
          show_toast(ws, cx, i18n::t("toast-worktree-remove-failed"), done.error().to_string());
          return;
        }
        // Looked up again, since the index from before the question may now belong to another tab.
        // If the tab was closed in the meantime, nothing is left to close. After a failure the tab
        // stays open.
        if (auto at = tab_index(ws, tab)) close_tab(ws, cx, *at);
      });
    }).detach();
  cx.notify();
}

}  // namespace workspace
