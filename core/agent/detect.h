#pragma once
// Which coding agent runs the command-line tool, read from its environment.
// The result goes on the review store, so that every event the command
// writes names the agent; events without one are the person's.

#include <optional>
#include <string>
#include <string_view>

#include "review/records.h"

namespace agent {

// One environment variable as usable text: none when unset, not valid
// UTF-8, or blank; otherwise the value without white space at either end.
std::optional<std::string> env_value(std::string_view name);

// The agent, from the first of these that is set and not blank:
// VANTREL_AGENT (the client is its value), CODEX_THREAD_ID (client "codex",
// the thread as session), CODEX_SANDBOX ("codex"), CLAUDECODE ("claude",
// CLAUDE_CODE_SESSION_ID as session), AI_AGENT (its value up to the first
// "_"). None when no variable is set, or when the client name would be
// empty (an event must name its author). Reads the environment only.
std::optional<review::Via> detect();

}  // namespace agent
