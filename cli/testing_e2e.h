#pragma once
// Running the built vantrel program in tests: a controlled environment (no
// agent, no skill-check switch, home folders given by the test), a working
// folder, and everything it printed.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace cli_testing {

struct Run {
  std::string out;
  std::string err;
  int status = -1;
};

using EnvOverrides = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The variables a run never inherits from the test's own environment.
inline const std::vector<std::string>& controlled_variables() {
  static const std::vector<std::string> names = {
      "VANTREL_AGENT",     "CODEX_THREAD_ID", "CODEX_SANDBOX",   "CLAUDECODE",        "CLAUDE_CODE_SESSION_ID",
      "AI_AGENT",          "CLAUDE_CONFIG_DIR", "CODEX_HOME",    "COPILOT_HOME",      "XDG_CONFIG_HOME",
      "APPDATA",           "VANTREL_NO_SKILL_CHECK", "VANTREL_COUNT_GIT", "VANTREL_AUTHOR"};
  return names;
}

// Sets (or, given none, removes) each variable of `env` in the command, in order.
inline void apply_env(platform::Command& cmd, const EnvOverrides& env) {
  for (const auto& [name, value] : env) {
    if (value)
      cmd.set_env(name, *value);
    else
      cmd.unset_env(name);
  }
}

// The program with `args` in `cwd`, standard input empty; `env` is applied
// after the controlled variables were removed (so it may set them again).
inline platform::Command vantrel_command(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                                         const EnvOverrides& env = {}) {
  platform::Command cmd(VANTREL_EXE);
  cmd.args = args;
  cmd.cwd = cwd.string();
  cmd.in = platform::Stdio::Null;
  for (const std::string& name : controlled_variables()) cmd.unset_env(name);
  apply_env(cmd, env);
  return cmd;
}

// A command of the program turned into `exec vantrel <words>` run by the
// shell, with the same folder and environment, so that the words may end
// with a redirection of the program's streams (">&-", ">/dev/full").
inline platform::Command through_shell(platform::Command cmd, const std::string& words) {
  cmd.program = "/bin/sh";
  cmd.args = {"-c", "exec \"$0\" " + words, VANTREL_EXE};
  return cmd;
}

// Runs a command to its end and keeps what it printed.
inline Run run_command(platform::Command cmd) {
  Run r;
  auto out = platform::output(std::move(cmd));
  if (!out) {
    r.err = out.error().to_string();
    return r;
  }
  r.out = std::move(out->out);
  r.err = std::move(out->err);
  r.status = out->status.code;
  return r;
}

// Runs the program with `args` in `cwd`, as vantrel_command makes it.
inline Run run_vantrel(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                       const EnvOverrides& env = {}) {
  return run_command(vantrel_command(args, cwd, env));
}

}  // namespace cli_testing
