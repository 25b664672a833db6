// The tab's side of the branch picker: opening and closing it, what its
// events do (switch, compare, base, show in graph, open a worktree), the
// branch switch with its carry-over of uncommitted files, and the stash
// restore and discard that the sidebar's stash rows ask for.

#include "repo_view/branch_ops/picker_slot.h"

#include "diff_view/diff_view.h"
#include "git/runner.h"
#include "git/stash.h"
#include "git/worktrees.h"
#include "i18n/i18n.h"
#include "ui/shared.h"
#include "repo_view/flash.h"
#include "repo_view/folder_gone.h"
#include "repo_view/remote/sync.h"
#include "repo_view/tab_meta.h"
#include "repo_view/sidebar/tab_state.h"

namespace branch_ops {

using branch_picker::BranchPicker;
using branch_picker::BranchPickerEvent;
using repo_view::RepoView;
using Cx = fw::Context<RepoView>;

namespace {

// Runs f in the tab's own window (where its picker opens and its prompts
// belong), or in the first window before the tab was ever drawn.
template <class F>
void in_window(const RepoView& v, F&& f) {
  // f runs at most once: the loop goes on only while no window has taken it. With no window at all
  // it never runs, so what a caller has f fill in keeps its earlier value.
  if (v.window.update([&](fw::Window& w) { f(w); })) return;
  for (const fw::WindowHandle& h : fw::windows()) {
    bool done = false;
    h.update([&](fw::Window& w) {
      f(w);
      done = true;
    });
    if (done) return;
  }
}

// Does nothing when no picker is open, so late results may be sent here without a check. The
// notify after f makes the picker show the change.
void update_picker(RepoView& v, Cx& cx, const std::function<void(BranchPicker&, fw::Context<BranchPicker>&)>& f) {
  if (!v.branch_picker || !v.branch_picker->view) return;
  v.branch_picker->view->update(cx.app(), [&](BranchPicker& p, fw::Context<BranchPicker>& pcx) {
    f(p, pcx);
    pcx.notify();
  });
}

// What the background job hands back to the tab, as plain values that share nothing with the view.
struct Listing {
  std::vector<git::RefRecord> branches;
  std::vector<git::TagRecord> tags;
  std::vector<std::string> recent;
};

// How many recently checked-out branches lead the list.
constexpr std::size_t RECENT_BRANCHES = 8;

// Lists the refs in the background and replaces the open picker's rows. The rows are rebuilt from
// the input copied at opening with only branches, tags and recent names renewed, so the head
// branch, the base and the uncommitted count stay as they were then. repo and input are taken by
// value because they must last across the wait.
fw::Task<void> listing_task(fw::WeakEntity<RepoView> weak, fw::App& app, git::Repo repo,
                            branch_picker::PickerInput input) {
  fw::Task<Listing> job = app.background_spawn([repo]() {
    // A listing that fails lists nothing: the picker then shows no rows
    // rather than the tab's older snapshot.
    Listing l;
    if (auto refs = git::list_refs(repo)) {
      l.branches = std::move(refs->branches);
      l.tags = std::move(refs->tags);
    }
    l.recent = git::recent_branches(repo, RECENT_BRANCHES);
    return l;
  });
  Listing l = co_await job;
  weak.update(app, [&](RepoView& v, Cx& cx) {
    input.branches = std::move(l.branches);
    input.tags = std::move(l.tags);
    input.recent = std::move(l.recent);
    std::vector<branch_picker::BranchRow> rows = branch_picker::make_rows(input);
    update_picker(v, cx, [&](BranchPicker& p, fw::Context<BranchPicker>& pcx) {
      branch_picker::set_rows(p, pcx, std::move(rows));
    });
  });
}

// Looks in the tab's last loaded list, not in git. The pointer goes into that list and holds only
// until the list is replaced; null when the name is not there.
const git::RefRecord* find_branch(const RepoView& v, const std::string& name) {
  for (const git::RefRecord& r : *v.meta.branches)
    if (r.name == name) return &r;
  return nullptr;
}

}  // namespace

// A text starts the wait and removes an older error; nullopt ends the wait and leaves an error in
// place.
void picker_busy(RepoView& v, Cx& cx, const std::optional<std::string>& text) {
  update_picker(v, cx, [&](BranchPicker& p, fw::Context<BranchPicker>&) {
    p.busy = text;
    if (text) p.error.reset();
  });
}

// Ends the wait and shows the text. False means no picker was there to show it, so the caller has
// to tell it elsewhere.
bool picker_error(RepoView& v, Cx& cx, const std::string& text) {
  if (!v.branch_picker || !v.branch_picker->view) return false;
  update_picker(v, cx, [&](BranchPicker& p, fw::Context<BranchPicker>&) {
    p.busy.reset();
    p.error = text;
  });
  return true;
}

// Like picker_error, but the busy text stays: the failure belongs to something other than the
// operation being waited for.
bool picker_error_beside(RepoView& v, Cx& cx, const std::string& text) {
  if (!v.branch_picker || !v.branch_picker->view) return false;
  update_picker(v, cx, [&](BranchPicker& p, fw::Context<BranchPicker>&) { p.error = text; });
  return true;
}

// Carries out what the picker asks for. Switch and AddWorktree leave it open, since their
// operation shows its progress and failure there and closes it on success; the other kinds close
// it first.
void on_branch_picker_event(RepoView& v, const BranchPickerEvent& e, Cx& cx) {
  using Kind = BranchPickerEvent::Kind;
  switch (e.kind) {
    case Kind::Switch:
      // The picker stays open with its busy text until the switch ends.
      switch_branch(v, cx, e.name, e.stash, e.remote);
      return;
    case Kind::Dismiss: {
      // Closed unused: the keyboard goes back to what had it, when that is
      // still drawn (a comment being written, say), else to the diff.
      const fw::FocusId before = v.branch_picker ? v.branch_picker->focus_before : 0;
      // Closing destroys the slot, which is why focus_before was copied out above. It also focuses
      // the diff, so the refocus has to come after it.
      repo_view::close_branch_picker(v, cx);
      in_window(v, [&](fw::Window& w) { w.refocus(before); });
      return;
    }
    case Kind::Compare:
      repo_view::close_branch_picker(v, cx);
      review_branch(v, cx, e.name);
      return;
    case Kind::Base:
      repo_view::close_branch_picker(v, cx);
      // Choosing the base already chosen changes nothing, so nothing is loaded again.
      if (v.chosen_base == e.name) return;
      v.chosen_base = e.name;
      repo_view::load_meta(v, cx, false);
      repo_view::reload(v, cx, false);
      return;
    case Kind::ShowInGraph: {
      repo_view::close_branch_picker(v, cx);
      // Focus is set after the close, which would otherwise move it to the diff.
      fw::FocusHandle list = sidebar::tab_state(v).commit_list_focus;
      in_window(v, [&](fw::Window& w) { w.focus(list); });
      // The event's commit comes first. Without one, the branch's tip from the tab's list is used,
      // and the id stays empty when the name is not in that list.
      std::string id = e.commit;
      if (id.empty())
        if (const git::RefRecord* r = find_branch(v, e.name)) id = r->id;
      repo_view::show_commit_in_history(v, cx, e.name, id);
      return;
    }
    case Kind::AddWorktree: add_worktree(v, cx, e.name, e.path, e.remote); return;
    case Kind::OpenWorktree:
      repo_view::close_branch_picker(v, cx);
      cx.emit(repo_view::RepoViewEvent{repo_view::RepoViewEvent::OpenPath, e.path});
      return;
  }
}

// Shows a branch's comparison, except for the checked-out one. That one is recognised both as
// head_branch holds it and in the form local_branch_ref gives, because the name may arrive either
// way.
void review_branch(RepoView& v, Cx& cx, const std::string& name) {
  if (v.meta.head_branch && (*v.meta.head_branch == name || git::local_branch_ref(*v.meta.head_branch) == name)) {
    // The checked-out branch: back to the tab's own changes.
    if (!v.scope.get<repo_view::Scope::Changes>())
      repo_view::set_scope(v, cx, repo_view::Scope::Changes{v.last_change_scope});
    return;
  }
  repo_view::set_scope(v, cx, repo_view::Scope::Branch{name});
}

// Runs an optional stash and then the switch in the background, and updates the tab when both have
// ended. For a remote branch the busy text names it without the remote, while the full name goes
// to switch_tracking.
void switch_branch(RepoView& v, Cx& cx, std::string name, bool stash, bool remote) {
  // op_task marks the one operation a tab may run. A second request is dropped here; the slot is
  // emptied when the first one ends.
  if (v.op_task) return;
  const std::string target = remote ? std::string(git::strip_remote_name(name)) : name;
  // Read before the switch, as the meta loaded afterwards names the new branch. The flash uses it
  // to say where the stashed files came from.
  const std::string from = v.meta.head_branch.value_or("HEAD");
  repo_view::show_busy(v, cx, i18n::t("op-switching", {{"branch", ui::ref_display_text(target)}}));
  git::Repo repo = v.repo;
  // The job works on copies only: it runs off the tab's thread and the tab may change or close
  // meanwhile.
  fw::Task<Result<std::string>> job = cx.app().background_spawn([repo, name, stash, remote]() -> Result<std::string> {
    // Set only when a stash was really made, so a failed switch restores exactly that one by its
    // id and not whatever is on top of the list.
    std::optional<std::string> stashed;
    if (stash) {
      auto s = git::stash_push(repo, SWITCH_STASH_MESSAGE);
      if (!s) return std::unexpected(s.error());
      stashed = *s;
    }
    // The value on success is the branch name shown in the flash. For a remote branch it is what
    // switch_tracking returns, not the name asked for.
    Result<std::string> switched = remote ? git::switch_tracking(repo, name) : [&]() -> Result<std::string> {
      if (auto bad = git::check_not_option("branch", name); !bad) return std::unexpected(bad.error());
      // Only an existing local branch: a name that is just a remote's
      // branch is not turned into a new tracking branch behind our back.
      // git's own message is what a failure shows.
      auto r = git::run_text_msg(repo, {"switch", "--no-guess", name});
      if (!r) return std::unexpected(r.error());
      return name;
    }();
    if (!switched && stashed) {
      // Nothing moved: the stashed files go back where they were. When that
      // fails too, the switch's failure is read first, the restore's after.
      if (auto popped = git::stash_pop(repo, *stashed); !popped)
        return std::unexpected(Error(switched.error().to_string() + " " +
                                     i18n::t("error-stash-restore-failed-too", {{"error", popped.error().to_string()}})));
    }
    return switched;
  });
  v.op_task = cx.spawn([job = std::move(job), stash, from](fw::WeakEntity<RepoView> weak,
                                                           fw::App& app) mutable -> fw::Task<void> {
    // The coroutine is a captureless lambda that gets everything as parameters. Parameters are
    // moved into the coroutine's own frame, while captures would stay in the outer lambda object
    // and dangle once that is destroyed. The other operations here follow the same pattern.
    return [](fw::Task<Result<std::string>> job, bool stash, std::string from, fw::WeakEntity<RepoView> weak,
              fw::App& app) -> fw::Task<void> {
      Result<std::string> done = co_await job;
      weak.update(app, [&](RepoView& v, Cx& cx) {
        // Emptied before the result is looked at, so the tab accepts a new operation after a
        // failure too.
        v.op_task.reset();
        // On failure the base, the scope and the open picker are left as they were, and the person
        // can choose again.
        if (!done) {
          repo_view::show_error(v, cx, done.error());
          return;
        }
        repo_view::clear_status(v, cx);
        repo_view::close_branch_picker(v, cx);
        // A base chosen by hand was meant for the old branch, so the new one starts without it.
        v.chosen_base.reset();
        // The changes scope the person chose stays; what was sent belongs to
        // the branch left behind.
        if (v.last_change_scope == repo_view::ChangeScope::SinceSend) v.last_change_scope = repo_view::ChangeScope::All;
        v.scope = repo_view::Scope::Changes{v.last_change_scope};
        repo_view::set_flash(v, cx,
                             stash ? i18n::t("flash-switched-stashed", {{"branch", ui::ref_display_text(*done)}, {"from", ui::ref_display_text(from)}})
                                   : i18n::t("flash-switched", {{"branch", ui::ref_display_text(*done)}}));
        repo_view::load_meta(v, cx, true);
        cx.notify();
      });
    }(std::move(job), stash, std::move(from), std::move(weak), app);
  });
}

// Follows the same course as switch_branch: one operation at a time, git in the background, and
// the picker closed only on success, so a failure leaves the form there to be corrected.
void add_worktree(RepoView& v, Cx& cx, std::string branch, std::filesystem::path folder, bool track) {
  if (v.op_task) return;
  repo_view::show_busy(v, cx, i18n::t("op-adding-worktree", {{"branch", ui::ref_display_text(branch)}}));
  git::Repo repo = v.repo;
  fw::Task<Result<std::filesystem::path>> job = cx.app().background_spawn(
      [repo, branch, folder = std::move(folder), track]() { return git::worktree_add(repo, folder, branch, track); });
  v.op_task = cx.spawn([job = std::move(job)](fw::WeakEntity<RepoView> weak, fw::App& app) mutable -> fw::Task<void> {
    return [](fw::Task<Result<std::filesystem::path>> job, fw::WeakEntity<RepoView> weak,
              fw::App& app) -> fw::Task<void> {
      Result<std::filesystem::path> done = co_await job;
      weak.update(app, [&](RepoView& v, Cx& cx) {
        v.op_task.reset();
        if (!done) {
          repo_view::show_error(v, cx, done.error());
          return;
        }
        repo_view::clear_status(v, cx);
        repo_view::close_branch_picker(v, cx);
        // The folder opened is the one worktree_add returned, which need not be spelled like the
        // one asked for.
        cx.emit(repo_view::RepoViewEvent{repo_view::RepoViewEvent::OpenPath, *done});
        cx.notify();
      });
    }(std::move(job), std::move(weak), app);
  });
}

// Opens the picker and goes straight to the worktree form of the branch. This works at once
// because a new picker already has rows from the tab's snapshot; when the branch is not among them
// the picker just stays open.
void new_worktree_for(RepoView& v, Cx& cx, const std::string& branch) {
  repo_view::open_branch_picker(v, cx, repo_view::PickerMode::Switch, repo_view::PickerMode::Switch);
  update_picker(v, cx, [&](BranchPicker& p, fw::Context<BranchPicker>& pcx) {
    if (std::optional<std::size_t> row = branch_picker::select_branch(p, pcx, branch))
      branch_picker::open_worktree_form(p, pcx, *row);
  });
}

// Pops the stash with this id in the background, as the tab's one operation. The files come back
// even when the staged state can't be restored, and the flash then says so.
void restore_stash(RepoView& v, Cx& cx, std::string id) {
  if (v.op_task) return;
  repo_view::show_busy(v, cx, i18n::t("op-restoring-stash"));
  git::Repo repo = v.repo;
  fw::Task<Result<git::StashPopped>> job = cx.app().background_spawn([repo, id]() {
    return git::stash_pop(repo, id);
  });
  v.op_task = cx.spawn([job = std::move(job)](fw::WeakEntity<RepoView> weak, fw::App& app) mutable -> fw::Task<void> {
    return [](fw::Task<Result<git::StashPopped>> job, fw::WeakEntity<RepoView> weak, fw::App& app) -> fw::Task<void> {
      Result<git::StashPopped> done = co_await job;
      weak.update(app, [&](RepoView& v, Cx& cx) {
        v.op_task.reset();
        if (!done) {
          // The added context tells the person that the stash still exists after the failure.
          repo_view::show_error(v, cx, done.error().context(i18n::t("error-stash-kept")));
        } else {
          repo_view::clear_status(v, cx);
          repo_view::set_flash(v, cx, i18n::t(done->index_restored ? "flash-stash-restored" : "flash-stash-restored-unstaged"));
        }
        // Both run after a failure as well, since a git pop that stops on conflicts can already
        // have changed files.
        repo_view::load_meta(v, cx, false);
        repo_view::reload(v, cx, true);
      });
    }(std::move(job), std::move(weak), app);
  });
}

// Asks before dropping the stash and passes the pending answer on; nothing is dropped in this
// function.
void discard_stash(RepoView& v, Cx& cx, std::string id, std::uint64_t file_count) {
  fw::MessagePrompt p;
  p.level = fw::PromptLevel::Warning;
  p.message = i18n::t("stash-discard-title");
  p.detail = i18n::t("stash-discard-detail", {{"count", file_count}});
  // The order matters: discard_stash_answered takes button 0 as consent, so the discard button has
  // to stay first.
  p.buttons = {i18n::t("stash-discard"), i18n::t("cancel")};
  in_window(v, [&](fw::Window& w) { p.parent = w.qwindow(); });
  discard_stash_answered(v, cx, std::move(id), repo_view::ask(cx.app(), std::move(p)));
}

// Waits for the answer and drops the stash if it was yes. The task is detached and leaves op_task
// alone, so a discard neither waits for a running switch nor blocks one.
void discard_stash_answered(RepoView& v, Cx& cx, std::string id, fw::Task<std::optional<std::size_t>> answer) {
  cx.spawn([answer = std::move(answer), repo = v.repo, id](fw::WeakEntity<RepoView> weak,
                                                           fw::App& app) mutable -> fw::Task<void> {
      return [](fw::Task<std::optional<std::size_t>> answer, git::Repo repo, std::string id,
                fw::WeakEntity<RepoView> weak, fw::App& app) -> fw::Task<void> {
        std::optional<std::size_t> chosen = co_await answer;
        // Only the first button goes on. Cancel gives 1 and a prompt closed without a choice gives
        // no value; both leave the stash alone.
        if (chosen != std::size_t{0}) co_return;
        fw::Task<Result<void>> job = app.background_spawn([repo, id]() { return git::stash_drop(repo, id); });
        Result<void> done = co_await job;
        weak.update(app, [&](RepoView& v, Cx& cx) {
          if (!done) {
            // A discard runs beside the tab's operation: its failure is told
            // without ending that operation's text or the picker's wait.
            const std::string text = done.error().to_string();
            if (!picker_error_beside(v, cx, text)) v.notice = text;
            cx.notify();
          } else {
            repo_view::set_flash(v, cx, i18n::t("flash-stash-discarded"));
          }
          // Loaded again after a failure too, so the stash list shows what git has now.
          repo_view::load_meta(v, cx, false);
        });
      }(std::move(answer), std::move(repo), std::move(id), std::move(weak), app);
    }).detach();
}

}  // namespace branch_ops

