/*
 * Counts open comments by the commit text in their target, then regroups those counts under full
 * ids. The first step reads the store and needs no commit list; the second needs nothing but its
 * arguments.
 */
#include "repo_view/selection/details.h"

#include "review/store.h"

namespace selection {

CommentCounts comment_counts_job(const git::Repo& repo) {
  constexpr std::string_view PREFIX = "commit:";
  CommentCounts counts;
  auto comments = review::ReviewStore::open_current(repo).comments();
  if (!comments) return counts;
  for (const review::Comment& c : *comments) {
    if (c.status != review::Status::Open || !c.target || !c.target->starts_with(PREFIX)) continue;
    ++counts[c.target->substr(PREFIX.size())];
  }
  return counts;
}

CommentCounts counts_by_commit(const CommentCounts& counts, const std::vector<history::CommitRecord>& commits) {
  CommentCounts out;
  for (const auto& [key, n] : counts) {
    std::string id = key;
    if (!commits.empty() && key.size() >= 7) {
      for (const history::CommitRecord& c : commits) {
        if (c.id.starts_with(key)) {
          id = c.id;
          break;
        }
      }
    }
    // Added, not assigned: a short and a full key of one commit meet here, so 1 and 1 give 2.
    out[id] += n;
  }
  return out;
}

}  // namespace selection
