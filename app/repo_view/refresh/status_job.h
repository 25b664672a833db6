#pragma once
// The background side of a tab's status refresh: one whole or partial git
// status read, with the index stamp of a whole read and the resolved
// conflicts of an operation in progress. And the probe a tab makes when it
// comes to the front: HEAD and the index stamp, compared with what the tab knows.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "git/runner.h"
#include "git/status.h"
#include "repo_view/refresh/index_stamp.h"
#include "repo_view/refresh/watch.h"
#include "target/resolve.h"

namespace refresh {

struct StatusRequest {
  std::vector<std::string> paths;  // relative, "/"-separated; empty for a whole read
  git::Repo repo;
  bool operation_in_progress = false;
  bool background = false;  // a whole read for an inactive tab: no index preloading
};

struct StatusRead {
  std::optional<IndexStamp> index_stamp;     // whole reads only
  std::optional<git::StatusSummary> status;  // none when git failed
  std::vector<std::string> paths;            // the request's, handed back
  std::chrono::steady_clock::time_point read_at;
  std::vector<std::string> resolved;  // the operation's resolved conflicts
};

// Never fails: a failed git run gives a read without a summary.
StatusRead status_job(StatusRequest request);

// The whole-tree status, or git's failure (which the library's plain status
// folds into an empty summary).
Result<git::StatusSummary> whole_status(const git::Repo& repo, bool preload);

// What the probe reads: HEAD (no id when git can't name it) and the index stamp.
struct ProbeRead {
  target::HeadState head;
  std::optional<IndexStamp> index_stamp;
};
ProbeRead probe_job(const git::Repo& repo);

// What the tab knew when it probed.
struct ProbeKnown {
  std::optional<std::string> head_id;
  std::optional<std::string> head_branch;
  std::optional<IndexStamp> index_stamp;
};

// The batch a probe hands on (status, with the index and refs as found
// changed), or none when neither HEAD nor the index moved.
std::optional<WatchBatch> probe_changes(const ProbeKnown& known, const ProbeRead& read);

}  // namespace refresh
