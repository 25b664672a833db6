// Building file models: time per line, and how much memory a model holds
// beyond the bytes of its line text.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "diff/inline.h"
#include "model/file_lists.h"
#include "model/file_model.h"

namespace {

// A file of `lines` lines in hunks of 40 lines: context lines around pairs of
// changed lines (one in four lines is a changed pair), one line in eight
// indented with a tab.
diff::FileDiff synthetic_file(std::size_t lines) {
  // The fixed seed gives the same text on every run, so timings and byte counters stay comparable.
  std::mt19937 rng(42);
  diff::FileDiff f;
  f.old_path = f.new_path = "src/generated/module.cpp";
  std::uint32_t old_no = 1, new_no = 1;
  std::size_t made = 0;
  while (made < lines) {
    diff::Hunk h;
    h.old_start = old_no;
    h.new_start = new_no;
    h.section = "void function_with_a_name()";
    for (int k = 0; k < 40 && made < lines; ++k, ++made) {
      // Hunks are 40 lines, a multiple of 8, so made % 8 equals k % 8: tabs fall on context lines,
      // never on a changed pair.
      const std::string indent = (made % 8 == 0) ? "\t" : "    ";
      std::string text = indent + "auto value_" + std::to_string(rng() % 1000) + " = compute(input, " +
                         std::to_string(rng() % 100) + ");";
      diff::DiffLine l;
      l.text = text;
      // A full hunk has five pairs (k = 3 and 4, 11 and 12, up to 35 and 36) and 30 context lines,
      // so old_count and new_count are both 35.
      if (k % 8 == 3) {
        l.kind = diff::LineKind::del;
        l.old_no = old_no++;
        ++h.old_count;
        ++f.deletions;
      } else if (k % 8 == 4) {
        l.kind = diff::LineKind::add;
        l.new_no = new_no++;
        l.text = text + " // changed";
        ++h.new_count;
        ++f.additions;
      } else {
        l.kind = diff::LineKind::context;
        l.old_no = old_no++;
        l.new_no = new_no++;
        ++h.old_count;
        ++h.new_count;
      }
      h.lines.push_back(std::move(l));
    }
    f.hunks.push_back(std::move(h));
    old_no += 100;
    new_no += 100;
  }
  return f;
}

void BM_BuildFileModel(benchmark::State& state) {
  const auto lines = static_cast<std::size_t>(state.range(0));
  const diff::FileDiff f = synthetic_file(lines);
  // Text bytes without line ends, the baseline that the overhead is measured against.
  std::size_t line_bytes = 0;
  for (const auto& h : f.hunks)
    for (const auto& l : h.lines) line_bytes += l.text.size();
  std::size_t footprint = 0, text = 0;
  for (auto _ : state) {
    auto m = std::make_shared<model::FileModel>(model::build_file(f, 1, 3, 4));
    text = m->text.size();
    footprint = model::memory_footprint(std::vector<model::FileModelPtr>{m});
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines));
  state.counters["line_text_bytes"] = static_cast<double>(line_bytes);
  state.counters["stored_text_bytes"] = static_cast<double>(text);
  state.counters["footprint_bytes"] = static_cast<double>(footprint);
  // Unsigned subtraction, which relies on the footprint being at least line_bytes.
  state.counters["overhead_per_line"] =
      static_cast<double>(footprint - line_bytes) / static_cast<double>(lines);
}
BENCHMARK(BM_BuildFileModel)->Arg(1000)->Arg(100000);

void BM_DiffWordsLongestPair(benchmark::State& state) {
  // The largest pair compared: two lines of 2,000 bytes each, mostly different.
  std::mt19937 rng(3);
  std::string a, b;
  while (a.size() < 1990) a += "w" + std::to_string(rng() % 50) + " ";
  while (b.size() < 1990) b += "w" + std::to_string(rng() % 50) + " ";
  // A word with its space is at most 4 bytes, so the loops stop between 1,990 and 1,993 bytes;
  // this only pads with spaces and never cuts a word.
  a.resize(2000, ' ');
  b.resize(2000, ' ');
  for (auto _ : state) benchmark::DoNotOptimize(inline_diff::diff_words(a, b));
}
BENCHMARK(BM_DiffWordsLongestPair);

void BM_ComparePaths(benchmark::State& state) {
  std::vector<std::string> paths;
  // Neighbouring entries go to different folders, so the input starts out of order, with 20 or 21
  // files in each of the 97 folders.
  for (int i = 0; i < 2000; ++i) paths.push_back("src/module" + std::to_string(i % 97) + "/File" + std::to_string(i) + ".cpp");
  for (auto _ : state) {
    // Sorting works in place, so each iteration needs a fresh unsorted copy; otherwise later ones
    // would sort sorted input. The copying is timed too.
    auto copy = paths;
    // compare_paths gives a three-way result; testing for below zero turns it into the strict
    // ordering std::sort requires.
    std::sort(copy.begin(), copy.end(), [](auto& x, auto& y) { return model::compare_paths(x, y) < 0; });
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_ComparePaths);

}  // namespace
