// What `vantrel wait` costs while nothing happens: the system calls of one
// poll, in a repository with a linked worktree (so three files are watched:
// the review log and two spool copies; the worktrees are listed anew on
// every poll).
//
// Two waits of different length are run and compared, so the start-up cost
// drops out: (calls of the long wait - calls of the short one) / extra polls.
// The system calls are counted with strace when it is installed.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench_git.h"
#include "platform/process.h"

#ifdef VANTREL_EXE

namespace {

namespace fs = std::filesystem;

using bench_support::sh_or_die;

// The folder holding the repository, its linked worktree and the trace files.
const bench_support::TempFolder& wait_folder() {
  static const bench_support::TempFolder dir("vantrel-bench-wait", [](const fs::path& d) {
    fs::create_directories(d / "main");
    sh_or_die(d / "main",
       "git init -q -b main && git config user.email b@example.com && git config user.name B"
       " && echo a > a.txt && git add a.txt && git commit -q -m base"
       " && git worktree add -q ../linked -b linked");
  });
  return dir;
}

fs::path wait_repo() { return wait_folder().path() / "main"; }

// Runs `vantrel wait` with the given timeout (whole seconds) under strace,
// which writes its count of calls to `trace_file`.
void run_wait(int seconds, const std::string& trace_file) {
  platform::Command cmd("strace");
  cmd.args = {"-f", "-c", "-o", trace_file, VANTREL_EXE};
  cmd.args.push_back("wait");
  cmd.args.push_back("--timeout");
  cmd.args.push_back(std::to_string(seconds));
  cmd.cwd = wait_repo().string();
  cmd.out = platform::Stdio::Null;
  cmd.err = platform::Stdio::Null;
  cmd.set_env("VANTREL_NO_SKILL_CHECK", "1");
  cmd.unset_env("AI_AGENT");
  auto child = platform::spawn(cmd);
  if (!child) std::abort();
  (void)child->wait();  // exit status 2: the timeout passed
}

// The per-call counts of a strace summary.
std::map<std::string, long> read_summary(const std::string& file) {
  std::map<std::string, long> calls;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    // "% time  seconds  usecs/call  calls  [errors]  syscall"
    if (w.size() < 5 || w.back() == "total" || !std::isdigit(static_cast<unsigned char>(w[0][0]))) continue;
    calls[w.back()] = std::atol(w[3].c_str());
  }
  return calls;
}

constexpr int kShort = 1, kLong = 4;
// Polls come every 500 ms from the start, the last one when the time is up.
constexpr int kExtraPolls = (kLong - kShort) * 2;

void BM_WaitIdlePoll(benchmark::State& state) {
  wait_repo();
  for (auto _ : state) {
    if (std::system("command -v strace >/dev/null 2>&1") != 0) {
      state.SkipWithError("strace isn't installed: no system call counts");
      break;
    }
    const std::string short_trace = (wait_folder().path() / "short-trace.txt").string();
    const std::string long_trace = (wait_folder().path() / "long-trace.txt").string();
    run_wait(kShort, short_trace);
    run_wait(kLong, long_trace);
    auto a = read_summary(short_trace);
    auto b = read_summary(long_trace);
    long total = 0;
    for (const auto& [name, n] : b) {
      const long extra = n - (a.count(name) ? a.at(name) : 0);
      total += extra;
      if (name == "newfstatat" || name == "statx" || name == "stat" || name == "openat" || name == "read" ||
          name == "getdents64") {
        state.counters[name + "_per_poll"] = static_cast<double>(extra) / kExtraPolls;
      }
    }
    state.counters["syscalls_per_poll"] = static_cast<double>(total) / kExtraPolls;
    fs::remove(short_trace);
    fs::remove(long_trace);
  }
}

}  // namespace

BENCHMARK(BM_WaitIdlePoll)->Iterations(1)->Unit(benchmark::kSecond);

#endif
