// The preview load job's cost per picture: a 3200 x 960 PNG read from the
// work tree, decoded and scaled to its 1600 x 480 frame, and a 1920 x 1080
// SVG rendered into its 854 x 480 frame.
#include <benchmark/benchmark.h>

#include "preview/load.h"
#include "preview/testing/pictures.h"
#include "testing/temp_repo.h"

namespace {

void run_load(benchmark::State& state, const std::string& name, const std::string& bytes, bool svg) {
  testing_support::TempDir dir("vantrel-preview-bench");
  const auto path = dir.path() / name;
  testing_support::write_file(path, bytes);
  auto repo = std::make_shared<const git::Repo>();
  for (auto _ : state) {
    auto out = preview::load(preview::PreviewRequest{std::nullopt, preview::PreviewKey::work_tree(path, 1),
                                                     preview::PreviewSource::file(path), repo, svg});
    if (!std::holds_alternative<preview::Loaded>(out)) state.SkipWithError(std::get<std::string>(out).c_str());
    benchmark::DoNotOptimize(out);
  }
}

void BM_LoadWidePng(benchmark::State& state) {
  run_load(state, "wide.png", preview::testing::solid_png(3200, 960, 0x2060a0ff), false);
}
BENCHMARK(BM_LoadWidePng)->Unit(benchmark::kMillisecond);

void BM_RenderSvg(benchmark::State& state) {
  std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='1920' height='1080'>";
  for (int i = 0; i < 200; ++i)
    svg += "<circle cx='" + std::to_string(i * 9 % 1920) + "' cy='" + std::to_string(i * 37 % 1080) +
           "' r='40' fill='#" + (i % 2 ? std::string("3366cc") : std::string("cc6633")) + "' fill-opacity='0.6'/>";
  svg += "</svg>";
  run_load(state, "p.svg", svg, true);
}
BENCHMARK(BM_RenderSvg)->Unit(benchmark::kMillisecond);

}  // namespace
