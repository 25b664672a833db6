#pragma once
// The commit graph beside a commit list: graph order, lanes with their line
// pieces, and reachability over the loaded commits. Pure computations over
// commit records in memory; nothing here runs git.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "history/commit_record.h"

namespace graph {

using history::CommitRecord;

// Hash of commit ids that also looks up by string_view.
struct IdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Commit id -> position in the list it was built from (the later one wins
// for an id that occurs twice).
using IdMap = std::unordered_map<std::string, std::size_t, IdHash, std::equal_to<>>;
// A set of positions in a commit list.
using IndexSet = std::unordered_set<std::size_t>;

// A line piece inside a row: from the top edge to the centre (incoming) or
// from the centre to the bottom edge (outgoing).
struct LaneLine {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  std::uint32_t colour = 0;

  friend bool operator==(const LaneLine&, const LaneLine&) = default;
};

// A cut end of a line: leaving downward (the parent is far below or not
// loaded), or entering again from above on its way to the parent.
struct LaneStub {
  std::uint32_t lane = 0;
  std::uint32_t colour = 0;
  bool leaving = false;

  friend bool operator==(const LaneStub&, const LaneStub&) = default;
};

struct GraphRow {
  std::vector<LaneLine> incoming;  // ascending `from`
  std::vector<LaneLine> outgoing;  // one per distinct parent in parent order, then pass-through lines by lane
  std::vector<LaneStub> stubs;     // leaving ones in parent order, then entering ones
  std::uint32_t lane = 0;          // lane of the commit's dot
  std::uint32_t colour = 0;        // colour number of the dot; painters reduce it to their palette

  friend bool operator==(const GraphRow&, const GraphRow&) = default;
};

struct GraphLayout {
  std::vector<GraphRow> rows;  // one per commit, in list order
  std::uint32_t widest = 0;    // one more than the greatest lane any row uses; 0 for no rows

  friend bool operator==(const GraphLayout&, const GraphLayout&) = default;
};

// Lines to parents further than this many rows down are cut and resumed
// just above the parent.
inline constexpr std::size_t kMaxLineRows = 12;

IdMap index_by_id(const std::vector<CommitRecord>& commits);

// The parents without repeats, each at its first occurrence.
std::vector<std::string_view> distinct_parents(const std::vector<std::string>& parents);

// The commits in graph order: every commit below all of its children, HEAD's
// commit first when it has no children, first-parent chains kept together.
// Every commit of the input comes back exactly once.
std::vector<CommitRecord> topo_order(std::vector<CommitRecord> commits, std::optional<std::string_view> head);

// Lanes, colours and line pieces of the commits in graph order. With a HEAD
// id, lane 0 and colour 0 are HEAD's.
GraphLayout layout(const std::vector<CommitRecord>& commits, std::optional<std::string_view> head);

// The positions reachable from `start` by parent links, the start included;
// empty without a start or for a start outside the list.
IndexSet walk_parents(const std::vector<CommitRecord>& commits, const IdMap& ids, std::optional<std::size_t> start);

// walk_parents from `index` with an id map of its own.
IndexSet ancestors(const std::vector<CommitRecord>& commits, std::size_t index);

// The commits of the range from `newest` back to `oldest`, both included:
// reachable from newest but not from oldest's first parent. None when oldest
// is not reachable from newest (or either lies outside the list).
std::optional<IndexSet> only_in(const std::vector<CommitRecord>& commits, std::size_t newest, std::size_t oldest);

}  // namespace graph
