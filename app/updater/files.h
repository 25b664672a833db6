#pragma once
// Files of the program folder, for the updater's housekeeping.

#include <filesystem>
#include <vector>

namespace updater {

// Every regular file under the folder at any depth. Links are neither listed
// nor followed, so the walk never leaves the folder; folders and entries that
// cannot be read are skipped.
std::vector<std::filesystem::path> list_files(const std::filesystem::path& folder);

// A path that names something below a folder it is taken relative to:
// relative, not empty, and without "..".
bool stays_inside(const std::filesystem::path& p);

}  // namespace updater
