// What the real vantrel-app shows after a jump or a scroll, read from the
// bounds it draws: the History pane's graph column is as wide as the lanes of
// the rows in view, from the first frame and while the list scrolls.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "git/log_commits.h"
#include "git/repo.h"
#include "graph/graph.h"
#include "testing/live_app.h"
#include "testing/temp_repo.h"
#include "testing/x_session.h"

namespace {

namespace fs = std::filesystem;
using app_testing::LiveApp;
using app_testing::wait_for;
using Drawn = std::map<std::string, fw::Bounds>;

// The number after `prefix` in an element name ("subject#12" -> 12).
std::optional<std::size_t> index_of(const std::string& name, const std::string& prefix) {
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return std::nullopt;
  std::size_t n = 0;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    n = n * 10 + std::size_t(name[i] - '0');
  }
  return n;
}

bool overlaps_y(const fw::Bounds& a, const fw::Bounds& b) {
  return a.origin.y < b.origin.y + b.size.height && b.origin.y < a.origin.y + a.size.height;
}

// ---- the History pane's graph column ----

// The commit rows of the History list that are in its viewport, and the
// width of their graph column (the subject starts 6 px of row padding, the
// graph column and an 8 px gap after the row, itself 8 px inside the list).
struct CommitRowsInView {
  std::size_t first = 0, last = 0;
  float graph_width = 0;
  bool one_width = true;  // every row in view has the same graph column
};

std::optional<CommitRowsInView> commit_rows_in_view(const Drawn& b) {
  auto list = b.find("commit-list");
  if (list == b.end()) return std::nullopt;
  std::optional<CommitRowsInView> out;
  for (const auto& [name, s] : b) {
    auto i = index_of(name, "subject#");
    if (!i) continue;
    // The row is 44 px high around its 36 px of text.
    const fw::Bounds row{{s.origin.x, s.origin.y - 4}, {s.size.width, 44}};
    if (!overlaps_y(row, list->second)) continue;
    const float w = s.origin.x - (list->second.origin.x + 8 + 6 + 8);
    if (!out) {
      out = CommitRowsInView{*i, *i, w, true};
      continue;
    }
    out->first = std::min(out->first, *i);
    out->last = std::max(out->last, *i);
    if (std::abs(w - out->graph_width) > 0.5f) out->one_width = false;
  }
  return out;
}

// One more than the highest lane rows [first, end) of the layout use.
std::uint32_t lanes_of_rows(const graph::GraphLayout& g, std::size_t first, std::size_t end) {
  std::uint32_t top = 0;
  for (std::size_t i = first; i < end && i < g.rows.size(); ++i) {
    const graph::GraphRow& r = g.rows[i];
    top = std::max(top, r.lane);
    for (const auto& e : r.incoming) top = std::max({top, e.from, e.to});
    for (const auto& e : r.outgoing) top = std::max({top, e.from, e.to});
    for (const auto& m : r.stubs) top = std::max(top, m.lane);
  }
  return top + 1;
}

// The widest line of `git log --graph`, in lane columns.
std::size_t git_graph_columns(const testing_support::TempRepo& repo) {
  std::istringstream in(repo.git({"log", "--graph", "--format=%x01"}));
  std::string line;
  std::size_t widest = 0;
  while (std::getline(in, line)) {
    const std::size_t end = line.find('\x01');
    std::string art = line.substr(0, end);
    while (!art.empty() && art.back() == ' ') art.pop_back();
    if (!art.empty()) widest = std::max(widest, (art.size() - 1) / 2 + 1);
  }
  return widest;
}

