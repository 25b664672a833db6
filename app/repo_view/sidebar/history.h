#pragma once
// The History pane's pieces: the lane columns and graph width of a commit row,
// the lanes in view, the branch actions of the commit menu, the two graph
// painters, the commit rows with their unfolded files, and the stash rows'
// restore and drop.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/window.h"
#include "git/refs.h"
#include "graph/graph.h"
#include "repo_view/sidebar/sidebar.h"

namespace sidebar {

// Lane columns a sidebar of that width shows: (width - 240) / 12, 5 to 14.
std::size_t lane_columns(float sidebar_width);
// 12 px per lane in view, at most `columns`; 12 px for none.
float graph_width(std::uint64_t widest, std::size_t columns);
// One more than the highest lane the rows in a viewport of that height use,
// from row `first` (1 when no row is in view).
std::uint64_t lanes_in_view(const graph::GraphLayout& g, std::size_t first, float viewport_height);
// The commit menu's groups of branch actions for the branches at `commit`.
std::vector<std::vector<BranchAction>> branch_action_groups(const std::vector<git::RefRecord>& branches,
                                                            std::string_view commit, const std::filesystem::path& top);

struct GraphPaint {
  graph::GraphRow row;
  std::size_t columns = 5;
  bool overflow = false;
  bool filled = true;
  bool head = false;
  bool merge = false;
};
struct LaneBars {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> lanes;  // lane, colour number
  std::size_t columns = 5;
  bool overflow = false;
};
void paint_graph(const GraphPaint& p, fw::Bounds bounds, fw::Window& window);
void paint_lane_bars(const LaneBars& bars, fw::Bounds bounds, fw::Window& window);

// One row of the commit list (with its unfolded files).
fw::AnyElement render_commit_row(RepoView& v, TabCx& cx, std::size_t index, std::uint64_t widest);
void toggle_commit_files(RepoView& v, TabCx& cx, std::size_t index);
void open_commit_file(RepoView& v, TabCx& cx, const std::string& commit, const std::string& path);

void restore_stash(RepoView& v, TabCx& cx, std::string id);
void discard_stash(RepoView& v, TabCx& cx, const repo_view::StashWithCount& s, fw::Window* window);

}  // namespace sidebar
