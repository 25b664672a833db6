#pragma once
// The person's preferences, the state file's record and the app-wide globals
// made from it, and the app's two per-user folders.
//
// The file is `state.json` in the configuration folder. It is read once at
// start (AppState::load) and rewritten whole after every change that matters
// (state::save in state/save.h). Reading never fails: a field that is missing,
// malformed or out of range takes its default and the other fields are kept.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace fw {
class App;
}

namespace state {

enum class DiffLayout : std::uint8_t { Unified, Split };
enum class ShowWhitespace : std::uint8_t { Off, Leading, All };
enum class TabPosition : std::uint8_t { Top, Left };
enum class ThemeChoice : std::uint8_t { System, Dark, Light, HighContrast };

// The variant names, which are also the texts in the file.
std::string_view name(DiffLayout v);
std::string_view name(ShowWhitespace v);
std::string_view name(TabPosition v);
std::string_view name(ThemeChoice v);

// The persisted preferences (one app-wide global).
struct Settings {
  DiffLayout layout = DiffLayout::Unified;
  std::uint32_t context = 3;  // lines around changes; 9999 means whole files
  bool ignore_whitespace = false;
  float font_size = 13.0f;  // points of the diff text
  std::size_t tab_width = 4;
  ShowWhitespace show_whitespace = ShowWhitespace::Off;
  TabPosition tab_position = TabPosition::Top;
  ThemeChoice theme = ThemeChoice::Dark;
  bool auto_update = true;
  bool auto_fetch = true;
  std::uint32_t fetch_interval = 5;  // minutes
  std::optional<std::filesystem::path> git_path;

  friend bool operator==(const Settings&, const Settings&) = default;

  // The global; a missing global is a broken invariant.
  static const Settings& global(const fw::App& app);
};

// The settings as the app uses them: context at most 9999, font size rounded
// and clamped to 10..20, tab width 2, 4 or 8 (else 4), fetch interval one of
// 1, 2, 5, 10, 15, 30, 60 (else 5), an empty git path as none.
Settings normalize(Settings s);

// Unsent commit messages by draft key (repository key, "#", branch or
// "HEAD"), and whether committing everything was confirmed once.
struct CommitDrafts {
  std::unordered_map<std::string, std::string> drafts;
  bool commit_all_confirmed = false;
  friend bool operator==(const CommitDrafts&, const CommitDrafts&) = default;
};

// Repository keys (common git folders) whose history shows one branch.
struct OneBranchRepos {
  std::set<std::string> repos;
  friend bool operator==(const OneBranchRepos&, const OneBranchRepos&) = default;
};

// The whole state file.
struct AppState {
  std::vector<std::filesystem::path> repos;  // work-tree top of every tab, in tab order
  std::size_t active = 0;
  bool sidebar_hidden = false;
  float rail_width = 0;     // 0 or less: never set
  float sidebar_width = 0;  // 0 or less: never set
  Settings settings;
  std::unordered_map<std::string, std::string> commit_drafts;
  bool commit_all_confirmed = false;
  std::vector<std::string> one_branch;

  friend bool operator==(const AppState&, const AppState&) = default;

  // Reads state.json from the configuration folder; defaults for whatever
  // cannot be read. A state file that is there but can't be read, or is not
  // a regular file, is said on standard error.
  static AppState load();
};

// The record in a text, field by field: a text that is not one JSON object
// gives the defaults; a field of the wrong type, out of range or given twice
// takes its default; entries of a list or map that are not texts are left
// out; unknown keys are ignored.
AppState parse(std::string_view text);

// The file's text. Paths that are not UTF-8 cannot be written: such a tab
// path is left out of "repos" and such a git path is written as null; each
// one left out is appended to `left_out` when given.
std::string serialize(const AppState& state, std::vector<std::filesystem::path>* left_out = nullptr);

// Writes the bytes to `file` through a temporary file in the same folder,
// flushed and renamed over it, so the file is either the old one or the new
// one whole. The folder is created when missing.
bool write_file_atomically(const std::filesystem::path& file, std::string_view bytes);

// The bytes of the file when it is a regular file that can be read; else
// none, with the reason in `why_not` (empty when the file is missing). A FIFO
// or a device is never waited on.
std::optional<std::string> read_state_text(const std::filesystem::path& file, std::string* why_not = nullptr);

// What is at `file` (links followed) when it is there and not a regular file:
// "a FIFO", "a folder", "a character device", ...; else none.
std::optional<std::string> not_regular_file(const std::filesystem::path& file);

// The configuration folder: $VANTREL_CONFIG_DIR when set and UTF-8 (exactly
// as set, the empty value too), else $XDG_CONFIG_HOME/vantrel, else
// ~/.config/vantrel; none without any of them.
std::optional<std::filesystem::path> config_dir();
// The cache folder: $VANTREL_CONFIG_DIR/cache when the configuration folder
// comes from it, else $XDG_CACHE_HOME/vantrel, else ~/.cache/vantrel.
std::optional<std::filesystem::path> cache_dir();
// The state file in the configuration folder.
std::optional<std::filesystem::path> state_file();

// The stored widths as the window uses them.
inline constexpr float DEFAULT_RAIL_WIDTH = 224;
inline constexpr float COLLAPSED_RAIL_WIDTH = 84;
inline constexpr float DEFAULT_SIDEBAR_WIDTH = 300;
float rail_width_from_stored(float stored);
float sidebar_width_from_stored(float stored);

// The shortest text that reads back as the same single-precision value, with
// ".0" on whole numbers (224.0, 12.5).
std::string format_float(float value);

}  // namespace state
