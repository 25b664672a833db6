#include "graph/graph.h"

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using graph::CommitRecord;
using graph::GraphLayout;
using graph::IndexSet;
using graph::LaneLine;
using graph::LaneStub;

namespace {

CommitRecord C(std::string id, std::vector<std::string> parents = {}) {
  CommitRecord c;
  c.id = std::move(id);
  c.parents = std::move(parents);
  return c;
}

std::vector<std::string> ids(const std::vector<CommitRecord>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.id);
  return out;
}

// A first-parent chain f1 -> f2 -> ... -> fn (fn a root), to fill rows.
void add_fillers(std::vector<CommitRecord>& list, int n) {
  for (int i = 1; i <= n; ++i)
    list.push_back(C("f" + std::to_string(i), i < n ? std::vector<std::string>{"f" + std::to_string(i + 1)}
                                                    : std::vector<std::string>{}));
}

// Lines that leave the bottom of a row enter the top of the next one, unless
// they were cut there (two lines may leave in one lane: a merge line joining
// a lane that already runs to the same parent).
void expect_connected(const GraphLayout& g) {
  for (std::size_t r = 0; r < g.rows.size(); ++r) {
    if (r == 0) {
      EXPECT_TRUE(g.rows[0].incoming.empty());
      continue;
    }
    std::set<std::uint32_t> expected;
    for (const LaneLine& l : g.rows[r - 1].outgoing) expected.insert(l.to);
    for (const LaneStub& s : g.rows[r - 1].stubs)
      if (s.leaving) expected.erase(s.lane);
    std::set<std::uint32_t> tops;
    for (const LaneLine& l : g.rows[r].incoming) tops.insert(l.from);
    EXPECT_EQ(tops, expected) << "row " << r;
    for (const LaneLine& l : g.rows[r].incoming) EXPECT_TRUE(l.to == l.from || l.to == g.rows[r].lane);
  }
}

TEST(Graph, EmptyList) {
  EXPECT_TRUE(graph::topo_order({}, std::nullopt).empty());
  GraphLayout g = graph::layout({}, std::string_view("h"));
  EXPECT_TRUE(g.rows.empty());
  EXPECT_EQ(g.widest, 0u);
}

TEST(Graph, DistinctParentsAndIdMap) {
  EXPECT_EQ(graph::distinct_parents({"a", "b", "a", "c", "b"}), (std::vector<std::string_view>{"a", "b", "c"}));
  auto m = graph::index_by_id({C("x"), C("y"), C("x")});
  EXPECT_EQ(m.at("x"), 2u);
  EXPECT_EQ(m.at("y"), 1u);
}

TEST(Graph, StraightHistoryWithHead) {
  std::vector<CommitRecord> list{C("c", {"b"}), C("b", {"a"}), C("a")};
  GraphLayout g = graph::layout(list, std::string_view("c"));
  ASSERT_EQ(g.rows.size(), 3u);
  EXPECT_EQ(g.widest, 1u);
  EXPECT_TRUE(g.rows[0].incoming.empty());
  for (std::size_t r = 0; r < 3; ++r) {
    EXPECT_EQ(g.rows[r].lane, 0u);
    EXPECT_EQ(g.rows[r].colour, 0u);
    EXPECT_TRUE(g.rows[r].stubs.empty());
    if (r < 2) {
      EXPECT_EQ(g.rows[r].outgoing, (std::vector<LaneLine>{{0, 0, 0}}));
    }
    if (r > 0) {
      EXPECT_EQ(g.rows[r].incoming, (std::vector<LaneLine>{{0, 0, 0}}));
    }
  }
  EXPECT_TRUE(g.rows[2].outgoing.empty());
}

TEST(Graph, HeadNotInListKeepsLaneZero) {
  std::vector<CommitRecord> list{C("x", {"y"}), C("z"), C("y")};
  GraphLayout g = graph::layout(list, std::string_view("gone"));
  for (const auto& row : g.rows) {
    EXPECT_NE(row.lane, 0u);
    EXPECT_GE(row.colour, 1u);
  }
  EXPECT_EQ(g.rows[0].lane, 1u);
  EXPECT_EQ(g.rows[0].colour, 1u);
}

