// Time from starting vantrel-app to its first painted frame, with one tab on
// a small repository, offscreen or on the display QT_QPA_PLATFORM names. The app reports the frame under
// VANTREL_BENCH_STARTUP as a reading of the monotonic clock, which this
// process compares with its own reading taken just before the start.

#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/process.h"
#include "testing/temp_repo.h"

namespace {

long long monotonic_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void BM_AppStartToFirstFrame(benchmark::State& state) {
  testing_support::TempDir config;
  testing_support::TempRepo repo;
  for (int i = 0; i < 20; ++i) repo.write("src/file" + std::to_string(i) + ".txt", "line\n");
  repo.commit_all("first");
  repo.write("src/file0.txt", "changed\n");
  for (auto _ : state) {
    std::filesystem::remove(config.path() / "state.json");
    platform::Command cmd(VANTREL_APP_EXE);
    cmd.arg(repo.str());
    cmd.set_env("VANTREL_CONFIG_DIR", config.str());
    cmd.set_env("VANTREL_BENCH_STARTUP", "1");
    // Offscreen unless a platform is chosen (QT_QPA_PLATFORM=xcb under Xvfb).
    if (!std::getenv("QT_QPA_PLATFORM")) cmd.set_env("QT_QPA_PLATFORM", "offscreen");
    cmd.out = platform::Stdio::Piped;
    cmd.err = platform::Stdio::Null;
    long long start = monotonic_ns();
    auto child = platform::spawn(cmd);
    if (!child) {
      state.SkipWithError(child.error().to_string().c_str());
      return;
    }
    auto out = platform::wait_with_output(*child);
    const std::string key = "first-frame-monotonic-ns ";
    auto at = out ? out->out.find(key) : std::string::npos;
    if (at == std::string::npos) {
      state.SkipWithError("vantrel-app reported no frame");
      return;
    }
    long long frame = std::stoll(out->out.substr(at + key.size()));
    state.SetIterationTime(static_cast<double>(frame - start) / 1e9);
  }
}
BENCHMARK(BM_AppStartToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
