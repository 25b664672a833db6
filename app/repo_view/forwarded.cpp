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

}  // namespace repo_view
