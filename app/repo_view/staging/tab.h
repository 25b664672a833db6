#pragma once
// The staging job runner as the repository tab uses it: the tab's answers
// to the runner (the diff pane's busy flag, the files a discard names, what
// follows a job) and the tab's entry points.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "repo_view/refresh/index_stamp.h"
#include "repo_view/repo_view.h"
#include "repo_view/staging/texts.h"
#include "stage/requests.h"

namespace repo_view {

// The diff pane's staging-busy flag; the pane is notified when it changes.
void set_diff_staging_busy(RepoView& v, fw::Context<RepoView>& cx, bool busy);
// The files of the diff on screen, which a whole-file discard's paths are
// counted in; none without a diff (each path then counts by itself).
staging::DiffFiles discard_diff_files(RepoView& v, fw::Context<RepoView>& cx);
// After every job: the index stamp it left, a new work-tree version, the
// status read again, and the diff reloaded keeping the place when it shows
// the work tree or the index.
void after_staging_job(RepoView& v, fw::Context<RepoView>& cx, std::optional<refresh::IndexStamp> stamp);
// Whether a job's outcome changes what the tab's scope shows.
bool scope_shows_work_tree(const Scope& scope);

// A new tab takes the backup of the last discard kept on disk (read on the
// pool), so Undo discard works after the program ended, even killed part way
// through that discard.
void take_kept_discard(RepoView& v, fw::Context<RepoView>& cx);

// Runs a staging job for the tab; false (and the tab says it is busy) while
// another one runs.
bool run_staging_job(RepoView& v, fw::Context<RepoView>& cx, stage::StagingJob::Request request);

}  // namespace repo_view
