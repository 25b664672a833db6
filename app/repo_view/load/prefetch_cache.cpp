#include "repo_view/load/prefetch_cache.h"

#include <unordered_set>

#include "model/estimate.h"

namespace load {

namespace {

std::size_t model_bytes(const CacheValue& v, std::unordered_set<const model::FileModel*>& counted) {
  if (!v.diff.model) return 0;
  return model::estimated_size(v.diff.model->files, counted);
}

}  // namespace

PrefetchCache& PrefetchCache::global() {
  static PrefetchCache cache;
  return cache;
}

bool PrefetchCache::insert(const std::filesystem::path& git_dir, LoadRequest request, CacheValue value) {
  // A diff of the index or the work tree is asked for at its tab's status
  // generation only, and that only grows: once one of a newer generation
  // comes, those of the git dir's older generations are never asked for
  // again. Kept, every burst of changes (a build, a checkout) would fill the
  // budget with diffs no tab can show.
  std::erase_if(entries_, [&](const Entry& e) {
    return e.git_dir == git_dir &&
           (e.request == request || (e.request.generation != 0 && e.request.generation < request.generation));
  });
  std::unordered_set<const model::FileModel*> alone;
  if (model_bytes(value, alone) > budget_ / 8) return false;
  entries_.push_front(Entry{git_dir, std::move(request), std::move(value)});
  std::unordered_set<const model::FileModel*> counted;
  std::size_t total = 0;
  std::size_t keep = 0;
  for (const auto& e : entries_) {
    if (keep == MAX_ENTRIES) break;
    total += model_bytes(e.value, counted);
    if (keep > 0 && total > budget_) break;
    ++keep;
  }
  entries_.resize(keep);
  return true;
}

void PrefetchCache::forget(const std::filesystem::path& git_dir) {
  std::erase_if(entries_, [&](const Entry& e) { return e.git_dir == git_dir; });
}

bool PrefetchCache::contains(const std::filesystem::path& git_dir, const LoadRequest& request) const {
  for (const auto& e : entries_) {
    if (e.git_dir == git_dir && e.request == request) return true;
  }
  return false;
}

std::optional<CacheValue> PrefetchCache::take(const std::filesystem::path& git_dir, const LoadRequest& request) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->git_dir != git_dir || !(it->request == request)) continue;
    Entry e = std::move(*it);
    entries_.erase(it);
    entries_.push_front(std::move(e));
    return entries_.front().value;
  }
  return std::nullopt;
}

std::optional<CacheValue> PrefetchCache::take(const std::filesystem::path& git_dir, const LoadRequest& request,
                                              const target::ResolvedTarget& asking,
                                              std::shared_ptr<const model::CommitList> asking_commits) {
  auto v = take(git_dir, request);
  if (!v) return v;
  return relabel(std::move(*v), asking, std::move(asking_commits));
}

CacheValue relabel(CacheValue value, const target::ResolvedTarget& asking,
                   std::shared_ptr<const model::CommitList> asking_commits) {
  if (value.diff.target == asking) return value;
  value.diff.target = asking;
  if (value.diff.model) {
    auto copy = std::make_shared<model::DiffModel>(*value.diff.model);  // the file models stay shared
    copy->commits = std::move(asking_commits);
    copy->worktree_target = asking.target == target::Target::worktree();
    value.diff.model = std::move(copy);
  }
  if (value.commit && !(asking.target == target::Target::commit(value.commit->id))) value.commit.reset();
  return value;
}

}  // namespace load
