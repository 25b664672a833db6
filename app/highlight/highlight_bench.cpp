// Highlighting speed: one side of a 10,000-line C++ and Python file (the
// budget is 500 ms a side; the target well under 100 ms), and decoding the
// spans of the lines a frame lays out.

#include <benchmark/benchmark.h>

#include <string>

#include "highlight/config.h"
#include "highlight/jobs.h"
#include "highlight/languages.h"
#include "highlight/spans.h"

namespace {

// Adds whole blocks of 15 lines until the count is reached, so the text may run a little over. For
// 10,000 lines the 5 opening lines and 667 blocks make 10,010, and the closing brace one more. The
// number in the names keeps the blocks from being identical.
std::string cpp_source(int lines) {
  std::string s = "#include <vector>\n#include <string>\n\nnamespace bench {\n\n";
  int n = 0;
  while (std::count(s.begin(), s.end(), '\n') < lines) {
    s += "// Adds the values of item " + std::to_string(n) + " to the running total.\n";
    s += "template <typename T>\nstatic int sum_" + std::to_string(n) +
         "(const std::vector<T>& values, int scale) {\n";
    s += "  int total = 0;\n  for (const auto& v : values) {\n    if (v > 0 && scale != 0) {\n";
    s += "      total += static_cast<int>(v) * scale; // scaled\n    } else {\n      total -= 1;\n    }\n  }\n";
    s += "  const char* name = \"sum_" + std::to_string(n) + "\\n\";\n  return total + 0x1F + sizeof(name);\n}\n\n";
    ++n;
  }
  return s + "}  // namespace bench\n";
}

// Works like cpp_source() with blocks of 16 lines: for 10,000 lines, 3 opening lines and 625
// classes make 10,003.
std::string python_source(int lines) {
  std::string s = "import os\nfrom typing import List\n\n";
  int n = 0;
  while (std::count(s.begin(), s.end(), '\n') < lines) {
    s += "# Adds the values of item " + std::to_string(n) + " to the running total.\n";
    s += "class Item" + std::to_string(n) + ":\n    def __init__(self, values: List[int], scale=2):\n";
    s += "        self.values = values\n        self.scale = scale\n\n";
    s += "    def total(self) -> int:\n        total = 0\n        for v in self.values:\n";
    s += "            if v > 0 and self.scale != 0:\n                total += int(v) * self.scale  # scaled\n";
    s += "            else:\n                total -= 1\n        return total + 0x1F + len(\"item\\n\")\n\n\n";
    ++n;
  }
  return s;
}

void highlight_side(benchmark::State& state, std::string_view path, const std::string& text) {
  // Compiling the queries here keeps that one-off cost out of the timed loop. The path must belong
  // to a known language, as the result is dereferenced unchecked.
  highlight::config_for(*highlight::language_for_path(path));  // built once per process, not timed
  // One entry for each line feed and one for the text after the last, all set to 1 so that no line
  // is left out.
  const std::vector<std::uint8_t> wanted(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1, 1);
  for (auto _ : state) {
    auto h = highlight::highlight_text(path, text, wanted);
    if (!h) state.SkipWithError("no highlights");
    // Keeps the compiler from dropping a result that nothing else reads.
    benchmark::DoNotOptimize(h);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_HighlightCpp10k(benchmark::State& state) { highlight_side(state, "big.cpp", cpp_source(10000)); }
void BM_HighlightPython10k(benchmark::State& state) { highlight_side(state, "big.py", python_source(10000)); }

// A frame of a tall window: 80 lines decoded, as the diff view does on every layout.
void BM_DecodeFrameOf80Lines(benchmark::State& state) {
  // The text is built and highlighted once, before the loop, so that only decoding is timed.
  const std::string text = cpp_source(10000);
  const std::vector<std::uint8_t> wanted(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1, 1);
  const auto h = highlight::highlight_text("big.cpp", text, wanted);
  if (!h) {
    state.SkipWithError("no highlights");
    return;
  }
  std::uint32_t first = 1;
  for (auto _ : state) {
    for (std::uint32_t n = first; n < first + 80; ++n) benchmark::DoNotOptimize(highlight::decode_line(*h, n));
    first = first + 80 < 9900 ? first + 80 : 1;
  }
}

BENCHMARK(BM_HighlightCpp10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HighlightPython10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFrameOf80Lines)->Unit(benchmark::kMicrosecond);

}  // namespace
