/*
 * Turns a resolved target and its options into the key that tells one built diff from another, and
 * packs a finished diff for keeping.
 */
#include "repo_view/load/request.h"

namespace load {

LoadRequest make_request(const target::ResolvedTarget& resolved, const model::DiffOptions& options,
                         std::uint64_t status_generation) {
  LoadRequest r;
  r.old_side = resolved.old_side;
  r.new_side = resolved.new_side;
  r.tab_width = options.tab_width;
  r.whole_files = options.whole_files;
  r.context = options.context;
  r.ignore_whitespace = options.ignore_whitespace;
  bool touches_work = !resolved.old_side.is_commit() || !resolved.new_side.is_commit();
  // Between two commits the key carries 0, so it stays equal when the status generation moves on.
  r.generation = touches_work ? status_generation : 0;
  r.grouped = resolved.target == target::Target::worktree();
  return r;
}

CacheValue cache_value(const model::ReviewModel& loaded, std::optional<git::CommitDetails> details) {
  return CacheValue{loaded, std::move(details)};
}

}  // namespace load
