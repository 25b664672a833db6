/*
 * Works out rows, runs and moves over the loaded commit list without keeping any state. Ids are
 * turned into rows by row_of, and an id that is not listed comes back as an empty optional that
 * each caller handles.
 */
#include "repo_view/selection/commit_selection.h"

#include "graph/graph.h"

namespace selection {

std::optional<std::size_t> row_of(const Commits& commits, std::string_view id) {
  for (std::size_t i = 0; i < commits.size(); ++i) {
    if (commits[i].id == id) return i;
  }
  return std::nullopt;
}

std::optional<std::set<std::string>> commits_between(const Commits& commits, std::string_view newest_id,
                                                     std::string_view oldest_id) {
  const auto newest = row_of(commits, newest_id);
  const auto oldest = row_of(commits, oldest_id);
  if (!newest || !oldest) return std::nullopt;
  const auto rows = graph::only_in(commits, *newest, *oldest);
  if (!rows) return std::nullopt;
  std::set<std::string> ids;
  for (std::size_t r : *rows) ids.insert(commits[r].id);
  return ids;
}

Ends choose_ends(const Commits& commits, std::size_t row, bool extend, const std::optional<std::string>& anchor) {
  if (extend && anchor) {
    // The smaller row is the newer commit. With the anchor on row 5 and a pick of row 2 the run is
    // 2 to 5; a next pick of row 7 gives 5 to 7, as the anchor stays.
    if (auto a = row_of(commits, *anchor); a && *a != row) return {std::min(*a, row), std::max(*a, row), *anchor};
  }
  return {row, row, commits[row].id};
}

std::optional<Move> move_target(const Commits& commits, const std::optional<std::string>& cursor, long offset) {
  if (commits.empty()) return std::nullopt;
  const auto from = cursor ? row_of(commits, *cursor) : std::nullopt;
  if (!from) return Move{0, std::nullopt};
  // Signed arithmetic, so row 0 moved by -1 gives -1 and is clamped to 0 instead of wrapping
  // round.
  long target = static_cast<long>(*from) + offset;
  if (target < 0) target = 0;
  const long last = static_cast<long>(commits.size()) - 1;
  if (target > last) target = last;
  return Move{static_cast<std::size_t>(target), from};
}

std::string short_id(std::string_view id) { return std::string(id.substr(0, 7)); }

}  // namespace selection
