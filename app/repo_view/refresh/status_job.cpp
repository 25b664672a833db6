/*
 * Reads a repository's git status for a tab, and probes HEAD and the index to tell whether
 * anything moved since the tab last looked. A status read covers the whole tree when the request
 * names no paths, and just those paths otherwise; when git fails, the job still returns, without a
 * summary. The probe's findings become a WatchBatch, the form in which the watcher's changes also
 * arrive.
 */
#include "repo_view/refresh/status_job.h"

#include "git/index_copy.h"
#include "git/listings.h"
#include "git/refs.h"

namespace refresh {

Result<git::StatusSummary> whole_status(const git::Repo& repo, bool preload) {
  std::vector<std::string> args;
  if (!preload) args = {"-c", "core.preloadIndex=false"};
  for (const char* a : {"status", "--porcelain", "-z", "--untracked-files=all"}) args.emplace_back(a);
  std::string out = VT_TRY(git::run(repo, args));
  return git::parse_status(out);
}

StatusRead status_job(StatusRequest request) {
  StatusRead read;
  read.read_at = std::chrono::steady_clock::now();
  const bool whole = request.paths.empty();
  // Stamped before git runs: if the index changes during the read, the stamp kept is the older
  // one, and a later probe can still find the difference.
  if (whole) read.index_stamp = index_stamp(request.repo.git_dir);
  if (request.operation_in_progress) read.resolved = git::resolved_conflicts(request.repo);
  // Read through the copy of the index kept for reading, where git keeps the stat
  // data it refreshes: the index itself is left to the person's git.
  const git::Repo reading = git::with_reading_index(request.repo);
  Result<git::StatusSummary> s = whole ? whole_status(reading, !request.background)
                                       : git::status_with_ignored(reading, request.paths);
  if (s) read.status = std::move(*s);
  read.paths = std::move(request.paths);
  return read;
}

ProbeRead probe_job(const git::Repo& repo) {
  ProbeRead r;
  r.head = target::head(repo);
  if (!r.head.id) r.head.branch = git::current_branch(repo);
  r.index_stamp = index_stamp(repo.git_dir);
  return r;
}

std::optional<WatchBatch> probe_changes(const ProbeKnown& known, const ProbeRead& read) {
  bool refs = known.head_id != read.head.id || known.head_branch != read.head.branch;
  bool index = known.index_stamp != read.index_stamp;
  if (!refs && !index) return std::nullopt;
  WatchBatch b;
  b.status_dirty = true;
  b.index_changed = index;
  b.refs_changed = refs;
  return b;
}

}  // namespace refresh
