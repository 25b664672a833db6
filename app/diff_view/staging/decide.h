#pragma once
// Staging and discarding from the diff, decided without touching the view:
// which lines a selection picks, the job a stage or discard control asks
// for, and what the stage, unstage and discard keys do (a job to send, a job
// to confirm first, or a refusal told as a flash).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "diff_view/input/text_ops.h"
#include "diff_view/staging/collectors.h"
#include "diff_view/staging/staging_types.h"
#include "model/file_model.h"
#include "model/review_load.h"
#include "stage/requests.h"

namespace diff_view::staging {

// The lines of one hunk of the rows: its file and the [start, end) range of
// line-table indexes under its header.
struct HunkSpan {
  std::size_t file = 0;
  std::size_t start = 0, end = 0;
};

// What the view shows, as the decisions read it.
struct StagingInputs {
  const model::DiffModel* model = nullptr;  // none: nothing happens
  // Per file, the sorted ranges of line indexes that have rows.
  input::ShownLines shown;
  std::optional<model::LineSelection> selection;
  // The hunk under the top of the pane (an index into the rows' gaps).
  std::optional<std::uint32_t> hunk_at_cursor;
  // The hunk of a gap index; none when out of range.
  std::function<std::optional<HunkSpan>(std::uint32_t gap)> hunk;
  bool busy = false;
  IsConflicted conflicted;
};

namespace outcome {
struct Flash {
  std::string text;
};
// Send the job; `clear_selection` when it was made from the selection.
struct Send {
  stage::StagingJob::Request job;
  bool clear_selection = false;
};
// Ask first (the discard warning prompt).
struct Confirm {
  stage::StagingJob::Request job;
};
}  // namespace outcome
using Outcome = std::variant<std::monostate, outcome::Flash, outcome::Send, outcome::Confirm>;

// The selected changed lines per file, in file order; files without picked
// lines give no entry.
std::vector<FilePickedLines> selected_ranges(std::span<const model::FileModelPtr> files,
                                             const input::ShownLines& shown, const model::LineSelection& selection);

// The job of a stage-type control (stage, unstage, mark resolved); none when
// there is nothing to send.
std::optional<stage::StagingJob::Request> stage_job(const StagingInputs& in, const StageRequest& request);

// The job of a discard control, to be confirmed; none when there is nothing.
std::optional<stage::StagingJob::Request> discard_job(const StagingInputs& in, const StageRequest& request);

// The stage and unstage keys.
Outcome stage_selection(const StagingInputs& in, bool unstage);

// The discard key.
Outcome discard_selection(const StagingInputs& in);

}  // namespace diff_view::staging
