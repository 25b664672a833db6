/*
 * Carries what happens in the diff view over to the tab: on_diff_view_event sends each event to
 * its handler, which changes the tab's state, starts a load or queues a write. Comment actions and
 * submissions are queued with a target taken when the event arrives, and their outcome comes back
 * later through after_comment_write, finish_composer and after_comment_submitted. Staging and
 * whole-file requests map what the view names, lines or a path, onto the files of the model it
 * shows. Since the tab may have no diff view or the view no model, the handlers that need one
 * check first.
 */
#include "repo_view/events.h"

#include <algorithm>

#include "diff_view/comments/composer.h"
#include "i18n/i18n.h"
#include "ui/shared.h"
#include "repo_view/flash.h"
#include "repo_view/folder_gone.h"
#include "repo_view/selection/commit_choice.h"
#include "repo_view/selection/commit_selection.h"
#include "repo_view/staging/tab.h"
#include "repo_view/tab_loads.h"

namespace repo_view {

// Two cases have no branch name and must stay apart: before the metadata is loaded the branch is
// unknown and git is asked, while loaded metadata without a branch means a detached head.
review::BranchHint head_hint(const RepoView& v) {
  if (!v.meta.loaded) return review::BranchHint::ask_git();
  if (v.meta.head_branch) return review::BranchHint::named(*v.meta.head_branch);
  return review::BranchHint::detached();
}

// Built when a write is queued and held by value, so a write waiting behind others still goes to
// the scope it was asked for, even if the tab has moved to another one.
ReviewWriteTarget write_target(const RepoView& v) { return {v.repo, review_target(v), head_hint(v)}; }

// The commit whose version of the file the view shows, or none. In the history each file belongs
// to one commit, and its source's payload is the index of that commit's record: with three
// records, payload 2 gives the third one's id and payload 3 gives none. In other scopes it is the
// new side's commit.
std::optional<std::string> file_menu_revision(const RepoView& v, const model::DiffModel& model, std::size_t file) {
  if (v.scope.get<Scope::History>()) {
    const auto* records = model.commit_records();
    const model::DiffSource& source = model.files[file]->source;
    if (!records || source.tag != model::DiffSource::Tag::Commit || source.payload >= records->size()) {
      return std::nullopt;
    }
    return (*records)[source.payload].id;
  }
  if (!v.loaded_target || v.loaded_target->target.kind() == target::Target::Kind::SinceSend) return std::nullopt;
  const diff::SideSource& side = v.loaded_target->new_side;
  // A new side that isn't a commit, or is the checked-out commit itself, gives no revision.
  if (!side.is_commit() || side.id == v.meta.head_id) return std::nullopt;
  return side.id;
}

// Rebuilds a selection from picked lines. It is one range from the first match to the last, so
// unpicked lines in between are covered too. Picks no longer in the model are skipped, and when
// none is left there is no selection.
std::optional<diff_view::LineSelection> selection_of_picks(std::span<const model::FileModelPtr> files,
                                                           std::span<const stage::FilePicks> picks,
                                                           bool from_staged, state::DiffLayout layout) {
  std::optional<model::SelectionPoint> first, last;
  bool added = false, removed = false;
  for (const stage::FilePicks& pick : picks) {
    // A path with both staged and unstaged changes is in the model twice; from_staged decides
    // which copy the picks belong to.
    auto f = std::find_if(files.begin(), files.end(), [&](const model::FileModelPtr& m) {
      return m && m->path == pick.path && (m->source == model::DiffSource::staged()) == from_staged;
    });
    if (f == files.end()) continue;
    const auto file = static_cast<std::uint32_t>(f - files.begin());
    const std::vector<model::ModelLine>& lines = (*f)->lines;
    for (const stage::PickedLine& p : pick.lines) {
      for (std::uint32_t i = 0; i < lines.size(); ++i) {
        const model::ModelLine& l = lines[i];
        if (l.line_kind() != p.kind) continue;
        // Added lines are known by their number in the new file, the others by their number in the
        // old one. The kind is compared first because an added and a removed line can share a
        // number.
        if ((p.kind == diff::LineKind::add ? l.new_no : l.old_no) != p.line) continue;
        const auto end = static_cast<std::uint32_t>(model::stored_text(**f, i).size());
        if (!first || model::SelectionPoint{file, i, 0} < *first) first = model::SelectionPoint{file, i, 0};
        if (!last || *last < model::SelectionPoint{file, i, end}) last = model::SelectionPoint{file, i, end};
        (p.kind == diff::LineKind::add ? added : removed) = true;
        break;
      }
    }
  }
  if (!first) return std::nullopt;
  diff_view::LineSelection s;
  s.anchor = *first;
  s.head = *last;
  s.side = diff_view::SelectionSide::Both;
  // In the split layout lines of one kind lie in one column; a hunk's removed
  // and added lines are selected in both.
  if (layout == state::DiffLayout::Split && !(added && removed))
    s.side = added ? diff_view::SelectionSide::New : diff_view::SelectionSide::Old;
  s.whole_lines = true;
  return s;
}

void after_comment_write(RepoView& v, fw::Context<RepoView>& cx, bool reload_diff) {
  // An applied suggestion changed the work tree; the other actions only the comments.
  if (reload_diff) {
    reload(v, cx, true);
  } else {
    load::load_review_state(v, cx);
  }
}

void finish_composer(RepoView& v, fw::Context<RepoView>& cx, const diff_view::ComposerDraft& submitted, bool ok) {
  if (!v.diff_view) return;
  cx.update(v.diff_view, [&](diff_view::DiffView& d, fw::Context<diff_view::DiffView>& dcx) {
    diff_view::comments::submit_finished(d, dcx, submitted, ok);
  });
}

void after_comment_submitted(RepoView& v, fw::Context<RepoView>& cx) {
  load::load_review_state(v, cx);
  // The count of unsent feedback changes with every new comment or reply.
  handoff::refresh_status(v, cx);
}

namespace {

using E = diff_view::DiffViewEvent;

// Applying a suggestion writes to the work tree, which doesn't hold the files of a branch reviewed
// without checkout, so only Apply is refused there. The same flag asks for the diff to be reloaded
// afterwards.
void on_comment_action(RepoView& v, fw::Context<RepoView>& cx, const E::CommentAction& e) {
  if (refuse_while_folder_gone(v, cx)) return;
  const bool apply = e.action == diff_view::CommentAction::Apply;
  if (const auto* branch = v.scope.get<Scope::Branch>(); apply && branch) {
    set_flash(v, cx, i18n::t("flash-apply-needs-checkout", {{"branch", v.ref_shown(branch->name)}}));
    return;
  }
  comment_action_task(v, cx, CommentActionInput{write_target(v), e.id, e.action, apply});
}

void on_submit(RepoView& v, fw::Context<RepoView>& cx, const E::SubmitComment& e) {
  // The composer keeps its text until the folder is back.
  if (refuse_while_folder_gone(v, cx)) return finish_composer(v, cx, e.target, false);
  // loaded_target may be empty here; the job then refuses a new comment but still takes a reply.
  submit_comment_task(v, cx, SubmitCommentInput{write_target(v), e.body, e.target, v.loaded_target});
}

void on_select_commit(RepoView& v, fw::Context<RepoView>& cx, const E::SelectCommit& e) {
  if (auto row = selection::row_of(*v.meta.commits, e.id)) {
    selection::select_commits(v, *row, false, cx);
    return;
  }
  set_flash(v, cx, i18n::t("flash-commit-not-listed", {{"sha", selection::short_id(e.id)}}));
}

// A job the tab can't take now keeps the lines it was asked for selected,
// so the person can ask again once the running job is done.
void on_stage(RepoView& v, fw::Context<RepoView>& cx, const E::StageOrDiscard& e) {
  if (run_staging_job(v, cx, e.job) || !v.diff_view) return;
  std::span<const stage::FilePicks> picks;
  bool from_staged = false;
  // Lines being unstaged were picked in the staged copy. For discarded lines from_staged stays
  // false, so they are looked up outside it. Other jobs carry no lines, leave picks empty and end
  // here.
  if (const auto* l = std::get_if<stage::StagingJob::Lines>(&e.job)) {
    picks = l->files;
    from_staged = l->unstage;
  }
  if (const auto* d = std::get_if<stage::StagingJob::DiscardLines>(&e.job)) picks = d->files;
  if (picks.empty()) return;
  cx.update(v.diff_view, [&](diff_view::DiffView& d, fw::Context<diff_view::DiffView>& dcx) {
    // An active selection in the view wins over restoring the old one.
    if (!d.model || (d.selection && diff_view::is_active(*d.selection))) return;
    if (auto s = selection_of_picks(d.model->files, picks, from_staged, d.layout)) {
      d.selection = s;
      dcx.notify();
    }
  });
}

// The view asks by path, the load finds files by key: a path stands in every
// group of the model it is in (staged and unstaged, or one commit after
// another), each with a key of its own, and the view shows them all whole.
void on_need_whole_file(RepoView& v, fw::Context<RepoView>& cx, const E::NeedWholeFile& e) {
  std::vector<std::string> keys;
  if (v.diff_view)
    if (const diff_view::DiffModelPtr model = cx.read(v.diff_view).model)
      for (const model::FileModelPtr& f : model->files)
        if (f && f->path == e.path) keys.push_back(f->key.str());
  // Without a model, or with the path not in it, the path itself serves as the key.
  if (keys.empty()) keys.push_back(e.path.str());
  bool added = false;
  // Only a key that wasn't in the set yet leads to a reload, so asking again for a file already
  // marked whole costs nothing.
  for (std::string& k : keys) added |= v.diff_options.whole_files.insert(std::move(k)).second;
  if (added) reload(v, cx, true);
}

void on_file_menu(RepoView& v, fw::Context<RepoView>& cx, const E::OpenFileMenu& e) {
  if (!v.diff_view) return;
  const diff_view::DiffModelPtr model = cx.read(v.diff_view).model;
  // The index comes with the event and is checked against the model the view holds now, which may
  // have fewer files.
  if (!model || e.file >= model->files.size()) return;
  v.file_menu = FileMenu{model->files[e.file]->path.str(), file_menu_revision(v, *model, e.file), e.position};
  cx.notify();
}

}  // namespace

void on_diff_view_event(RepoView& v, const diff_view::DiffViewEvent& event, fw::Context<RepoView>& cx) {
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, E::CommentAction>) {
          on_comment_action(v, cx, e);
        } else if constexpr (std::is_same_v<T, E::SubmitComment>) {
          on_submit(v, cx, e);
        } else if constexpr (std::is_same_v<T, E::Flash>) {
          set_flash(v, cx, e.text.str());
        } else if constexpr (std::is_same_v<T, E::CurrentFileChanged>) {
          v.active_file = e.file;
          cx.notify();
        } else if constexpr (std::is_same_v<T, E::SelectCommit>) {
          on_select_commit(v, cx, e);
        } else if constexpr (std::is_same_v<T, E::CommitMessageVisible>) {
          v.commit_message_visible = e.visible;
          cx.notify();
        } else if constexpr (std::is_same_v<T, E::FilesFolded>) {
          // The tab keeps nothing of the folding itself; it only has to draw again.
          cx.notify();
        } else if constexpr (std::is_same_v<T, E::NeedWholeFile>) {
          on_need_whole_file(v, cx, e);
        } else if constexpr (std::is_same_v<T, E::StageOrDiscard>) {
          on_stage(v, cx, e);
        } else if constexpr (std::is_same_v<T, E::ShowCommentsPane>) {
          // Showing the sidebar is left to whoever receives the tab's event, while the choice of
          // pane is the tab's own state and is set here, with a redraw only when it changes.
          if (v.sidebar_hidden) cx.emit(RepoViewEvent{RepoViewEvent::Kind::ShowSidebar, {}});
          if (v.sidebar_pane != SidebarPane::Comments) {
            v.sidebar_pane = SidebarPane::Comments;
            cx.notify();
          }
        } else if constexpr (std::is_same_v<T, E::OpenFileMenu>) {
          on_file_menu(v, cx, e);
        }
      },
      event.value);
}

}  // namespace repo_view
