// Staging picked lines of a large file: the cut and the whole operation.
// A 10,000-line file with a change on every other line; a quarter of the
// changes are picked. The whole staging runs one diff and one git apply
// however many lines are picked ("git_apply_runs" reports the count).

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_git.h"
#include "git/runner.h"
#include "platform/process.h"
#include "stage/patch.h"
#include "stage/staging.h"

namespace fs = std::filesystem;

namespace {

constexpr int kLines = 10'000;

void must(const fs::path& cwd, std::vector<std::string> args) { bench_support::git_or_die(cwd, std::move(args)); }

void write(const fs::path& file, const std::string& bytes) {
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  f << bytes;
}

// A repository with the committed file and its changed work-tree copy, and
// the picks: every fourth changed line (removals and additions alike).
struct Fixture {
  bench_support::TempFolder folder{"vantrel-stage-bench"};
  fs::path dir = folder.path();
  git::Repo repo;
  std::string diff;
  std::vector<stage::PickedLine> picks;

  Fixture() {
    must(dir, {"init", "-q", "-b", "main"});
    must(dir, {"config", "user.name", "Bench"});
    must(dir, {"config", "user.email", "bench@example.com"});
    std::string old_text, new_text;
    for (int i = 1; i <= kLines; ++i) {
      old_text += fmt::format("line {} of the original text\n", i);
      new_text += i % 2 == 0 ? fmt::format("line {} changed by the edit\n", i)
                             : fmt::format("line {} of the original text\n", i);
    }
    write(dir / "big.txt", old_text);
    must(dir, {"add", "big.txt"});
    must(dir, {"commit", "-q", "-m", "base"});
    write(dir / "big.txt", new_text);
    repo = git::Repo::new_(dir, dir / ".git", dir / ".git");
    diff = *stage::file_diff_for_patch(repo, "big.txt", false);
    int changed = 0;
    for (int i = 2; i <= kLines; i += 2, ++changed) {
      if (changed % 4 != 0) continue;
      picks.push_back({fmt::format("line {} of the original text", i), static_cast<std::uint32_t>(i),
                       diff::LineKind::del});
      picks.push_back({fmt::format("line {} changed by the edit", i), static_cast<std::uint32_t>(i),
                       diff::LineKind::add});
    }
  }
  void reset_index() const { must(dir, {"read-tree", "HEAD"}); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_BuildPatchTenThousandLines(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto patch = stage::build_patch(f.diff, f.picks, false);
    if (!patch || !*patch) std::abort();
    benchmark::DoNotOptimize(patch);
  }
  state.counters["picks"] = static_cast<double>(f.picks.size());
}
BENCHMARK(BM_BuildPatchTenThousandLines)->Unit(benchmark::kMillisecond);

// How many git apply commands one staging of the picks starts.
int apply_runs(const Fixture& f) {
  const fs::path trace = f.dir / ".git" / "bench-trace";
  ::setenv("GIT_TRACE", trace.c_str(), 1);
  auto done = stage::stage_lines(f.repo, "big.txt", false, f.picks, false);
  ::unsetenv("GIT_TRACE");
  if (!done) std::abort();
  std::ifstream in(trace);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) n += line.find("trace: built-in: git apply") != std::string::npos;
  fs::remove(trace);
  return n;
}

void BM_StageLinesTenThousandLines(benchmark::State& state) {
  const Fixture& f = fixture();
  f.reset_index();
  const int applies = apply_runs(f);
  for (auto _ : state) {
    state.PauseTiming();
    f.reset_index();
    state.ResumeTiming();
    auto done = stage::stage_lines(f.repo, "big.txt", false, f.picks, false);
    if (!done) std::abort();
  }
  state.counters["picks"] = static_cast<double>(f.picks.size());
  state.counters["git_apply_runs"] = applies;
}
BENCHMARK(BM_StageLinesTenThousandLines)->Unit(benchmark::kMillisecond);

}  // namespace
