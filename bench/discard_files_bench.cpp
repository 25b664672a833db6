// Discarding every changed file of a large work tree, beside git's own
// `git restore --worktree -- :/` on the same repository: the discard saves
// each file, restores it from the index and hashes what it left, and should
// stay within a small factor of git's restore, however many files there are.
// Each iteration changes every file again first (not timed).

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_git.h"
#include "discard/discard.h"
#include "git/runner.h"

namespace fs = std::filesystem;

namespace {

void write(const fs::path& file, const std::string& bytes) {
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  f << bytes;
}

// `n` committed files, 500 to a folder, each changed in the work tree.
struct ManyChanged {
  bench_support::TempFolder folder{"vantrel-discard-bench"};
  fs::path dir = folder.path();
  git::Repo repo;
  std::vector<std::string> paths;
  int round = 0;

  explicit ManyChanged(int n) {
    bench_support::git_or_die(dir, {"init", "-q", "-b", "main"});
    // No repacking in the background while the runs are timed.
    bench_support::git_or_die(dir, {"config", "gc.auto", "0"});
    for (int i = 0; i < n; ++i) {
      paths.push_back(fmt::format("part{:03}/file{:06}.txt", i / 500, i));
    }
    for (const std::string& p : paths) {
      fs::create_directories((dir / p).parent_path());
      write(dir / p, "committed line of " + p + "\n");
    }
    bench_support::git_or_die(dir, {"add", "-A"});
    bench_support::git_or_die(dir, {"commit", "-q", "-m", "base"});
    repo = git::Repo::new_(dir, dir / ".git", dir / ".git");
  }
  void change_all() {
    ++round;
    for (const std::string& p : paths) write(dir / p, fmt::format("changed in round {}: {}\n", round, p));
  }
};

ManyChanged& fixture(int n) {
  static std::map<int, std::unique_ptr<ManyChanged>> made;
  auto& f = made[n];
  if (!f) f = std::make_unique<ManyChanged>(n);
  return *f;
}

void BM_DiscardAllFiles(benchmark::State& state) {
  ManyChanged& f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    f.change_all();
    state.ResumeTiming();
    auto done = discard::discard_files(f.repo, f.paths);
    if (!done || done->files.size() != f.paths.size()) std::abort();
    benchmark::DoNotOptimize(done);
  }
  state.counters["files"] = static_cast<double>(f.paths.size());
}

void BM_GitRestoreWorktreeAll(benchmark::State& state) {
  ManyChanged& f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    f.change_all();
    state.ResumeTiming();
    bench_support::git_or_die(f.dir, {"restore", "--worktree", "--", ":/"});
  }
  state.counters["files"] = static_cast<double>(f.paths.size());
}

// git's restore first: the repository is then as the discard finds it.
BENCHMARK(BM_GitRestoreWorktreeAll)->Arg(20'000)->Arg(200'000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DiscardAllFiles)->Arg(20'000)->Arg(200'000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
