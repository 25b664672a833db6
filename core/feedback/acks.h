#pragma once
// Acknowledging sends to an agent: an "ack" event names the handoff that an
// agent picked up, and a handoff with any ack is no longer pending, for any
// agent or session.
//
// Several agents may wait on one review at once, and all of them see a new
// handoff in the same moment. Each handoff goes to one of them: every taker
// writes its ack with a claim of its own, and the first ack of the handoff
// in the review's files has it. The others leave it alone.

#include <optional>
#include <span>
#include <string>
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
// (the explicit one when not blank), the store's agent, and `claim` when
// given. Returns the append's error.
Result<void> acknowledge(const review::ReviewStore& store, const git::Repo& repo, std::string_view handoff_id,
                         std::optional<std::string_view> explicit_author = std::nullopt,
                         std::optional<std::string_view> claim = std::nullopt);

// Whether the first ack naming `handoff_id` among `records` (in the order the
// review's files hold them, review::read_records) carries `claim`.
bool first_ack_claimed(std::span<const review::LoggedEvent> records, std::string_view handoff_id,
                       std::string_view claim);

// What one taker got of the pending handoffs.
struct Taken {
  std::vector<review::Handoff> handoffs;  // the ones it has, in their order
  // The ack that could not be written: that handoff and those after it were
  // not taken and stay pending.
  std::optional<Error> ack_error;
};

// Takes pending handoffs for one of several agents that may be taking them
// at the same moment: acks each in order with `claim` (a token of this
// taker's own, unique_token), stopping at the first ack that can't be
// written; then reads the review's files again and keeps the handoffs whose
// first ack is this taker's. A handoff whose first ack is another's belongs
// to that one. Fails when the files can't be read again.
Result<Taken> take_handoffs(const review::ReviewStore& store, const git::Repo& repo,
                            std::vector<review::Handoff> pending, std::string_view claim);

}  // namespace feedback
