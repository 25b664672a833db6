#pragma once
// Running the built vantrel program against a repository made in a temporary
// folder: the agent variables controlled, standard input given by the test,
// and everything the program printed.

#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/testing_e2e.h"
#include "platform/process.h"
#include "testing/temp_repo.h"

namespace e2e {

using Run = cli_testing::Run;
using Env = cli_testing::EnvOverrides;

inline platform::Command vantrel_command(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                                         const Env& env) {
  platform::Command cmd(VANTREL_EXE);
  cmd.args = args;
  cmd.cwd = cwd.string();
  for (const char* name : {"VANTREL_AGENT", "CODEX_THREAD_ID", "CODEX_SANDBOX", "CLAUDECODE", "CLAUDE_CODE_SESSION_ID",
                           "AI_AGENT", "VANTREL_COUNT_GIT", "VANTREL_AUTHOR"})
    cmd.unset_env(name);
  cmd.set_env("VANTREL_NO_SKILL_CHECK", "1");
  cli_testing::apply_env(cmd, env);
  return cmd;
}

// Runs vantrel with `args` in `cwd`, feeding `input` on standard input.
inline Run run(const std::vector<std::string>& args, const std::filesystem::path& cwd, const Env& env = {},
               std::string input = {}) {
  platform::Command cmd = vantrel_command(args, cwd, env);
  cmd.in = platform::Stdio::Piped;
  cmd.out = platform::Stdio::Piped;
  cmd.err = platform::Stdio::Piped;
  Run r;
  auto child = platform::spawn(cmd);
  if (!child) {
    ADD_FAILURE() << "can't start " << VANTREL_EXE << ": " << child.error().to_string();
    return r;
  }
  std::thread feeder = platform::spawn_writer(std::move(child->in), std::move(input));
  auto out = platform::wait_with_output(*child);
  feeder.join();
  if (!out) {
    ADD_FAILURE() << out.error().to_string();
    return r;
  }
  r.out = std::move(out->out);
  r.err = std::move(out->err);
  r.status = out->status.code;
  return r;
}

// Runs `exec vantrel <words>` through the shell in `cwd`, so that the words
// may end with a redirection of the program's streams (">&-", ">/dev/full").
inline Result<platform::Output> run_in_shell(const std::string& words, const std::filesystem::path& cwd) {
  return platform::output(cli_testing::through_shell(vantrel_command({}, cwd, {}), words));
}

// What a run with a deadline printed, how it ended and the most memory it held.
struct BoundedRun {
  Run run;
  bool timed_out = false;  // killed at the deadline
  long peak_kb = 0;        // the largest resident size the process reached
};

// The address sanitizer reserves its shadow memory up front, so a run of a
// sanitized build can't be given a limit of its address space, and what it
// holds is not what the program holds: there, memory is neither bounded nor
// measured.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kMemoryMeasured = false;
#else
inline constexpr bool kMemoryMeasured = true;
#endif

// Runs vantrel with `args` in `cwd` (input empty) under a limit of its
// address space (a run that would take the whole machine's memory fails
// instead), killing it and all it started when it runs past `seconds`.
inline BoundedRun run_bounded(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                              const Env& env = {}, int seconds = 30, long address_space_kb = 6L << 20) {
  platform::Command cmd = vantrel_command(args, cwd, env);
  cmd.program = "/bin/sh";
  const std::string limit = kMemoryMeasured ? "ulimit -v " + std::to_string(address_space_kb) + " && " : "";
  cmd.args = {"-c", limit + "exec \"$0\" \"$@\"", VANTREL_EXE};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  cmd.in = platform::Stdio::Null;
  cmd.out = platform::Stdio::Piped;
  cmd.err = platform::Stdio::Piped;
  cmd.new_process_group = true;
  BoundedRun r;
  auto child = platform::spawn(cmd);
  if (!child) {
    ADD_FAILURE() << "can't start " << VANTREL_EXE << ": " << child.error().to_string();
    return r;
  }
  const pid_t pid = child->pid();
  std::pair<std::string, std::string> streams;
  std::thread reader([&] {
    if (auto both = platform::read_both(std::move(child->out), std::move(child->err))) streams = std::move(*both);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  struct rusage usage {};
  for (;;) {
    const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      ADD_FAILURE() << "wait4 failed";
      break;
    }
    if (std::chrono::steady_clock::now() > deadline && !r.timed_out) {
      r.timed_out = true;
      ::kill(-pid, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Whatever it started has the pipes too: it goes with it.
  ::kill(-pid, SIGKILL);
  reader.join();
  r.run.out = std::move(streams.first);
  r.run.err = std::move(streams.second);
  r.run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.peak_kb = usage.ru_maxrss;
  return r;
}

// A repository made in a temporary folder, and runs of vantrel inside it.
struct Fixture {
  testing_support::TempRepo repo;
  // Runs as the person "tester" unless `env` says otherwise.
  Run vt(const std::vector<std::string>& args, const Env& env = {}, std::string input = {}) const {
    Env all{{"VANTREL_AUTHOR", "tester"}};
    all.insert(all.end(), env.begin(), env.end());
    return run(args, repo.path(), all, std::move(input));
  }
};

// Asks for a comment with a suggestion on `path` of the work tree, alone and
// as two lines of --batch: each is refused with `reason`, and nothing is
// printed on standard output.
inline void expect_add_refused(const Fixture& f, const std::string& path, const std::string& reason,
                               const std::string& suggestion) {
  Run add = f.vt({"comment", "add", "-t", "worktree", "--file", path, "--line", "1", "--body", "x", "--suggest",
                  suggestion});
  EXPECT_EQ(add.status, 1);
  EXPECT_EQ(add.out, "");
  EXPECT_EQ(add.err, "vantrel: " + reason + "\n");
  const std::string line = nlohmann::json({path, 1, nullptr, nullptr, "x"}).dump() + "\n";
  Run batch = f.vt({"comment", "add", "-t", "worktree", "--batch", "-"}, {}, line + line);
  EXPECT_EQ(batch.status, 1);
  EXPECT_EQ(batch.out, "");
  EXPECT_EQ(batch.err, "vantrel: line 1: " + reason + "\nvantrel: line 2: " + reason + "\n");
}

}  // namespace e2e