TEST(Graph, TopoOrderPutsChildlessHeadFirst) {
  EXPECT_EQ(ids(graph::topo_order({C("x", {"r"}), C("h", {"r"}), C("r")}, std::string_view("h"))),
            (std::vector<std::string>{"h", "x", "r"}));
  // A HEAD with children in the list is not a tip: nothing moves.
  EXPECT_EQ(ids(graph::topo_order({C("c", {"h"}), C("h", {"r"}), C("r")}, std::string_view("h"))),
            (std::vector<std::string>{"c", "h", "r"}));
  // Tips otherwise keep their order: the lowest index first.
  EXPECT_EQ(ids(graph::topo_order({C("t1"), C("t2"), C("t3")}, std::nullopt)),
            (std::vector<std::string>{"t1", "t2", "t3"}));
}

TEST(Graph, TopoOrderKeepsFirstParentChains) {
  // git listed the second parent's side before the first parent's chain.
  std::vector<CommitRecord> list{C("m", {"p1", "p2"}), C("p2", {"r"}), C("p1", {"q1"}), C("q1", {"r"}), C("r")};
  EXPECT_EQ(ids(graph::topo_order(list, std::string_view("m"))),
            (std::vector<std::string>{"m", "p1", "q1", "p2", "r"}));
}

TEST(Graph, TopoOrderKeepsEveryCommitOfAMalformedList) {
  // A parent cycle (never in git's output) and a duplicate id.
  std::vector<CommitRecord> list{C("a", {"b"}), C("b", {"a"}), C("t"), C("t")};
  auto out = graph::topo_order(list, std::nullopt);
  // Every record once, none made up: the same multiset of ids and parents.
  auto key = [](const CommitRecord& c) {
    std::string k = c.id;
    for (const auto& p : c.parents) k += " " + p;
    return k;
  };
  std::vector<std::string> want, got;
  for (const auto& c : list) want.push_back(key(c));
  for (const auto& c : out) got.push_back(key(c));
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
}

TEST(Graph, TwoChildrenOfOneParentMeetInItsLane) {
  std::vector<CommitRecord> list{C("a", {"p"}), C("b", {"p"}), C("p"), C("q")};
  GraphLayout g = graph::layout(list, std::nullopt);
  EXPECT_EQ(g.rows[0].lane, 0u);
  EXPECT_EQ(g.rows[1].lane, 1u);
  EXPECT_EQ(g.rows[1].colour, 1u);
  EXPECT_EQ(g.rows[1].outgoing, (std::vector<LaneLine>{{1, 1, 1}, {0, 0, 0}}));
  EXPECT_EQ(g.rows[2].lane, 0u);
  EXPECT_EQ(g.rows[2].incoming, (std::vector<LaneLine>{{0, 0, 0}, {1, 0, 1}}));
  EXPECT_TRUE(g.rows[2].outgoing.empty());
  // Lane 1 is free again: the next tip takes lane 0 with a new colour.
  EXPECT_EQ(g.rows[3].lane, 0u);
  EXPECT_EQ(g.rows[3].colour, 2u);
  EXPECT_EQ(g.widest, 2u);
  expect_connected(g);
}

TEST(Graph, SecondParentJoinsTheLaneThatWaitsForIt) {
  std::vector<CommitRecord> list{C("t", {"y"}), C("m", {"x", "y"}), C("x", {"y"}), C("y")};
  GraphLayout g = graph::layout(list, std::nullopt);
  const auto& m = g.rows[1];
  EXPECT_EQ(m.lane, 1u);
  EXPECT_EQ(m.colour, 1u);
  EXPECT_EQ(m.outgoing, (std::vector<LaneLine>{{1, 1, 1}, {1, 0, 0}, {0, 0, 0}}));
  EXPECT_EQ(g.rows[3].lane, 0u);
  EXPECT_EQ(g.rows[3].incoming, (std::vector<LaneLine>{{0, 0, 0}, {1, 0, 1}}));
  // No colour was used up by the merge's second parent.
  for (const auto& row : g.rows) EXPECT_LE(row.colour, 1u);
  expect_connected(g);
}

