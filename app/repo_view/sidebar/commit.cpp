/*
 * Runs a tab's commit box, from the typed message to the finished or undone commit. request_commit
 * checks the state and may ask first, then start_commit marks the tab busy and spawns commit_task,
 * which does the git work in the background and brings the result back through a weak handle.
 * Commit and undo share one task slot, so both ask operation_running before they fill it. Drafts
 * take their own path: an edit starts a delayed save into the app-wide CommitDrafts, and
 * sync_commit_draft brings the text back when the repository or branch changes.
 */
#include "repo_view/sidebar/commit.h"

#include <atomic>

#include "base/utf8.h"
#include "diff_view/diff_view.h"
#include "i18n/i18n.h"
#include "repo_view/flash.h"
#include "repo_view/header_fit.h"
#include "repo_view/panels.h"
#include "repo_view/tab_meta.h"
#include "stage/commit.h"
#include "state/settings.h"
#include "repo_view/sidebar/tab_state.h"
#include "text_input/text_input.h"

namespace sidebar {

namespace {

// The pause between the last edit and the saving of the draft, in milliseconds. It is read at each
// edit, so a new value applies from the next edit on.
std::atomic<long long> draft_delay_ms{500};

// Counts code points by skipping UTF-8 continuation bytes, those of the form 10xxxxxx. "é" is 0xC3
// 0xA9: the first byte counts, the second doesn't, so the result is 1.
std::size_t chars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// A field that doesn't exist yet reads as empty text, so callers need no check of their own.
std::string field_text(const fw::Entity<text_input::TextInput>& e, const fw::App& app) {
  if (!e) return {};
  return std::string(e.read(app).text());
}

void set_field(const fw::Entity<text_input::TextInput>& e, TabCx& cx, std::string text, bool cursor_at_end) {
  if (!e) return;
  cx.update(e, [&](text_input::TextInput& in, fw::Context<text_input::TextInput>& icx) {
    in.set_text(std::move(text), icx);
    if (!cursor_at_end) in.place_cursor(0, icx);
    icx.notify();
  });
}

bool merging(const RepoView& v) { return v.meta.operation && v.meta.operation->kind == git::OperationKind::Merge; }

state::CommitDrafts drafts_of(const fw::App& app) {
  // Returns a copy, empty when nothing was stored yet. Callers change the copy and put it back
  // with set_global. The cast is there because the lookup needs a non-const App; nothing is
  // changed through it.
  if (auto* d = const_cast<fw::App&>(app).try_global<state::CommitDrafts>()) return *d;
  return {};
}

// Stores `text` as the draft of `key` (removed when empty or the template).
void store_draft(RepoView& v, TabCx& cx, const std::string& key, const std::string& text) {
  state::CommitDrafts d = drafts_of(cx.app());
  const std::string templ = v.meta.commit_template.value_or("");
  // An untouched template is no work worth keeping. Storing it would also bring back the old text
  // after the template has changed.
  if (text.empty() || text == templ)
    d.drafts.erase(key);
  else
    d.drafts[key] = text;
  // Leaves the global alone when nothing differs, so an unchanged draft doesn't count as a change
  // of the global.
  if (auto* now = cx.app().try_global<state::CommitDrafts>(); now && *now == d) return;
  cx.app().set_global(std::move(d));
}

void drop_draft(TabCx& cx, const std::string& key) {
  state::CommitDrafts d = drafts_of(cx.app());
  if (d.drafts.erase(key) == 0) return;
  cx.app().set_global(std::move(d));
}

fw::Task<void> draft_save_task(fw::WeakEntity<RepoView> weak, fw::App& app, std::chrono::milliseconds delay) {
  fw::Task<void> wait = fw::timer(delay);
  co_await wait;
  weak.update(app, [](RepoView& v, TabCx& cx) {
    // Empties the slot before saving: from here on flush_draft_save finds no save waiting and
    // doesn't store the text a second time.
    v.commit_box.draft_save_task.reset();
    save_commit_draft(v, cx);
  });
}

}  // namespace

// ---- pure pieces ----

std::string assemble_message(std::string_view summary, std::string_view description) {
  // The summary is trimmed on both sides, the description loses just its leading line feeds, so an
  // indented first line keeps its spaces. " Fix " with "\n\nWhy\n" gives "Fix\n\nWhy\n". A
  // description of nothing but white space adds nothing, not even the blank line.
  std::string out(utf8::trim(summary));
  std::size_t skip = 0;
  while (skip < description.size() && description[skip] == '\n') ++skip;
  std::string_view body = description.substr(skip);
  if (!utf8::trim(body).empty()) {
    out += "\n\n";
    out += body;
  }
  return out;
}

std::pair<std::string, std::string> split_message(std::string_view text) {
  // Cuts at the first line feed and skips all that follow directly. "Fix\n\nWhy" has it at 3 and
  // the rest begins at 5, giving "Fix" and "Why". Text without a line feed is all summary.
  std::size_t lf = text.find('\n');
  if (lf == std::string_view::npos) return {std::string(text), {}};
  std::size_t rest = lf;
  while (rest < text.size() && text[rest] == '\n') ++rest;
  return {std::string(text.substr(0, lf)), std::string(text.substr(rest))};
}

std::optional<std::size_t> summary_hint(std::string_view summary) {
  std::size_t n = chars(summary);
  // Gives the length when it is over the limit: 50 characters give no hint, 51 give 51.
  if (n > 50) return n;
  return std::nullopt;
}

// Gives the number, counted from 1, of the first line longer than 72 characters, or nothing when
// each line fits.
std::optional<std::size_t> body_hint(std::string_view description) {
  if (description.empty()) return std::nullopt;
  std::size_t line = 1, start = 0;
  while (true) {
    // For "ok\n" followed by 73 letters, the first round finds the feed at 2 and moves `start` to
    // 3 and `line` to 2; the second finds no feed, measures 73 and returns 2. The length is tested
    // before the end check, so a last line without a feed is measured too.
    std::size_t lf = description.find('\n', start);
    std::string_view l = description.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (lf != std::string_view::npos && !l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (chars(l) > 72) return line;
    if (lf == std::string_view::npos) return std::nullopt;
    start = lf + 1;
    ++line;
  }
}

// An id shorter than seven characters comes back whole, as substr stops at the end.
std::string short_sha(std::string_view id) { return std::string(id.substr(0, 7)); }

// ---- the box ----

std::string message(const RepoView& v, const fw::App& app) {
  return assemble_message(field_text(v.commit_box.summary, app), field_text(v.commit_box.description, app));
}

void set_message(RepoView& v, TabCx& cx, std::string_view text) {
  auto [summary, description] = split_message(text);
  set_field(v.commit_box.summary, cx, std::move(summary), true);
  set_field(v.commit_box.description, cx, std::move(description), false);
}

std::optional<std::string> blocked_reason(const RepoView& v, const fw::App& app) {
  // The first reason that applies is the one shown, so the order matters: a folder that is gone
  // comes before anything known about its contents.
  if (v.folder_gone) return v.folder_gone;
  if (v.meta.operation && v.meta.operation->kind == git::OperationKind::Rebase) return i18n::t("commit-blocked-rebase");
  if (!v.meta.conflicted->empty()) return i18n::t("commit-blocked-conflicts");
  if (utf8::trim(field_text(v.commit_box.summary, app)).empty()) return i18n::t("commit-blocked-summary");
  // Amending and finishing a merge may go ahead without changed files. Changes with none staged
  // don't block either: request_commit then offers to commit them all.
  if (!v.commit_box.amend && !merging(v) && !v.meta.has_staged && v.meta.changed_files == 0)
    return i18n::t("commit-blocked-nothing");
  return std::nullopt;
}

std::string button_label(const RepoView& v) {
  if (v.commit_box.committing) return i18n::t(v.commit_box.amend ? "commit-button-amending" : "commit-busy");
  if (v.commit_box.amend) return i18n::t("commit-button-amend");
  if (merging(v)) return i18n::t("commit-button-merge");
  // Stands before the test of the change counts, so a folder that is gone gets the plain label
  // whatever the counts say.
  if (v.folder_gone) return i18n::t("commit-button");
  if (!v.meta.has_staged && v.meta.changed_files > 0) return i18n::t("commit-button-all");
  return i18n::t("commit-button");
}

std::string folded_label(const RepoView& v) {
  if (v.folder_gone) return *v.folder_gone;
  if (merging(v)) return i18n::t("composer-merge");
  if (v.meta.has_staged) return i18n::t("composer-staged");
  if (v.meta.changed_files > 0) return i18n::t("composer-all", {{"count", v.meta.changed_files}});
  return i18n::t("composer-amend");
}

std::string folded_label_within(const RepoView& v, float room, float scale) {
  // Candidates go from the fullest wording to the shortest, with branches in the same order as
  // folded_label. With 3 changed files and none staged these are the text with the count,
  // "commit-button-all" and "commit-button". The first that fits is taken; the last is returned
  // even when it is too wide.
  std::vector<std::string> labels{folded_label(v)};
  // A folder that is gone offers no commit: its reason is cut to the room.
  if (v.folder_gone) return labels.front();
  if (merging(v)) {
    labels.push_back(i18n::t("commit-button-merge"));
  } else if (v.meta.has_staged) {
    labels.push_back(i18n::t("commit-button"));
  } else if (v.meta.changed_files > 0) {
    labels.push_back(i18n::t("commit-button-all"));
    labels.push_back(i18n::t("commit-button"));
  } else {
    labels.push_back(i18n::t("commit-button-amend"));
  }
  for (const std::string& label : labels)
    if (repo_view::header_fit::text_width(label, 12.5f, fw::FontWeight::Normal, scale) <= room) return label;
  return labels.back();
}

bool shows_commit_area(const RepoView& v) {
  const bool scope_ok = v.scope.get<repo_view::Scope::Changes>() || v.scope.get<repo_view::Scope::Commits>();
  if (!scope_ok) return false;
  // Amend keeps the area visible in a tree without changes, where the button to leave amend would
  // otherwise vanish with it.
  return v.meta.changed_files > 0 || v.scope.change() == repo_view::ChangeScope::Uncommitted || v.commit_box.amend;
}

bool amend_enabled(const RepoView& v) { return v.meta.head_id.has_value() && !merging(v); }

void toggle_amend(RepoView& v, TabCx& cx) {
  if (!v.commit_box.amend) {
    if (!amend_enabled(v)) return;
    // The typed text has to be read before set_message puts the last commit's message over it. It
    // waits in saved_draft until amend is switched off again, and save_commit_draft stores it from
    // there meanwhile.
    std::string typed = message(v, cx.app());
    v.commit_box.amend = true;
    v.commit_box.saved_draft = std::move(typed);
    set_message(v, cx, v.meta.last_message.value_or(""));
  } else {
    v.commit_box.amend = false;
    // Takes the stash out and leaves it empty in one step. Leaving amend has no condition, unlike
    // entering it.
    std::string stash = std::exchange(v.commit_box.saved_draft, std::nullopt).value_or("");
    set_message(v, cx, stash);
  }
  cx.notify();
}

void toggle_skip_hooks(RepoView& v, TabCx& cx) {
  v.commit_box.skip_hooks = !v.commit_box.skip_hooks;
  cx.notify();
}

// ---- commit and undo ----

bool operation_running(const RepoView& v) {
  // An undo sets the tab state's operation but not `committing`, so both are looked at. A tab
  // without state yet counts as idle.
  const TabState* st = tab_state_if(v);
  return v.commit_box.committing || (st && st->operation != Operation::None);
}

namespace {

fw::Task<void> commit_task(fw::WeakEntity<RepoView> weak, fw::App& app, stage::CommitJob job) {
  // Copied now because the job is moved into the background work, and the message at the end still
  // needs to know.
  const bool amend = job.amend;
  fw::Task<std::expected<std::string, stage::CommitFailure>> work =
      // Dropped (the tab closes, the app quits), the commit stops with its hooks.
      app.background_spawn([job = std::move(job)](std::stop_token stop) {
        return stage::run_commit_job(job, stop);
      });
  std::expected<std::string, stage::CommitFailure> outcome = co_await work;
  weak.update(app, [&](RepoView& v, TabCx& cx) {
    v.commit_box.commit_task.reset();
    // Clears the status text just when it is the commit's own. start_commit leaves the text of
    // another running operation in place, and that must stay.
    if (v.op_text == i18n::t("commit-busy") || v.op_text == i18n::t("commit-busy-amending")) v.op_text.reset();
    v.commit_box.committing = false;
    tab_state(v).operation = Operation::None;
    // On failure the message, amend and the hook choice stay as they are, so the user can try
    // again without typing anything twice.
    if (!outcome) {
      panels::KeptOutput kept = panels::kept_output(outcome.error().text);
      v.commit_box.commit_failure =
          repo_view::CommitFailure{std::move(kept.text), outcome.error().hooks_ran, kept.lines_left_out};
    } else {
      v.commit_box.amend = false;
      v.commit_box.skip_hooks = false;
      v.commit_box.saved_draft.reset();
      // An empty prefill marks the empty box as filled by the program, not the user.
      // sync_commit_draft may then put the commit template into it.
      v.commit_box.prefill = std::string();
      v.commit_box.draft_save_task.reset();
      set_message(v, cx, "");
      v.commit_box.open = false;
      drop_draft(cx, draft_key(v));
      repo_view::set_undo_flash(v, cx, i18n::t(amend ? "flash-amended" : "flash-committed", {{"sha", short_sha(*outcome)}}),
                                repo_view::FlashOffer::UndoCommit);
    }
    // Runs after a failure as well: hooks or the staging of all files can have changed the
    // repository before the commit stopped.
    repo_view::load_meta(v, cx, false);
    repo_view::reload(v, cx, true);
    cx.notify();
  });
}

fw::Task<void> undo_task(fw::WeakEntity<RepoView> weak, fw::App& app, git::Repo repo) {
  fw::Task<Result<stage::UndoneCommit>> work =
      app.background_spawn([repo = std::move(repo)]() {
        return stage::undo_last_commit(repo);
      });
  Result<stage::UndoneCommit> outcome = co_await work;
  weak.update(app, [&](RepoView& v, TabCx& cx) {
    v.commit_box.commit_task.reset();
    tab_state(v).operation = Operation::None;
    if (!outcome) {
      repo_view::set_flash(v, cx, outcome.error().to_string());
    } else {
      if (v.commit_box.amend) {
        v.commit_box.amend = false;
        v.commit_box.saved_draft.reset();
      }
      const std::string now = message(v, cx.app());
      // The undone commit's message goes into the box when it is empty or still holds its prefill.
      // Anything the user typed stays.
      if (now.empty() || (v.commit_box.prefill && *v.commit_box.prefill == now)) {
        v.commit_box.prefill.reset();
        set_message(v, cx, outcome->message.value_or(""));
        save_commit_draft(v, cx);
      }
      repo_view::set_flash(v, cx, i18n::t("flash-undid-commit", {{"sha", short_sha(outcome->old_head)}}));
      if (v.scope.change() != repo_view::ChangeScope::Uncommitted)
        repo_view::set_scope(v, cx, repo_view::Scope::Changes{repo_view::ChangeScope::Uncommitted});
    }
    repo_view::load_meta(v, cx, false);
    repo_view::reload(v, cx, true);
    cx.notify();
  });
}

fw::Task<void> commit_all_answer_task(fw::WeakEntity<RepoView> weak, fw::App& app,
                                      fw::Task<std::optional<std::size_t>> answer, std::string message,
                                      bool no_verify) {
  std::optional<std::size_t> chosen = co_await std::move(answer);
  // The index follows the order of the prompt's buttons: 0 confirms, 1 cancels. A prompt closed
  // without an answer gives nothing and ends here too.
  if (chosen != std::size_t(0)) co_return;
  weak.update(app, [&](RepoView& v, TabCx& cx) {
    state::CommitDrafts d = drafts_of(cx.app());
    // Remembered for the whole app, so the question isn't asked again after the first yes.
    d.commit_all_confirmed = true;
    cx.app().set_global(std::move(d));
    start_commit(v, cx, std::move(message), false, no_verify, true);
  });
}

}  // namespace

void request_commit(RepoView& v, TabCx& cx, bool without_hooks, fw::Window* window) {
  // While files are being staged the index is still changing, so the request is dropped without a
  // message.
  if (v.staging_task) return;
  // A commit and an undo share one slot; one started while the other runs
  // would drop it half-way (git's index lock) and lose what it was doing.
  if (operation_running(v)) {
    repo_view::set_flash(v, cx, i18n::t("flash-commit-busy"));
    return;
  }
  if (auto reason = blocked_reason(v, cx.app())) {
    repo_view::set_flash(v, cx, std::move(*reason));
    return;
  }
  std::string msg = message(v, cx.app());
  // Either source is enough to skip the hooks: this one request, or the box's own switch.
  const bool no_verify = without_hooks || v.commit_box.skip_hooks;
  // Nothing is staged, so the commit would take all changes; that needs a yes the first time. The
  // message is captured now, and edits made while the prompt is open don't reach this commit.
  if (!v.commit_box.amend && !merging(v) && !v.meta.has_staged) {
    if (drafts_of(cx.app()).commit_all_confirmed) {
      start_commit(v, cx, std::move(msg), false, no_verify, true);
      return;
    }
    fw::MessagePrompt p;
    p.level = fw::PromptLevel::Info;
    p.message = i18n::t("commit-all-title");
    p.detail = i18n::t("commit-all-detail");
    p.buttons = {i18n::t("commit-all-confirm"), i18n::t("cancel")};
    if (window) p.parent = window->qwindow();
    // A CommitPrompt global with a function set answers in place of the real dialog.
    CommitPrompt* hook = cx.app().template try_global<CommitPrompt>();
    fw::Task<std::optional<std::size_t>> answer = hook && hook->prompt ? hook->prompt(std::move(p)) : fw::prompt(std::move(p));
    cx.spawn([answer = std::move(answer), msg = std::move(msg), no_verify](fw::WeakEntity<RepoView> weak,
                                                                           fw::App& app) mutable {
        return commit_all_answer_task(std::move(weak), app, std::move(answer), std::move(msg), no_verify);
      }).detach();
    return;
  }
  start_commit(v, cx, std::move(msg), v.commit_box.amend, no_verify, false);
}

void start_commit(RepoView& v, TabCx& cx, std::string msg, bool amend, bool no_verify, bool stage_all) {
  // Checked again because the answer to the prompt can arrive much later, when another commit or
  // undo may have started.
  if (operation_running(v)) {
    repo_view::set_flash(v, cx, i18n::t("flash-commit-busy"));
    return;
  }
  v.commit_box.committing = true;
  tab_state(v).operation = Operation::Commit;
  v.commit_box.commit_failure.reset();
  if (!v.op_task) v.op_text = i18n::t(amend ? "commit-busy-amending" : "commit-busy");
  cx.notify();
  // The job holds its own copies, since it runs in the background while the tab can change or
  // close.
  stage::CommitJob job{v.repo, std::move(msg), amend, no_verify, stage_all};
  v.commit_box.commit_task = cx.spawn([job = std::move(job)](fw::WeakEntity<RepoView> weak, fw::App& app) mutable {
    return commit_task(std::move(weak), app, std::move(job));
  });
}

void undo_last_commit(RepoView& v, TabCx& cx) {
  close_commit_menu(v, cx);
  if (v.op_task) return;  // a fetch, pull, push or branch operation runs
  if (operation_running(v)) {
    repo_view::set_flash(v, cx, i18n::t("flash-commit-busy"));
    return;
  }
  if (v.meta.undo_blocker) {
    repo_view::set_flash(v, cx, i18n::t("flash-undo-commit-blocked", {{"reason", *v.meta.undo_blocker}}));
    return;
  }
  // Set before the task is spawned, so a second click is turned away by operation_running.
  tab_state(v).operation = Operation::Undo;
  v.offer_undo_commit = false;
  v.commit_box.commit_task = cx.spawn([repo = v.repo](fw::WeakEntity<RepoView> weak, fw::App& app) mutable {
    return undo_task(std::move(weak), app, std::move(repo));
  });
  cx.notify();
}

// ---- drafts ----

std::string draft_key(const RepoView& v) {
  // One draft per repository and branch, for example "/work/app/.git#feature". Without a current
  // branch the name is "HEAD".
  return utf8::lossy(v.repo.common_dir.native()) + "#" + v.meta.head_branch.value_or("HEAD");
}

void flush_draft_save(RepoView& v, TabCx& cx) {
  if (!v.commit_box.draft_save_task) return;
  v.commit_box.draft_save_task.reset();
  if (v.commit_box.amend || !v.commit_box.draft_key) return;
  // Uses the key the box was filled under, not draft_key(v): after a branch change that already
  // names the new branch, and the text would land there.
  store_draft(v, cx, *v.commit_box.draft_key, message(v, cx.app()));
}

void sync_commit_draft(RepoView& v, TabCx& cx) {
  const std::string key = draft_key(v);
  const std::string templ = v.meta.commit_template.value_or("");
  repo_view::CommitBoxState& box = v.commit_box;
  if (box.draft_key == key) {
    if (box.amend) return;
    // Same branch: the text changes just when the user left the prefill alone and the template
    // differs. After a commit the prefill is empty, so a template "Why:" is filled in here.
    if (box.prefill && message(v, cx.app()) == *box.prefill && *box.prefill != templ) {
      box.prefill = templ;
      set_message(v, cx, templ);
      cx.notify();
    }
    return;
  }
  // The edits of the last half second belong to the branch the box was
  // keyed to: store them there before the box takes the new branch's text.
  flush_draft_save(v, cx);
  box.draft_key = key;
  box.amend = false;
  box.saved_draft.reset();
  std::string text;
  const state::CommitDrafts d = drafts_of(cx.app());
  if (auto it = d.drafts.find(key); it != d.drafts.end()) {
    text = it->second;
    box.prefill.reset();
  } else {
    text = templ;
    box.prefill = templ;
  }
  set_message(v, cx, text);
  // Opens the box when there is text to show, be it a draft or a template, and folds it otherwise.
  v.commit_box.open = !utf8::trim(text).empty();
  cx.notify();
}

void commit_input_changed(RepoView& v, TabCx& cx) {
  repo_view::CommitBoxState& box = v.commit_box;
  // Text put in by the program equals the prefill and keeps the mark. The first real edit removes
  // it, and from then on the text counts as the user's.
  if (box.prefill && message(v, cx.app()) != *box.prefill) box.prefill.reset();
  if (box.amend) {
    cx.notify();
    return;
  }
  const std::chrono::milliseconds delay{draft_delay_ms.load()};
  // Replacing the task drops the one still waiting, so a burst of edits is saved once. With 500
  // ms, edits at 0 and 300 lead to one save at about 800.
  box.draft_save_task = cx.spawn([delay](fw::WeakEntity<RepoView> weak, fw::App& app) {
    return draft_save_task(std::move(weak), app, delay);
  });
  cx.notify();
}

void save_commit_draft(RepoView& v, TabCx& cx) {
  // During amend the fields hold the commit's message, so the text set aside by toggle_amend is
  // what gets stored as the draft.
  const std::string text = v.commit_box.amend ? v.commit_box.saved_draft.value_or("") : message(v, cx.app());
  store_draft(v, cx, draft_key(v), text);
}

void set_draft_delay_for_testing(std::chrono::milliseconds delay) { draft_delay_ms = delay.count(); }

}  // namespace sidebar
