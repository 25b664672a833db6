#pragma once
// Loads a repository's work-tree changes against HEAD into file models and
// runs the contents loader over all of them with the app's highlighter, as
// the review loader does, so tests see the spans a diff would show.

#include "model/review_load.h"
#include "target/target.h"
#include "testing/temp_repo.h"

namespace app_testing {

model::DiffModel load_highlighted_worktree(const testing_support::TempRepo& r);

// The same models before any highlighting, and the target they were read for.
model::DiffModel load_worktree_models(const testing_support::TempRepo& r, target::ResolvedTarget& review);

}  // namespace app_testing
