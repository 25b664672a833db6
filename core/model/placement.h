#pragma once
// Placing a review's comments on a loaded diff: each comment is matched to
// its file, its anchor is found again in the file's current text on the
// comment's side, and the line of the relocated range's end is looked up in
// the file's line table.

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <utility>
#include <vector>

#include "model/file_model.h"
#include "review/records.h"
#include "target/resolve.h"

namespace git {
class Repo;
}

namespace model {

// Largest work-tree file read to relocate comments; bigger files leave their
// comments unplaced.
inline constexpr std::size_t kMaxPlacementRead = 33'554'432;

struct PlacedComment {
  std::optional<std::uint64_t> file;  // index of the comment's file in the model; none when not in the diff
  std::optional<std::uint64_t> line;  // index in that file's line table of the line the card goes below
  review::Comment comment;
  std::pair<std::uint32_t, std::uint32_t> range;  // line and end line after relocation
  std::uint8_t relocation = 0;                     // 0 in place, 1 moved, 2 not found
};

// The lines a comment is named by: where it was found, or, when it was not
// found, the lines it was written on. The range of a comment that was not
// found is its stored one clamped into the file, which names lines the
// comment was never on; the command line lists such a comment by its stored
// lines too ("a.txt:9999 (outdated)").
std::pair<std::uint32_t, std::uint32_t> named_lines(const PlacedComment& p);

// One placed comment per comment, in their order. Never fails: a file side
// that can't be read leaves its comments not found at their stored range.
std::vector<PlacedComment> place_comments(const git::Repo& repo, const target::ResolvedTarget& review,
                                          std::span<const FileModelPtr> files,
                                          std::span<const review::Comment> comments);
// The same, taking the comments over. A stop requested while the texts are
// read leaves the comments of the texts not yet read where they were
// written, unplaced (for a caller that drops the result then).
std::vector<PlacedComment> place_comments(const git::Repo& repo, const target::ResolvedTarget& review,
                                          std::span<const FileModelPtr> files, std::vector<review::Comment>&& comments,
                                          std::stop_token stop = {});

// The review a comment written on a line of a file of `source` is stored
// against, for a comment on `side`. The staged and the unstaged copy of a
// file in the uncommitted changes compare other sides than the review does
// (HEAD to the index, the index to the work tree): a comment on a side of
// theirs that is not the review's (the index) is written against the copy's
// own target, "staged" or "unstaged", whose sides are those of the copy, so
// that its line numbers and anchor are the index's and every reader finds
// them there. Any other comment is stored against the review itself.
target::ResolvedTarget comment_target(const target::ResolvedTarget& review, DiffSource source, review::Side side);

// The side of the model a comment is written on.
Side model_side(review::Side side);

// The index of the first line whose number on `side` is `number` (added lines
// have no old number, removed lines no new one), or none.
std::optional<std::uint64_t> line_for_number(const FileModel& m, Side side, std::uint32_t number);

}  // namespace model
