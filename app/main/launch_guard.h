#pragma once
// Start-up that does not crash in a loop: while the tab that start-up shows
// first loads and is first drawn, a small file in the configuration folder
// names it and counts the starts in a row that got that far with it. The file
// goes once the tab's first load has ended on screen, or when the app quits;
// a start that finds it left over by a run that died there counts one more,
// and the start after two such runs leaves that tab out (and says so).

#include <filesystem>
#include <optional>

namespace app_main {

// The tab a start is showing first, and how many starts in a row (this one
// included) got to showing it without its first load ending on screen.
struct StartingTab {
  std::filesystem::path repo;
  unsigned starts = 0;
  friend bool operator==(const StartingTab&, const StartingTab&) = default;
};

// Starts in a row that died while showing one tab before it is left out.
inline constexpr unsigned CRASHED_STARTS_BEFORE_SKIP = 2;

// The file in the configuration folder.
std::optional<std::filesystem::path> starting_tab_file();

// The file's record; none when it is missing or not one.
std::optional<StartingTab> read_starting_tab(const std::filesystem::path& file);
// Replaces the file whole.
void write_starting_tab(const std::filesystem::path& file, const StartingTab& tab);
void clear_starting_tab(const std::filesystem::path& file);

// The record for a start that now shows `repo` first, after the one a run
// before left (none: the run before got through).
StartingTab next_starting_tab(const std::optional<StartingTab>& previous, const std::filesystem::path& repo);

// Whether the tab the record names is to be left out of this start.
bool skip_after_crashes(const std::optional<StartingTab>& previous);

}  // namespace app_main
