#pragma once
// Writing the state file from the live state: the Workspace's tabs and window
// fields and the Settings, CommitDrafts and OneBranchRepos globals.

namespace fw {
class App;
}
namespace workspace {
class Workspace;
}

namespace state {

struct AppState;

// The record the state file holds now.
AppState snapshot(const workspace::Workspace& ws, const fw::App& app);

// Rewrites state.json whole from the live state. Reports nothing; without a
// configuration folder nothing is written. A tab whose folder name is not
// UTF-8 is left out (said once on standard error).
void save(const workspace::Workspace& ws, const fw::App& app);

}  // namespace state
