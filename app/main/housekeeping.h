#pragma once
// The install folder's housekeeping at launch, only in a folder our install
// step marked and only when the folder is writable: an update cut short is
// finished or undone, then the files that updates moved aside (the updater's
// replaced list) are deleted.

#include <filesystem>
#include <optional>
#include <string_view>

namespace app_main {

// The marker file that the install step writes into the program folder.
inline constexpr std::string_view INSTALL_MARKER = ".vantrel-install";

// What the updater is told about the install.
enum class InstallKind { InstallerWritable, Other };

// Whether a file name is one an update moved aside: a dot after at least one
// other character, and exactly "old" after the last dot.
bool is_old_file_name(std::string_view name);

// The housekeeping in the given program folder: when it holds the marker (a
// file; a folder of that name does not count) and a probe file can be
// written there, an update that was cut short is finished or undone, and then
// every file on the updater's replaced list that is named like an old file
// and is a file or a link is deleted (the list keeps only what could not be
// deleted for now). Nothing else is deleted, links on the way are never
// followed and nothing outside the folder is touched. When the cut-short
// update can't be mended nothing is deleted and the kind is Other, so this
// copy does not update itself over it. Every failure is silent.
InstallKind install_folder_housekeeping(const std::filesystem::path& program_folder);
// The same in the running program's folder.
InstallKind install_folder_housekeeping();
// The housekeeping in the running program's folder; the folder when this copy
// updates itself there (InstallerWritable), else none.
std::optional<std::filesystem::path> detect_install_folder();

}  // namespace app_main
