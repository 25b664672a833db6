/*
 * Puts commit records in graph order, turns them into drawable rows of lanes, and answers
 * reachability questions by list position. Parent ids are resolved through an IdMap built from the
 * same list, and parents missing from it are skipped or drawn as lines that end. layout does not
 * sort: it walks the list once from the top and expects parents below their children, which is the
 * order topo_order produces. Its lanes carry the state from row to row, each open lane holding the
 * id its line is heading for.
 */
#include "graph/graph.h"

#include <algorithm>
#include <utility>

namespace graph {

namespace {

// The working state of one lane while laying out.
struct Slot {
  // Borrowed from the commit list or from `head`, so both must stay alive and unchanged while
  // layout runs.
  std::string_view waits_for;  // the commit the line in this lane leads to
  std::uint32_t colour = 0;
  // False only for the lane reserved for HEAD until a line first reaches it; an undrawn lane is
  // occupied but yields no line pieces.
  bool drawn = false;  // a line already runs here from an earlier row
};

using Lanes = std::vector<std::optional<Slot>>;

bool contains(const std::vector<std::uint32_t>& list, std::uint32_t v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// The lowest lane whose line leads to `id`.
std::optional<std::uint32_t> lane_waiting_for(const Lanes& lanes, std::string_view id) {
  for (std::uint32_t i = 0; i < lanes.size(); ++i)
    if (lanes[i] && lanes[i]->waits_for == id) return i;
  return std::nullopt;
}

const std::size_t* find_index(const IdMap& ids, std::string_view id) {
  auto it = ids.find(id);
  return it == ids.end() ? nullptr : &it->second;
}

}  // namespace

IdMap index_by_id(const std::vector<CommitRecord>& commits) {
  IdMap ids;
  ids.reserve(commits.size());
  for (std::size_t i = 0; i < commits.size(); ++i) ids[commits[i].id] = i;
  return ids;
}

// The views point into `parents`, which must outlive the result.
std::vector<std::string_view> distinct_parents(const std::vector<std::string>& parents) {
  std::vector<std::string_view> out;
  out.reserve(parents.size());
  if (parents.size() <= 8) {
    // The common case (one or two parents): a linear scan beats a hash set.
    for (const std::string& p : parents)
      if (std::find(out.begin(), out.end(), std::string_view(p)) == out.end()) out.emplace_back(p);
    return out;
  }
  std::unordered_set<std::string_view> seen;
  for (const std::string& p : parents)
    if (seen.insert(p).second) out.emplace_back(p);
  return out;
}

std::vector<CommitRecord> topo_order(std::vector<CommitRecord> commits, std::optional<std::string_view> head) {
  // The map owns copies of the ids, and the edges below are stored as indices, so moving records
  // out later breaks neither.
  const IdMap ids = index_by_id(commits);
  const std::size_t n = commits.size();
  std::vector<std::vector<std::size_t>> parents(n);  // distinct parents in the map, in parent order
  std::vector<std::size_t> children(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::string_view p : distinct_parents(commits[i].parents)) {
      if (const std::size_t* j = find_index(ids, p)) {
        parents[i].push_back(*j);
        ++children[*j];
      }
    }
  }

  std::vector<std::size_t> stack;
  // Pushed from the last index to the first, so that the lowest tip is on top of the stack and
  // comes out first.
  for (std::size_t i = n; i-- > 0;)
    if (children[i] == 0) stack.push_back(i);
  if (head) {
    auto it = std::find_if(stack.begin(), stack.end(), [&](std::size_t i) { return commits[i].id == *head; });
    if (it != stack.end()) {
      const std::size_t h = *it;
      stack.erase(it);
      stack.push_back(h);
    }
  }