TEST(Graph, SecondParentOpensANewLaneWithANewColour) {
  std::vector<CommitRecord> list{C("m", {"a", "b"}), C("b", {"a"}), C("a")};
  GraphLayout g = graph::layout(list, std::string_view("m"));
  EXPECT_EQ(g.rows[0].outgoing, (std::vector<LaneLine>{{0, 0, 0}, {0, 1, 1}}));
  EXPECT_EQ(g.rows[1].lane, 1u);
  EXPECT_EQ(g.rows[1].colour, 1u);
  EXPECT_EQ(g.rows[2].incoming, (std::vector<LaneLine>{{0, 0, 0}, {1, 0, 1}}));
  EXPECT_EQ(g.widest, 2u);
  expect_connected(g);
}

TEST(Graph, LinesToParentsFarBelowAreCutAndResumed) {
  // a's parent z lies 12 rows below: one full line.
  {
    std::vector<CommitRecord> list{C("a", {"z"})};
    add_fillers(list, 11);
    list.push_back(C("z"));
    GraphLayout g = graph::layout(list, std::nullopt);
    for (const auto& row : g.rows) EXPECT_TRUE(row.stubs.empty());
    EXPECT_EQ(g.rows[12].lane, 0u);
    EXPECT_EQ(g.rows[12].incoming.front(), (LaneLine{0, 0, 0}));
    expect_connected(g);
  }
  // 13 rows below: cut after a, resumed in the row just above z.
  {
    std::vector<CommitRecord> list{C("a", {"z"})};
    add_fillers(list, 12);
    list.push_back(C("z"));
    GraphLayout g = graph::layout(list, std::nullopt);
    EXPECT_EQ(g.rows[0].stubs, (std::vector<LaneStub>{{0, 0, true}}));
    EXPECT_EQ(g.rows[0].outgoing, (std::vector<LaneLine>{{0, 0, 0}}));
    // The freed lane is not taken by the tip in the very next row.
    EXPECT_EQ(g.rows[1].lane, 1u);
    EXPECT_TRUE(g.rows[1].incoming.empty());
    for (std::size_t r = 1; r < 12; ++r) EXPECT_TRUE(g.rows[r].stubs.empty()) << r;
    EXPECT_EQ(g.rows[12].stubs, (std::vector<LaneStub>{{0, 0, false}}));
    EXPECT_EQ(g.rows[12].outgoing, (std::vector<LaneLine>{{0, 0, 0}}));
    EXPECT_EQ(g.rows[13].lane, 0u);
    EXPECT_EQ(g.rows[13].colour, 0u);
    EXPECT_EQ(g.rows[13].incoming, (std::vector<LaneLine>{{0, 0, 0}}));
    expect_connected(g);
  }
}

TEST(Graph, HeadsFirstParentLineIsNeverCut) {
  std::vector<CommitRecord> list{C("h", {"z"})};
  add_fillers(list, 20);
  list.push_back(C("z"));
  GraphLayout g = graph::layout(list, std::string_view("h"));
  for (const auto& row : g.rows) EXPECT_TRUE(row.stubs.empty());
  for (std::size_t r = 1; r <= 20; ++r) {
    EXPECT_NE(g.rows[r].lane, 0u);
    EXPECT_EQ(g.rows[r].incoming.front(), (LaneLine{0, 0, 0}));
  }
  EXPECT_EQ(g.rows[21].lane, 0u);
  expect_connected(g);
}

