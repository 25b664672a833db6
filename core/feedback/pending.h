#pragma once
// What the person did in a review since the last send to an agent, and what
// each send carried. The events are the ordered list the review loader
// returns; nothing here loads or writes anything. A person's events are the
// add, reply, status and edit events without a "via".

#include <cstddef>
#include <span>
#include <vector>

#include "review/records.h"

namespace feedback {

using review::Handoff;

// The person's events after the last handoff (all of them when there is
// none), in log order; pointers into `events`.
std::vector<const review::Event*> since_last_handoff(std::span<const review::Event> events);

// The number of comment threads the person touched since the last handoff.
std::size_t pending_count(std::span<const review::Event> events);

// One entry per handoff, in log order, with the person's events since the
// previous handoff and the authors of the acks naming it.
std::vector<Handoff> handoff_history(std::span<const review::Event> events);

}  // namespace feedback
