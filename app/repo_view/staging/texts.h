#pragma once
// The texts of a staging job: what the status line says while it runs, what
// is flashed when a discard-like job succeeds, and what an undo reports.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/file_model.h"
#include "stage/requests.h"

namespace staging {

// The part of a path after its last "/" (the whole path without one).
std::string_view file_name(std::string_view path);

// How many files of the diff the paths name. A renamed file is listed by its
// path and its old path and counts once; a path that names no file of the
// diff (or all of them, without a diff) counts by itself.
std::size_t count_files(std::span<const std::string> paths, std::span<const model::FileModelPtr> files);

// The files of a diff, shared with the pool; none without a diff.
using DiffFiles = std::shared_ptr<const std::vector<model::FileModelPtr>>;

struct JobTexts {
  std::string busy;                 // shown while the job runs (after a short while)
  std::optional<std::string> done;  // flashed when a discard, take side or redo succeeds
  std::size_t undo_total = 0;       // an undo: the files of its backup
  std::optional<std::string> undo_resolve_path;  // an undo: the first path whose conflict comes back
};

// The texts of a job. `discard_files` is the number of files a whole-file
// discard throws away (count_files of its paths).
JobTexts job_texts(const stage::StagingJob::Request& request, std::size_t discard_files);

// The flash after an undo that skipped `skipped` (paths changed since the
// discard), with the backup's file count and its first conflict path.
std::string undo_text(std::span<const std::string> skipped, std::size_t undo_total,
                      const std::optional<std::string>& undo_resolve_path);

}  // namespace staging
