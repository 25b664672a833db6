// Measuring text on the monospace grid: the all-ASCII line the diff view
// meets most, and lines that need the per-character table.
#include <benchmark/benchmark.h>

#include <string>

#include "diff_view/line_paint/width.h"

namespace {

using diff_view::line_paint::char_width;
using diff_view::line_paint::text_width;

std::string repeat(std::string_view piece, std::size_t bytes) {
  std::string s;
  while (s.size() < bytes) s.append(piece);
  return s;
}

void BM_TextWidthAscii(benchmark::State& state) {
  const std::string line = repeat("    return std::max(first, second); ", std::size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(text_width(line, 7.8f, 15.6f));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(line.size()));
}
BENCHMARK(BM_TextWidthAscii)->Arg(80)->Arg(1000);

void BM_TextWidthMixed(benchmark::State& state) {
  // Latin with accents, CJK, an emoji and combining marks.
  const std::string line = repeat("caf\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80 e\xcc\x81 x = 1; ",
                                  std::size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(text_width(line, 7.8f, 15.6f));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(line.size()));
}
BENCHMARK(BM_TextWidthMixed)->Arg(80)->Arg(1000);

void BM_CharWidthSweep(benchmark::State& state) {
  // Every code point of the Basic Multilingual Plane once.
  for (auto _ : state) {
    float sum = 0;
    for (char32_t c = 0; c < 0x10000; ++c) sum += char_width(c, 1, 2);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * 0x10000);
}
BENCHMARK(BM_CharWidthSweep);

}  // namespace
