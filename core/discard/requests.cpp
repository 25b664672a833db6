/*
 * Overloads picked by the request's type turn each staging request into a call of the discard
 * functions; only picked lines need a loop, since they may span several files.
 */
#include "discard/requests.h"

#include "discard/discard.h"

namespace discard {

DiscardResult run_discard_request(const git::Repo& repo, const stage::StagingJob::DiscardFiles& request) {
  return discard_files(repo, request.paths);
}

DiscardResult run_discard_request(const git::Repo& repo, const stage::StagingJob::TakeSide& request) {
  return take_side(repo, request.path, request.theirs);
}

DiscardResult run_discard_request(const git::Repo& repo, const stage::StagingJob::RedoConflict& request) {
  return redo_conflict(repo, request.path);
}

DiscardResult run_discard_request(const git::Repo& repo, const stage::StagingJob::DiscardLines& request) {
  // Stays empty when the request names no files, and that counts as success.
  DiscardBackup joined;
  for (const stage::FilePicks& file : request.files) {
    auto done = discard_lines(repo, file.path, file.untracked, file.lines);
    if (!done) {
      DiscardFailure failure = std::move(done).error();
      // The failing file's own backup goes in last: if the third file fails, the result holds the
      // entries of the first two, then what the third reports.
      for (FileBackup& f : failure.done.files) joined.files.push_back(std::move(f));
      return std::unexpected(DiscardFailure{std::move(failure.error).context(file.path), std::move(joined)});
    }
    for (FileBackup& f : done->files) joined.files.push_back(std::move(f));
  }
  return joined;
}

Result<std::vector<std::string>> run_discard_request(const git::Repo& repo,
                                                     const stage::StagingJob::UndoDiscard& request) {
  // Must come before the dereference below.
  if (!request.backup) return fail("There's no discard to undo");
  return undo_discard(repo, *request.backup);
}

}  // namespace discard
