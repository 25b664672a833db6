#include "repo_view/branch_ops/picker_slot.h"

namespace branch_ops {

void picker_busy(repo_view::RepoView& v, fw::Context<repo_view::RepoView>&, const std::optional<std::string>&) {
  (void)v;
}

bool picker_error(repo_view::RepoView& v, fw::Context<repo_view::RepoView>&, const std::string&) {
  (void)v;
  return false;
}

}  // namespace branch_ops
