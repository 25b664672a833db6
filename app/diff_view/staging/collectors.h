#pragma once
// Lists drawn from the diff model for staging from the diff: the picked lines
// of the files that may be staged, unstaged or discarded line by line, the
// changed lines of one hunk and the paths of files to discard. Each is one pass over its input that keeps
// the input's order and changes nothing; callers decide what an empty list
// means.

#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/file_lists.h"
#include "model/file_model.h"
#include "stage/patch.h"
#include "stage/requests.h"

namespace diff_view::staging {

// The picked changed lines of one file of a selection.
struct FilePickedLines {
  std::size_t file = 0;  // index in the model's file list
  std::vector<stage::PickedLine> lines;
  friend bool operator==(const FilePickedLines&, const FilePickedLines&) = default;
};

// Tells whether a path is among the conflicted paths of the view.
using IsConflicted = std::function<bool(std::string_view path)>;

// The entries whose file comes from `wanted` (Staged or Unstaged), allows line
// actions and is not conflicted, as the files of a lines request.
std::vector<stage::FilePicks> stage_entries(std::span<const FilePickedLines> picked,
                                            std::span<const model::FileModelPtr> files, model::DiffSource wanted,
                                            const IsConflicted& conflicted);

// The same for discarding: only unstaged files.
std::vector<stage::FilePicks> discard_entries(std::span<const FilePickedLines> picked,
                                              std::span<const model::FileModelPtr> files,
                                              const IsConflicted& conflicted);

// The added and removed lines of [first, end) of a file, tabs restored.
std::vector<stage::PickedLine> hunk_lines(const model::FileModel& file, std::size_t first, std::size_t end);

// One picked line: the whole line's text with its tabs put back, its number
// on its own side and its kind.
stage::PickedLine picked_line(const model::FileModel& file, std::size_t line);

// The file's path, then its old path when it was renamed or copied, as git
// names them.
std::vector<std::string> file_paths(const model::FileModel& file);

// file_paths of every unstaged file of the model that is not a submodule.
std::vector<std::string> discard_all_paths(std::span<const model::FileModelPtr> files);

}  // namespace diff_view::staging
