#pragma once
// Loading the history of one file as a diff model: the file's uncommitted
// changes (when the history starts at HEAD), then the file's patch in each
// commit that changed it, newest first, at most 200 commits.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "diff/records.h"
#include "model/review_load.h"

namespace git {
class Repo;
}

namespace model {

// Commits of a file's history that are read and modelled.
inline constexpr std::uint64_t kHistoryLimit = 200;

// The content key of a file model of a history: the review loader's key with
// "history" in front, so the two never meet.
std::uint64_t history_key(std::uint64_t tab_width, const Sides& sides, const diff::FileDiff& file);

// The key text of file `position` of a commit's patch: NUL, the commit id,
// NUL, the position in decimal, NUL, the path.
std::string history_file_key(std::string_view commit_id, std::size_t position, std::string_view path);

// Loads the history of `path` (relative to the top). Without a start
// revision it starts at HEAD and shows the uncommitted changes first.
// `branch` names the review whose branch the view belongs to.
Result<ReviewModel> load_commit(const git::Repo& repo, std::string_view path,
                                const std::optional<std::string>& start_revision,
                                const std::optional<std::string>& branch, const DiffOptions& options,
                                const Highlighter* highlighter = nullptr);

}  // namespace model
