#pragma once
// The background half of a staging job: the index or work-tree operation of
// the request, run on a thread of the pool with a copy of the repository,
// and the stamp of the index afterwards.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "discard/backup.h"
#include "git/runner.h"
#include "repo_view/refresh/index_stamp.h"
#include "stage/requests.h"

namespace staging {

using SharedBackup = std::shared_ptr<const discard::DiscardBackup>;

struct Outcome {
  enum class Kind : std::uint8_t {
    Done,       // staged or unstaged
    Discarded,  // a discard, take side or redo conflict: `backup` undoes it
    Undone,     // an undo: `skipped` holds the paths that changed since the discard
    Failed,     // `error`; `backup` holds what a discard changed before it stopped, if anything
  };
  Kind kind = Kind::Done;
  SharedBackup backup;
  std::vector<std::string> skipped;
  std::optional<Error> error;
};

struct JobResult {
  Outcome outcome;
  std::optional<refresh::IndexStamp> stamp;  // the index after the job; none when unreadable
};

class DiscardRun;

// Runs the request (blocking). A discard of files keeps its backup on disk
// (discard/record.h) before it changes anything, and asks `run`, when given,
// whether it may begin; every discard-like job that ends with a backup keeps
// it there too, and an undo that brought files back removes it. Marking a conflicted file resolved by staging
// it is refused while its work-tree copy still holds conflict markers: the
// other files of the request are staged, and the job fails naming it.
JobResult execute_job(const git::Repo& repo, const stage::StagingJob::Request& request,
                      const std::shared_ptr<DiscardRun>& run = nullptr);

// The conflicted paths among `paths` whose work-tree file still holds a
// conflict-marker line.
std::vector<std::string> conflicts_with_markers(const git::Repo& repo, const std::vector<std::string>& paths);

// Whether the file (relative to the work tree's top) holds a conflict-marker line.
bool has_conflict_markers(const git::Repo& repo, const std::string& path);

}  // namespace staging