  std::vector<CommitRecord> out;
  out.reserve(n);
  std::vector<bool> emitted(n, false);
  while (!stack.empty()) {
    const std::size_t i = stack.back();
    stack.pop_back();
    emitted[i] = true;
    out.push_back(std::move(commits[i]));
    // Pushed in reverse so the first parent is popped next. After m with parents p1 and p2, p2
    // goes on before p1, and p1's chain is followed first. A parent still waiting for another
    // child is not pushed until that child is out.
    for (auto p = parents[i].rbegin(); p != parents[i].rend(); ++p) {
      if (--children[*p] == 0) stack.push_back(*p);
    }
  }
  // Commits on a cycle of parent links (never in git's output) have children
  // left forever; keep them, in list order, rather than lose them.
  if (out.size() < n) {
    for (std::size_t i = 0; i < n; ++i)
      if (!emitted[i]) out.push_back(std::move(commits[i]));
  }
  return out;
}

GraphLayout layout(const std::vector<CommitRecord>& commits, std::optional<std::string_view> head) {
  GraphLayout result;
  result.rows.reserve(commits.size());
  const IdMap ids = index_by_id(commits);

  Lanes lanes;
  std::uint32_t next_colour = 0;
  if (head) {
    lanes.push_back(Slot{*head, 0, false});
    next_colour = 1;
  }
  std::vector<std::uint32_t> just_freed;
  std::unordered_map<std::size_t, std::vector<std::pair<std::string_view, std::uint32_t>>> resume;

  std::vector<std::uint32_t> touched, cut;
  std::vector<std::string_view> seen;

  // The lowest lane past the end or empty, not just freed, and passing `extra`.
  auto free_lane = [&](auto&& extra) {
    std::uint32_t a = 0;
    for (;; ++a) {
      const bool open = a >= lanes.size() || !lanes[a];
      if (open && !contains(just_freed, a) && extra(a)) break;
    }
    if (a >= lanes.size()) lanes.resize(a + 1);
    return a;
  };

  for (std::size_t r = 0; r < commits.size(); ++r) {
    const CommitRecord& c = commits[r];
    const std::string_view id = c.id;
    GraphRow row;

    // 1. The commit's lane.
    const std::optional<std::uint32_t> waiting = lane_waiting_for(lanes, id);
    // A tip has no lane waiting for it and takes a free one. That lane may still be empty here,
    // and then the tip gets a new colour.
    const std::uint32_t L = waiting ? *waiting : free_lane([](std::uint32_t) { return true; });

    // 2. Its colour.
    const std::uint32_t colour = lanes[L] ? lanes[L]->colour : next_colour++;

    // 3. Incoming pieces; 4. lanes that waited for this commit end here.
    for (std::uint32_t i = 0; i < lanes.size(); ++i) {
      if (!lanes[i]) continue;
      const bool ends = lanes[i]->waits_for == id;
      // Several lanes can wait for one commit, because a first parent always stays in its child's
      // lane. If lanes 0 and 1 both lead to p, L is 0 and the pieces are 0 to 0 and 1 to 0.
      if (lanes[i]->drawn) row.incoming.push_back(LaneLine{i, ends ? L : i, lanes[i]->colour});
    }
    for (auto& slot : lanes)
      if (slot && slot->waits_for == id) slot.reset();

    // 5.-6. One line per distinct parent.
    touched.assign(1, L);
    cut.clear();
    seen.clear();
    for (std::size_t k = 0; k < c.parents.size(); ++k) {
      const std::string_view p = c.parents[k];
      if (std::find(seen.begin(), seen.end(), p) != seen.end()) continue;
      seen.push_back(p);

      const std::size_t* pi = find_index(ids, p);
      bool is_cut;
      // With a HEAD, colour 0 starts in its reserved lane and passes on only through first
      // parents, so this keeps HEAD's first-parent line whole even when the parent is not loaded.
      if (head && k == 0 && colour == 0) {
        is_cut = false;
      } else {
        // From row 0, a parent at row 12 still gets a full line; one at row 13 is cut.
        is_cut = !pi || *pi > r + kMaxLineRows;
      }

      std::uint32_t h;
      if (k == 0) {
        h = L;
        lanes[L] = Slot{p, colour, true};
      } else if (const std::optional<std::uint32_t> existing = lane_waiting_for(lanes, p)) {
        h = *existing;
        // The lane already carries another commit's line to p, and cutting it here would end that
        // line too.
        is_cut = false;
      } else {
        // Lanes in just_freed are allowed here, since the new line leaves from the dot in L and
        // meets lane h only at the bottom edge.
        h = 0;
        while (h < lanes.size() && lanes[h]) ++h;
        if (h >= lanes.size()) lanes.resize(h + 1);
        lanes[h] = Slot{p, next_colour++, true};
        touched.push_back(h);
      }
      Slot& slot = *lanes[h];
      // Reached when a commit above HEAD links to it: the reserved lane starts to be drawn here.
      // Marking it touched stops step 8 from adding a straight piece through a row where the line
      // only begins.
      if (!slot.drawn) {
        slot.drawn = true;
        touched.push_back(h);
      }
      if (is_cut) {
        cut.push_back(h);
        row.stubs.push_back(LaneStub{h, slot.colour, true});
        if (pi) {
          // A cut with a known parent means *pi is at least r + 13, so the subtraction cannot wrap
          // and the row is still to come. Several lines cut on their way to one parent share a
          // single entry, in the first one's colour.
          auto& entries = resume[*pi - 1];
          const bool listed = std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.first == p; });
          if (!listed) entries.emplace_back(p, slot.colour);
        }
      }
      row.outgoing.push_back(LaneLine{L, h, slot.colour});
    }

