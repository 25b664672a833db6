#pragma once
// Editing a comment: its body, its suggested replacement, its severity or
// the lines it is attached to. Nothing is changed in place: one edit event
// is appended, and folding the log applies it. The words the command line
// takes for kinds, severities, statuses and sides are read by the parsers
// in review/records.h (parse_kind, parse_severity, parse_status, parse_side).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "review/records.h"
#include "review/store.h"
#include "target/resolve.h"

namespace review {

// New lines for a comment: the first, and the last (absent: the first).
struct EditLines {
  std::uint32_t line = 0;
  std::optional<std::uint32_t> end_line;
  friend bool operator==(const EditLines&, const EditLines&) = default;
};

// What to change; an absent field stays as it is (so a severity or a
// suggestion can't be removed by an edit).
struct CommentEdit {
  std::optional<std::string> body;
  std::optional<std::string> suggestion;  // an empty text suggests deleting the lines
  std::optional<Severity> severity;
  std::optional<EditLines> lines;
  std::optional<std::string> author;  // explicit author; absent: review::author's choice
};

// Appends one edit event for the comment that `prefix` names and returns the
// comment as folded afterwards. New lines are checked and anchored on the
// comment's side of `resolved` or, when none is given, of the comment's own
// stored target ("branch" when it has none). Nothing is written when any
// check fails.
Result<Comment> edit_comment(const ReviewStore& store, const git::Repo& repo,
                             const std::optional<target::ResolvedTarget>& resolved, std::string_view prefix,
                             const CommentEdit& edit);

}  // namespace review
