#pragma once
// Highlight jobs: one side of one file, highlighted on a worker thread within
// a budget of 500 ms that one process-wide watchdog enforces.
//
// The contents loader (model::load_contents) takes `highlighter()` as its
// highlighting callback: it starts the workers (one per processor, at most
// one per job), each of which runs the callback once over the shared, sorted
// batch; the callback takes jobs by the shared counter until none are left.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "highlight/line_highlights.h"
#include "model/contents.h"

namespace highlight {

// Texts above this size are not highlighted.
inline constexpr std::size_t MAX_HIGHLIGHT_BYTES = 2'097'152;

// How long one job may run, from its registration with the budget.
inline constexpr std::chrono::milliseconds JOB_BUDGET{500};

// The body of one highlighting worker: takes jobs by incrementing `next`
// until it passes the end of `jobs`, and returns a result for each, each job
// within `budget`.
std::vector<model::ContentResult> run_job(std::span<const model::ContentJob> jobs, std::atomic<std::size_t>& next,
                                          std::chrono::milliseconds budget = JOB_BUDGET);

// `run_job` as the contents loader's callback.
model::Highlighter highlighter(std::chrono::milliseconds budget = JOB_BUDGET);

// Highlights one text of a file at `path`: the spans of the lines marked in
// `wanted` (byte n - 1 for line n); none when the text is too large, has no
// language (by path, else by its "#!" line), fails the language's content
// check, has no configuration, or the highlighter failed or ran out of time
// (`budget`, from the start of the job).
std::optional<LineHighlights> highlight_text(std::string_view path, std::string_view text,
                                             std::span<const std::uint8_t> wanted,
                                             std::chrono::milliseconds budget = JOB_BUDGET);

inline constexpr std::string_view WATCHDOG_THREAD_NAME = "highlight-budget";

// Starts the watchdog thread, once per process.
void start_budget_watchdog();

}  // namespace highlight
