// One keystroke of filtering: parsing the query and ranking every row with its
// highlight ranges, as the branch picker (5,000 branch names) and the command
// palette (100,000 rows of label and detail) do after each edit. The argument
// is how many characters of the typed query are in the field.
#include <benchmark/benchmark.h>

#include "fuzzy/fuzzy.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Rows are built by joining random picks from this list. Each benchmark makes its row set once,
// then hands it to `filter_keystroke`, which cuts the typed query to the benchmark's argument and
// times parse plus rank in a loop. The generators start from the same fixed seed, so a build
// measures the same rows on each run and timings can be compared. The last word is two literals
// because `b` and `e` are hex digits and would otherwise be read into the escape before them.
const char* const WORDS[] = {
    "login",  "page",    "cache",  "search", "index",  "render", "theme",  "scroll", "commit", "review",
    "branch", "picker",  "remote", "fetch",  "push",   "merge",  "rebase", "stash",  "diff",   "tree",
    "panel",  "palette", "update", "config", "parser", "token",  "window", "layout", "font",   "label",
    "sync",   "status",  "error",  "report", "export", "import", "schema", "query",  "filter", "sort",
    "r\xc3\xa9sum\xc3\xa9", "na\xc3\xafve", "caf\xc3\xa9", "\xc3\xbc" "ber",
};
constexpr std::size_t WORD_COUNT = sizeof(WORDS) / sizeof(WORDS[0]);

// A xorshift generator: the state must never be zero, since shifts and xors of zero stay zero.
struct Rng {
  std::uint64_t s = 0x9E3779B97F4A7C15ull;
  // `n` must not be zero; the result runs from 0 to n - 1.
  std::size_t next(std::size_t n) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<std::size_t>(s % n);
  }
};

std::string words(Rng& rng, std::size_t count, char sep) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += sep;
    out += WORDS[rng.next(WORD_COUNT)];
  }
  return out;
}

std::vector<std::string> branch_names(std::size_t count) {
  const char* const prefixes[] = {"",         "feature/", "fix/",           "release/",  "chore/",
                                  "user/ana/", "origin/", "origin/feature/", "origin/fix/", "upstream/"};
  Rng rng;
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    // One to three words follow the prefix, and about one name in three also gets a number, such
    // as `fix/cache-diff-42`. Names may repeat.
    std::string name = prefixes[rng.next(std::size(prefixes))] + words(rng, 1 + rng.next(3), '-');
    if (rng.next(3) == 0) name += "-" + std::to_string(rng.next(5000));
    out.push_back(std::move(name));
  }
  return out;
}

// Label, a space and the detail, as the palette searches them.
std::vector<std::string> palette_texts(std::size_t count) {
  Rng rng;
  std::vector<std::string> out;
  const char* const commands[] = {"Fetch", "Pull", "Push", "Switch Branch", "Open Command Palette", "Refresh",
                                  "Toggle Sidebar", "Next File", "Previous File", "Copy Path", "Send to Agent"};
  for (const char* c : commands) out.push_back(c);
  // `branch_names` seeds its own generator, so these are the very rows of the branch benchmark.
  for (const std::string& b : branch_names(5000)) out.push_back(b);
  for (std::size_t i = 0; i < 200; ++i) out.push_back(words(rng, 4, ' ') + " " + std::to_string(1000000 + i * 7919));
  const char* const exts[] = {".rs", ".cpp", ".h", ".md", ".json", ".ts"};
  // The rows so far number 5,211 (11 + 5,000 + 200); file rows make up the rest.
  while (out.size() < count) {
    std::string folder = "src/" + words(rng, 1 + rng.next(3), '/');
    std::string label = words(rng, 1 + rng.next(2), '_') + exts[rng.next(std::size(exts))];
    out.push_back(label + " " + folder);
  }
  // Cuts the list only when `count` is below those 5,211 rows.
  out.resize(count);
  return out;
}

void filter_keystroke(benchmark::State& state, const std::vector<std::string>& rows, std::string_view typed) {
  fuzzy::Matcher matcher(fuzzy::Config::paths());
  fuzzy::Ranking ranking;
  // Cuts by bytes, which equal characters here because the typed queries are ASCII.
  std::string_view query = typed.substr(0, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // Parsed inside the loop so that its cost counts in each keystroke.
    fuzzy::Pattern pattern = fuzzy::Pattern::parse(query);
    matcher.rank(pattern, rows.size(), [&](std::size_t i) { return std::string_view(rows[i]); }, true, ranking);
    benchmark::DoNotOptimize(ranking.rows.data());
  }
  // `ranking` still holds the last iteration's result, so the label shows how many rows matched.
  state.SetLabel(std::string(query) + " -> " + std::to_string(ranking.rows.size()) + " rows");
}

void BM_FuzzyBranchRows5000(benchmark::State& state) {
  // Static because the library calls this function repeatedly, for each argument and while it
  // settles the iteration count.
  static const std::vector<std::string> rows = branch_names(5000);
  filter_keystroke(state, rows, "feat/login");
}
BENCHMARK(BM_FuzzyBranchRows5000)->DenseRange(1, 10)->Unit(benchmark::kMicrosecond);

void BM_FuzzyPaletteRows100000(benchmark::State& state) {
  static const std::vector<std::string> rows = palette_texts(100000);
  filter_keystroke(state, rows, "parser src");
}
// At 7 the query is `parser` and a trailing space, still one word; from 8 on a second word must
// match too.
BENCHMARK(BM_FuzzyPaletteRows100000)->DenseRange(1, 10)->Unit(benchmark::kMillisecond);

void BM_FuzzyPaletteRows100000Accents(benchmark::State& state) {
  static const std::vector<std::string> rows = palette_texts(100000);
  // The word list has only the accented spelling, so these matches rely on accents being folded.
  filter_keystroke(state, rows, "resume");
}
BENCHMARK(BM_FuzzyPaletteRows100000Accents)->DenseRange(1, 6)->Unit(benchmark::kMillisecond);

}  // namespace
