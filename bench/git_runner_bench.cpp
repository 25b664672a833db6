// The runner's overhead per git call: git::run of "rev-parse HEAD" against a
// bare posix_spawn of the same command line, plus the cost of building a
// command description and of cutting path lists into batches.
// Run with VANTREL_COUNT_GIT set to see the git-call counter as well.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_git.h"
#include "git/runner.h"

// POSIX leaves this declaration to the program; the raw spawn passes it on so that git gets this
// process's environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// A repository with one commit in a temporary folder, removed at exit.
struct BenchRepo {
  // Members are initialised in this order: dir is taken from folder, so folder must stay first.
  bench_support::TempFolder folder{"vantrel-bench"};
  fs::path dir = folder.path();
  git::Repo repo;
  BenchRepo() {
    auto g = [&](std::vector<std::string> args) { bench_support::git_or_die(dir, std::move(args)); };
    g({"init", "-q", "-b", "main"});
    FILE* f = std::fopen((dir / "a.txt").c_str(), "w");
    std::fputs("a\n", f);
    std::fclose(f);
    g({"add", "a.txt"});
    // Signing is turned off so that a user's git settings can't make the commit ask for a key.
    g({"-c", "commit.gpgsign=false", "commit", "-q", "-m", "one"});
    auto r = git::Repo::open(dir);
    if (!r) std::abort();
    repo = *r;
  }
};

// Built on the first call and shared by the benchmarks after that. They call it before their timed
// loops, so the setup is not measured.
BenchRepo& bench_repo() {
  static BenchRepo r;
  return r;
}

// Averages the calls since before over the iterations: 500 calls in 500 iterations show as 1.
// Without the flag no counter is added.
void report_calls(benchmark::State& state, std::uint64_t before) {
  if (git::count_git_flag())
    state.counters["git_calls"] = benchmark::Counter(static_cast<double>(git::GIT_CALLS.load() - before), benchmark::Counter::kAvgIterations);
}

void BM_GitRunRevParse(benchmark::State& state) {
  BenchRepo& b = bench_repo();
  // Read after bench_repo(), so that calls counted during the setup stay out of the difference.
  const auto before = git::GIT_CALLS.load();
  for (auto _ : state) {
    auto out = git::run(b.repo, {"rev-parse", "HEAD"});
    if (!out) state.SkipWithError("git failed");
    benchmark::DoNotOptimize(out);
  }
  report_calls(state, before);
}
BENCHMARK(BM_GitRunRevParse)->Unit(benchmark::kMicrosecond);

// The same command line started by hand: posix_spawn, two pipes read with poll, waitpid.
void BM_RawSpawnRevParse(benchmark::State& state) {
  BenchRepo& b = bench_repo();
  const std::string top = b.repo.top.string();
  std::vector<std::string> args = {"git", "-c", "core.quotepath=off", "-c", "color.ui=never", "-c",
                                   "log.showSignature=false", "--no-pager", "rev-parse", "HEAD"};
  // These pointers lead into the strings of args, which must stay unchanged while argv is in use.
  // The closing null marks the end of the list for posix_spawnp.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    int out[2], err[2];
    // Close-on-exec keeps the pipes' own descriptors out of git; the copies made on 1 and 2 below
    // stay open there.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
      state.SkipWithError("pipe failed");
      break;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    // Changes the folder in the child only, so the benchmark process stays where it is.
    posix_spawn_file_actions_addchdir_np(&fa, top.c_str());
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "git", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
      state.SkipWithError("spawn failed");
      break;
    }
    std::string o, e;
    char buf[4096];
    // Both pipes are watched together: reading one to its end first could block git on the other
    // once that is full. End of file comes only because this process has already closed its own
    // write ends.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0) {
      if (::poll(fds, 2, -1) < 0) continue;
      for (auto& p : fds) {
        // A closed pipe may report POLLHUP without POLLIN. It must still be read, to get the 0
        // that closes it, or the loop would never end.
        if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::read(p.fd, buf, sizeof buf);
        if (n > 0) {
          (p.fd == out[0] ? o : e).append(buf, static_cast<std::size_t>(n));
        } else {
          ::close(p.fd);
          // poll skips negative descriptors, so the entry can stay in the array.
          p.fd = -1;
          --open_fds;
        }
      }
    }
    // Reaps the child, so that finished processes don't pile up over the iterations.
    int st = 0;
    ::waitpid(pid, &st, 0);
    benchmark::DoNotOptimize(o);
  }
}
BENCHMARK(BM_RawSpawnRevParse)->Unit(benchmark::kMicrosecond);

// Only builds the description and never runs it, so git_calls shows what building alone adds to
// the counter.
void BM_GitCommandBuild(benchmark::State& state) {
  BenchRepo& b = bench_repo();
  const auto before = git::GIT_CALLS.load();
  for (auto _ : state) {
    platform::Command cmd = git::command(b.repo);
    cmd.arg("rev-parse").arg("HEAD");
    benchmark::DoNotOptimize(cmd);
  }
  report_calls(state, before);
}
BENCHMARK(BM_GitCommandBuild);

void BM_PathspecBatches(benchmark::State& state) {
  std::vector<std::string> paths;
  // The list is made once, outside the timed loop, so only the cutting is measured.
  for (int i = 0; i < 100000; ++i) paths.push_back(":(literal)src/module_" + std::to_string(i) + "/file.cpp");
  for (auto _ : state) {
    auto batches = git::pathspec_batches(paths);
    benchmark::DoNotOptimize(batches);
  }
  // Gives the rate in paths, not in calls: 50 iterations count as 5,000,000 items.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(paths.size()));
}
BENCHMARK(BM_PathspecBatches)->Unit(benchmark::kMicrosecond);

}  // namespace
