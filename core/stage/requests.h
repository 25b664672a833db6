#pragma once
// The requests through which a repository tab changes the index or the work
// tree: stage, unstage, discard, undo a discard, take a side of a conflict or
// redo a conflict. The app builds a StagingJob and runs it on a background
// thread; the index requests run here, the discard requests in `discard`.

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "git/runner.h"
#include "stage/patch.h"

namespace discard {
struct DiscardBackup;
}

namespace stage {

// The picked lines of one file. Paths in these requests are as git names
// them: a name that is not UTF-8 is given by its bytes.
struct FilePicks {
  std::string path;  // relative to the work tree's top
  std::vector<PickedLine> lines;
  bool untracked = false;  // the file is not in the index
};

struct StagingJob {
  struct Files {
    std::vector<std::string> paths;
    bool unstage = false;
  };
  struct All {
    bool unstage = false;
  };
  struct Lines {
    std::vector<FilePicks> files;
    bool unstage = false;
  };
  struct DiscardFiles {
    std::vector<std::string> paths;
  };
  struct DiscardLines {
    std::vector<FilePicks> files;
  };
  struct UndoDiscard {
    std::shared_ptr<const discard::DiscardBackup> backup;
  };
  struct TakeSide {
    std::string path;
    bool theirs = false;
  };
  struct RedoConflict {
    std::string path;
  };
  // In this order; the index is the request's number.
  using Request = std::variant<Files, All, Lines, DiscardFiles, DiscardLines, UndoDiscard, TakeSide, RedoConflict>;

  git::Repo repo;
  Request request;
};

// Whether the request changes only the index (Files, All, Lines).
bool is_index_request(const StagingJob::Request& request);

// The index requests. Lines stages each file in order; the first failure
// ends the job, with the file's path as its context.
Result<void> run_index_request(const git::Repo& repo, const StagingJob::Files& request);
Result<void> run_index_request(const git::Repo& repo, const StagingJob::All& request);
Result<void> run_index_request(const git::Repo& repo, const StagingJob::Lines& request);

}  // namespace stage