class HistoryGraph : public LiveApp {
 protected:
  // Oldest first: 30 commits in a line, a branch merged beside them (two
  // lanes), 30 more, then two branches open at once, merged one after the
  // other (three lanes), and two commits on top.
  void make_history() {
    auto commit = [&](const std::string& name) {
      repo_.write(name + ".txt", name + "\n");
      repo_.commit_all(name);
    };
    for (int i = 0; i < 30; ++i) commit("old-" + std::to_string(i));
    repo_.git({"branch", "-M", "main"});
    repo_.git({"checkout", "-q", "-b", "pair"});
    commit("pair-work");
    repo_.git({"checkout", "-q", "main"});
    commit("beside-pair");
    repo_.git({"merge", "-q", "--no-ff", "-m", "merge pair", "pair"});
    for (int i = 0; i < 30; ++i) commit("mid-" + std::to_string(i));
    repo_.git({"checkout", "-q", "-b", "one"});
    commit("one-work");
    repo_.git({"checkout", "-q", "main"});
    repo_.git({"checkout", "-q", "-b", "two"});
    commit("two-work");
    repo_.git({"checkout", "-q", "main"});
    commit("beside-both");
    repo_.git({"merge", "-q", "--no-ff", "-m", "merge one", "one"});
    repo_.git({"merge", "-q", "--no-ff", "-m", "merge two", "two"});
    commit("top-1");
    commit("top-2");
  }
  // The layout the History list draws: the commits git lists from HEAD, in
  // graph order.
  graph::GraphLayout layout() {
    auto repo = git::Repo::open(repo_.path());
    EXPECT_TRUE(repo);
    if (!repo) return {};
    auto log = git::log_commits(*repo, {"HEAD"}, 2000);
    EXPECT_TRUE(log);
    if (!log) return {};
    const std::string head = repo_.rev("HEAD");
    return graph::layout(graph::topo_order(std::move(*log), head), head);
  }
  // Checks the graph column against the rows in view: wide enough for every
  // lane they use, so no dot or line reaches the subjects, and no wider than
  // the lanes of those rows and the one row after them.
  void expect_column_fits(const graph::GraphLayout& g, const CommitRowsInView& v, const std::string& where) {
    EXPECT_TRUE(v.one_width) << where << ": rows in view have different graph columns";
    const std::uint32_t need = lanes_of_rows(g, v.first, v.last + 1);
    const std::uint32_t with_next = lanes_of_rows(g, v.first, v.last + 2);
    EXPECT_GE(v.graph_width, 12.0f * float(need)) << where << ": rows " << v.first << ".." << v.last << " use " << need
                                                  << " lanes, the dots of the last one overlap the subjects";
    EXPECT_LE(v.graph_width, 12.0f * float(with_next)) << where << ": rows " << v.first << ".." << v.last << " use "
                                                        << need << " lanes";
  }
  std::optional<CommitRowsInView> in_view() { return commit_rows_in_view(bounds()); }
  // Wheel notches over the commit list until its top row is at least `row`
  // (down) or the list is back at its top (up).
  bool wheel_until(bool down, const std::function<bool(const CommitRowsInView&)>& there) {
    for (int round = 0; round < 40; ++round) {
      auto v = in_view();
      if (v && there(*v)) return true;
      auto list = element("commit-list");
      if (!list) return false;
      click_at(centre(*list), 2, 30, down ? 5 : 4);
      wait_drawn([&](const Drawn& b) {
        auto now = commit_rows_in_view(b);
        return now && v && now->first != v->first;
      }, std::chrono::seconds(3));
    }
    return false;
  }
};

// The column is worked out from the rows in view at every frame: as wide as
// three lanes on the first frame of the pane, two and then one as the list
// scrolls past the older merge into the straight history, and three again at
// the top.
TEST_F(HistoryGraph, TheGraphColumnFollowsTheLanesOfTheRowsInView) {
  make_history();
  ASSERT_EQ(git_graph_columns(repo_), 3u) << "the fixture needs three lanes at its widest";
  const graph::GraphLayout g = layout();
  ASSERT_EQ(g.widest, 3u);
  start({repo_.path()});
  ASSERT_TRUE(wait_element("pane-history")) << why("the sidebar was drawn");
  click(*element("pane-history"));
  ASSERT_TRUE(wait_drawn([](const Drawn& b) {
    auto v = commit_rows_in_view(b);
    return v && v->last > 8;
  })) << why("the History list was drawn");
  auto top = in_view();
  ASSERT_TRUE(top);
  ASSERT_EQ(top->first, 0u);
  ASSERT_EQ(lanes_of_rows(g, top->first, top->last + 1), 3u) << "the merges of one and two are in view";
  expect_column_fits(g, *top, "first frame");

  // Down to the merge of pair alone in view: two lanes.
  auto lanes_near = [&](const CommitRowsInView& v) { return lanes_of_rows(g, v.first, v.last + 2); };
  ASSERT_TRUE(wheel_until(true, [&](const CommitRowsInView& v) {
    return lanes_near(v) == 2 && lanes_of_rows(g, v.first, v.last + 1) == 2;
  })) << why("the list scrolled to the merge of pair");
  auto middle = in_view();
  ASSERT_TRUE(middle);
  expect_column_fits(g, *middle, "at the merge of pair");

  // Past it, one lane.
  ASSERT_TRUE(wheel_until(true, [&](const CommitRowsInView& v) { return v.first > middle->last && lanes_near(v) == 1; }))
      << why("the list scrolled past the merge of pair");
  auto straight = in_view();
  ASSERT_TRUE(straight);
  expect_column_fits(g, *straight, "in the straight history");

  // Back at the top: three again.
  ASSERT_TRUE(wheel_until(false, [](const CommitRowsInView& v) { return v.first == 0; }))
      << why("the list scrolled back to its top");
  ASSERT_TRUE(wait_drawn([](const Drawn& b) {
    auto v = commit_rows_in_view(b);
    return v && v->first == 0;
  }));
  expect_column_fits(g, *in_view(), "back at the top");
  EXPECT_FALSE(crash_reported());
}

}  // namespace
