// Throughput of git::cat_file_batch: objects per second and bytes per second
// read through one "git cat-file --batch" process.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_git.h"
#include "git/objects.h"
#include "git/runner.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

using bench_support::git_or_die;

// A repository holding `count` blobs of `size` bytes each (all different).
struct BlobRepo {
  // Members initialise in this order and are destroyed in reverse: dir needs folder's path, and
  // repo is gone before the folder is removed.
  bench_support::TempFolder folder{"vantrel-bench"};
  fs::path dir = folder.path();
  std::unique_ptr<git::Repo> repo;
  std::vector<std::string> ids;
  std::uint64_t total_bytes = 0;

  BlobRepo(int count, int size) {
    git_or_die(dir, {"init", "-q"});
    for (int i = 0; i < count; ++i) {
      std::string body;
      body.reserve(static_cast<std::size_t>(size));
      std::string line = "file " + std::to_string(i) + " line of some source text\n";
      while (body.size() < static_cast<std::size_t>(size)) body += line;
      // The loop overshoots by less than one line, so this cut makes the body exactly `size` bytes
      // and total_bytes exact.
      body.resize(static_cast<std::size_t>(size));
      fs::create_directories(dir / std::to_string(i % 16));
      // The temporary stream closes at the end of the statement, so the file is complete before
      // `git add` reads it.
      std::ofstream(dir / std::to_string(i % 16) / ("f" + std::to_string(i) + ".txt"), std::ios::binary) << body;
      total_bytes += static_cast<std::uint64_t>(size);
    }
    git_or_die(dir, {"add", "-A"});
    std::string listing = git_or_die(dir, {"ls-files", "-s"});
    std::size_t pos = 0;
    while (pos < listing.size()) {
      auto end = listing.find('\n', pos);
      std::string line = listing.substr(pos, end - pos);
      // A line reads "100644 <id> 0<tab>path": six mode digits and a space put the id at offset 7,
      // and 40 is the length of a SHA-1 id in hex.
      ids.push_back(line.substr(7, 40));
      pos = end == std::string::npos ? listing.size() : end + 1;
    }
    auto opened = git::Repo::open(dir);
    if (!opened) std::abort();
    repo = std::make_unique<git::Repo>(std::move(*opened));
  }
};

BlobRepo& repo_for(int count, int size) {
  static std::map<std::pair<int, int>, std::unique_ptr<BlobRepo>> repos;
  // A new key gets a null slot, filled once. Google Benchmark may call a function several times
  // while settling the iteration count, and later calls reuse the repository.
  auto& slot = repos[{count, size}];
  if (!slot) slot = std::make_unique<BlobRepo>(count, size);
  return *slot;
}

// Reads every blob of `r` once per iteration, keeping at most `keep` bytes
// of each.
void read_all(benchmark::State& state, const BlobRepo& r, std::uint64_t keep) {
  for (auto _ : state) {
    auto out = git::cat_file_batch(*r.repo, r.ids, keep);
    if (!out) {
      state.SkipWithError(out.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(out->data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(r.ids.size()));
  // Counts whole blobs whatever `keep` is: 200 blobs of 65,536 bytes count as 13,107,200 bytes per
  // iteration, even when 8,000 of each are kept.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(r.total_bytes));
}

void BM_CatFileBatch(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const int size = static_cast<int>(state.range(1));
  read_all(state, repo_for(count, size), git::kNoLimit);
}
// Wall time, because much of the work happens in the git process, whose CPU time is not this
// thread's.
BENCHMARK(BM_CatFileBatch)->Args({2000, 1024})->Args({200, 65536})->Unit(benchmark::kMillisecond)->UseRealTime();

// The binary classification's setting: keep 8,000 bytes of each object.
void BM_CatFileBatchKeep8000(benchmark::State& state) { read_all(state, repo_for(200, 65536), 8000); }
BENCHMARK(BM_CatFileBatchKeep8000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