TEST(Graph, FirstParentNotLoaded) {
  // Not on HEAD's chain: a leaving stub, never an entering one.
  {
    std::vector<CommitRecord> list{C("a", {"gone"}), C("b"), C("c")};
    GraphLayout g = graph::layout(list, std::nullopt);
    EXPECT_EQ(g.rows[0].stubs, (std::vector<LaneStub>{{0, 0, true}}));
    for (std::size_t r = 1; r < 3; ++r) {
      EXPECT_TRUE(g.rows[r].stubs.empty());
      EXPECT_TRUE(g.rows[r].incoming.empty());
    }
    expect_connected(g);
  }
  // On HEAD's colour-0 chain: lane 0 carries a straight line through every later row.
  {
    std::vector<CommitRecord> list{C("h", {"gone"}), C("b"), C("c")};
    GraphLayout g = graph::layout(list, std::string_view("h"));
    for (const auto& row : g.rows) EXPECT_TRUE(row.stubs.empty());
    for (std::size_t r = 1; r < 3; ++r) {
      EXPECT_EQ(g.rows[r].incoming, (std::vector<LaneLine>{{0, 0, 0}}));
      EXPECT_EQ(g.rows[r].outgoing, (std::vector<LaneLine>{{0, 0, 0}}));
      EXPECT_EQ(g.rows[r].lane, 1u);
    }
    expect_connected(g);
  }
}

TEST(Graph, Reachability) {
  // m merges s into the a-b-c line: m(b, s), s(c), b(c), c.
  std::vector<CommitRecord> list{C("m", {"b", "s"}), C("s", {"c"}), C("b", {"c"}), C("c")};
  EXPECT_EQ(graph::ancestors(list, 3), (IndexSet{3}));
  EXPECT_EQ(graph::ancestors(list, 0), (IndexSet{0, 1, 2, 3}));
  EXPECT_TRUE(graph::walk_parents(list, graph::index_by_id(list), std::nullopt).empty());
  EXPECT_TRUE(graph::walk_parents(list, graph::index_by_id(list), 99).empty());

  EXPECT_EQ(graph::only_in(list, 2, 3), (IndexSet{2, 3}));
  EXPECT_EQ(graph::only_in(list, 0, 3), (IndexSet{0, 1, 2, 3}));
  EXPECT_EQ(graph::only_in(list, 2, 2), (IndexSet{2}));
  // A merge alone brings in what it merged.
  EXPECT_EQ(graph::only_in(list, 0, 0), (IndexSet{0, 1}));
  // Not a line of ancestry.
  EXPECT_FALSE(graph::only_in(list, 1, 2));
  EXPECT_FALSE(graph::only_in(list, 3, 0));
  EXPECT_FALSE(graph::only_in(list, 0, 7));
}

TEST(Graph, RandomHistoriesStayConnected) {
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    // Commits listed newest first; parents always further down.
    const int n = 150;
    std::vector<CommitRecord> list;
    for (int i = 0; i < n; ++i) {
      std::vector<std::string> parents;
      const int left = n - 1 - i;
      if (left > 0) {
        const int far = (rng() % 5 == 0) ? 40 : 3;
        parents.push_back("c" + std::to_string(i + 1 + static_cast<int>(rng() % std::min(far, left))));
        if (rng() % 4 == 0) parents.push_back("c" + std::to_string(i + 1 + static_cast<int>(rng() % left)));
        if (rng() % 30 == 0) parents.push_back("missing" + std::to_string(i));
      }
      list.push_back(C("c" + std::to_string(i), std::move(parents)));
    }
    std::optional<std::string_view> head;
    if (round % 2 == 0) head = "c0";
    auto ordered = graph::topo_order(list, head);
    ASSERT_EQ(ordered.size(), list.size());
    // Every commit below all of its children.
    auto pos = graph::index_by_id(ordered);
    for (const auto& c : ordered)
      for (const auto& p : c.parents)
        if (pos.contains(p)) {
          EXPECT_LT(pos.at(c.id), pos.at(p));
        }
    GraphLayout g = graph::layout(ordered, head);
    ASSERT_EQ(g.rows.size(), ordered.size());
    expect_connected(g);
    if (head) {
      EXPECT_EQ(g.rows[0].lane, 0u);
      EXPECT_EQ(g.rows[0].colour, 0u);
    }
  }
}

}  // namespace