namespace repo_view {

using branch_picker::BranchPicker;
using branch_picker::BranchPickerEvent;
using Cx = fw::Context<RepoView>;

// Opens a picker on the tab's last known refs, so it has rows at once, and starts listing_task to
// renew them. mode decides what a choice does, anchor only where the slot says the picker belongs.
// While the repository's folder is gone nothing opens.
void open_branch_picker(RepoView& v, Cx& cx, PickerMode mode, PickerMode anchor) {
  if (refuse_while_folder_gone(v, cx)) return;
  branch_picker::PickerInput input;
  input.mode = mode == PickerMode::Base ? branch_picker::Mode::Base : branch_picker::Mode::Switch;
  input.branches = *v.meta.branches;
  input.tags = *v.meta.tags;
  input.head_branch = v.meta.head_branch;
  input.base = v.base();
  // The row marked as current is the base when choosing a base, otherwise the branch being
  // compared; with neither it stays unset.
  if (mode == PickerMode::Base) {
    input.current_choice = v.base();
  } else if (const auto* compared = std::get_if<repo_view::Scope::Branch>(&v.scope.value)) {
    input.current_choice = compared->name;
  }
  input.uncommitted = v.meta.changed_files;
  // An unfinished merge, rebase, cherry-pick or revert blocks switching, and the picker gets the
  // reason as text. Choosing a base moves no files and is not held back.
  if (mode == PickerMode::Switch && v.meta.operation) {
    switch (v.meta.operation->kind) {
      case git::OperationKind::Merge: input.switch_blocked = i18n::t("switch-blocked-merge"); break;
      case git::OperationKind::Rebase: input.switch_blocked = i18n::t("switch-blocked-rebase"); break;
      case git::OperationKind::CherryPick: input.switch_blocked = i18n::t("switch-blocked-cherry-pick"); break;
      case git::OperationKind::Revert: input.switch_blocked = i18n::t("switch-blocked-revert"); break;
    }
  }
  input.all_branches = v.all_branches;
  input.repo = v.repo;
  BranchPickerSlot slot;
  slot.mode = anchor;
  // Has to be read before the picker's query takes the focus below, or Dismiss would return the
  // keyboard to the picker itself.
  branch_ops::in_window(v, [&](fw::Window& w) { slot.focus_before = w.focused(); });
  slot.from_base_chip = mode == PickerMode::Base;
  fw::Entity<branch_picker::BranchPicker> picker = branch_picker::new_picker(cx.app(), input);
  slot.view = picker;
  // The subscription is kept in the slot, so it ends together with the picker it listens to.
  slot.subscription = cx.template subscribe<BranchPickerEvent>(
      picker, [](RepoView& self, const fw::Entity<BranchPicker>&, const BranchPickerEvent& e, Cx& cx) {
        branch_ops::on_branch_picker_event(self, e, cx);
      });
  slot.task = cx.spawn([repo = v.repo, input](fw::WeakEntity<RepoView> weak, fw::App& app) {
    return branch_ops::listing_task(std::move(weak), app, repo, input);
  });
  // The slot must be stored before picker_busy is called, which finds the picker through
  // v.branch_picker. Storing it also replaces a picker that was still open.
  v.branch_picker = std::move(slot);
  // A running operation shows in the new picker too.
  if (v.op_text) branch_ops::picker_busy(v, cx, v.op_text);
  fw::FocusHandle focus = picker.read(cx.app()).query.read(cx.app()).focus_handle;
  branch_ops::in_window(v, [&](fw::Window& w) { w.focus(focus); });
  cx.notify();
}

// Closes the picker and gives the keyboard to the diff. A caller that wants the focus elsewhere
// sets it after this call. Closing twice does no harm, as an empty slot returns at once.
void close_branch_picker(RepoView& v, Cx& cx) {
  if (!v.branch_picker) return;
  // The slot is moved out before it is destroyed, so code run by its destruction already sees a
  // tab without a picker.
  std::optional<BranchPickerSlot> slot = std::exchange(v.branch_picker, std::nullopt);
  slot.reset();
  fw::FocusHandle focus = v.diff_view.read(cx.app()).focus_handle;
  branch_ops::in_window(v, [&](fw::Window& w) { w.focus(focus); });
  cx.notify();
}

// Opens the picker and confirms the branch's row, so the switch starts through the picker's own
// event rather than by calling switch_branch here. A branch missing from the snapshot leaves the
// picker open with nothing confirmed.
void switch_to_branch(RepoView& v, Cx& cx, std::string branch) {
  // As if the person picked it: uncommitted files get their question.
  open_branch_picker(v, cx, PickerMode::Switch, PickerMode::Switch);
  branch_ops::update_picker(v, cx, [&](BranchPicker& p, fw::Context<BranchPicker>& pcx) {
    if (std::optional<std::size_t> row = branch_picker::select_branch(p, pcx, branch))
      branch_picker::confirm_branch(p, pcx, *row);
  });
}

}  // namespace repo_view
