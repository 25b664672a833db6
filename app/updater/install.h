#pragma once
// Installing an unpacked update into the program folder: every file of the
// update moved in, whatever stood at its place moved aside first under a name
// ending in ".old" (deleted at the next start), and on a failure everything
// done so far undone.

#include <filesystem>

#include "base/error.h"

namespace updater {

// Moves every file below `root` to the same place below `dest`. An entry at
// the target (a file, a folder, or a link, dangling or not, kept as the link
// itself) is first renamed to "<target>.old", or "<target>.<n>.old" (n = 2,
// 3, ...) when that name is taken and cannot be deleted. On a failure the
// files moved in are deleted again and the entries moved aside are renamed
// back, in reverse order (best effort); folders made on the way stay.
// Errors: the file system's when a parent folder cannot be made, "couldn't
// move <target> aside", "couldn't move <file> to <target>".
Result<void> install_files(const std::filesystem::path& root, const std::filesystem::path& dest);

// Renames, else copies and deletes the source. Error: "couldn't move <from>
// to <to>" with the copy's reason.
Result<void> move_path(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies a file (a link's target's contents), or a folder with everything
// below it.
Result<void> copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace updater
