/*
 * Keeps one small record on disk, a count and a path: it is read strictly, so that a damaged file
 * counts as no record, advanced in memory, compared with the limit, and replaced or removed.
 */
#include "main/launch_guard.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "state/settings.h"

namespace app_main {

namespace fs = std::filesystem;

std::optional<fs::path> starting_tab_file() {
  auto dir = state::config_dir();
  if (!dir || dir->empty()) return std::nullopt;
  return *dir / "starting-tab";
}

// The file is the count, a newline and the path's bytes.
std::optional<StartingTab> read_starting_tab(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t nl = text.find('\n');
  // Only the first newline separates, so the path may contain newlines itself; an empty count or
  // an empty path is refused.
  if (nl == std::string::npos || nl == 0 || nl + 1 >= text.size()) return std::nullopt;
  StartingTab tab;
  // The end check refuses "2x", and ec refuses a number too large for unsigned.
  auto [end, ec] = std::from_chars(text.data(), text.data() + nl, tab.starts);
  if (ec != std::errc() || end != text.data() + nl || tab.starts == 0) return std::nullopt;
  tab.repo = fs::path(text.substr(nl + 1));
  return tab;
}

void write_starting_tab(const fs::path& file, const StartingTab& tab) {
  state::write_file_atomically(file, std::to_string(tab.starts) + "\n" + tab.repo.native());
}

void clear_starting_tab(const fs::path& file) {
  std::error_code ec;
  // With an error_code, remove reports a failure instead of throwing, and a file already gone is
  // no error.
  fs::remove(file, ec);
}

StartingTab next_starting_tab(const std::optional<StartingTab>& previous, const fs::path& repo) {
  if (previous && previous->repo == repo) return {repo, previous->starts + 1};
  return {repo, 1};
}

bool skip_after_crashes(const std::optional<StartingTab>& previous) {
  return previous && previous->starts >= CRASHED_STARTS_BEFORE_SKIP;
}

}  // namespace app_main
