#pragma once
// A repository tab's view. This holds what the window, the state file and the
// background fetch need of a tab: the opened repository, whether the tab is
// active, and what its last metadata load found (the current branch, how many
// remotes the repository has, when it was last fetched).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "framework/app.h"
#include "framework/element.h"
#include "framework/focus.h"
#include "framework/task.h"
#include "git/runner.h"

namespace fw {
class Window;
}

namespace repo_view {

// Emitted by a tab when a fetch the person asked for has succeeded.
struct FetchSucceeded {};

// What a metadata load reads of the repository.
struct Meta {
  std::optional<std::string> branch;  // none when HEAD is detached
  std::size_t remote_count = 0;
  std::optional<std::uint64_t> last_fetch;  // Unix seconds of the newest FETCH_HEAD
};

// Reads the metadata (blocking; runs on the thread pool).
Meta read_meta(const git::Repo& repo);

class RepoView {
 public:
  explicit RepoView(git::Repo r) : repo(std::move(r)) {}

  git::Repo repo;
  std::optional<std::string> branch;
  std::size_t remote_count = 0;  // 0 until the first metadata load
  std::optional<std::uint64_t> last_fetch;
  bool active = false;
  // Metadata loads finished so far.
  std::uint64_t meta_loads = 0;
  fw::Task<void> meta_task;
  fw::FocusHandle focus_handle = fw::FocusHandle::create();

  // The tab's label: the work tree's folder name.
  std::string display_name() const;
  fw::AnyElement render(fw::Window& window, fw::Context<RepoView>& cx);
};

// Makes the view of an opened repository.
fw::Entity<RepoView> new_view(git::Repo repo, fw::App& app);

// Starts a metadata load in the background and applies it when done (a load
// still running is replaced). Returns at once.
void load_meta(const fw::Entity<RepoView>& view, bool full, fw::App& app);

// Marks the tab active or inactive; an active tab that never loaded starts
// loading.
void set_active(const fw::Entity<RepoView>& view, bool active, fw::App& app);

}  // namespace repo_view
