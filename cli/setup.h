#pragma once
// The skill installer (`vantrel setup`): where coding agents read skills, the
// installing and removing of "vantrel/SKILL.md" there, and the check that
// notes an installed copy of ours that differs from this version's text.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "git/runner.h"

namespace setup {

// The kinds of skills folders; the numeric order is the order targets are handled in.
enum class SkillsFolderKind : std::uint8_t { Shared = 0, Claude = 1, Cline = 2, Kiro = 3 };

// How an agent's home folder is found. Environment values count only when set and not empty.
struct HomeRule {
  enum class Type : std::uint8_t {
    InHome,       // home + folder
    EnvOrHome,    // the variable's value as the whole path, else home + folder
    InConfigDir,  // XDG_CONFIG_HOME, else home + ".config"; then + folder
    InAppData,    // the application-data folder + folder (here the same base as InConfigDir)
    NoHome,       // never a home folder
  };
  Type type = Type::NoHome;
  std::string_view variable;  // EnvOrHome
  std::string_view folder;
};

struct AgentEntry {
  HomeRule home;
  std::array<std::string_view, 2> aliases;  // an empty second alias is none
  std::string_view display_name;            // may be empty
  SkillsFolderKind home_kind;
  SkillsFolderKind project_kind;
};

// The sixteen rows, in lookup, detection and display order.
extern const std::array<AgentEntry, 16> AGENT_TABLE;

// The folders of one kind that share a skill, with the agents that read it.
struct SetupTarget {
  SkillsFolderKind kind = SkillsFolderKind::Shared;
  std::vector<std::string> names;  // display names, no repeats, in order of first addition
};

enum class RemoveOutcome : std::uint8_t { Removed = 0, NotThere = 1, NotOurs = 2 };

// Runs `vantrel setup`: the exit code (1 when any target failed), or an
// error that ends the command before anything was touched.
Result<int> run(const std::vector<std::string>& agents, bool project, const std::optional<std::filesystem::path>& to,
                bool remove, const std::optional<std::filesystem::path>& dir);

// The user's home folder ($HOME, else the account's folder); none when unknown or empty.
std::optional<std::filesystem::path> home_dir();
// An agent's home folder by its rule.
std::optional<std::filesystem::path> agent_home(const HomeRule& rule);
// The home-level skills folder of a kind.
std::optional<std::filesystem::path> shared_skills_dir(SkillsFolderKind kind);
// The project skills folder of a kind, relative to the work-tree top (with "/").
std::string_view project_folder(SkillsFolderKind kind);
// The first alias of each row, joined with ", ".
std::string agents();
// Adds a name to the target of a kind (creating the target at the end); an
// empty name only makes sure the target exists; a name is never added twice.
void group_by_key(std::vector<SetupTarget>& targets, SkillsFolderKind kind, std::string_view name);
// Ascending kind, stable.
void sort_targets(std::vector<SetupTarget>& targets);
// The path's display text, or "?".
std::string or_question_mark(const std::optional<std::filesystem::path>& path);
// Removes our skill from a skill folder ("…/vantrel").
Result<RemoveOutcome> remove_one(const std::filesystem::path& skill_folder);
// The file's bytes; none when it doesn't exist; other failures "reading {}".
Result<std::optional<std::string>> read_optional(const std::filesystem::path& path);
// Whether a file's front matter names this program's skill.
bool is_our_skill(std::string_view bytes);
// Whether a file holds SKILL_TEXT, carriage returns aside.
bool same_skill_text(std::string_view bytes);
// The path with each "/"-separated component of the text appended in turn.
std::filesystem::path join_relative(std::filesystem::path path, std::string_view text);

// The note about a stale installed copy of ours (standard error, at most one
// line). Uses only the work-tree top of the repository. Never fails.
void check_installed_skill(const git::Repo& repo);

}  // namespace setup
