// The line painter's cost per row side: shaping a window through the glyph
// lookup against the full shaping engine, and the whole painter on lines it
// has not seen (every frame that scrolls new rows into view pays this).
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "diff/parser.h"
#include "diff_view/mono_font.h"
#include "diff_view/painted_line.h"
#include "framework/app.h"
#include "framework/platform_services.h"

namespace {

using namespace diff_view::line_paint;

void bench_app() {
  static fw::App* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    auto* a = new fw::App();
    if (!fw::add_fonts(assets::fonts())) std::abort();
    return a;
  }();
  (void)app;
}

// 4096 distinct lines of code, so nothing comes from the line cache.
const model::FileModel& code_model() {
  static const model::FileModel m = [] {
    std::string diff = "diff --git a/f.cpp b/f.cpp\nindex 1111111..2222222 100644\n--- a/f.cpp\n+++ b/f.cpp\n"
                       "@@ -1,4096 +1,4096 @@\n";
    for (int i = 0; i < 4096; ++i)
      diff += (i % 3 == 0 ? "+" : " ") + std::string("    if (entries[") + std::to_string(i) +
              "].size() > limit) total += compute(entries, " + std::to_string(i * 7) + ");\n";
    auto files = diff::parse_all(diff);
    return model::build_file(std::move(files.at(0)), 0, 3, 4);
  }();
  return m;
}

// Syntax spans of the generated lines: keyword, two names, a number.
const std::vector<highlight::LineSpan> SPANS = {{4, 6, 19}, {8, 15, 56}, {36, 41, 56}, {45, 52, 14}};

CellMetrics metrics() {
  const fw::FontMetrics fm = fw::TextSystem::instance().metrics(diff_view::mono_font(), 13);
  return CellMetrics{13, 20, fm.em_advance, 2 * fm.em_advance};
}

void BM_ShapeWindow(benchmark::State& state) {
  bench_app();
  const bool direct = state.range(0) != 0;
  auto& ts = fw::TextSystem::instance();
  const model::FileModel& m = code_model();
  std::size_t i = 0;
  for (auto _ : state) {
    const std::size_t line = i++ % m.lines.size();
    if (line == 0) ts.finish_frame(), ts.finish_frame();
    const auto text = model::stored_text(m, line);
    const auto pieces = styled_pieces(text, {0, text.size(), 0}, std::span(SPANS), {}, m.lines[line].kind);
    const auto [shaped, runs] = window_runs(text, pieces, diff_view::mono_font(), m.lines[line].kind);
    if (direct) benchmark::DoNotOptimize(ts.shape_line_direct(shaped, 13, runs));
    else benchmark::DoNotOptimize(ts.shape_line(shaped, 13, runs));
  }
}
BENCHMARK(BM_ShapeWindow)->Arg(1)->Arg(0)->ArgNames({"direct"});

// frame 0: the text system's cache is emptied once every 4096 lines; frame N:
// its frames turn over every N lines, as the scroll benchmark's do at its
// default step (92 row sides, all new, a frame in split layout).
void BM_PaintLine(benchmark::State& state) {
  bench_app();
  auto& ts = fw::TextSystem::instance();
  const model::FileModel& m = code_model();
  const CellMetrics cm = metrics();
  const fw::Font mono = diff_view::mono_font();
  const std::size_t frame = std::size_t(state.range(0));
  std::size_t i = 0;
  for (auto _ : state) {
    const std::size_t line = i++ % m.lines.size();
    if (frame == 0 && line == 0) ts.finish_frame(), ts.finish_frame();
    if (frame != 0 && i % frame == 0) ts.finish_frame();
    benchmark::DoNotOptimize(paint_line(ts, cm, mono, m, line, std::span(SPANS), 0, 0, 1400, 80, 0, 1320,
                                        GutterNumbers::Both, 4, state::ShowWhitespace::Leading));
  }
}
BENCHMARK(BM_PaintLine)->Arg(0)->Arg(92)->ArgNames({"frame"});

}  // namespace
