// Relocating the anchors of 2,000 comments in a 20,000-line file: the work of
// placing a review's comments on a large changed file.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "anchor/anchor.h"

namespace {

constexpr std::size_t kLines = 20000;
constexpr std::size_t kComments = 2000;

// Code-like text: functions of a few statements, with the blank lines and
// lone braces that real files repeat many times.
std::vector<std::string> source_lines(std::size_t n) {
  std::vector<std::string> lines;
  lines.reserve(n);
  std::size_t fn = 0;
  while (lines.size() < n) {
    lines.push_back("int function_" + std::to_string(fn) + "(int a, int b) {");
    for (int k = 0; k < 5 && lines.size() < n; ++k)
      lines.push_back("    int v" + std::to_string(k) + " = a * " + std::to_string(fn % 97 + k) + " + b;");
    if (lines.size() < n) lines.push_back("    return v0;");
    if (lines.size() < n) lines.push_back("}");
    if (lines.size() < n) lines.push_back("");
    ++fn;
  }
  return lines;
}

std::string join(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

struct Scenario {
  std::string text;                    // the current file
  std::vector<review::Comment> comments;  // anchored in the old file
};

// Comments spread over the old file (one to three lines each, some on braces
// and blank lines); then the file changes: `inserted` lines at the top move
// every comment, and every `rewrite_every`-th comment's lines are rewritten
// (outdated, the costliest case: both passes scan the whole file).
Scenario make_scenario(std::size_t inserted, std::size_t rewrite_every) {
  const auto old_lines = source_lines(kLines);
  const std::string old_text = join(old_lines);
  const auto old_view = anchor::split_lines(old_text);

  std::mt19937 rng(42);
  Scenario s;
  std::vector<std::string> now = old_lines;
  for (std::size_t c = 0; c < kComments; ++c) {
    const auto line = static_cast<std::uint32_t>(1 + rng() % (kLines - 3));
    const auto end = static_cast<std::uint32_t>(line + rng() % 3);
    review::Comment comment;
    comment.line = line;
    comment.end_line = end;
    comment.anchor = anchor::capture(old_view, line, end);
    if (rewrite_every && c % rewrite_every == 0) {
      for (std::uint32_t l = line; l <= end; ++l) now[l - 1] = "    rewritten(" + std::to_string(c) + ");";
    }
    s.comments.push_back(std::move(comment));
  }
  std::vector<std::string> top(inserted, "// a new header line");
  now.insert(now.begin(), top.begin(), top.end());
  s.text = join(now);
  return s;
}

// What placing comments does: all comments of the file at once, over one index.
void run(benchmark::State& state, const Scenario& s) {
  for (auto _ : state) {
    auto placed = anchor::relocate_all(s.comments, s.text);
    benchmark::DoNotOptimize(placed.data());
  }
}

// One comment at a time, each scanning the whole file.
void run_scan(benchmark::State& state, const Scenario& s) {
  for (auto _ : state) {
    const auto lines = anchor::split_lines(s.text);
    std::size_t moved = 0;
    for (const auto& c : s.comments) {
      auto r = anchor::relocate(c.anchor, lines, c.line, c.end_line);
      moved += r.placement == anchor::Placement::Moved;
    }
    benchmark::DoNotOptimize(moved);
  }
}

// Nothing changed: every comment is exact at its place.
void BM_Relocate2000In20000Lines_Unchanged(benchmark::State& state) {
  static const Scenario s = make_scenario(0, 0);
  run(state, s);
}
BENCHMARK(BM_Relocate2000In20000Lines_Unchanged)->Unit(benchmark::kMillisecond);

// Lines inserted at the top: every comment has moved.
void BM_Relocate2000In20000Lines_AllMoved(benchmark::State& state) {
  static const Scenario s = make_scenario(2, 0);
  run(state, s);
}
BENCHMARK(BM_Relocate2000In20000Lines_AllMoved)->Unit(benchmark::kMillisecond);

// Moved, and one comment in ten on rewritten (outdated) lines.
void BM_Relocate2000In20000Lines_MovedTenthOutdated(benchmark::State& state) {
  static const Scenario s = make_scenario(2, 10);
  run(state, s);
}
BENCHMARK(BM_Relocate2000In20000Lines_MovedTenthOutdated)->Unit(benchmark::kMillisecond);

// The same scenarios relocated one comment at a time without an index.
void BM_RelocateScan2000In20000Lines_AllMoved(benchmark::State& state) {
  static const Scenario s = make_scenario(2, 0);
  run_scan(state, s);
}
BENCHMARK(BM_RelocateScan2000In20000Lines_AllMoved)->Unit(benchmark::kMillisecond);

void BM_RelocateScan2000In20000Lines_MovedTenthOutdated(benchmark::State& state) {
  static const Scenario s = make_scenario(2, 10);
  run_scan(state, s);
}
BENCHMARK(BM_RelocateScan2000In20000Lines_MovedTenthOutdated)->Unit(benchmark::kMillisecond);

}  // namespace
