#include "agent/detect.h"

#include <cstdlib>

#include "base/utf8.h"
#include "review/store.h"

namespace agent {

std::optional<std::string> env_value(std::string_view name) {
  const char* raw = std::getenv(std::string(name).c_str());
  if (raw == nullptr) return std::nullopt;
  const std::string_view value(raw);
  if (!utf8::valid(value)) return std::nullopt;
  const std::string_view trimmed = review::trim_space(value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

namespace {

std::optional<review::Via> decide() {
  if (auto v = env_value("VANTREL_AGENT")) return review::Via{std::move(*v), std::nullopt};
  if (auto thread = env_value("CODEX_THREAD_ID")) return review::Via{"codex", std::move(thread)};
  if (env_value("CODEX_SANDBOX")) return review::Via{"codex", std::nullopt};
  if (env_value("CLAUDECODE")) return review::Via{"claude", env_value("CLAUDE_CODE_SESSION_ID")};
  if (auto v = env_value("AI_AGENT")) {
    const auto cut = v->find('_');
    if (cut != std::string::npos) v->resize(cut);
    return review::Via{std::move(*v), std::nullopt};
  }
  return std::nullopt;
}

}  // namespace

// Only a blank (or unset, or unreadable) variable means no agent: an AI_AGENT
// of "_x" is an agent whose client name is empty, so its events are never
// counted as the person's.
std::optional<review::Via> detect() { return decide(); }

}  // namespace agent
