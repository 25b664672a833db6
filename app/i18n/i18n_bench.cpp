// The message loader's cost on the start-up path (parsing the catalogue) and
// the cost of one lookup.
#include <benchmark/benchmark.h>

#include "assets/embedded.h"
#include "i18n/fluent.h"
#include "i18n/i18n.h"

namespace {

// Parses the embedded text alone, without building a bundle, so its cost can be set against
// BM_CreateLoader.
void BM_ParseCatalogue(benchmark::State& state) {
  auto text = assets::embedded_text("en-US/vantrel-app.ftl").value();
  for (auto _ : state) benchmark::DoNotOptimize(i18n::fluent::parse(text));
}
BENCHMARK(BM_ParseCatalogue)->Unit(benchmark::kMicrosecond);

// Default options leave the environment out. Each round negotiates, parses and fills the bundle
// anew.
void BM_CreateLoader(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(i18n::Loader(i18n::Loader::Options{}));
}
BENCHMARK(BM_CreateLoader)->Unit(benchmark::kMicrosecond);

void BM_LookupPlain(benchmark::State& state) {
  // The first lookup creates the process-wide loader; doing it here keeps that cost out of the
  // timed loop.
  i18n::t("menu-fetch");
  for (auto _ : state) benchmark::DoNotOptimize(i18n::t("menu-fetch"));
}
BENCHMARK(BM_LookupPlain);

// Includes building the argument list, as a real call does.
void BM_LookupPlural(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(i18n::t("commits", {{"count", 42}}));
}
BENCHMARK(BM_LookupPlural);

// Three arguments, numbers and text mixed.
void BM_LookupReference(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(i18n::t("date", {{"day", 5}, {"month", 3}, {"year", std::string("2026")}}));
}
BENCHMARK(BM_LookupReference);

}  // namespace
