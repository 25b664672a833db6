/*
 * Builds a repository tab, wires its subscriptions, and turns its state into labels, Send to agent
 * input and scope changes. Preferences travel in one direction: a setter replaces an app-wide
 * global, and the observers registered in new_repo_view then bring the tab's own copies up to date
 * and reload what depends on them. Diff options and the all-branches flag are such copies,
 * compared with the new global to decide whether work is needed. Metadata loads are deferred
 * through a weak handle, so they start after the current update and lapse if the tab is gone.
 */
#include "repo_view/repo_view.h"
#include "repo_view/staging/tab.h"

#include <fmt/format.h>

#include "base/utf8.h"
#include "diff_view/diff_view.h"
#include "framework/platform_services.h"
#include "framework/window.h"
#include "git/index_copy.h"
#include "i18n/i18n.h"
#include "repo_view/load/prefetch_cache.h"
#include "repo_view/tab_refresh.h"
#include "repo_view/sidebar/commit.h"
#include "ui/shared.h"

namespace repo_view {

namespace {
std::atomic<std::uint64_t> WORK_TREE_VERSION{1};
}  // namespace

// Relaxed order is enough because callers need only a distinct number; no other data is published
// through the counter.
std::uint64_t next_work_tree_version() { return WORK_TREE_VERSION.fetch_add(1, std::memory_order_relaxed); }

std::string label(ChangeScope scope) {
  switch (scope) {
    case ChangeScope::All: return i18n::t("changes-all");
    case ChangeScope::Committed: return i18n::t("changes-committed");
    case ChangeScope::Uncommitted: return i18n::t("changes-uncommitted");
    case ChangeScope::SinceSend: return i18n::t("changes-since-send");
  }
  // Reached only when the value is none of the four enumerators.
  return i18n::t("changes-all");
}

std::string RepoView::display_name() const { return ui::visible_control_chars(repo.name()); }

// A size difference means a prefix was stripped, so only a full ref name can get the "tags/" form.
// With a local branch "v1", "refs/tags/v1" gives "tags/v1"; without one it gives "v1".
// Remote-tracking branches do not count as a clash.
std::string RepoView::ref_shown(std::string_view ref) const {
  const std::string_view name = git::short_ref_name(ref);
  if (name.size() != ref.size() && ref.starts_with("refs/tags/"))
    for (const git::RefRecord& b : *meta.branches)
      if (!b.remote && b.name == name) return ui::ref_display_text("tags/" + std::string(name));
  return ui::ref_display_text(std::string(name));
}

// Tries the branch, then a tag on the HEAD commit, then the plain detached text. Metadata that has
// not loaded yet has neither branch nor id, so it also yields the detached text.
std::string RepoView::head_label() const {
  if (meta.head_branch) return ui::ref_display_text(*meta.head_branch);
  // The newest tag that points at a detached HEAD.
  if (meta.head_id) {
    const git::TagRecord* newest = nullptr;
    for (const git::TagRecord& t : *meta.tags)
      if (t.id == *meta.head_id && (!newest || t.time >= newest->time)) newest = &t;  // ties: the last listed
    if (newest) return i18n::t("head-detached-tag", {{"tag", ui::ref_display_text(newest->name)}});
  }
  return i18n::t("head-detached");
}

namespace {
// The loaded check must come first: before the first load head_branch is empty too, and would be
// taken for a detached HEAD.
review::BranchHint branch_hint(const RepoMeta& meta) {
  if (!meta.loaded) return review::BranchHint::ask_git();
  if (meta.head_branch) return review::BranchHint::named(*meta.head_branch);
  return review::BranchHint::detached();
}

// The review target of what the tab shows: the target of the diff on
// screen, else the branch's changes against its base.
target::Target shown_target(const RepoView& v) {
  if (v.loaded_target) return v.loaded_target->target;
  return target::Target::branch(v.base(), false);
}
}  // namespace

handoff::CheckInput RepoView::handoff_check_input() const {
  target::Target t = shown_target(*this);
  // Computed before the return because the braces are evaluated left to right, and t has been
  // moved from by the time the last member is set.
  bool compare = handoff::is_compare(t);
  return handoff::CheckInput{repo, branch_hint(meta), std::move(t), compare};
}

void RepoView::apply_handoff_status(handoff::HandoffStatus status, fw::Context<RepoView>& cx) {
  // Read before the next line moves status away.
  send_state.has_sent = status.sent_tree_present;
  send_state.status = std::move(status);
  cx.notify();
}

handoff::SendInput RepoView::handoff_send_input() const {
  return handoff::SendInput{repo, shown_target(*this), branch_hint(meta), std::nullopt};
}

void RepoView::apply_send_outcome(handoff::SendOutcome outcome, fw::Context<RepoView>& cx) {
  // A busy outcome leaves the tab untouched, without even a redraw.
  if (outcome.kind == handoff::SendOutcome::Kind::Busy) return;
  if (outcome.clipboard) fw::write_to_clipboard(*outcome.clipboard);
  if (!outcome.flash.empty()) set_flash(*this, cx, outcome.flash);
  if (outcome.succeeded()) {
    handoff::refresh_status(*this, cx);
    // This scope is measured from the last send, so a new send makes its diff stale. For scopes
    // other than Changes, change() is empty and the comparison is false.
    if (scope.change() == ChangeScope::SinceSend) reload(*this, cx, true);
  }
  cx.notify();
}

bool shows_all_branches(const fw::App& app, const std::filesystem::path& common_dir) {
  if (!app.has_global<OneBranchSet>()) return true;
  // The key must be built exactly as in save_branch_scope. The common directory is shared by
  // linked work trees, so their tabs share one setting.
  return !app.global<OneBranchSet>().repos.contains(utf8::lossy(common_dir.native()));
}

namespace {
std::filesystem::path git_dir_of(const RepoView& v) { return v.repo.git_dir; }
}  // namespace

void forget_prefetched(RepoView& v, fw::App&) { load::PrefetchCache::global().forget(git_dir_of(v)); }

RepoView new_repo_view(git::Repo repo, fw::Context<RepoView>& cx) {
  RepoView v;
  // Comes first because the steps below read v.repo. The callbacks take the tab as an argument and
  // must not capture v, which is a local returned by value.
  v.repo = std::move(repo);
  v.book.reading_index = git::keep_reading_index(v.repo.git_dir);
  v.diff_view = diff_view::new_diff_view(cx.app());
  cx.template subscribe<diff_view::DiffViewEvent>(
        v.diff_view, [](RepoView& self, const fw::Entity<diff_view::DiffView>&, const diff_view::DiffViewEvent& e,
                        fw::Context<RepoView>& cx) { on_diff_view_event(self, e, cx); })
      .detach();
  v.is_linked_worktree = v.repo.is_linked_worktree();
  v.all_branches = shows_all_branches(cx.app(), v.repo.common_dir);

  v.files_filter = cx.template new_entity<text_input::TextInput>(
      [](fw::Context<text_input::TextInput>&) { return text_input::TextInput(i18n::t("files-filter")); });
  cx.template subscribe<text_input::TextInputChanged>(
        v.files_filter, [](RepoView& self, const fw::Entity<text_input::TextInput>&, const text_input::TextInputChanged&,
                           fw::Context<RepoView>& cx) { on_files_filter_event(self, cx); })
      .detach();

  v.work_tree_version = next_work_tree_version();
  init_repo_state(v, cx);
  take_kept_discard(v, cx);
  v.created_at = std::chrono::steady_clock::now();
  const state::Settings& settings = state::Settings::global(cx.app());
  // The same three settings are copied and compared in on_settings_changed; another setting that
  // affects the diff has to be added in both places.
  v.diff_options.tab_width = settings.tab_width;
  v.diff_options.whole_files.clear();
  v.diff_options.context = settings.context;
  v.diff_options.ignore_whitespace = settings.ignore_whitespace;

  v.commit_box.summary = cx.template new_entity<text_input::TextInput>(
      [](fw::Context<text_input::TextInput>&) { return text_input::TextInput(i18n::t("commit-summary")); });
  v.commit_box.description = cx.template new_entity<text_input::TextInput>([](fw::Context<text_input::TextInput>&) {
    return text_input::TextInput::multi_line(i18n::t("commit-description"), 3, 12);
  });
  // Each edit of the commit box schedules its draft save and redraws the tab.
  auto redraw = [](RepoView& self, const fw::Entity<text_input::TextInput>&, const text_input::TextInputChanged&,
                   fw::Context<RepoView>& cx) { sidebar::commit_input_changed(self, cx); };
  v.commit_box.summary_subscription =
      cx.template subscribe<text_input::TextInputChanged>(v.commit_box.summary, redraw);
  v.commit_box.description_subscription =
      cx.template subscribe<text_input::TextInputChanged>(v.commit_box.description, redraw);

  // Copied so that the release hook, which is handed only the app, still knows which cache entry
  // to drop.
  std::filesystem::path git_dir = v.repo.git_dir;
  v.release_subscription = cx.app().on_release(
      cx.entity_id(), [git_dir](fw::App&) { load::PrefetchCache::global().forget(git_dir); });
  v.settings_subscription = cx.template observe_global<state::Settings>(
      [](RepoView& self, fw::Context<RepoView>& cx) { on_settings_changed(self, cx); });
  v.one_branch_subscription = cx.template observe_global<OneBranchSet>(
      [](RepoView& self, fw::Context<RepoView>& cx) { on_one_branch_set_changed(self, cx); });

  // The commit list re-renders the tab whenever it scrolls: it draws through
  // the tab, which is notified by the list's own frame requests.
  fw::Entity<RepoView> self = cx.entity();
  cx.app().defer([weak = self.downgrade()](fw::App& app) {
    if (auto view = weak.upgrade()) load_meta(*view, true, app);
  });
  return v;
}

fw::Entity<RepoView> new_view(git::Repo repo, fw::App& app) {
  // The closure holds repo by reference, so it has to run before new_entity returns.
  return app.new_entity<RepoView>([&](fw::Context<RepoView>& cx) { return new_repo_view(std::move(repo), cx); });
}

void show_file_history(RepoView& v, fw::Context<RepoView>& cx, std::string path, std::optional<std::string> rev) {
  v.file_menu.reset();
  // Going from Changes to the history of one file and then of another keeps Changes as the way
  // back. It has to be saved before set_scope replaces the scope.
  if (!v.scope.get<Scope::History>()) v.return_scope = v.scope;
  set_scope(v, cx, Scope::History{std::move(rev), std::move(path)});
}

void close_history_chooser(RepoView& v, fw::Window& window, fw::Context<RepoView>& cx) {
  // Empties the slot before the chooser is destroyed; with none open, the focus stays where it is.
  std::optional<HistoryChooser> old = std::exchange(v.history_chooser, std::nullopt);
  if (!old) return;
  old.reset();
  window.focus(v.diff_view.read(cx.app()).focus_handle);
  cx.notify();
}

void on_history_chooser_event(RepoView& v, const std::optional<std::string>& path, fw::Window& window,
                              fw::Context<RepoView>& cx) {
  close_history_chooser(v, window, cx);
  if (path) show_file_history(v, cx, *path, std::nullopt);
}

// Writes the opposite of the current flag but leaves v.all_branches alone. The observer flips it,
// and would return early without loading metadata if it were already changed here. For example,
// true inserts the key, shows_all_branches then gives false, and the observer stores false.
void save_branch_scope(RepoView& v, fw::Context<RepoView>& cx) {
  std::string key = utf8::lossy(v.repo.common_dir.native());
  OneBranchSet set;
  if (auto* g = cx.template try_global<OneBranchSet>()) set = *g;
  if (v.all_branches)
    set.repos.insert(key);
  else
    set.repos.erase(key);
  cx.set_global(std::move(set));
}

// ---- Listeners ----

void on_settings_changed(RepoView& v, fw::Context<RepoView>& cx) {
  const state::Settings& s = state::Settings::global(cx.app());
  model::DiffOptions next;
  next.tab_width = s.tab_width;
  next.context = s.context;
  next.ignore_whitespace = s.ignore_whitespace;
  // Whole-file choices belong to the tab and not to the settings, so they are carried over.
  next.whole_files = v.diff_options.whole_files;
  const model::DiffOptions& now = v.diff_options;
  if (next.tab_width == now.tab_width && next.context == now.context &&
      next.ignore_whitespace == now.ignore_whitespace && next.whole_files == now.whole_files) {
    // Settings outside the diff options, such as the layout, need a redraw but no new diff.
    cx.notify();
    return;
  }
  v.diff_options = std::move(next);
  reload(v, cx, true);
  cx.notify();
}

void on_one_branch_set_changed(RepoView& v, fw::Context<RepoView>& cx) {
  bool all = shows_all_branches(cx.app(), v.repo.common_dir);
  // The set covers all repositories, so a change made for another one also arrives here and ends
  // at this check.
  if (all == v.all_branches) return;
  v.all_branches = all;
  // A single chosen branch has no meaning once all branches are shown.
  if (all) v.history_branch.reset();
  v.branch_scope_changed = true;
  fw::Entity<RepoView> self = cx.entity();
  cx.app().defer([weak = self.downgrade()](fw::App& app) {
    if (auto view = weak.upgrade()) load_meta(*view, false, app);
  });
  cx.notify();
}

void on_files_filter_event(RepoView& v, fw::Context<RepoView>& cx) {
  // The filtered list may be shorter than the old scroll offset, so it starts again from the top.
  v.files_list_scroll.scroll_to_item(0);
  cx.notify();
}

// ---- Settings steps ----

bool write_settings(fw::App& app, state::Settings next) {
  // Normalising before comparing means a value that normalises to the current one counts as no
  // change, and the global is not set.
  next = state::normalize(std::move(next));
  if (next == state::Settings::global(app)) return false;
  app.set_global(std::move(next));
  return true;
}

void choose_context_lines(RepoView& v, fw::Context<RepoView>& cx, std::uint32_t count) {
  // Closes the popup even when the chosen count is already the current one and nothing gets
  // written.
  v.context_menu.open = false;
  state::Settings s = state::Settings::global(cx.app());
  s.context = count;
  write_settings(cx.app(), std::move(s));
}

void toggle_ignore_whitespace(RepoView& v, fw::Context<RepoView>& cx) {
  v.context_menu.open = false;
  state::Settings s = state::Settings::global(cx.app());
  // Flips the value in the global, not the tab's copy in diff_options, which follows through
  // on_settings_changed.
  s.ignore_whitespace = !s.ignore_whitespace;
  write_settings(cx.app(), std::move(s));
}

void choose_show_whitespace(RepoView& v, fw::Context<RepoView>& cx, state::ShowWhitespace mode) {
  v.context_menu.open = false;
  state::Settings s = state::Settings::global(cx.app());
  s.show_whitespace = mode;
  write_settings(cx.app(), std::move(s));
}

// The tab itself is not touched: the layout lives only in the global, and on_settings_changed
// answers with a redraw when nothing else differs.
void choose_layout(RepoView&, fw::Context<RepoView>& cx, state::DiffLayout layout) {
  state::Settings s = state::Settings::global(cx.app());
  s.layout = layout;
  write_settings(cx.app(), std::move(s));
}

}  // namespace repo_view
