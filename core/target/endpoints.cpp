/*
 * Turns a pair of diff sides into git diff arguments by testing the supported pairs of kinds in
 * turn.
 */
#include "target/endpoints.h"

#include "base/panic.h"

namespace target {

std::vector<std::string> diff_endpoints(const diff::SideSource& old_side, const diff::SideSource& new_side) {
  if (old_side.is_commit() && new_side.is_worktree()) return {old_side.id};
  if (old_side.is_commit() && new_side.is_index()) return {"--cached", old_side.id};
  if (old_side.is_index() && new_side.is_worktree()) return {};
  if (old_side.is_commit() && new_side.is_commit()) return {old_side.id, new_side.id};
  // A reversed pair, such as the work tree against a commit, ends here too.
  panic("unsupported diff endpoints " + old_side.debug_text() + " -> " + new_side.debug_text());
}

}  // namespace target
