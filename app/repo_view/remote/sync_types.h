#pragma once
// What a fetch, pull or push of a tab is and how it ended: the operation
// captured when it starts, and the result its background job hands back.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "remote/remote.h"

namespace repo_view {

using PullMode = remote::PullMode;

struct SyncOp {
  enum class Kind : std::uint8_t { Fetch, Pull, Push };
  Kind kind = Kind::Fetch;
  bool stash_first = false;            // Pull: stash before, restore after
  PullMode mode = PullMode::Default;   // Pull: how the branches are combined
  friend bool operator==(const SyncOp&, const SyncOp&) = default;
};

struct Fetched {};
struct Pulled {
  std::optional<std::string> restore_error;  // the pull worked, putting the changes back did not
  std::uint64_t new_commits = 0;
  // The stashed changes came back, but what was staged no longer applied to
  // the pulled files and is unstaged now.
  bool index_unstaged = false;
};
struct Pushed {
  std::vector<std::string> links;  // web addresses the remote printed, first seen first
};
using SyncDone = std::variant<Fetched, Pulled, Pushed>;
using SyncResult = std::expected<SyncDone, remote::NetworkError>;

}  // namespace repo_view
