// The vantrel program against git's own commands on the same repositories:
// `vantrel diff --json` over a diff of 600,000 changed lines next to
// `git diff`, and `vantrel log` over 2,000 commits next to `git log`.
// Compare the wall times of each pair.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_git.h"
#include "platform/process.h"

#ifdef VANTREL_EXE

namespace {

namespace fs = std::filesystem;

using bench_support::sh_or_die;

void run_quiet(const fs::path& cwd, const std::string& program, const std::vector<std::string>& args) {
  platform::Command cmd(program);
  cmd.args = args;
  cmd.cwd = cwd.string();
  cmd.out = platform::Stdio::Null;
  cmd.err = platform::Stdio::Null;
  cmd.set_env("VANTREL_NO_SKILL_CHECK", "1");
  auto child = platform::spawn(cmd);
  if (!child || !child->wait()) std::abort();
}

const std::string GIT_SETUP = "git init -q -b main && git config user.email b@example.com && git config user.name B";

// 300,000 lines committed, all of them changed in the work tree: 600,000
// changed lines.
const fs::path& big_diff_repo() {
  static const bench_support::TempFolder dir("vantrel-bench-diff", [](const fs::path& d) {
    sh_or_die(d, GIT_SETUP +
              " && awk 'BEGIN{for(i=0;i<300000;i++) print \"line \" i \" of the committed text\"}' > big.txt"
              " && git add big.txt && git commit -q -m base"
              " && awk 'BEGIN{for(i=0;i<300000;i++) print \"LINE \" i \" of the changed text\"}' > big.txt");
  });
  return dir.path();
}

// 2,000 commits on main after the branch "base".
const fs::path& long_log_repo() {
  static const bench_support::TempFolder dir("vantrel-bench-log", [](const fs::path& d) {
    sh_or_die(d, GIT_SETUP +
              " && git commit -q --allow-empty -m base && git branch base"
              " && awk 'BEGIN{for(i=1;i<=2000;i++){print \"commit refs/heads/main\"; print \"mark :\" i;"
              " print \"committer B <b@example.com> \" (1700000000+i) \" +0000\"; m=\"change \" i;"
              " print \"data \" length(m); print m; if(i==1) print \"from refs/heads/main^0\";"
              " print \"M 100644 inline f\"; print \"data \" length(i\"\"); print i; print \"\"}}'"
              " | git fast-import --quiet && git reset -q --hard main");
  });
  return dir.path();
}

void BM_GitDiff600kLines(benchmark::State& state) {
  const fs::path& d = big_diff_repo();
  for (auto _ : state) run_quiet(d, "git", {"diff", "HEAD"});
}

void BM_VantrelDiffJson600kLines(benchmark::State& state) {
  const fs::path& d = big_diff_repo();
  for (auto _ : state) run_quiet(d, VANTREL_EXE, {"diff", "-t", "worktree", "--json"});
}

void BM_GitLog2000Commits(benchmark::State& state) {
  const fs::path& d = long_log_repo();
  for (auto _ : state) run_quiet(d, "git", {"log", "base..main"});
}

void BM_VantrelLog2000Commits(benchmark::State& state) {
  const fs::path& d = long_log_repo();
  for (auto _ : state) run_quiet(d, VANTREL_EXE, {"log", "--base", "base"});
}

}  // namespace

BENCHMARK(BM_GitDiff600kLines)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VantrelDiffJson600kLines)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GitLog2000Commits)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VantrelLog2000Commits)->Unit(benchmark::kMillisecond)->UseRealTime();

#endif
