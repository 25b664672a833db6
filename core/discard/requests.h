#pragma once
// The work-tree requests of a StagingJob: discard files or picked lines,
// undo a discard, take a side of a conflict, redo a conflict. The app's
// staging job runs them on a background thread.

#include <string>
#include <vector>

#include "base/error.h"
#include "discard/backup.h"
#include "git/runner.h"
#include "stage/requests.h"

namespace discard {

// One call with the request's fields.
DiscardResult run_discard_request(const git::Repo& repo, const stage::StagingJob::DiscardFiles& request);
DiscardResult run_discard_request(const git::Repo& repo, const stage::StagingJob::TakeSide& request);
DiscardResult run_discard_request(const git::Repo& repo, const stage::StagingJob::RedoConflict& request);

// Discards the picked lines of each file in order, joining their backups
// into one. The first failure ends the job, with the file's path as its
// context; the failure carries the backup of the files discarded until then
// (and of whatever the failing file had changed), so that they can be undone.
DiscardResult run_discard_request(const git::Repo& repo, const stage::StagingJob::DiscardLines& request);

// The paths the undo skipped. A job without a backup fails with "There's no discard to undo".
Result<std::vector<std::string>> run_discard_request(const git::Repo& repo,
                                                     const stage::StagingJob::UndoDiscard& request);

}  // namespace discard
