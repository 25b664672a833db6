/*
 * Turns an edit request into one appended EditEvent. The comment is looked up, the request checked
 * and new lines placed before the append, so a refusal at any of these steps leaves the log as it
 * was.
 */
#include "review/edit.h"

#include "review/comment_ops.h"
#include "target/parse.h"

namespace review {

Result<Comment> edit_comment(const ReviewStore& store, const git::Repo& repo,
                             const std::optional<target::ResolvedTarget>& resolved, std::string_view prefix,
                             const CommentEdit& edit) {
  // Looked up first, so an unknown id is reported even when the edit is empty too.
  const Comment comment = VT_TRY(store.find_comment(prefix));
  if (!edit.body && !edit.suggestion && !edit.severity && !edit.lines)
    return fail("nothing to change: pass a new body, suggestion, severity or lines");
  if (edit.suggestion && comment.side == Side::Old) return fail("suggestions apply to the new side only");

  std::optional<Moved> moved;
  if (edit.lines) {
    // Declared outside the inner `if` because `where` may refer to it until place_range returns.
    std::optional<target::ResolvedTarget> own;
    if (!resolved) {
      const target::Target t = target::parse(comment.target.value_or("branch"));
      own = VT_TRY(target::resolve(t, repo));
    }
    const target::ResolvedTarget& where = resolved ? *resolved : *own;
    const std::uint32_t end = edit.lines->end_line.value_or(edit.lines->line);
    moved = VT_TRY(place_range(repo, where, comment.git_file(), comment.side, edit.lines->line, end));
  }

  EditEvent e;
  e.id = comment.id;
  e.ts = now_unix_seconds();
  e.author = author(store, repo, edit.author ? std::optional<std::string_view>(*edit.author) : std::nullopt);
  e.body = edit.body;
  e.moved = std::move(moved);
  e.suggestion = edit.suggestion;
  e.severity = edit.severity;
  e.via = store.via;
  VT_TRY(store.append(Event(std::move(e))));
  // Read again by full id: `comment` still holds the state before the edit.
  return store.find_comment(comment.id);
}

}  // namespace review
