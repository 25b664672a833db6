#pragma once
// Staging, unstaging and discarding from the diff: the hunk at the top of the
// pane, the stage and discard requests of the card controls, the stage,
// unstage and discard keys, and the warning prompt every discard (and every
// restoring of conflict markers) goes through. The view never touches git:
// it emits StageOrDiscard with the job, and the tab runs it.

#include <cstdint>
#include <optional>

#include "diff_view/diff_view.h"
#include "diff_view/staging/decide.h"
#include "diff_view/staging/staging_types.h"
#include "framework/platform_services.h"

namespace diff_view::staging {

// The hunk whose lines fill the top of the pane, else the first hunk header
// on screen (an index into the rows' gaps).
std::optional<std::uint32_t> hunk_at_cursor(const DiffView& v);

// What the decisions read of the view.
StagingInputs inputs_of(const DiffView& v);

// The selected changed lines per file.
std::vector<FilePickedLines> selected_ranges(const DiffView& v);

// A stage-type control: emits the job at once.
void stage_request(DiffView& v, Cx& cx, const StageRequest& request);
// A discard control: asks first.
void discard_request(DiffView& v, Cx& cx, const StageRequest& request, fw::Window& window);

// diff::StageSelection (false) and diff::UnstageSelection (true).
void stage_selection(DiffView& v, Cx& cx, bool unstage);
// diff::DiscardSelection.
void discard_selection(DiffView& v, Cx& cx, fw::Window& window);

// Shows the warning prompt for a DiscardFiles, DiscardLines or RedoConflict
// job and sends the job the person confirms; anything else is dropped.
void confirm_discard(DiffView& v, Cx& cx, stage::StagingJob::Request job, fw::Window& window);

// Waits for the prompt's answer: button 0 sends `job`, button 1 `second`
// when there is one; a confirmed lines discard clears the selection.
fw::Task<void> await_discard_answer(fw::Task<std::optional<std::size_t>> answer, stage::StagingJob::Request job,
                                    std::optional<stage::StagingJob::Request> second, fw::WeakEntity<DiffView> view,
                                    fw::App& app);

}  // namespace diff_view::staging