    // 7. Lines cut further up start again just above their parent.
    if (auto it = resume.find(r); it != resume.end()) {
      auto entries = std::move(it->second);
      resume.erase(it);
      for (const auto& [pid, pcolour] : entries) {
        // The line enters through the top half of this row, so the dot's lane and lanes with an
        // incoming piece are ruled out, even those that ended here. Lanes cut in this row are
        // still occupied, which is why step 9 comes later.
        const std::uint32_t a = free_lane([&](std::uint32_t lane) {
          if (lane == L) return false;
          return std::none_of(row.incoming.begin(), row.incoming.end(),
                              [&](const LaneLine& in) { return in.from == lane; });
        });
        // Left out of touched on purpose, so step 8 draws its piece down to the bottom edge.
        lanes[a] = Slot{pid, pcolour, true};
        row.stubs.push_back(LaneStub{a, pcolour, false});
      }
    }

    // 8. Lines that only pass through.
    for (std::uint32_t i = 0; i < lanes.size(); ++i) {
      if (lanes[i] && lanes[i]->drawn && !contains(touched, i)) row.outgoing.push_back(LaneLine{i, i, lanes[i]->colour});
    }

    // 9. Cut lanes are freed (and kept from new tips for one row).
    for (std::uint32_t i : cut) lanes[i].reset();
    just_freed.swap(cut);
    while (!lanes.empty() && !lanes.back()) lanes.pop_back();

    // 10. Width.
    std::uint32_t top = L;
    // Measured from the pieces drawn, since lanes.size() may already have shrunk or may count a
    // lane this row does not draw in.
    for (const LaneLine& l : row.incoming) top = std::max({top, l.from, l.to});
    for (const LaneLine& l : row.outgoing) top = std::max({top, l.from, l.to});
    for (const LaneStub& s : row.stubs) top = std::max(top, s.lane);
    result.widest = std::max(result.widest, top + 1);

    row.lane = L;
    row.colour = colour;
    result.rows.push_back(std::move(row));
  }
  return result;
}

IndexSet walk_parents(const std::vector<CommitRecord>& commits, const IdMap& ids, std::optional<std::size_t> start) {
  IndexSet visited;
  if (!start || *start >= commits.size()) return visited;
  std::vector<std::size_t> stack{*start};
  while (!stack.empty()) {
    const std::size_t i = stack.back();
    stack.pop_back();
    // An index can be stacked twice before its first visit, so this check is what prevents repeats
    // and ends the walk on a parent cycle.
    if (!visited.insert(i).second) continue;
    for (const std::string& p : commits[i].parents) {
      auto it = ids.find(p);
      if (it != ids.end() && it->second < commits.size() && !visited.contains(it->second)) stack.push_back(it->second);
    }
  }
  return visited;
}

IndexSet ancestors(const std::vector<CommitRecord>& commits, std::size_t index) {
  return walk_parents(commits, index_by_id(commits), index);
}

std::optional<IndexSet> only_in(const std::vector<CommitRecord>& commits, std::size_t newest, std::size_t oldest) {
  if (newest >= commits.size() || oldest >= commits.size()) return std::nullopt;
  const IdMap ids = index_by_id(commits);
  IndexSet a = walk_parents(commits, ids, newest);
  if (!a.contains(oldest)) return std::nullopt;
  const auto& parents = commits[oldest].parents;
  if (!parents.empty()) {
    // If oldest is a root or its first parent is not loaded, nothing is removed. Other parents of
    // oldest stay in: for a merge m of b and s, the range from m to m is m plus whatever s reaches
    // and b does not.
    if (auto it = ids.find(parents.front()); it != ids.end()) {
      for (std::size_t i : walk_parents(commits, ids, it->second)) a.erase(i);
    }
  }
  return a;
}

}  // namespace graph
