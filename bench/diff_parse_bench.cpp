// The unified diff parser against git's own cost of producing the diff: a
// diff of 3,000 files and 600,000 changed lines is recorded once, then
// parsed from memory (bytes per second), and compared with the time git
// needs to write it and with the whole streaming run.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_git.h"
#include "diff/parser.h"
#include "git/runner.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 3000;
constexpr int kLinesPerFile = 200;
constexpr int kChangedPerFile = 100;  // each replaced: one removed and one added line

using bench_support::git_or_die;

std::string file_text(int file, bool changed) {
  std::string s;
  for (int i = 0; i < kLinesPerFile; ++i) {
    // Every other block of ten lines changes.
    const bool edit = changed && (i / 10) % 2 == 1;
    s += edit ? "    value_" : "    const auto item_";
    s += std::to_string(file) + "_" + std::to_string(i);
    s += edit ? " = compute(next, other) + 1; // changed\n" : " = lookup(table, index); // unchanged line\n";
  }
  return s;
}

struct DiffFixture {
  bench_support::TempFolder folder{"vantrel-diff-bench"};
  fs::path dir = folder.path();
  std::unique_ptr<git::Repo> repo;
  std::vector<std::string> args;
  std::string recorded;
  std::size_t changed_lines = 0;

  DiffFixture() {
    git_or_die(dir, {"init", "-q"});
    auto write_all = [&](bool changed) {
      for (int f = 0; f < kFiles; ++f) {
        const fs::path folder = dir / ("dir" + std::to_string(f % 30));
        fs::create_directories(folder);
        std::ofstream(folder / ("file_" + std::to_string(f) + ".cpp"), std::ios::binary) << file_text(f, changed);
      }
      git_or_die(dir, {"add", "-A"});
      git_or_die(dir, {"commit", "-q", "-m", changed ? "second" : "first"});
    };
    write_all(false);
    write_all(true);
    repo = std::make_unique<git::Repo>(git::Repo::new_(fs::canonical(dir), fs::canonical(dir / ".git"),
                                                       fs::canonical(dir / ".git")));
    args = {"diff", "--no-color", "--no-ext-diff", "--src-prefix=a/", "--dst-prefix=b/", "--find-renames",
            "--full-index", "-U3", "HEAD~1", "HEAD", "--"};
    auto out = git::run(*repo, args);
    if (!out) std::abort();
    recorded = std::move(*out);
    for (const auto& f : diff::parse_all(recorded)) changed_lines += f.additions + f.deletions;
    if (changed_lines != static_cast<std::size_t>(kFiles) * kChangedPerFile * 2) {
      std::fprintf(stderr, "unexpected diff size: %zu changed lines\n", changed_lines);
      std::abort();
    }
  }
};

DiffFixture& fixture() {
  static DiffFixture f;
  return f;
}

// Parsing the recorded output from memory.
void BM_ParseRecordedDiff(benchmark::State& state) {
  DiffFixture& fx = fixture();
  for (auto _ : state) {
    std::size_t files = 0;
    diff::Parser parser([&](diff::FileDiff f) {
      ++files;
      benchmark::DoNotOptimize(f);
    });
    parser.feed_all(fx.recorded);
    benchmark::DoNotOptimize(files);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fx.recorded.size()));
  state.counters["changed_lines"] = static_cast<double>(fx.changed_lines);
  state.counters["MB"] = static_cast<double>(fx.recorded.size()) / 1e6;
}
BENCHMARK(BM_ParseRecordedDiff)->Unit(benchmark::kMillisecond);

// What git needs to produce the same diff (its output collected whole).
void BM_GitProducesDiff(benchmark::State& state) {
  DiffFixture& fx = fixture();
  for (auto _ : state) {
    auto out = git::run(*fx.repo, fx.args);
    if (!out) state.SkipWithError("git diff failed");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fx.recorded.size()));
}
BENCHMARK(BM_GitProducesDiff)->Unit(benchmark::kMillisecond);

// The whole streaming run: git writing while the parser reads.
void BM_StreamDiff(benchmark::State& state) {
  DiffFixture& fx = fixture();
  for (auto _ : state) {
    diff::SeenSet seen;
    std::size_t counter = 0;
    diff::Consumer consumer = [](std::size_t, diff::FileDiff f) { benchmark::DoNotOptimize(f); };
    auto r = diff::stream(*fx.repo, false, fx.args, true, seen, counter, consumer);
    if (!r) state.SkipWithError("stream failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fx.recorded.size()));
}
BENCHMARK(BM_StreamDiff)->Unit(benchmark::kMillisecond);

}  // namespace
