#pragma once
// Installing an unpacked update into the program folder. Every new file is
// first brought in beside its target under a temporary name (renamed, or
// copied and synced to disk when the update lies on another file system), and
// only then are the files swapped in, each by a rename: whatever stood at a
// target is moved aside first under a name ending in ".old". A journal in the
// program folder records the install while it runs, so that an install cut
// short (the process killed, the machine stopped) is finished or undone at the
// next start, and the names moved aside are kept in a list so that the next
// start deletes those files and nothing else. A file's old version is set
// aside as a second link to it, so that a program file is never missing from
// its name, not even between the two steps.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace updater {

// The install's journal in the program folder: present only while an install
// runs, or after one was cut short.
inline constexpr std::string_view JOURNAL_NAME = ".vantrel-update-journal";
// The list of what installs moved aside, relative to the program folder.
inline constexpr std::string_view REPLACED_LIST_NAME = ".vantrel-replaced";

// Moves every file below `root` to the same place below `dest`. An entry at
// the target (a file, a folder, or a link, dangling or not, kept as the link
// itself) is first kept as "<target>.old", or "<target>.<n>.old" (n = 2,
// 3, ...) when that name is taken and cannot be deleted; those names are
// added to the replaced list. On a failure the program folder is left as it
// was (folders made on the way stay). Errors: the file system's when a parent
// folder cannot be made, "couldn't move <target> aside", "couldn't move
// <file> to <target>", "an earlier update of <dest> is unfinished" while a
// journal is there.
Result<void> install_files(const std::filesystem::path& root, const std::filesystem::path& dest);

// At start: an install of `dest` that was cut short is finished when every
// new file had been brought in, else undone (the new files' temporary copies
// deleted). Nothing to do without a journal. On an error the journal stays, so
// that nothing the install moved aside is deleted and a later start tries
// again. Errors: "the update journal of <dest> is unreadable", or the failed
// step's.
Result<void> recover_install(const std::filesystem::path& dest);

// The replaced list of `dest` (paths relative to it, as written; empty when
// there is none or it is unreadable), and its rewrite (an empty list removes
// the file). The rewrite replaces the file in one step.
std::vector<std::filesystem::path> read_replaced_list(const std::filesystem::path& dest);
Result<void> write_replaced_list(const std::filesystem::path& dest, const std::vector<std::filesystem::path>& paths);

// Renames, else copies and deletes the source. Error: "couldn't move <from>
// to <to>" with the copy's reason.
Result<void> move_path(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies a file (a link's target's contents), or a folder with everything
// below it.
Result<void> copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);

namespace testing {

// The steps of an install, in order, each announced just before it is taken:
// Stage (file i is brought in under its temporary name), Chunk (a piece of
// file i is copied, when it is copied), Aside (target i is moved aside),
// MoveIn (file i takes its final name), Finish (the replaced list is written
// and the journal removed).
enum class InstallStep { Stage, Chunk, Aside, MoveIn, Finish };

// For the tests that stop or fail an install partway: the hook sees every
// step and answers false to make that step fail. Never set by the program.
void set_install_hook(std::function<bool(InstallStep step, std::size_t file)> hook);
// For the tests: new files are copied, as from another file system, even
// where a rename would do. Never set by the program.
void force_copy(bool on);

}  // namespace testing

}  // namespace updater
