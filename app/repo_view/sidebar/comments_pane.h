#pragma once
// The Comments pane: the review's comments of the tab, sorted by file and
// line, narrowed to the open ones, the done ones or all of them, one compact
// row each. A click on a row brings the comment's card into view in the diff,
// switching the tab to all of its branch's changes first when the comment is
// not in the diff on screen.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/placement.h"
#include "repo_view/sidebar/sidebar.h"

namespace sidebar {

// The pane's filter, as the tab keeps it in `comments_filter`.
enum class CommentsFilter : std::uint8_t { Open = 0, Done = 1, All = 2 };

// What one draw of the pane lists.
struct CommentRows {
  std::vector<const model::PlacedComment*> comments;  // every comment but the composer's placeholder, sorted
  std::uint64_t open_count = 0;
  std::uint64_t done_count = 0;                    // resolved and dismissed
  std::vector<const model::PlacedComment*> shown;  // those the filter lets through, in order
};

// The comments sorted by file path (byte-wise) and then stored line, ties in
// their given order; the placeholder of a comment being written is left out.
CommentRows comment_list(std::span<const model::PlacedComment> placed, CommentsFilter filter);

// The text a row shows of a body: its first line (without the carriage
// return before the line feed), with every backtick removed.
std::string comment_first_line(std::string_view body);

// The row's status word: resolved, dismissed; for an open comment "not in
// diff" when its file is not in the view, else outdated when its lines were
// not found; empty otherwise.
std::string comment_status_word(const model::PlacedComment& p);

// A click on a comment row: reveal it in the diff, or switch to all changes
// and reveal it once that diff is shown; the diff gets the keyboard focus.
void open_comment(RepoView& v, TabCx& cx, fw::Window& window, const std::string& id);

}  // namespace sidebar
