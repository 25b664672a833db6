// The row table of a 600,000-line diff: building it, and finding the row at
// an offset (what every frame and every scroll does).

#include <benchmark/benchmark.h>

#include <random>

#include "diff_view/diff_view.h"
#include "diff_view/testing/diff_models.h"

namespace {

const std::shared_ptr<model::DiffModel>& big_diff() {
  static const auto m = diff_view_testing::synthetic_diff(50, 12'000);  // 600,000 lines
  return m;
}

void BM_BuildRows600k(benchmark::State& state) {
  diff_view::DiffView v;
  v.layout = state.range(0) ? state::DiffLayout::Split : state::DiffLayout::Unified;
  v.model = big_diff();
  for (auto _ : state) {
    diff_view::rows::build_rows(v);
    benchmark::DoNotOptimize(v.rows->tops.back());
  }
  state.counters["rows"] = static_cast<double>(v.rows->size());
}
BENCHMARK(BM_BuildRows600k)->Arg(0)->Arg(1)->ArgNames({"split"})->Unit(benchmark::kMillisecond);

void BM_RowAtOffset600k(benchmark::State& state) {
  diff_view::DiffView v;
  v.model = big_diff();
  diff_view::rows::build_rows(v);
  const diff_view::DiffRows& t = *v.rows;
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> y(0, t.total_height());
  std::vector<double> offsets(4096);
  for (double& o : offsets) o = y(rng);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t.row_at(offsets[i++ & 4095]));
  }
}
BENCHMARK(BM_RowAtOffset600k);

// The reading anchor at an offset (taken before every rebuild that keeps the position).
void BM_TopAnchor600k(benchmark::State& state) {
  diff_view::DiffView v;
  v.model = big_diff();
  diff_view::rows::build_rows(v);
  v.scroll_y = v.rows->total_height() * 0.7;
  for (auto _ : state) benchmark::DoNotOptimize(diff_view::top_anchor(v));
}
BENCHMARK(BM_TopAnchor600k);

}  // namespace
