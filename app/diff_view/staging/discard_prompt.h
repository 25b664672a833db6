#pragma once
// What the warning prompt before a discard (or before restoring a file's
// conflict markers) says, and which job each of its buttons sends.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/file_model.h"
#include "stage/requests.h"

namespace diff_view::staging {

// The key text the undo hint names.
inline constexpr std::string_view UNDO_KEYS = "Ctrl+Z";

struct DiscardPrompt {
  std::string title;   // the prompt's message
  std::string detail;  // ends with the undo hint
  // The verb, then "Keep untracked files" when `second` is set, then "Cancel".
  std::vector<std::string> buttons;
  stage::StagingJob::Request job = stage::StagingJob::All{};  // sent for button 0
  // Sent for button 1: the same discard less the untracked files.
  std::optional<stage::StagingJob::Request> second;
};

// The prompt for a DiscardFiles, DiscardLines or RedoConflict request over the
// model's files; none (the request is dropped) for any other request, a lines
// request without files, or a files request that names no unstaged file.
std::optional<DiscardPrompt> discard_prompt(std::span<const model::FileModelPtr> files,
                                            const stage::StagingJob::Request& job);

// The last component of a path with control characters made visible.
std::string file_name(std::string_view path);

// Of the paths, the longest folder prefix (with its trailing "/") that more
// than half of them lie under, with their number; none when no folder does.
std::optional<std::pair<std::string, std::size_t>> folder_holding_most(std::span<const std::string_view> paths);

}  // namespace diff_view::staging
