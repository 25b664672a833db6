#include "feedback/acks.h"

#include "feedback/pending.h"
#include "review/store.h"

namespace feedback {

std::vector<review::Handoff> pending_handoffs(std::span<const review::Event> events) {
  std::vector<review::Handoff> out;
  for (review::Handoff& h : handoff_history(events))
    if (h.acks.empty()) out.push_back(std::move(h));
  return out;
}

Result<void> acknowledge(const review::ReviewStore& store, const git::Repo& repo, std::string_view handoff_id,
                         std::optional<std::string_view> explicit_author) {
  review::AckEvent ack;
  ack.id = std::string(handoff_id);
  ack.ts = review::now_unix_seconds();
  ack.author = review::author(store, repo, explicit_author);
  ack.via = store.via;
  return store.append(review::Event(std::move(ack)));
}

}  // namespace feedback
