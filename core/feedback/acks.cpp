/*
 * Finds the handoffs still waiting and settles which of several takers gets each, by the order of
 * acks in the review's files. A taker first appends its acks, then rereads the records and keeps a
 * handoff only where its own claim comes first. The write has to precede the read, or no claim of
 * its own could be found.
 */
#include "feedback/acks.h"

#include "feedback/pending.h"
#include "review/load.h"
#include "review/store.h"

namespace feedback {

std::vector<review::Handoff> pending_handoffs(std::span<const review::Event> events) {
  std::vector<review::Handoff> out;
  for (review::Handoff& h : handoff_history(events))
    if (h.acks.empty()) out.push_back(std::move(h));
  return out;
}

Result<void> acknowledge(const review::ReviewStore& store, const git::Repo& repo, std::string_view handoff_id,
                         std::optional<std::string_view> explicit_author, std::optional<std::string_view> claim) {
  review::AckEvent ack;
  ack.id = std::string(handoff_id);
  ack.ts = review::now_unix_seconds();
  ack.author = review::author(store, repo, explicit_author);
  ack.via = store.via;
  if (claim) ack.claim = std::string(*claim);
  return store.append(review::Event(std::move(ack)));
}

bool first_ack_claimed(std::span<const review::LoggedEvent> records, std::string_view handoff_id,
                       std::string_view claim) {
  for (const review::LoggedEvent& r : records) {
    const auto* ack = r.event.get_if<review::AckEvent>();
    if (ack == nullptr || ack->id != handoff_id) continue;
    // The first match decides, whatever follows: after acks aa then bb, aa gets true and bb false.
    // A first ack without a claim gives false to every taker.
    return ack->claim && *ack->claim == claim;
  }
  return false;
}

Result<Taken> take_handoffs(const review::ReviewStore& store, const git::Repo& repo,
                            std::vector<review::Handoff> pending, std::string_view claim) {
  Taken taken;
  std::size_t acked = 0;
  for (; acked < pending.size(); ++acked) {
    auto written = acknowledge(store, repo, pending[acked].id, std::nullopt, claim);
    if (!written) {
      taken.ack_error = std::move(written).error();
      break;
    }
  }
  // With nothing written there is nothing to win, and a failing read can't hide ack_error.
  if (acked == 0) return taken;
  // Read in the files' order, not by time: an ack that lands after this
  // read can't come before one it saw, however early its clock reading.
  const std::vector<review::LoggedEvent> records = VT_TRY(review::read_records(store));
  // If the third of four acks fails, acked is 2 and only entries 0 and 1 are checked.
  for (std::size_t i = 0; i < acked; ++i)
    if (first_ack_claimed(records, pending[i].id, claim)) taken.handoffs.push_back(std::move(pending[i]));
  return taken;
}

}  // namespace feedback
