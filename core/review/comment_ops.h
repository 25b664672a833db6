#pragma once
// The operations that change a review's comments: adding a comment on lines
// of one side of the review's diff, replying, setting a status, and applying
// a suggested edit to the file in the work tree. Every change is written as
// new events at the end of the branch's log; what each operation returns is
// what folding the log gives after the write.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "anchor/anchor.h"
#include "base/error.h"
#include "git/runner.h"
#include "review/records.h"
#include "review/store.h"
#include "target/resolve.h"

namespace review {

// What a caller asks to add.
struct NewComment {
  std::string file;                       // relative to the work tree's top, '/' separators
  std::uint32_t line = 0;                 // first line, 1-based, on the chosen side
  std::optional<std::uint32_t> end_line;  // last line, inclusive; absent means `line`
  Side side = Side::New;
  std::string body;                       // stored unchanged
  std::optional<CommentKind> kind;        // absent: "suggestion" with a suggestion, else "comment"
  std::optional<Severity> severity;
  std::optional<std::string> suggestion;  // replacement text; empty deletes the lines
  std::optional<std::string> author;      // explicit author
};

// The result of applying a suggestion.
struct ApplyOutcome {
  std::uint32_t line = 0;      // first line of the inserted text in the changed file
  std::uint32_t end_line = 0;  // its last line; line - 1 when the lines were deleted
  anchor::Relocation relocation;  // where the comment's lines were found before the change
  friend bool operator==(const ApplyOutcome&, const ApplyOutcome&) = default;
};

// Checks lines `line` to `end_line` of `file` on one side of the review (the
// file must exist there and hold them; a file without lines counts as one
// line) and captures their anchor. Used for new comments and for moving one.
Result<Moved> place_range(const git::Repo& repo, const target::ResolvedTarget& resolved, std::string_view file,
                          Side side, std::uint32_t line, std::uint32_t end_line);

// Adds a comment with a new id that avoids the ids of the review's comments.
Result<Comment> add_comment(const ReviewStore& store, const git::Repo& repo, const target::ResolvedTarget& resolved,
                            const NewComment& request);

// Adds a comment with a new id that avoids `ids`; on success the new id is
// appended to `ids` (a batch of adds shares one list).
Result<Comment> add_comment_with_ids(const ReviewStore& store, const git::Repo& repo,
                                     const target::ResolvedTarget& resolved, const NewComment& request,
                                     std::vector<std::string>& ids);

// Appends a reply to the comment that `prefix` names; returns the comment after it.
Result<Comment> reply(const ReviewStore& store, const git::Repo& repo, std::string_view prefix, std::string_view body,
                      std::optional<std::string_view> author = std::nullopt);

// Appends a status event (even when the comment has that status already).
Result<Comment> set_status(const ReviewStore& store, const git::Repo& repo, std::string_view prefix, Status status,
                           std::optional<std::string_view> author = std::nullopt);

// Writes the comment's suggestion into the work tree, records where its lines
// now are, and with `resolve` marks it resolved. The store is checked for
// writing before the work tree is touched.
Result<ApplyOutcome> apply_suggestion(const ReviewStore& store, const git::Repo& repo, std::string_view prefix,
                                      bool resolve);

// The work-tree half of applying: replaces the comment's relocated lines by
// its suggestion through a temporary file next to the file. Lines outside the
// replaced range keep their own line endings; the file keeps its permissions.
// Writes no event.
Result<ApplyOutcome> write_suggestion(const git::Repo& repo, const Comment& comment);

// The suffix of the temporary file that a suggestion is written to. A write
// names its file for itself: the file's name, this suffix, then a dot, the
// writer's process id, a dot and 16 hex digits.
inline constexpr std::string_view APPLY_TEMP_SUFFIX = ".vantrel-tmp";

// Whether `entry` names a temporary file of a write of the file `name` (in
// the same folder): as above, or the name and the suffix alone, as earlier
// versions named it.
bool is_apply_temp_of(std::string_view entry, std::string_view name);

// The name of the file whose write `entry` (a name within a folder) is named
// as a temporary file of, or none.
std::optional<std::string_view> apply_temp_target(std::string_view entry);

}  // namespace review
