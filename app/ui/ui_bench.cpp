// The toolkit's per-render costs: label runs and fitting, a frame of cut
// labels, and the shared texts that views call for every row.
#include <benchmark/benchmark.h>

#include "framework/div.h"
#include "repo_view/panels.h"
#include "ui/label.h"
#include "ui/shared.h"
#include "ui/testing/view_harness.h"
#include "ui/texts.h"

namespace {

const std::string PATH = "src/app/repo_view/sidebar/file_tree/highlighted_label_element.cpp";

// The ranges lie within PATH, and the last two overlap from 18 to 20, so the benchmarks also cover
// highlights that share bytes.
std::vector<ui::Highlight> three_highlights() {
  fw::HighlightStyle s{.color = fw::rgb(0x5b9bff), .font_weight = fw::FontWeight::Bold};
  return {{{4, 7}, s}, {{12, 20}, s}, {{18, 30}, s}};
}

// Only the length of the path goes in, so this times the merging of style ranges without any text
// shaping by the caller.
void BM_LabelRuns(benchmark::State& state) {
  fw::TextStyle base;
  auto h = three_highlights();
  // DoNotOptimize keeps the compiler from dropping a result that nothing reads; the setup above
  // the loop is not timed.
  for (auto _ : state) benchmark::DoNotOptimize(ui::label_runs(PATH.size(), base, h));
}
BENCHMARK(BM_LabelRuns);

void BM_FitLabelMiddle(benchmark::State& state) {
  // The view is empty and no frame is asked for in the loop, so the time is that of the fitting
  // alone.
  ui::testing::ViewHarness harness([](fw::Window&, fw::Context<ui::testing::Probe>&) { return fw::empty(); });
  fw::TextStyle base;
  base.font_size = 13;
  auto h = three_highlights();
  for (auto _ : state) benchmark::DoNotOptimize(ui::fit_label(PATH, h, base, 180, ui::Truncation::Middle));
}
BENCHMARK(BM_FitLabelMiddle)->Unit(benchmark::kMicrosecond);

// A frame of 60 rows, each a label cut in the middle.
void BM_FrameOfCutLabels(benchmark::State& state) {
  // The rows are built inside the view's callback, so building them counts towards the frame. At
  // 20 px each, the 60 rows fill the window's height of 1200 exactly.
  ui::testing::ViewHarness harness(
      [](fw::Window&, fw::Context<ui::testing::Probe>&) {
        std::vector<fw::AnyElement> rows;
        // The number added to PATH makes every label's text different, so no row can reuse the fit
        // of another in the same frame.
        for (int i = 0; i < 60; ++i)
          rows.push_back(fw::div()
                             .w_px(180)
                             .h_px(20)
                             .child(ui::HighlightedLabel(PATH + std::to_string(i), three_highlights(),
                                                         ui::Truncation::Middle))
                             .into_element());
        return fw::div().size_full().flex_col().text_size(13).children(std::move(rows)).into_element();
      },
      fw::Size{400, 1200});
  for (auto _ : state) {
    // Marks the view as changed, so that each pass measures a frame that renders it again.
    harness.app.notify(harness.probe.id());
    benchmark::DoNotOptimize(harness.frame());
  }
}
BENCHMARK(BM_FrameOfCutLabels)->Unit(benchmark::kMicrosecond);

// One commit row's subject of 1 KB to 1 MB, fitted at 400 px, cut at its end
// and in its middle: the time stays that of what 400 px show.
void BM_FitLongLabel(benchmark::State& state) {
  // The first argument is the least number of bytes, the second picks the cut: 0 for the end, 1
  // for the middle.
  ui::testing::ViewHarness harness([](fw::Window&, fw::Context<ui::testing::Probe>&) { return fw::empty(); });
  fw::TextStyle base;
  base.font_size = 12.5f;
  std::string text;
  while (text.size() < static_cast<std::size_t>(state.range(0))) text += "a subject that runs on without an end ";
  const auto truncation = state.range(1) ? ui::Truncation::Middle : ui::Truncation::End;
  // Both calls are inside the loop, so the reported time is their sum: the fit at 400 px and the
  // natural width of the same text.
  for (auto _ : state) {
    benchmark::DoNotOptimize(ui::fit_label(text, {}, base, 400, truncation));
    benchmark::DoNotOptimize(ui::natural_width(text, {}, base));
  }
  // The size really reached: the text grows by whole phrases of 38 bytes, so asking for 1024 gives
  // 1026.
  state.counters["bytes"] = double(text.size());
}
// Three sizes times two cuts make six runs.
BENCHMARK(BM_FitLongLabel)
    ->ArgsProduct({{1 << 10, 64 << 10, 1 << 20}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// A failed commit's output of 64 KB to 6.4 MB, kept as the failure panel
// keeps it, then a frame of its scrolling box: the frame costs the same
// whatever the hook printed (the keeping reads the output once).
void BM_FrameOfHookOutput(benchmark::State& state) {
  // Numbered lines make the rows differ; the last one may carry the text past the size asked for.
  std::string output;
  for (int i = 0; output.size() < static_cast<std::size_t>(state.range(0)); ++i)
    output += "line " + std::to_string(i) + " of a hook that says too much, on and on and on\n";
  // Done once before the loop, so the frames do not pay for it. The view holds a reference to this
  // value, which therefore has to be declared before the harness and outlive it.
  const panels::KeptOutput kept = panels::kept_output(output);
  ui::testing::ViewHarness harness(
      [&kept](fw::Window&, fw::Context<ui::testing::Probe>&) {
        fw::Div box = fw::div()
                          .id("commit-output")
                          .flex_none()
                          .max_h(fw::Length::px(420))
                          .overflow_y_scroll()
                          .p(10)
                          .font_family("JetBrains Mono")
                          .text_size(12)
                          .flex_col();
        // The kept text is split into rows again in every frame, so that cost is part of what is
        // measured.
        for (std::string& row : panels::output_rows(kept.text))
          box = std::move(box).child(fw::div().flex_none().child(std::move(row)));
        return fw::div().size_full().child(std::move(box)).into_element();
      },
      fw::Size{800, 600});
  for (auto _ : state) {
    harness.app.notify(harness.probe.id());
    benchmark::DoNotOptimize(harness.frame());
  }
  // The size of the raw output, not of the text that was kept.
  state.counters["output_bytes"] = double(output.size());
}
BENCHMARK(BM_FrameOfHookOutput)->Arg(64 << 10)->Arg(1 << 20)->Arg(6400 << 10)->Unit(benchmark::kMillisecond);

// Times the step that the frame benchmark above leaves out of its loop, on output made the same
// way.
void BM_KeptOutput(benchmark::State& state) {
  std::string output;
  for (int i = 0; output.size() < static_cast<std::size_t>(state.range(0)); ++i)
    output += "line " + std::to_string(i) + " of a hook that says too much, on and on and on\n";
  for (auto _ : state) benchmark::DoNotOptimize(panels::kept_output(output));
}
// The sizes are a factor of 100 apart, so a cost that grows with the length of the output shows as
// about 100 times the time.
BENCHMARK(BM_KeptOutput)->Arg(64 << 10)->Arg(6400 << 10)->Unit(benchmark::kMillisecond);

void BM_RelativeTime(benchmark::State& state) {
  // The times are 10'000 seconds apart, which takes the hours step ("2h ago") and not the longer
  // way through a calendar date.
  for (auto _ : state) benchmark::DoNotOptimize(ui::relative_time(1'700'000'000, 1'699'990'000, true));
}
BENCHMARK(BM_RelativeTime);

void BM_FormatGitDate(benchmark::State& state) {
  // A well-formed date, so the whole rewording is timed and not an early return of unchanged text.
  for (auto _ : state) benchmark::DoNotOptimize(ui::format_git_date("2024-03-05 14:03:22 +0200"));
}
BENCHMARK(BM_FormatGitDate);

void BM_VisibleControlCharsClean(benchmark::State& state) {
  // Plain letters only: this measures the scan of a text in which there is nothing to replace.
  const std::string text(200, 'x');
  for (auto _ : state) benchmark::DoNotOptimize(ui::visible_control_chars(text));
}
BENCHMARK(BM_VisibleControlCharsClean);

}  // namespace
