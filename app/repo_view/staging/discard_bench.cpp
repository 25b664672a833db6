// Discarding every file of a diff with many untracked files: the warning
// prompt built before it shows, and the count of the files a discard names
// that the busy and done texts say. Both must grow with the number of files,
// not with its square.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "diff_view/staging/discard_prompt.h"
#include "repo_view/staging/texts.h"

namespace {

// `n` untracked files in 50 folders, a renamed file and a changed one, and
// the paths of a discard of all of them.
struct ManyFiles {
  std::vector<model::FileModelPtr> files;
  std::vector<std::string> paths;
  explicit ManyFiles(std::size_t n) {
    auto add = [&](std::string path, bool untracked, std::optional<std::string> old_path = std::nullopt) {
      auto f = std::make_shared<model::FileModel>();
      f->path = model::SharedText(path);
      f->source = model::DiffSource::unstaged();
      f->untracked = untracked;
      paths.push_back(std::move(path));
      if (old_path) {
        f->old_path = model::SharedText(*old_path);
        paths.push_back(std::move(*old_path));
      }
      files.push_back(std::move(f));
    };
    add("src/new_name.c", false, "src/old_name.c");
    add("src/main.c", false);
    for (std::size_t i = 0; i < n; ++i)
      add("build/out/part" + std::to_string(i % 50) + "/file" + std::to_string(i) + ".o", true);
  }
};

void BM_CountDiscardedFiles(benchmark::State& state) {
  const ManyFiles m(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(staging::count_files(m.paths, m.files));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CountDiscardedFiles)->RangeMultiplier(4)->Range(1250, 80'000)->Complexity()->Unit(benchmark::kMillisecond);

void BM_DiscardAllPrompt(benchmark::State& state) {
  const ManyFiles m(static_cast<std::size_t>(state.range(0)));
  const stage::StagingJob::Request job = stage::StagingJob::DiscardFiles{m.paths};
  for (auto _ : state) {
    auto prompt = diff_view::staging::discard_prompt(m.files, job);
    benchmark::DoNotOptimize(prompt);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DiscardAllPrompt)->RangeMultiplier(4)->Range(1250, 80'000)->Complexity()->Unit(benchmark::kMillisecond);

}  // namespace
