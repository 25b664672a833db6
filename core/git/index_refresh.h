#pragma once
// The write-back of the index's refreshed stat data, and the turns this
// process's own index writers take beside it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "git/runner.h"

namespace git {

// What refresh_index did.
enum class IndexRefresh : std::uint8_t {
  Written,    // the index now holds its refreshed stat data
  Unchanged,  // nothing to write: the index's stat data was fresh
  Skipped,    // the index lock was held, or the index changed meanwhile: nothing was waited for or written
  Failed,     // git could not run or failed
};

// What the caller of refresh_index is asked along the way.
struct IndexRefreshHooks {
  // Once the index has been copied: whether it is still the one the caller
  // wants refreshed (false skips).
  std::function<bool()> still_wanted;
  // Right after the refreshed index took the index's place, while the index
  // lock is still held (so no other writer has replaced it yet), before this
  // process's writers and wait_for_index_refresh go on.
  std::function<void()> written;
};

// Refreshes the index's stat data as git's own status does, for the git
// children that run without optional locks and so never write it back.
// Git's status refreshes a private copy of the index, so the index lock is
// not held while it reads the files again. Only when git rewrote the copy is
// it put in the index's place: under the index lock, taken only when it can
// be had at once, and only when the index is still the very file that was
// copied. Nothing but stat data changes; the untracked files are not looked
// at. Skipped at once while one of this process's index writers runs (see
// IndexTurn).
IndexRefresh refresh_index(const Repo& repo, const IndexRefreshHooks& hooks = {});

// The handle `repo` with an index name of its own for git commands that only
// read the index. Git's porcelain diff of the work tree writes the refreshed
// stat data back whenever it finds any, under the index lock and whatever
// GIT_OPTIONAL_LOCKS says, holding the lock while it reads those files again;
// a person's git command run meanwhile fails ("index.lock exists"). Given a
// name of its own, git writes there instead. The name is a second link to
// the index file as it stands, so nothing is copied and git reads the very
// same file, times included; a later write of the index replaces the file
// and leaves this one as it was. `repo` itself when it has such a name
// already, or when the link can't be made (git then reads the index itself).
Repo with_reading_index(const Repo& repo);

// The turns this process takes at one repository's index: its own index
// writers (staging, stashing, committing, switching, pulling) and the
// replacing of the index by its refreshed copy never overlap. A writer waits
// while a refresh puts its copy in place, which is short; writers do not
// wait for each other; a refresh's turn is had only when no writer and no
// other refresh runs, and never waits. Between processes git's own index
// lock decides, and nothing here waits for it or removes it. Keyed by the
// git dir, which holds the index.
class IndexTurn {
 public:
  // A writer's turn: waits for a running refresh to end.
  static IndexTurn writer(const Repo& repo);
  // A refresh's turn, or none at once when a writer or a refresh runs.
  static std::optional<IndexTurn> refresh(const Repo& repo);

  IndexTurn(IndexTurn&& other) noexcept;
  IndexTurn& operator=(IndexTurn&&) = delete;
  IndexTurn(const IndexTurn&) = delete;
  ~IndexTurn();

  struct Lock;

 private:
  IndexTurn(std::shared_ptr<Lock> lock, bool exclusive) : lock_(std::move(lock)), exclusive_(exclusive) {}
  std::shared_ptr<Lock> lock_;
  bool exclusive_ = false;
};

// Waits until no refresh of the index in `git_dir` runs in this process, at
// most `limit`; false when one still runs then.
bool wait_for_index_refresh(const std::filesystem::path& git_dir, std::chrono::milliseconds limit);

}  // namespace git
