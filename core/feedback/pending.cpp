/*
 * Splits the event log at its handoffs: a backward scan finds the part not yet sent, and a forward
 * pass files events under the handoff that closed them. Both use the same test for a person's
 * events, so the count and the history agree on what belongs. Nothing is kept between calls.
 */
#include "feedback/pending.h"

#include <string_view>
#include <unordered_set>

namespace feedback {

namespace {

bool is_persons_event(const review::Event& e) {
  switch (e.op()) {
    case review::EventOp::Add:
    case review::EventOp::Reply:
    case review::EventOp::Status:
    case review::EventOp::Edit: return e.via() == nullptr;
    case review::EventOp::Handoff:
    case review::EventOp::Ack: return false;
  }
  return false;
}

}  // namespace

std::vector<const review::Event*> since_last_handoff(std::span<const review::Event> events) {
  std::size_t start = 0;
  // `i` stays one past the element looked at, so the unsigned index can't wrap and `start` lands
  // just after the handoff: one at index 3 gives 4.
  for (std::size_t i = events.size(); i > 0; --i) {
    if (events[i - 1].op() == review::EventOp::Handoff) {
      start = i;
      break;
    }
  }
  std::vector<const review::Event*> out;
  for (std::size_t i = start; i < events.size(); ++i) {
    if (is_persons_event(events[i])) out.push_back(&events[i]);
  }
  return out;
}

std::size_t pending_count(std::span<const review::Event> events) {
  std::unordered_set<std::string_view> ids;
  for (const review::Event* e : since_last_handoff(events)) ids.insert(e->id());
  return ids.size();
}

std::vector<Handoff> handoff_history(std::span<const review::Event> events) {
  std::vector<Handoff> out;
  std::vector<review::Event> pending;
  for (const review::Event& e : events) {
    if (is_persons_event(e)) {
      pending.push_back(e);
    } else if (const auto* h = e.get_if<review::HandoffEvent>()) {
      Handoff entry;
      entry.id = h->id;
      entry.author = h->author;
      entry.ts = h->ts;
      entry.note = h->note;
      entry.events = std::move(pending);
      // A moved-from vector has unspecified contents, so it is emptied before the next batch
      // collects.
      pending.clear();
      out.push_back(std::move(entry));
    }
  }
  if (out.empty()) return out;
  // Acks take a second pass because one may stand in the log before its handoff.
  for (const review::Event& e : events) {
    const auto* ack = e.get_if<review::AckEvent>();
    if (ack == nullptr) continue;
    for (Handoff& entry : out) {
      if (entry.id == ack->id) {
        entry.acks.push_back(ack->author);
        break;
      }
    }
  }
  return out;
}

}  // namespace feedback
