/*
 * Checks how environment variables turn into an agent, running env_value and detect against the
 * real process environment. The fixture clears the variables involved before each test and puts
 * the earlier values back afterwards, so results don't depend on the shell that started the run.
 * One test walks a table of settings through detect, and another checks env_value's trimming
 * directly.
 */
#include "agent/detect.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

// Must hold every variable detect reads: one left out would leak in from the calling shell and
// could decide a case.
const char* const kVars[] = {"VANTREL_AGENT", "CODEX_THREAD_ID", "CODEX_SANDBOX",
                             "CLAUDECODE",    "CLAUDE_CODE_SESSION_ID", "AI_AGENT"};

// Sets exactly the given variables for one test and restores the rest.
class Env : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kVars) {
      // Copied before the unset, which may invalidate getenv's pointer. A variable set to empty
      // text is saved too, while an unset one gets no entry.
      if (const char* old = std::getenv(v)) saved_.emplace_back(v, old);
      ::unsetenv(v);
    }
  }
  void TearDown() override {
    // Clears first, so a variable that a test set but that was absent before doesn't stay behind.
    for (const char* v : kVars) ::unsetenv(v);
    for (const auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
  }
  static void set(const char* name, const char* value) { ::setenv(name, value, 1); }
  std::vector<std::pair<std::string, std::string>> saved_;
};

using review::Via;

TEST_F(Env, NothingSetGivesNoAgent) { EXPECT_EQ(agent::detect(), std::nullopt); }

struct Case {
  std::vector<std::pair<const char*, const char*>> vars;
  std::optional<Via> want;
};

TEST_F(Env, FirstUsableVariableDecides) {
  // A blank value falls through to the next variable: " \t" in VANTREL_AGENT leaves CLAUDECODE to
  // decide. "cursor_cli" is cut at index 6, giving "cursor".
  const std::vector<Case> cases = {
      {{{"VANTREL_AGENT", "mybot"}}, Via{"mybot", std::nullopt}},
      {{{"VANTREL_AGENT", "  codex "}}, Via{"codex", std::nullopt}},
      {{{"VANTREL_AGENT", "x"}, {"CLAUDECODE", "1"}, {"CLAUDE_CODE_SESSION_ID", "s"}}, Via{"x", std::nullopt}},
      {{{"VANTREL_AGENT", " \t"}, {"CLAUDECODE", "1"}}, Via{"claude", std::nullopt}},
      {{{"CODEX_THREAD_ID", " t-1 "}}, Via{"codex", "t-1"}},
      {{{"CODEX_SANDBOX", "seatbelt"}}, Via{"codex", std::nullopt}},
      {{{"CODEX_THREAD_ID", "  "}, {"CODEX_SANDBOX", "1"}}, Via{"codex", std::nullopt}},
      {{{"CLAUDECODE", "1"}}, Via{"claude", std::nullopt}},
      {{{"CLAUDECODE", "1"}, {"CLAUDE_CODE_SESSION_ID", "abc"}}, Via{"claude", "abc"}},
      {{{"AI_AGENT", "cursor_cli"}}, Via{"cursor", std::nullopt}},
      {{{"AI_AGENT", "amp"}}, Via{"amp", std::nullopt}},
      // A set variable whose client part is empty is still an agent.
      {{{"AI_AGENT", "_x"}}, Via{"", std::nullopt}},
      {{{"AI_AGENT", " _cli"}}, Via{"", std::nullopt}},
      {{{"AI_AGENT", " \t "}}, std::nullopt},
      {{{"CLAUDECODE", ""}}, std::nullopt},
      {{{"VANTREL_AGENT", "\xff\xfe"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    // SetUp runs once per test, not per case; without this, the first case's VANTREL_AGENT would
    // decide later ones.
    for (const char* v : kVars) ::unsetenv(v);
    std::string what;
    for (const auto& [k, v] : c.vars) {
      set(k, v);
      what += std::string(k) + "=" + v + " ";
    }
    EXPECT_EQ(agent::detect(), c.want) << what;
  }
}

TEST_F(Env, EnvValueTrimsAndRejectsBlank) {
  set("VANTREL_AGENT", "\n a b \n");
  // Only the ends are trimmed; the inner space stays.
  EXPECT_EQ(agent::env_value("VANTREL_AGENT"), "a b");
  set("VANTREL_AGENT", "   ");
  EXPECT_EQ(agent::env_value("VANTREL_AGENT"), std::nullopt);
  ::unsetenv("VANTREL_AGENT");
  EXPECT_EQ(agent::env_value("VANTREL_AGENT"), std::nullopt);
}

}  // namespace
