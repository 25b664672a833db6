// Loading a large review end to end (git's diff streamed, parsed and modelled
// file by file, with word ranges) against git's own diff of the same two
// commits written to a pipe. Target: the load within 1.5 times git's time.
//
// The repository: 600 files of 500 lines; the second commit rewrites every
// line, so the diff holds 300,000 removed and 300,000 added lines.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_git.h"
#include "diff/load.h"
#include "git/runner.h"
#include "model/review_load.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 600;
constexpr int kLinesPerFile = 500;

using bench_support::git_or_die;

std::string rev(const fs::path& dir, const char* name) {
  std::string s = git_or_die(dir, {"rev-parse", name});
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

struct BigDiff {
  bench_support::TempFolder folder{"vantrel-model-bench"};
  fs::path dir = folder.path();
  git::Repo repo;
  std::string from, to;

  BigDiff() {
    git_or_die(dir, {"init", "-q", "-b", "main"});
    write_tree(false);
    git_or_die(dir, {"add", "-A"});
    git_or_die(dir, {"commit", "-q", "-m", "one"});
    from = rev(dir, "HEAD");
    write_tree(true);
    git_or_die(dir, {"add", "-A"});
    git_or_die(dir, {"commit", "-q", "-m", "two"});
    to = rev(dir, "HEAD");
    repo = *git::Repo::open(dir);
  }

  void write_tree(bool changed) {
    for (int f = 0; f < kFiles; ++f) {
      const fs::path p = dir / fmt::format("src/module_{}/file_{}.cpp", f % 20, f);
      fs::create_directories(p.parent_path());
      std::string text;
      for (int l = 0; l < kLinesPerFile; ++l) {
        if (changed)
          text += fmt::format("    auto value_{} = compute_changed(input_{}, {}); // revised\n", l, f, l * 7 % 101);
        else
          text += fmt::format("    auto value_{} = compute(input_{}, {});\n", l, f, l * 3 % 97);
      }
      std::FILE* out = std::fopen(p.c_str(), "wb");
      std::fwrite(text.data(), 1, text.size(), out);
      std::fclose(out);
    }
  }

  target::ResolvedTarget resolved() const {
    target::ResolvedTarget t;
    t.target = target::Target::range(from, to);
    t.old_side = diff::SideSource::commit(from);
    t.new_side = diff::SideSource::commit(to);
    return t;
  }
};

BigDiff& fixture() {
  static BigDiff fx;
  return fx;
}

// git's own diff of the two commits, the same command line the loader runs,
// read from a pipe and thrown away.
double git_diff_seconds(const BigDiff& fx) {
  diff::LoadParams p{fx.repo, diff::SideSource::commit(fx.from), diff::SideSource::commit(fx.to), 3, false, false, {}};
  platform::Command cmd = git::command(fx.repo);
  for (auto& a : diff::load_args(p)) cmd.args.push_back(std::move(a));
  cmd.out = platform::Stdio::Piped;
  cmd.err = platform::Stdio::Null;
  const auto start = std::chrono::steady_clock::now();
  auto child = platform::spawn(cmd);
  if (!child) std::abort();
  std::vector<char> buf(1 << 16);
  for (;;) {
    const ssize_t n = ::read(child->out.get(), buf.data(), buf.size());
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  (void)child->wait();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_GitDiffForModelLoad600kLines(benchmark::State& state) {
  BigDiff& fx = fixture();
  for (auto _ : state) state.SetIterationTime(git_diff_seconds(fx));
}
BENCHMARK(BM_GitDiffForModelLoad600kLines)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LoadReview600kLines(benchmark::State& state) {
  BigDiff& fx = fixture();
  model::LoadInput input;
  input.resolved_target = fx.resolved();
  input.branch_hint = review::BranchHint::named("main");
  const target::Target t = input.resolved_target->target;
  double git_total = 0, load_total = 0;
  std::uint64_t lines = 0;
  for (auto _ : state) {
    git_total += git_diff_seconds(fx);
    const auto start = std::chrono::steady_clock::now();
    auto m = model::load_review(fx.repo, t, input, {}, nullptr, nullptr);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!m) {
      state.SkipWithError(m.error().to_string().c_str());
      return;
    }
    lines = m->model->total_lines;
    load_total += secs;
    state.SetIterationTime(secs);
    benchmark::DoNotOptimize(m);
  }
  state.counters["model_lines"] = static_cast<double>(lines);
  state.counters["git_diff_ms"] = 1000 * git_total / static_cast<double>(state.iterations());
  state.counters["load_over_git"] = git_total > 0 ? load_total / git_total : 0;
}
BENCHMARK(BM_LoadReview600kLines)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

namespace {

// The parts of the load: git's diff streamed and parsed with nothing done to
// the files, then with their content keys, then with their models built.
void BM_LoadParts600kLines(benchmark::State& state) {
  BigDiff& fx = fixture();
  const target::ResolvedTarget t = fx.resolved();
  const model::Sides sides{t.old_side, t.new_side};
  for (auto _ : state) {
    std::uint64_t sink = 0;
    diff::LoadParams p{fx.repo, t.old_side, t.new_side, 3, false, false, {}};
    auto r = diff::load(p, [&](std::size_t, diff::FileDiff f) {
      if (state.range(0) >= 1) sink ^= model::content_key(sides, f, 4);
      if (state.range(0) >= 2) sink ^= model::build_file(std::move(f), 0, 3, 4).lines.size();
    });
    if (!r) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(sink);
  }
}
BENCHMARK(BM_LoadParts600kLines)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
