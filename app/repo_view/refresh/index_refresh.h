#pragma once
// The write-back of the index's refreshed stat data after a whole status read
// (every git child of the app runs without optional locks, so none of them
// writes the index), and the memory of those writes, so that the tab that
// made one does not take it for a change of the index.

#include <filesystem>
#include <optional>

#include "git/runner.h"
#include "repo_view/refresh/index_stamp.h"

namespace refresh {

// After a whole status read that found the index at `read`: when the index is
// still as it was, asks git to write its refreshed stat data back (skipped at
// once when the index lock is held) and remembers the write. Returns the stamp
// git left when it wrote the index, none otherwise.
std::optional<IndexStamp> refresh_index_after_read(const git::Repo& repo, const std::optional<IndexStamp>& read);

// Whether the index is as the last remembered refresh of `git_dir` left it,
// and the tab's last whole read saw it (`known`) as that refresh found it or
// left it: its stat data is then all that changed since that read.
bool only_refreshed_since(const std::filesystem::path& git_dir, const std::optional<IndexStamp>& known,
                          const std::optional<IndexStamp>& now);

}  // namespace refresh
