#pragma once
// Acknowledging sends to an agent: an "ack" event names the handoff that an
// agent picked up, and a handoff with any ack is no longer pending, for any
// agent or session.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "review/records.h"

namespace git {
class Repo;
}
namespace review {
struct ReviewStore;
}

namespace feedback {

// The handoffs that no ack names, in log order. `events` are the review's
// events in log order (ReviewStore::load_events).
std::vector<review::Handoff> pending_handoffs(std::span<const review::Event> events);

// Appends an ack of `handoff_id`: now, the author review::author chooses
// (the explicit one when not blank), and the store's agent. Returns the
// append's error.
Result<void> acknowledge(const review::ReviewStore& store, const git::Repo& repo, std::string_view handoff_id,
                         std::optional<std::string_view> explicit_author = std::nullopt);

}  // namespace feedback
