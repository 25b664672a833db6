#pragma once
// The choice of commits in the history pane, apart from the tab: which rows
// a click or a key move selects, whether a run of commits is one line of
// ancestry, and which commits lie inside it.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "history/commit_record.h"

namespace selection {

using Commits = std::vector<history::CommitRecord>;

// The first row holding exactly this id.
std::optional<std::size_t> row_of(const Commits& commits, std::string_view id);

// The ids of the commits from `newest` back to `oldest` (both ends in), as
// git lists them from the oldest's first parent up to the newest, over the
// loaded commits; none when either is not listed or the oldest is not an
// ancestor of the newest.
std::optional<std::set<std::string>> commits_between(const Commits& commits, std::string_view newest_id,
                                                     std::string_view oldest_id);

// The ends a selection of `row` takes: with `extend` and the anchor listed on
// another row, the run between them (the anchor stays); otherwise `row` alone,
// which becomes the anchor.
struct Ends {
  std::size_t newest = 0, oldest = 0;
  std::string anchor;
};
Ends choose_ends(const Commits& commits, std::size_t row, bool extend, const std::optional<std::string>& anchor);

// The row a move by `offset` goes to from the cursor: 0 when there is no
// cursor or it is not listed; otherwise the cursor's row plus the offset,
// kept within the list. `from` is the cursor's row when it is listed.
struct Move {
  std::size_t target = 0;
  std::optional<std::size_t> from;
};
std::optional<Move> move_target(const Commits& commits, const std::optional<std::string>& cursor, long offset);

// The first 7 characters of an id (all of it when shorter).
std::string short_id(std::string_view id);

}  // namespace selection
