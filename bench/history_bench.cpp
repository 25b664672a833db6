// The history log parser over a recorded log with patches (bytes per
// second), and the graph order and lane layout of 2,000 commits.

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "graph/graph.h"
#include "history/log_parser.h"

namespace {

// A log of `commits` commits, each with a patch of one file holding
// `hunks` hunks of 6 context, 4 removed and 4 added lines.
std::string make_log(int commits, int hunks) {
  std::string out;
  for (int c = 0; c < commits; ++c) {
    // The literals are cut after \x1f because a hex escape takes in every hex digit that follows
    // it, such as the a of "author" or the C of "Change". The second id of commit c equals the
    // first id of commit c + 1, so the records form one chain.
    out += fmt::format("\x1e{:040x}\x1f{:040x}\x1f" "Some Author\x1f" "author@example.com\x1f{}\x1f"
                       "2024-01-02 03:04:05 +0100\x1f" "Change number {} of the file\n\n",
                       c + 1, c + 2, 1700000000 + c, c);
    out += fmt::format("diff --git a/src/file.cpp b/src/file.cpp\nindex {:040x}..{:040x} 100644\n"
                       "--- a/src/file.cpp\n+++ b/src/file.cpp\n",
                       c + 7, c + 8);
    for (int h = 0; h < hunks; ++h) {
      // Hunks start 40 lines apart, at 1, 41, 81 and so on up to 761 for the last of 20, so they
      // stay in order and don't overlap.
      const int start = 1 + h * 40;
      out += fmt::format("@@ -{},14 +{},14 @@ int function_{}(int argument)\n", start, start, h);
      for (int i = 0; i < 3; ++i) out += fmt::format("     int value_{} = compute(argument, {});\n", i, i);
      for (int i = 0; i < 4; ++i) out += fmt::format("-    old_call(value_{}, \"text of the old line\", {});\n", i, h);
      for (int i = 0; i < 4; ++i) out += fmt::format("+    new_call(value_{}, \"text of the new line\", {});\n", i, h);
      for (int i = 0; i < 3; ++i) out += fmt::format("     return_value += value_{};\n", i);
    }
  }
  return out;
}

void BM_LogPatchParser(benchmark::State& state) {
  // Built once before the loop, so that only the parsing is timed.
  const std::string log = make_log(2000, 20);
  std::size_t files = 0;
  for (auto _ : state) {
    history::LogPatchParser parser([&](const history::NumberedCommit&, diff::FileDiff f) {
      ++files;
      benchmark::DoNotOptimize(f);
    });
    std::string_view rest = log;
    while (!rest.empty()) {
      // memchr gives null when no newline is left; the whole rest is then the line.
      const void* hit = std::memchr(rest.data(), '\n', rest.size());
      const std::size_t nl = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - rest.data()) : rest.size();
      parser.line(rest.substr(0, nl));
      // Steps over the newline too, but at the end removes just nl bytes: remove_prefix past the
      // size is undefined, and an empty rest is what ends the loop.
      rest.remove_prefix(nl < rest.size() ? nl + 1 : nl);
    }
    parser.finish();
    benchmark::DoNotOptimize(parser.records_seen());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(log.size()));
  state.counters["MB"] = static_cast<double>(log.size()) / 1e6;
}
BENCHMARK(BM_LogPatchParser)->Unit(benchmark::kMillisecond);

// 2,000 commits newest first: a main line with feature branches that fork,
// run a few commits and merge back, some parents far below or not loaded.
std::vector<history::CommitRecord> make_history(int n) {
  // The fixed seed gives the same history on every run, so timings can be compared.
  std::mt19937 rng(42);
  std::vector<history::CommitRecord> list(n);
  auto id = [](int i) { return fmt::format("{:040x}", i + 1); };
  for (int i = 0; i < n; ++i) {
    history::CommitRecord& c = list[i];
    c.id = id(i);
    c.subject = "commit";
    // The number of commits below this one. The last has none and gets no parent, which also keeps
    // the remainders below from dividing by zero.
    const int left = n - 1 - i;
    if (left == 0) continue;
    // One of the next three commits. With n = 2000, commit 1998 has left = 1, so the remainder is
    // 0 and its parent is commit 1999.
    c.parents.push_back(id(i + 1 + static_cast<int>(rng() % std::min(left, 3))));
    // About one commit in five gets a second parent, up to 60 places down; it can turn out to be
    // the same as the first.
    if (rng() % 5 == 0) c.parents.push_back(id(i + 1 + static_cast<int>(rng() % std::min(left, 60))));
    if (rng() % 200 == 0) c.parents.push_back(fmt::format("{:040x}", 0xfffffff0u + i));  // not loaded
  }
  return list;
}

void BM_GraphTopoOrder2000(benchmark::State& state) {
  const auto list = make_history(2000);
  for (auto _ : state) {
    auto ordered = graph::topo_order(list, std::string_view(list.front().id));
    benchmark::DoNotOptimize(ordered);
  }
}
BENCHMARK(BM_GraphTopoOrder2000)->Unit(benchmark::kMillisecond);

void BM_GraphLayout2000(benchmark::State& state) {
  // Ordered once outside the loop, so the time is that of the layout alone.
  const auto ordered = graph::topo_order(make_history(2000), std::nullopt);
  const std::string head = ordered.front().id;
  std::uint32_t widest = 0;
  for (auto _ : state) {
    auto g = graph::layout(ordered, std::string_view(head));
    widest = g.widest;
    benchmark::DoNotOptimize(g);
  }
  state.counters["widest"] = widest;
}
BENCHMARK(BM_GraphLayout2000)->Unit(benchmark::kMillisecond);

void BM_GraphLoadAll2000(benchmark::State& state) {
  // What the metadata job does after loading: order, lay out, HEAD's history.
  const auto list = make_history(2000);
  for (auto _ : state) {
    auto ordered = graph::topo_order(list, std::string_view(list.front().id));
    auto g = graph::layout(ordered, std::string_view(ordered.front().id));
    auto mine = graph::ancestors(ordered, 0);
    benchmark::DoNotOptimize(g);
    benchmark::DoNotOptimize(mine);
  }
}
BENCHMARK(BM_GraphLoadAll2000)->Unit(benchmark::kMillisecond);

}  // namespace
