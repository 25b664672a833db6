#pragma once
// Loads a repository's work-tree changes against HEAD into file models and
// runs the contents loader over all of them with the app's highlighter, as
// the review loader does, so tests see the spans a diff would show.

#include "model/review_load.h"
#include "testing/temp_repo.h"

namespace app_testing {

model::DiffModel load_highlighted_worktree(const testing_support::TempRepo& r);

}  // namespace app_testing
