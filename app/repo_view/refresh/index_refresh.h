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
// still as it was, has its refreshed stat data written back (see
// git::refresh_index: the index lock is held only to put the refreshed copy
// in place) and remembers the write. Skipped when one of the app's own index
// writers runs (see git::IndexTurn), another process holds the index lock, or
// the index changed meanwhile. Returns the stamp the write left, none
// otherwise.
std::optional<IndexStamp> refresh_index_after_read(const git::Repo& repo, const std::optional<IndexStamp>& read);

// Whether the index is as the last remembered refresh of `git_dir` left it,
// and the tab's last whole read saw it (`known`) as that refresh found it or
// left it: its stat data is then all that changed since that read.
bool only_refreshed_since(const std::filesystem::path& git_dir, const std::optional<IndexStamp>& known,
                          const std::optional<IndexStamp>& now);

}  // namespace refresh
