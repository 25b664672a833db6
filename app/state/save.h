#pragma once
// Writing the state file from the live state: the Workspace's tabs and window
// fields and the Settings, CommitDrafts, OneBranchRepos and PendingTabs
// globals.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace fw {
class App;
}
namespace workspace {
class Workspace;
}

namespace state {

struct AppState;

// Saved tabs whose repositories are still being opened after the start-up
// wait. They keep their places in the state file until they open or fail:
// each one follows the tab `after` (0: before the first tab); those after the
// same tab keep their saved order; one whose tab has been closed goes last.
struct PendingTabs {
  struct Entry {
    std::uint64_t key = 0;  // tells two entries of one path apart
    std::filesystem::path path;
    std::uint64_t after = 0;  // the entity id of the tab it follows
  };
  std::vector<Entry> entries;
};

// The record the state file holds now. The active index counts the pending
// tabs before the active one.
AppState snapshot(const workspace::Workspace& ws, const fw::App& app);

// Rewrites state.json whole from the live state. Reports nothing; without a
// configuration folder nothing is written. A tab whose folder name is not
// UTF-8 is left out (said once on standard error). When the state path holds
// something other than a regular file (a FIFO, a device, a folder) nothing is
// written over it, and that is said once on standard error.
void save(const workspace::Workspace& ws, const fw::App& app);

}  // namespace state
