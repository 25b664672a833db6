#pragma once
// Git's stash: putting changes aside, finding a stash by its commit id,
// restoring, dropping, listing and counting its files.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace git {

class Repo;

struct StashEntry {
  std::string id;  // the stash's commit id
  std::string message;
  std::optional<std::string> branch;  // none for a detached HEAD
  std::uint32_t index = 0;            // position N of "stash@{N}" when listed
  std::int64_t time = 0;
  std::uint32_t files = 0;  // 0 as listed; filled in with stash_file_count

  bool operator==(const StashEntry&) const = default;
};

// Stashes the uncommitted changes (untracked files included) under `message`;
// the new stash's commit id, or "there were no changes to stash".
Result<std::string> stash_push(const Repo& repo, std::string_view message);
// "stash@{N}" for the stash with this commit id as the list stands now.
Result<std::string> stash_ref(const Repo& repo, std::string_view id);
// What a restore brought back.
struct StashPopped {
  // The staged changes came back staged; false when git could not restore
  // the index as it was and the stash was applied to the work tree alone.
  bool index_restored = true;
};
// Restores the stash with this commit id and drops it: with its index when
// git can, else without it.
Result<StashPopped> stash_pop(const Repo& repo, std::string_view id);
Result<void> stash_drop(const Repo& repo, std::string_view id);
// Files in the stash, untracked ones included; 0 on any failure.
std::uint32_t stash_file_count(const Repo& repo, std::string_view id);
// The stashes, newest first.
Result<std::vector<StashEntry>> stash_list(const Repo& repo);

// Parser of the listing, exposed for tests.
std::vector<StashEntry> parse_stash_list(std::string_view text);

}  // namespace git
