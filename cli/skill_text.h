#pragma once
// The two built-in texts for coding agents, UTF-8 Markdown with line feeds,
// each ending with a line feed. `vantrel agents` prints the guide,
// `vantrel agents --skill` the skill file, and `vantrel setup` installs the
// skill file as "vantrel/SKILL.md" in agents' skills folders.

#include <string_view>

namespace cli {

extern const std::string_view SKILL_TEXT;
extern const std::string_view AGENTS_GUIDE;

}  // namespace cli
