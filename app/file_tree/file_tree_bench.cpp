// The file tree over a large repository: building the tree of 100,000 tracked
// paths (folders found, every folder's entries sorted), and one keystroke of
// its filter (every file's whole path matched, folders marked, rows built).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "file_tree/file_tree.h"

namespace {

const char* const PARTS[] = {"src",    "app",     "core",   "lib",    "ui",     "render", "theme",  "net",
                             "parser", "tests",   "docs",   "tools",  "assets", "icons",  "model",  "view",
                             "store",  "history", "remote", "config", "widget", "layout", "text",   "font"};
constexpr std::size_t PART_COUNT = sizeof(PARTS) / sizeof(PARTS[0]);

struct Rng {
  std::uint64_t s = 0x9E3779B97F4A7C15ull;
  std::size_t next(std::size_t n) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<std::size_t>(s % n);
  }
};

// 100,000 files in 6,000 folders (a folder per 16 files or so, as in large
// repositories), folders up to a dozen levels deep, names with numbers, in
// git's order.
std::vector<std::string> paths(std::size_t count) {
  Rng rng;
  std::vector<std::string> folders{""};
  for (std::size_t i = 0; folders.size() < 6000; ++i) {
    const std::string& parent = folders[rng.next(folders.size())];
    if (std::count(parent.begin(), parent.end(), '/') >= 12) continue;
    folders.push_back(parent + PARTS[rng.next(PART_COUNT)] + std::to_string(i % 7) + "/");
  }
  std::vector<std::string> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    out.push_back(folders[rng.next(folders.size())] + PARTS[rng.next(PART_COUNT)] + "_" + std::to_string(i) +
                  (i % 3 ? ".cpp" : ".h"));
  std::sort(out.begin(), out.end());  // as git lists them
  return out;
}

void BM_BuildTree(benchmark::State& state) {
  const std::vector<std::string> list = paths(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(file_tree::build_nodes(list));
}
BENCHMARK(BM_BuildTree)->Arg(100000)->Unit(benchmark::kMillisecond);

// The argument is the query typed so far: 1 "r", 2 "re", 3 "render/t"; 0 is
// the unfiltered tree with every folder closed.
void BM_FilterKeystroke(benchmark::State& state) {
  static const std::vector<file_tree::FileTreeNode> nodes = file_tree::build_nodes(paths(100000));
  const char* const queries[] = {"", "r", "re", "render/t"};
  const std::string query = queries[state.range(0)];
  fuzzy::Matcher matcher(fuzzy::Config::path_substrings());
  const std::unordered_set<std::string> expanded;
  for (auto _ : state) benchmark::DoNotOptimize(file_tree::visible_rows(nodes, expanded, query, matcher));
}
BENCHMARK(BM_FilterKeystroke)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
