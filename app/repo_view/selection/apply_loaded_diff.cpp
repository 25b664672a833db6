#include "repo_view/selection/apply_loaded_diff.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "base/utf8.h"
#include "i18n/i18n.h"

namespace selection {

using repo_view::Scope;
using repo_view::SelectionTitle;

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
    if (c->newest == c->oldest) return SelectionTitle{SelectionTitle::One{commit_subject(commits, c->newest), commit_count}};
    return SelectionTitle{SelectionTitle::Range{commit_subject(commits, c->oldest), commit_subject(commits, c->newest),
                                                commit_count}};
  }
  if (auto* h = scope.get<Scope::History>()) return SelectionTitle{SelectionTitle::History{h->path, 0, false, false}};
  return std::nullopt;
}

const char* empty_text_id(const Scope& scope) {
  if (auto c = scope.change()) return *c == repo_view::ChangeScope::Uncommitted ? "diff-empty-uncommitted" : "diff-empty";
  if (auto* c = scope.get<Scope::Commits>()) return c->newest == c->oldest ? "diff-empty-commit" : "diff-empty-commits";
  if (scope.get<Scope::History>()) return "history-empty";
  return "diff-empty";
}

std::vector<std::pair<std::string, std::string>> tags_at_commit(const std::vector<git::TagRecord>& tags,
                                                                const std::string& commit_id) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const git::TagRecord& t : tags)
    if (t.id == commit_id && t.tag_object) out.emplace_back(t.name, *t.tag_object);
  return out;
}

std::vector<repo_view::TagEntry> cached_tag_entries(const std::vector<std::pair<std::string, std::string>>& pairs,
                                                    const std::unordered_map<std::string, git::TagDetails>& tag_cache) {
  std::vector<repo_view::TagEntry> out;
  for (const auto& [name, object] : pairs)
    if (auto it = tag_cache.find(object); it != tag_cache.end()) out.push_back({name, it->second});
  return out;
}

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

bool load_bench_enabled() { return std::getenv("VANTREL_BENCH_LOAD") != nullptr; }

// The title of a History scope takes its counts from the model.
void fill_history_title(SelectionTitle& title, const model::DiffModel& model) {
  auto* h = std::get_if<SelectionTitle::History>(&title.value);
  if (!h) return;
  if (model.commits) {
    h->commit_count = model.commits->records.size();
    h->truncated = model.commits->more;
  }
  for (const model::FileModelPtr& f : model.files)
    if (f->source.tag == model::DiffSource::Tag::Working) h->includes_uncommitted = true;
}

}  // namespace

void apply_loaded_diff(RepoView& v, Result<LoadedDiff> outcome, bool keep_position, fw::Context<RepoView>& cx) {
  if (!outcome) {
    v.reload_pending = false;
    v.pending_comment_reveal.reset();
    v.pending_file_reveal.reset();
    std::string text = outcome.error().to_string();
    std::fprintf(stderr, "vantrel: loading %s failed: %s\n", utf8::lossy(v.repo.top.native()).c_str(), text.c_str());
    v.load_error = std::move(text);
    if (!keep_position) {
      v.selection_title.reset();
      v.diff_fingerprint = 0;
    }
    cx.notify();
    return;
  }
  LoadedDiff& loaded = *outcome;
  const model::ReviewModel& diff = loaded.diff;
  v.reload_pending = false;
  v.load_error.reset();
  v.selection_title = selection_title(v.scope, diff.target.commits.size(), *v.meta.commits);
  if (v.selection_title && diff.model) fill_history_title(*v.selection_title, *diff.model);
  if (load_bench_enabled()) {
    std::uint64_t ms = diff.load_duration.secs * 1000 + diff.load_duration.nanos / 1'000'000;
    std::fprintf(stderr, "load: %llu lines in %llu ms\n",
                 static_cast<unsigned long long>(diff.model ? diff.model->total_lines : 0),
                 static_cast<unsigned long long>(ms));
  }
  bool same = diff.model_hash == v.diff_fingerprint && keep_position;
  v.diff_fingerprint = diff.model_hash;
  v.loaded_target = diff.target;
  if (same) {
    cx.notify();
    return;
  }
  std::optional<repo_view::CommitCard> card;
  if (loaded.commit) card = commit_card(*loaded.commit, v.meta);
  v.signature_task.reset();

  std::optional<repo_view::RepoView::PendingFileReveal> file_reveal = std::exchange(v.pending_file_reveal, std::nullopt);
  if (file_reveal && file_reveal->scope == v.scope) repo_view::reveal_file(v, cx, file_reveal->path);
  v.pending_comment_reveal.reset();
  cx.notify();
}

}  // namespace selection

namespace repo_view {

void reveal_file(RepoView& v, fw::Context<RepoView>& cx, std::string path) {
  (void)v;
  (void)cx;
  (void)path;
}

}  // namespace repo_view
