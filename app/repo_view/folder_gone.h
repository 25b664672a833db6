#pragma once
// A tab whose repository folder went away: removed, moved, or made again in
// its place (its watch then sees nothing of the new one), or a linked
// worktree whose folder stays but whose repository went (its `.git` file
// names a git folder that is no more). The tab looks for the folder; while it
// is no repository the tab says so in its notice and in place of its diff,
// stops watching, reads nothing, and refuses its actions with that reason.
// It looks again every second, by the file system alone (the folder, its
// `.git`, the git folder that names and the common git folder); git runs
// only once all of them are there, and again only when one of them changed
// since git last found no repository there. Once the folder is a repository
// again, the tab watches it anew and reads everything again.

#include <chrono>
#include <optional>
#include <string>

#include "framework/app.h"
#include "git/runner.h"
#include "repo_view/repo_view.h"

namespace repo_view {

// How often a tab looks for its missing folder.
inline constexpr std::chrono::milliseconds FOLDER_LOOK_INTERVAL{1000};

// What the file system tells of the repository folder `top`, without git.
struct FolderLook {
  // Why `top` is no repository, in this system's words; none when its folder,
  // its `.git`, the git folder that names and the common git folder are all
  // there.
  std::optional<std::string> missing;
  // Who those parts are now (file identity, size and change time), so that
  // git is asked again about the same parts only once one of them changed.
  std::string parts;
};
FolderLook look_at_folder(const std::filesystem::path& top);

// The repository at `top` when the folder is one, with `top` its own work
// tree; else why not, in git::Repo::open's words. Blocking (runs git once the
// folder exists).
Result<git::Repo> find_repository(const std::filesystem::path& top);

// Whether the file system tells that the repository is gone: its folder, its
// git dir (a linked worktree's lies in the common dir, and goes when the
// worktree is pruned or the repository is removed or moved) or its common
// dir is no folder any more, or the folder lost its ".git" (a removal under
// way) or that names a git folder that is not there. Runs no git.
bool repository_gone(const git::Repo& repo);

// Starts looking for the tab's folder (nothing when it looks already).
void look_for_folder(RepoView& v, fw::Context<RepoView>& cx);

// Why the tab can do nothing now (its folder is gone), or none.
inline const std::optional<std::string>& folder_gone(const RepoView& v) { return v.folder_gone; }

// With the folder gone: flashes the reason and returns true (the caller
// then starts nothing).
bool refuse_while_folder_gone(RepoView& v, fw::Context<RepoView>& cx);

}  // namespace repo_view
