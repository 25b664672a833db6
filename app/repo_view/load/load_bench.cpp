// The tab's diff load on the generator's repositories (bench/make_repos.sh,
// folder named by VANTREL_BENCH_REPOS): on diff600k (600,000 changed lines
// between main and feature), the time until the early snapshot of the first
// 400 lines arrives (target: under 100 ms) and until the whole diff is built,
// beside git's own diff of the same sides, run in turn with it (target: the
// load within 1.3 times git's time). And a status read of one edited file in
// a work tree of 50,000 files (target: under 30 ms), and whole status reads
// once the stat data of every file went stale.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "git/index_copy.h"
#include "platform/process.h"
#include "repo_view/load/load_job.h"
#include "repo_view/refresh/status_job.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::optional<fs::path> bench_repo(const char* name) {
  const char* dir = std::getenv("VANTREL_BENCH_REPOS");
  if (!dir) return std::nullopt;
  fs::path p = fs::path(dir) / name;
  if (!fs::exists(p / ".git")) return std::nullopt;
  return p;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// git's diff of the same sides, its whole output read.
double git_diff_ms(const fs::path& dir, std::uint32_t context) {
  platform::Command cmd("git");
  cmd.args = {"diff", "--no-color", "--no-ext-diff", "-U" + std::to_string(context), "main", "feature"};
  cmd.cwd = dir.string();
  cmd.in = platform::Stdio::Null;
  auto start = Clock::now();
  auto out = platform::output(cmd);
  double ms = ms_since(start);
  if (!out || !out->status.success()) std::abort();
  benchmark::DoNotOptimize(out->out.size());
  return ms;
}

void BM_DiffLoad600k(benchmark::State& state) {
  auto dir = bench_repo("diff600k");
  if (!dir) {
    state.SkipWithError("set VANTREL_BENCH_REPOS to the folder of bench/make_repos.sh");
    return;
  }
  auto repo = git::Repo::open(*dir);
  if (!repo) std::abort();
  double early_total = 0, load_total = 0, git_total = 0, early_worst = 0;
  std::uint64_t lines = 0;
  for (auto _ : state) {
    load::LoadJob job;
    job.repo = *repo;
    job.target = target::Target::range("main", "feature");
    std::optional<double> early_ms;
    auto start = Clock::now();
    load::run_load_job(std::move(job), [&](load::LoadEnvelope e) {
      if (std::holds_alternative<model::LoadMessage::Partial>(e.message.value) && !early_ms) early_ms = ms_since(start);
      if (auto* d = std::get_if<model::LoadMessage::Done>(&e.message.value)) lines = d->model.model->total_lines;
      return true;
    });
    double load_ms = ms_since(start);
    state.SetIterationTime(load_ms / 1000);
    double git_ms = git_diff_ms(*dir, 3);
    early_total += early_ms.value_or(load_ms);
    early_worst = std::max(early_worst, early_ms.value_or(load_ms));
    load_total += load_ms;
    git_total += git_ms;
  }
  double n = static_cast<double>(state.iterations());
  state.counters["early_ms"] = early_total / n;
  state.counters["early_worst_ms"] = early_worst;
  state.counters["load_ms"] = load_total / n;
  state.counters["git_diff_ms"] = git_total / n;
  state.counters["load_over_git"] = load_total / git_total;
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_DiffLoad600k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A work tree of 50,000 committed files, made once per run, whose reads
// keep their copy of the index as a tab does.
struct BigTree {
  fs::path dir;
  git::Repo repo;
  std::shared_ptr<const void> reading_index;
  BigTree() {
    dir = fs::temp_directory_path() / ("vantrel-status-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string script =
        "set -e; git init -q -b main; awk 'BEGIN { for (f = 0; f < 50000; f++) { d = sprintf(\"d%03d/e%02d\", f % 500, "
        "f % 37); if (f < 18500) system(\"mkdir -p \" d); printf \"file %d\\n\", f > (d \"/f\" f \".txt\"); close(d "
        "\"/f\" f \".txt\") } }'; git add -A; git -c user.name=b -c user.email=b@e commit -q -m base";
    platform::Command cmd("/bin/sh");
    cmd.args = {"-c", script};
    cmd.cwd = dir.string();
    auto out = platform::output(cmd);
    if (!out || !out->status.success()) std::abort();
    repo = *git::Repo::open(dir);
    reading_index = git::keep_reading_index(repo.git_dir);
  }
  ~BigTree() {
    reading_index.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

BigTree& big_tree() {
  static BigTree tree;
  return tree;
}

void BM_StatusOneEditIn50kFiles(benchmark::State& state) {
  BigTree& tree = big_tree();
  std::ofstream(tree.dir / "d007/e07/f7.txt") << "edited\n";
  refresh::status_job(refresh::StatusRequest{{}, tree.repo, false, false});  // the index refreshed once
  for (auto _ : state) {
    auto read = refresh::status_job(refresh::StatusRequest{{"d007/e07/f7.txt"}, tree.repo, false, false});
    if (!read.status || read.status->entries != 1) state.SkipWithError("the edit was not seen");
  }
}
BENCHMARK(BM_StatusOneEditIn50kFiles)->Unit(benchmark::kMillisecond);

void BM_WholeStatus50kFiles(benchmark::State& state) {
  BigTree& tree = big_tree();
  for (auto _ : state) benchmark::DoNotOptimize(refresh::status_job(refresh::StatusRequest{{}, tree.repo, false, false}));
}
BENCHMARK(BM_WholeStatus50kFiles)->Unit(benchmark::kMillisecond);

// Whole status reads after every file got a new time (same bytes), as a
// checkout or a build leaves them: the first read finds all the stat data
// stale and refreshes the reads' own copy of the index; the reads after it
// (the ones timed) find it fresh there, and the index itself keeps its stale data.
void BM_WholeStatusAfterStaleStatData50kFiles(benchmark::State& state) {
  BigTree& tree = big_tree();
  std::ofstream(tree.dir / "d007/e07/f7.txt") << "edited\n";
  platform::Command touch("/bin/sh");
  touch.args = {"-c", "find . -path ./.git -prune -o -type f -print0 | xargs -0 touch -d @1600000000"};
  touch.cwd = tree.dir.string();
  auto out = platform::output(touch);
  if (!out || !out->status.success()) return state.SkipWithError("the files' times could not be set");
  refresh::status_job(refresh::StatusRequest{{}, tree.repo, false, false});  // the copy refreshed once
  for (auto _ : state) {
    auto read = refresh::status_job(refresh::StatusRequest{{}, tree.repo, false, false});
    if (!read.status || read.status->entries != 1) state.SkipWithError("the status was not what git says");
  }
}
BENCHMARK(BM_WholeStatusAfterStaleStatData50kFiles)->Unit(benchmark::kMillisecond);

}  // namespace
