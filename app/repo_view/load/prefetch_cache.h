#pragma once
// The app-wide cache of built diffs, keyed by the repository's git dir and the
// LoadRequest, newest first, within a byte budget and an entry count. Reached
// from the UI thread only.
//
// Two scopes can ask for diffs with the same sides (the branch's changes when
// the base is HEAD, and the uncommitted changes, say). The diff is the same, but
// the title, the commit list and the commit's details belong to the scope: a
// value taken for another scope is re-labelled for the one that asks.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>

#include "repo_view/load/request.h"

namespace load {

class PrefetchCache {
 public:
  static constexpr std::size_t BYTE_BUDGET = 268'435'456;
  static constexpr std::size_t MAX_ENTRIES = 64;

  explicit PrefetchCache(std::size_t byte_budget = BYTE_BUDGET) : budget_(byte_budget) {}

  // The one cache of the process.
  static PrefetchCache& global();

  // Stores a finished diff at the front (replacing an entry of the same git dir
  // and request, and dropping the git dir's diffs of the index or the work
  // tree from older status generations), then drops the oldest entries beyond
  // the budget or the count.
  // False when the diff alone is larger than an eighth of the budget (it is not
  // stored, and an older entry for it is gone all the same).
  bool insert(const std::filesystem::path& git_dir, LoadRequest request, CacheValue value);

  // The entry of the git dir and request, moved to the front; its copy (the
  // model shared) carries the asking scope's target and commit list.
  std::optional<CacheValue> take(const std::filesystem::path& git_dir, const LoadRequest& request,
                                 const target::ResolvedTarget& asking,
                                 std::shared_ptr<const model::CommitList> asking_commits);

  // The entry of the git dir and request as it was stored, moved to the front.
  std::optional<CacheValue> take(const std::filesystem::path& git_dir, const LoadRequest& request);

  bool contains(const std::filesystem::path& git_dir, const LoadRequest& request) const;
  // Drops every entry of the git dir, keeping the order of the others.
  void forget(const std::filesystem::path& git_dir);
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::filesystem::path git_dir;
    LoadRequest request;
    CacheValue value;
  };
  std::size_t budget_;
  std::deque<Entry> entries_;
};

// The value re-labelled for `asking`: its target, the model's commit list (the
// file models stay shared) and, unless it is the same single commit, no
// commit details. Unchanged when the target is the same.
CacheValue relabel(CacheValue value, const target::ResolvedTarget& asking,
                   std::shared_ptr<const model::CommitList> asking_commits);

}  // namespace load
