// The note about an installed copy of our skill that differs from this
// version's text.

#include <cstdio>
#include <cstdlib>

#include "base/utf8.h"
#include "cli/setup.h"

namespace setup {

namespace fs = std::filesystem;

// Writes at most one note to standard error, for the first outdated copy in candidate order, and
// otherwise stays silent. A missing or unreadable file isn't reported, so the check can't stop the
// command that called it.
void check_installed_skill(const git::Repo& repo) {
  const char* hide = std::getenv("VANTREL_NO_SKILL_CHECK");
  // Set but empty counts as unset, so the switch needs at least one character; any value works,
  // even "0".
  if (hide != nullptr && *hide != '\0') return;

  constexpr SkillsFolderKind kinds[] = {SkillsFolderKind::Shared, SkillsFolderKind::Claude, SkillsFolderKind::Cline,
                                        SkillsFolderKind::Kiro};
  // Each path is paired with the command that updates that copy. The per-user folders come before
  // the project's, so when both hold an outdated copy, the note is about the per-user one.
  std::vector<std::pair<fs::path, const char*>> candidates;
  // A kind with no per-user folder is left out here but still gets a project candidate below.
  for (SkillsFolderKind k : kinds)
    if (auto folder = shared_skills_dir(k)) candidates.emplace_back(*folder / "vantrel" / "SKILL.md", "vantrel setup");
  for (SkillsFolderKind k : kinds)
    candidates.emplace_back(join_relative(repo.top, project_folder(k)) / "vantrel" / "SKILL.md",
                            "vantrel setup --project");

  for (const auto& [path, update] : candidates) {
    auto bytes = read_optional(path);
    // Two layers are tested: the read may have failed, or it may have succeeded and found no file.
    if (!bytes || !*bytes) continue;
    // A file at our path that isn't recognised as our skill is passed over, so nobody is told to
    // run setup over a text of their own.
    if (same_skill_text(**bytes) || !is_our_skill(**bytes)) continue;
    std::string line = "vantrel: the skill at " + utf8::lossy(path.string()) +
                       " differs from this version of vantrel's; run `" + update +
                       "` to update it (VANTREL_NO_SKILL_CHECK=1 hides this note)\n";
    // Standard output is flushed first so that the note comes after what the command has already
    // printed when both streams go to one terminal.
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
    return;
  }
}

}  // namespace setup
