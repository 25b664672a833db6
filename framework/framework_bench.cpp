// Benchmarks of the framework: a full frame (render, layout, prepaint, paint)
// of a window with about 2,000 elements with text, layout alone, and shaping
// with and without the line cache.

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/div.h"
#include "framework/layout.h"
#include "framework/screenshot.h"
#include "framework/text.h"
#include "framework/text_element.h"
#include "framework/window.h"

using namespace fw;

namespace {

// One App serves all benchmarks here and is never deleted. The platform is set before the App is
// made, because Qt reads the variable when its gui application starts; set later, it would have no
// effect.
App& bench_app() {
  static App* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    auto* a = new App();
    use_deterministic_fonts();
    return a;
  }();
  return *app;
}

// 60 rows of 16 cells, each cell a box with a text: 60 + 960 + 960 elements
// plus the root.
struct Grid {
  std::vector<std::string> labels;
  AnyElement render(Window&, Context<Grid>&) {
    std::vector<AnyElement> rows;
    rows.reserve(60);
    for (int r = 0; r < 60; ++r) {
      std::vector<AnyElement> cells;
      cells.reserve(16);
      for (int c = 0; c < 16; ++c) {
        // A text box that takes an equal share of its row. One cell in five also gets a
        // background, shifted by a column from row to row. The label index wraps: with 400 labels,
        // the cell at row 25, column 0 is number 400 and shows label 0 again.
        cells.push_back(div()
                            .flex_1()
                            .p_x(4)
                            .rounded(3)
                            .when((r + c) % 5 == 0, [](Div&& d) -> Div&& { return std::move(d).bg(rgb(0x2b2d31)); })
                            .child(labels[std::size_t(r * 16 + c) % labels.size()])
                            .into_element());
      }
      rows.push_back(div().flex_row().h_px(18).gap(2).children(std::move(cells)).into_element());
    }
    return div()
        .size_full()
        .flex_col()
        .bg(rgb(0x1e1f22))
        .text_color(rgb(0xdfe1e5))
        .text_size(12)
        .children(std::move(rows))
        .into_element();
  }
};

// Draws the same hidden window into one image again and again. The window's size and scale factor
// match the image, so a logical pixel is a device pixel. Entity, window and image are made before
// the loop and stay out of the timing.
void BM_FrameOf2000ElementsWithText(benchmark::State& state) {
  App& app = bench_app();
  auto grid = app.new_entity<Grid>([](Context<Grid>&) {
    Grid g;
    for (int i = 0; i < 400; ++i) g.labels.push_back("item " + std::to_string(i));
    return g;
  });
  WindowOptions o;
  o.size = {1920, 1080};
  o.show = false;
  o.scale_factor = 1;
  Window window(app, o, [grid](Window&, App&) { return make_view(grid); });
  QImage img(1920, 1080, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QPainter p(&img);
    window.draw(p);
  }
  // Read once after the loop, so it reports the node count as the last frame left it.
  state.counters["layout_nodes"] = double(window.layout_engine().size());
}
BENCHMARK(BM_FrameOf2000ElementsWithText)->Unit(benchmark::kMillisecond);

// The engine is made anew in each pass, so the time includes adding the nodes as well as computing
// them: 960 leaves, 960 cells, 60 rows and the root, 1981 in all. Children are added before their
// parent, which needs their ids.
void BM_LayoutOf2000Nodes(benchmark::State& state) {
  for (auto _ : state) {
    LayoutEngine e;
    std::vector<LayoutId> rows;
    for (int r = 0; r < 60; ++r) {
      std::vector<LayoutId> cells;
      for (int c = 0; c < 16; ++c) {
        LayoutStyle leaf;
        // A fixed size stands in for text, which keeps shaping out of the measurement.
        LayoutId t = e.add_measured(leaf, [](auto, auto, auto, auto) { return Size{50, 15}; });
        LayoutStyle cell;
        // Growing from a basis of 0 gives the 16 cells equal widths, whatever their content
        // measures.
        cell.flex_grow = 1;
        cell.flex_basis = Length::px(0);
        cell.padding = {0, 4, 0, 4};
        cells.push_back(e.add(cell, {t}));
      }
      LayoutStyle row;
      row.height = Length::px(18);
      row.gap = {2, 0};
      rows.push_back(e.add(row, cells));
    }
    LayoutStyle root;
    root.direction = FlexDirection::Column;
    root.width = Length::px(1920);
    root.height = Length::px(1080);
    LayoutId r = e.add(root, rows);
    e.compute(r, 1920, 1080);
    benchmark::DoNotOptimize(e.layout(r));
  }
}
BENCHMARK(BM_LayoutOf2000Nodes)->Unit(benchmark::kMicrosecond);

void BM_ShapeLine(benchmark::State& state) {
  // Called for its effect: the application and the fixed fonts must be in place before a line is
  // shaped.
  bench_app();
  bool cached = state.range(0) != 0;
  auto& ts = TextSystem::instance();
  TextRun run;
  run.font.family = "JetBrains Mono";
  std::string line = "    for (auto& entry : entries) total += entry.size();";
  run.len = line.size();
  int i = 0;
  for (auto _ : state) {
    // Uncached, a running number makes each text new, so no earlier result fits it. Building that
    // string is part of the measured time.
    std::string text = cached ? line : line + std::to_string(i++);
    // The run has to span the whole text in bytes, and the text grows with the digits of the
    // number.
    run.len = text.size();
    benchmark::DoNotOptimize(ts.shape_line(text, 13, {run}).width());
    // No window is drawn here, so the loop ends frames itself, two in a row after each 1000 new
    // texts. The cached case doesn't, and keeps asking for its one line.
    if (!cached && i % 1000 == 0) ts.finish_frame(), ts.finish_frame();
  }
}
BENCHMARK(BM_ShapeLine)->Arg(0)->Arg(1)->ArgNames({"cached"});

// A character carrying many combining marks, shaped afresh each time: the
// shaping engine gets a bounded number of them, so the time grows with the
// bytes walked only.
void BM_ShapeLineOfManyMarks(benchmark::State& state) {
  bench_app();
  auto& ts = TextSystem::instance();
  TextRun run;
  run.font.family = "JetBrains Mono";
  std::string line = "x = \"a";
  // Two bytes of UTF-8 for one combining acute accent: 300000 marks make 600000 bytes after a
  // single letter.
  for (std::int64_t i = 0; i < state.range(0); ++i) line += "\xCC\x81";
  line += "\";";
  int i = 0;
  for (auto _ : state) {
    const std::string text = line + std::to_string(i++);
    run.len = text.size();
    benchmark::DoNotOptimize(ts.shape_line(text, 13, {run}).width());
    // Frames are ended inside the timed loop, so their cost counts as well.
    ts.finish_frame();
    ts.finish_frame();
  }
}
// The larger case has 300 times the marks of the smaller; growth far beyond that factor would mean
// more than a walk over the bytes.
BENCHMARK(BM_ShapeLineOfManyMarks)->Arg(1000)->Arg(300000)->Unit(benchmark::kMillisecond);

}  // namespace
