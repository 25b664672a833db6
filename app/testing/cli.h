#pragma once
// Runs the built command-line tool (VANTREL_EXE, defined for the app's
// tests) in a folder, as an agent or a person at a terminal would, for tests
// that check what the app wrote.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"

namespace app_testing {

// The tool's standard output; a failed expectation when it can't start or
// exits with another code than `expect`.
inline std::string run_vantrel(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                               int expect = 0) {
  platform::Command cmd(VANTREL_EXE);
  cmd.args = args;
  cmd.cwd = cwd.string();
  cmd.set_env("VANTREL_NO_SKILL_CHECK", "1");
  cmd.unset_env("VANTREL_AGENT");
  auto out = platform::output(cmd);
  EXPECT_TRUE(out) << "vantrel did not start";
  if (!out) return {};
  EXPECT_EQ(out->status.code, expect) << out->err;
  return out->out;
}

}  // namespace app_testing
