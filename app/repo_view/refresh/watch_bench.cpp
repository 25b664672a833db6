// Classifying the watcher's notifications, which runs for every file-system
// event of a busy work tree: a deep path with thousands of ignored entries
// in the skipped set, and a path in the git dir.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "repo_view/refresh/watch.h"

namespace {

using refresh::ClassifierState;
using refresh::EventKind;
using refresh::Notification;

ClassifierState state_with(std::size_t skipped) {
  auto set = std::make_shared<refresh::SkippedDirs>();
  for (std::size_t i = 0; i < skipped; ++i) set->paths.insert("/home/dev/repo/ignored" + std::to_string(i));
  return ClassifierState{"/home/dev/repo", "/home/dev/repo/.git", "/home/dev/repo/.git", set, {}};
}

void BM_ClassifyDeepWorkTreePath(benchmark::State& state) {
  ClassifierState st = state_with(static_cast<std::size_t>(state.range(0)));
  Notification n{EventKind::Modify, {"/home/dev/repo/src/a/b/c/d/e/f/file.cpp"}, false};
  for (auto _ : state) benchmark::DoNotOptimize(refresh::classify(st, n));
}
BENCHMARK(BM_ClassifyDeepWorkTreePath)->Arg(0)->Arg(5000);

void BM_ClassifyGitDirPath(benchmark::State& state) {
  ClassifierState st = state_with(5000);
  Notification n{EventKind::Modify, {"/home/dev/repo/.git/refs/heads/feature/topic"}, false};
  for (auto _ : state) benchmark::DoNotOptimize(refresh::classify(st, n));
}
BENCHMARK(BM_ClassifyGitDirPath);

}  // namespace
