/*
 * Feeds the outcome of one finished diff load into the tab's state and its diff pane. The small
 * helpers at the top are plain lookups over commit lists, tag lists and caches, and
 * apply_loaded_diff combines them while it runs through its early exits for a failed load and an
 * unchanged diff, then the full replacement of the pane's content. Tag messages and signatures
 * take a second path: a background job answers later, reaches the tab through a weak handle, fills
 * a cache in the tab and then updates the pane. Because the pane may show another commit by then,
 * those late answers carry the commit id they belong to. The order inside apply_loaded_diff
 * matters, since the stored target and fingerprint are compared with the new load before they are
 * overwritten.
 */
#include "repo_view/selection/apply_loaded_diff.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "base/utf8.h"
#include "diff_view/bench/bench.h"
#include "diff_view/diff_view.h"
#include "git/refs.h"
#include "git/runner.h"
#include "i18n/i18n.h"
#include "repo_view/folder_gone.h"
#include "repo_view/tab_loads.h"
#include "repo_view/tab_refresh.h"

namespace selection {

using repo_view::Scope;
using repo_view::SelectionTitle;

// Scans the list from the front and lets the first record with this id decide. A listed commit
// with an empty subject gets the translated text and does not fall through to the id. An id
// shorter than 8 characters is returned whole, as substr clips the length.
std::string commit_subject(const std::vector<history::CommitRecord>& commits, const std::string& id) {
  for (const history::CommitRecord& r : commits) {
    if (r.id != id) continue;
    if (r.subject.empty()) return i18n::t("commit-no-message");
    return r.subject;
  }
  return id.substr(0, 8);
}

std::optional<SelectionTitle> selection_title(const Scope& scope, std::uint64_t commit_count,
                                              const std::vector<history::CommitRecord>& commits) {
  if (auto* c = scope.get<Scope::Commits>()) {
    // A single commit is stored as a range whose two ends are equal. In a real range the older
    // subject goes first.
    if (c->newest == c->oldest) return SelectionTitle{SelectionTitle::One{commit_subject(commits, c->newest), commit_count}};
    return SelectionTitle{SelectionTitle::Range{commit_subject(commits, c->oldest), commit_subject(commits, c->newest),
                                                commit_count}};
  }
  // The zero count and the two false flags stay as they are when the load brought no model to fill
  // them from.
  if (auto* h = scope.get<Scope::History>()) return SelectionTitle{SelectionTitle::History{h->path, 0, false, false}};
  return std::nullopt;
}

const char* empty_text_id(const Scope& scope) {
  // A change scope is tested first; within it just the uncommitted one has its own text. The
  // result is a message id, to be passed through i18n::t before it is shown.
  if (auto c = scope.change()) return *c == repo_view::ChangeScope::Uncommitted ? "diff-empty-uncommitted" : "diff-empty";
  if (auto* c = scope.get<Scope::Commits>()) return c->newest == c->oldest ? "diff-empty-commit" : "diff-empty-commits";
  if (scope.get<Scope::History>()) return "history-empty";
  return "diff-empty";
}

std::vector<std::pair<std::string, std::string>> tags_at_commit(const std::vector<git::TagRecord>& tags,
                                                                const std::string& commit_id) {
  std::vector<std::pair<std::string, std::string>> out;
  // A tag without a tag object has no message to read and is skipped, which also makes the
  // dereference valid.
  for (const git::TagRecord& t : tags)
    if (t.id == commit_id && t.tag_object) out.emplace_back(t.name, *t.tag_object);
  return out;
}

std::vector<repo_view::TagEntry> cached_tag_entries(const std::vector<std::pair<std::string, std::string>>& pairs,
                                                    const std::unordered_map<std::string, git::TagDetails>& tag_cache) {
  std::vector<repo_view::TagEntry> out;
  // A pair whose object is not cached yet is left out, so the result can be shorter than the
  // input: three pairs with one uncached object give two entries.
  for (const auto& [name, object] : pairs)
    if (auto it = tag_cache.find(object); it != tag_cache.end()) out.push_back({name, it->second});
  return out;
}

// Both meta.commits and meta.ref_labels are dereferenced without a check, so they must be set
// before a card is made. Parents keep the order of the details, and a parent outside the loaded
// commit list stays on the card with no subject.
repo_view::CommitCard commit_card(const git::CommitDetails& details, const repo_view::RepoMeta& meta) {
  repo_view::CommitCard card;
  card.details = details;
  for (const std::string& parent : details.parents) {
    repo_view::CommitCard::Parent p{parent, std::nullopt};
    for (const history::CommitRecord& r : *meta.commits)
      if (r.id == parent) {
        p.subject = r.subject;
        break;
      }
    card.parents.push_back(std::move(p));
  }
  if (auto it = meta.ref_labels->find(details.id); it != meta.ref_labels->end()) card.refs = it->second;
  return card;
}

namespace {

bool load_bench_enabled() { return diff_view::bench::load_enabled(); }

// The title of a History scope takes its counts from the model.
void fill_history_title(SelectionTitle& title, const model::DiffModel& model) {
  // The pointer refers into the title itself, so the writes below change it in place. A title of
  // another kind is left untouched.
  auto* h = std::get_if<SelectionTitle::History>(&title.value);
  if (!h) return;
  if (model.commits) {
    h->commit_count = model.commits->records.size();
    h->truncated = model.commits->more;
  }
  // One file taken from the working tree is enough to set the flag.
  for (const model::FileModelPtr& f : model.files)
    if (f->source.tag == model::DiffSource::Tag::Working) h->includes_uncommitted = true;
}

}  // namespace

namespace {

using repo_view::RepoView;

// Puts the cached tag entries of the pairs on the card, only while the diff
// pane still shows that commit and its list differs.
void show_cached_tags(RepoView& v, const std::vector<std::pair<std::string, std::string>>& pairs,
                      const std::string& commit_id, fw::Context<RepoView>& cx) {
  // The list is shared as const, so the pane can hold it without a copy and a later change has to
  // bring a new list.
  auto entries = std::make_shared<const std::vector<repo_view::TagEntry>>(cached_tag_entries(pairs, v.tag_cache));
  v.diff_view.update(cx.app(), [&](diff_view::DiffView& d, diff_view::Cx& dcx) {
    if (d.commit_id != commit_id) return;
    // Compared by value, not by pointer: an equal list built afresh causes no redraw.
    if (d.commit_tags && *d.commit_tags == *entries) return;
    d.commit_tags = entries;
    d.rows_width.reset();
    dcx.notify();
  });
}

std::string error_chain(const Error& e) { return e.to_string(); }

// The background jobs, made outside the coroutines that await them.
fw::Task<Result<std::vector<git::TagDetails>>> tag_details_job(fw::App& app, git::Repo repo,
                                                               std::vector<std::string> names) {
  // The lambda owns its repo and names, so the background work does not depend on the lifetime of
  // the caller's objects.
  return app.background_spawn(
      [repo = std::move(repo), names = std::move(names)] { return git::tag_details(repo, names); });
}
fw::Task<Result<std::optional<git::CommitSignature>>> signature_job(fw::App& app, git::Repo repo, std::string id) {
  return app.background_spawn([repo = std::move(repo), id = std::move(id)] { return git::commit_signature(repo, id); });
}

// Reads the missing tags' details in the background, caches them under their
// tag objects, then shows the cached ones.
fw::Task<void> tag_messages_task(fw::Context<RepoView>& cx, git::Repo repo, std::vector<std::string> missing,
                                 std::unordered_map<std::string, std::string> objects,
                                 std::vector<std::pair<std::string, std::string>> pairs, std::string commit_id) {
  return cx.spawn([repo = std::move(repo), missing = std::move(missing), objects = std::move(objects),
                   pairs = std::move(pairs),
                   commit_id = std::move(commit_id)](fw::WeakEntity<RepoView> weak, fw::App& app) -> fw::Task<void> {
    auto job = tag_details_job(app, repo, missing);
    Result<std::vector<git::TagDetails>> details = co_await job;
    // A failure caches nothing, so the next full load of this commit finds the same tags missing
    // and asks for them again.
    if (!details) {
      std::fprintf(stderr, "vantrel: reading tag messages failed: %s\n", error_chain(details.error()).c_str());
      co_return;
    }
    weak.update(app, [&](RepoView& v, fw::Context<RepoView>& cx) {
      // Details come back under tag names while the cache is keyed by tag object, and the objects
      // map translates between them. Keying by object means a tag moved to a new object misses the
      // cache instead of showing its old message. The cache has to be filled before
      // show_cached_tags, which reads its entries from there.
      for (git::TagDetails& d : *details)
        if (auto it = objects.find(d.name); it != objects.end()) v.tag_cache[it->second] = std::move(d);
      show_cached_tags(v, pairs, commit_id, cx);
    });
  });
}

// Checks the commit's signature in the background, caches the answer and
// hands it to the diff pane (which drops it when it shows another commit).
fw::Task<void> signature_task(fw::Context<RepoView>& cx, git::Repo repo, std::string commit_id) {
  return cx.spawn([repo = std::move(repo), commit_id = std::move(commit_id)](fw::WeakEntity<RepoView> weak,
                                                                           fw::App& app) -> fw::Task<void> {
    auto job = signature_job(app, repo, commit_id);
    Result<std::optional<git::CommitSignature>> result = co_await job;
    // An error is not an answer and is not cached, so a later full load of the commit checks
    // again.
    if (!result) {
      std::fprintf(stderr, "vantrel: checking the signature of %s failed: %s\n", commit_id.c_str(),
                   error_chain(result.error()).c_str());
      co_return;
    }
    weak.update(app, [&](RepoView& v, fw::Context<RepoView>& cx) {
      // An empty optional is stored too. It counts as a known answer, and the commit is not
      // checked a second time.
      v.signature_cache[commit_id] = *result;
      v.diff_view.update(cx.app(), [&](diff_view::DiffView& d, diff_view::Cx& dcx) {
        diff_view::set_signature(d, dcx, commit_id, *result);
      });
    });
  });
}

}  // namespace

// Consumes the outcome: the comments are moved out of it on whichever success path is taken. The
// tab's commit list must be set for a successful load, and its tag list as well when a commit is
// shown. keep_position is a request that the code below may turn down.
void apply_loaded_diff(RepoView& v, Result<LoadedDiff> outcome, bool keep_position, fw::Context<RepoView>& cx) {
  if (!outcome && repo_view::repository_gone(v.repo)) {
    // Git's words about a folder that is gone say nothing of it: the tab
    // says why itself, and keeps nothing of the load.
    v.reload_pending = false;
    v.pending_comment_reveal.reset();
    v.pending_file_reveal.reset();
    repo_view::look_for_folder(v, cx);
    return;
  }
  if (!outcome) {
    v.reload_pending = false;
    v.pending_comment_reveal.reset();
    v.pending_file_reveal.reset();
    std::string text = error_chain(outcome.error());
    std::fprintf(stderr, "vantrel: loading %s failed: %s\n", utf8::lossy(v.repo.top.native()).c_str(), text.c_str());
    v.load_error = std::move(text);
    // The load has ended: whatever the pane shows under the error, it is not
    // a diff still being loaded.
    v.diff_view.update(cx.app(), [](diff_view::DiffView& d, diff_view::Cx& dcx) {
      d.empty_text = model::SharedText();
      dcx.notify();
    });
    // With keep_position the earlier diff, its title and its fingerprint remain under the error.
    // Without it the pane is emptied, so that the content of another selection does not stay on
    // screen.
    if (!keep_position) {
      v.selection_title.reset();
      // The fingerprint must go together with the model. If the old hash stayed, a later load of
      // the same diff with keep_position would count as unchanged and replace just the comments of
      // a pane that is now empty.
      v.diff_fingerprint = 0;
      v.diff_view.update(cx.app(), [](diff_view::DiffView& d, diff_view::Cx& dcx) {
        diff_view::set_commit(d, nullptr, std::nullopt);
        diff_view::set_model(d, dcx, std::make_shared<const model::DiffModel>(), {}, false);
        dcx.notify();
      });
    }
    cx.notify();
    return;
  }
  LoadedDiff& loaded = *outcome;
  model::ReviewModel& diff = loaded.diff;
  // The place kept is a place in the diff on screen: a diff of another target
  // (a reload that replaced a scope change's load before anything of the new
  // scope was shown) opens at its top, as the scope change's own load would.
  if (keep_position && v.loaded_target && !(v.loaded_target->target == diff.target.target)) keep_position = false;
  v.reload_pending = false;
  v.load_error.reset();
  v.selection_title = selection_title(v.scope, diff.target.commits.size(), *v.meta.commits);
  // The history counts need both a title and a model, and the title must exist before it can be
  // filled.
  if (v.selection_title && diff.model) fill_history_title(*v.selection_title, *diff.model);
  if (load_bench_enabled()) {
    // Whole milliseconds, rounded down: 2 s and 345,678,901 ns give 2000 + 345 = 2345.
    std::uint64_t ms = diff.load_duration.secs * 1000 + diff.load_duration.nanos / 1'000'000;
    std::fprintf(stderr, "load: %llu lines in %llu ms\n",
                 static_cast<unsigned long long>(diff.model ? diff.model->total_lines : 0),
                 static_cast<unsigned long long>(ms));
  }
  // Computed before the new hash is stored, or it would compare the hash with itself. An equal
  // hash without keep_position still takes the full path, so the pane is set up anew.
  bool same = diff.model_hash == v.diff_fingerprint && keep_position;
  v.diff_fingerprint = diff.model_hash;
  v.loaded_target = diff.target;
  load::note_comments_error(v, cx, diff.comments_error);
  // For an unchanged diff the model, the card and any running tag or signature task are left
  // alone; comments can change without the diff changing, so they are replaced.
  if (same) {
    v.diff_view.update(cx.app(), [&](diff_view::DiffView& d, diff_view::Cx& dcx) {
      diff_view::set_comments(d, dcx, std::move(diff.comments));
    });
    cx.notify();
    return;
  }
  std::shared_ptr<const repo_view::CommitCard> card;
  if (loaded.commit) card = std::make_shared<const repo_view::CommitCard>(commit_card(*loaded.commit, v.meta));
  // Lets go of the check started for the commit shown before. A new one starts further down if the
  // new commit has no cached answer.
  v.signature_task.reset();

  const Scope& scope = v.scope;
  // A scope that is not a change scope compares unequal to All here, so apart from the branch
  // scope it gives false.
  bool list_unplaced = scope.get<Scope::Branch>() || scope.change() == repo_view::ChangeScope::All;
  model::SharedText empty(i18n::t(empty_text_id(scope)));
  // A load without a model is shown as an empty model, so the pane gets a valid pointer either
  // way.
  std::shared_ptr<const model::DiffModel> model = diff.model ? diff.model : std::make_shared<const model::DiffModel>();
  v.diff_view.update(cx.app(), [&](diff_view::DiffView& d, diff_view::Cx& dcx) {
    diff_view::set_commit(d, card);
    d.empty_text = empty;
    dcx.notify();
    d.list_unplaced_comments = list_unplaced;
    diff_view::set_model(d, dcx, model, std::move(diff.comments), keep_position);
  });

  // Taking the request out clears it, so it is tried once and is dropped when it was made for
  // another scope. It comes after set_model because reveal_file searches the model the pane holds.
  std::optional<RepoView::PendingFileReveal> file_reveal = std::exchange(v.pending_file_reveal, std::nullopt);
  if (file_reveal && file_reveal->scope == v.scope) repo_view::reveal_file(v, cx, file_reveal->path);
  std::optional<RepoView::PendingCommentReveal> comment_reveal = std::exchange(v.pending_comment_reveal, std::nullopt);
  if (comment_reveal && comment_reveal->scope == v.scope) {
    // Set from inside the update callback and read after it, to decide whether the request goes
    // back to wait for a later load.
    bool found = false;
    v.diff_view.update(cx.app(), [&](diff_view::DiffView& d, diff_view::Cx& dcx) {
      found = diff_view::reveal_target(d, diff_view::RevealTarget::comment(comment_reveal->comment_id));
      dcx.notify();
    });
    // A diff kept from before carries the comments of that time; the review
    // load that follows it places the newer ones and reveals the comment then.
    if (!found) v.pending_comment_reveal = std::move(comment_reveal);
  }

  if (card) {
    // A reference into the card, which this function keeps alive to its end. The tasks take their
    // own copy of the id.
    const std::string& id = card->details.id;
    auto pairs = tags_at_commit(*v.meta.tags, id);
    std::vector<std::string> missing;
    std::unordered_map<std::string, std::string> objects;
    // With tags v1 on object a1 and v2 on object b2, and just a1 cached, objects holds both names
    // and missing holds v2. The lookup goes by object, but names are collected because the details
    // are read by name.
    for (const auto& [name, object] : pairs) {
      objects[name] = object;
      if (!v.tag_cache.contains(object)) missing.push_back(name);
    }
    if (!missing.empty()) {
      // The pairs are copied, not moved, and go along whole, so cached and newly read tags appear
      // together in pair order once the job ends.
      v.tag_task = tag_messages_task(cx, v.repo, std::move(missing), std::move(objects), pairs, id);
    } else {
      // Nothing has to be read, so the task of an earlier commit is released and the entries are
      // shown at once.
      v.tag_task.reset();
      show_cached_tags(v, pairs, id, cx);
    }
    // A hit may hold an empty optional, which is handed on like a found signature.
    if (auto it = v.signature_cache.find(id); it != v.signature_cache.end()) {
      v.diff_view.update(cx.app(), [&](diff_view::DiffView& d, diff_view::Cx& dcx) {
        diff_view::set_signature(d, dcx, id, it->second);
      });
    } else {
      v.signature_task = signature_task(cx, v.repo, id);
    }
  }
  // The handoff status follows every shown diff; the whole-file contents and
  // the next prefetch start from the loads of the repository state.
  repo_view::handoff::refresh_status(v, cx);
  cx.notify();
}

}  // namespace selection

namespace repo_view {

// Does nothing when the pane has no model or the path is not among its files; in both cases no
// redraw is asked for.
void reveal_file(RepoView& v, fw::Context<RepoView>& cx, std::string path) {
  v.diff_view.update(cx.app(), [&](diff_view::DiffView& d, diff_view::Cx& dcx) {
    if (!d.model) return;
    for (const model::FileModelPtr& f : d.model->files) {
      if (f->path != path) continue;
      diff_view::reveal_target(d, diff_view::RevealTarget::file(path));
      dcx.notify();
      return;
    }
  });
}

}  // namespace repo_view
