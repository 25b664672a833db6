/*
 * Keeps account of the status a tab still owes and decides whether the next read may cover just
 * the owed paths. plan_status_read adds to that debt and never clears it; the two applied methods
 * do so once a result is in, so a read that failed or was replaced stays owed. repo_state_key
 * captures the state by which a failing read is paced.
 */
#include "repo_view/refresh/status_rules.h"

#include <system_error>

namespace refresh {

namespace fs = std::filesystem;

void StatusOwed::whole_read_applied() {
  pending_paths.clear();
  full_wanted = false;
}

void StatusOwed::partial_read_applied(const std::vector<std::string>& paths) {
  for (const auto& p : paths) pending_paths.erase(p);
}

StatusReadPlan plan_status_read(StatusOwed& owed, const fs::path& work_tree, const std::vector<fs::path>& paths,
                                const StatusFacts& facts) {
  bool partial = !paths.empty();
  std::vector<std::string> rel;
  for (const auto& p : paths) {
    auto r = relative_path(work_tree, p);
    if (!r) {
      // One path without a relative form, such as the tree itself or a path outside it, turns the
      // request into a whole read.
      partial = false;
      break;
    }
    rel.push_back(std::move(*r));
  }
  if (partial) {
    owed.pending_paths.insert(rel.begin(), rel.end());
  } else {
    owed.full_wanted = true;
  }
  // A clock that went backwards counts as recent.
  bool recent = facts.status_at && facts.now - *facts.status_at < PARTIAL_READ_WINDOW;
  StatusReadPlan plan;
  if (partial && recent && facts.has_codes && owed.pending_paths.size() <= MAX_PARTIAL_PATHS && !owed.full_wanted) {
    plan.paths.assign(owed.pending_paths.begin(), owed.pending_paths.end());
  } else {
    owed.full_wanted = true;
  }
  plan.background = facts.inactive && plan.whole();
  return plan;
}

RepoStateKey repo_state_key(const fs::path& work_tree, const fs::path& git_dir) {
  RepoStateKey key;
  std::error_code ec;
  key.index = index_stamp(git_dir);
  auto head = fs::last_write_time(git_dir / "HEAD", ec);
  if (!ec) key.head = head;
  key.work_tree_present = fs::is_directory(work_tree, ec);
  key.git_dir_present = fs::is_directory(git_dir, ec);
  return key;
}

}  // namespace refresh
