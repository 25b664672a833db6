// The review store a target belongs to. It lives with the targets so that the
// review store needs no more of them than a forward declaration.

#include "review/store.h"
#include "target/target.h"

namespace review {

ReviewStore ReviewStore::for_target(const git::Repo& repo, const target::Target& target, const BranchHint& hint) {
  const auto* compare = target.get_if<target::Target::Compare>();
  return for_compare_branch(repo, compare ? &compare->branch : nullptr, hint);
}

}  // namespace review
