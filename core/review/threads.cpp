#include "review/threads.h"

#include <algorithm>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include <fmt/format.h>

#include "base/parallel.h"
#include "review/load.h"
#include "review/store.h"

namespace review {

namespace {

// The fold over events that are either copied (const) or moved from. The
// comments are made from their adds side by side; the replies, status changes
// and edits that follow an add are then applied in their order.
template <class Events>
std::vector<Comment> fold(Events& events) {
  using EventRef = decltype(*std::begin(events));
  using EventPtr = std::remove_reference_t<EventRef>*;
  constexpr bool MOVE = !std::is_const_v<std::remove_reference_t<EventRef>>;
  auto take = [](auto& v) -> decltype(auto) {
    if constexpr (MOVE) {
      return std::move(v);
    } else {
      return static_cast<const std::remove_reference_t<decltype(v)>&>(v);
    }
  };
  // The first add of each id makes a comment; a follow-up counts when its
  // comment's add came before it. (The ids stay in place: they are copied.)
  std::vector<EventPtr> adds;
  struct FollowUp {
    std::size_t comment;
    EventPtr event;
  };
  std::vector<FollowUp> follow_ups;
  std::unordered_map<std::string_view, std::size_t> index;  // id -> position in `comments`
  for (auto& event : events) {
    if (auto* add = event.template get_if<AddEvent>()) {
      if (index.try_emplace(add->id, adds.size()).second) adds.push_back(&event);  // the first add of an id wins
      continue;
    }
    const std::string* id = nullptr;
    if (auto* reply = event.template get_if<ReplyEvent>()) id = &reply->id;
    if (auto* status = event.template get_if<StatusEvent>()) id = &status->id;
    if (auto* edit = event.template get_if<EditEvent>()) id = &edit->id;
    // handoff and ack events leave comments alone
    if (!id) continue;
    if (auto it = index.find(*id); it != index.end()) follow_ups.push_back({it->second, &event});
  }
  std::vector<Comment> comments(adds.size());
  constexpr std::size_t PER_PIECE = 1000;
  parallel::for_each_index((adds.size() + PER_PIECE - 1) / PER_PIECE, 8, [&](std::size_t piece) {
    const std::size_t end = std::min(adds.size(), (piece + 1) * PER_PIECE);
    for (std::size_t k = piece * PER_PIECE; k < end; ++k) {
      auto* add = adds[k]->template get_if<AddEvent>();
      Comment& c = comments[k];
      c.id = add->id;
      c.author = take(add->author);
      c.created = add->ts;
      c.kind = add->kind;
      c.severity = add->severity;
      c.status = Status::Open;
      c.file = take(add->file);
      c.side = add->side;
      c.line = add->line;
      c.end_line = add->end_line;
      c.body = take(add->body);
      c.suggestion = take(add->suggestion);
      c.target = take(add->target);
      c.via = take(add->via);
      c.commented_lines = add->anchor.lines;
      c.anchor = take(add->anchor);
    }
  });
  for (const FollowUp& f : follow_ups) {
    Comment* c = &comments[f.comment];
    auto& event = *f.event;
    if (auto* reply = event.template get_if<ReplyEvent>()) {
      c->replies.push_back({take(reply->author), reply->ts, take(reply->body), take(reply->via)});
    } else if (auto* status = event.template get_if<StatusEvent>()) {
      c->status = status->status;
    } else if (auto* edit = event.template get_if<EditEvent>()) {
      if (edit->body) c->body = take(*edit->body);
      if (edit->suggestion) {
        c->suggestion = take(*edit->suggestion);
        if (c->kind == CommentKind::Comment) c->kind = CommentKind::Suggestion;
      }
      if (edit->severity) c->severity = *edit->severity;
      if (edit->range) {
        c->line = edit->range->line;
        c->end_line = edit->range->end_line;
        c->commented_lines = edit->range->anchor.lines;
        c->anchor = take(edit->range->anchor);
      }
      if (edit->moved) {
        c->line = edit->moved->line;
        c->end_line = edit->moved->end_line;
        c->anchor = take(edit->moved->anchor);
      }
    }
  }
  return comments;
}

}  // namespace

std::vector<Comment> fold_comments(std::span<const Event> events) { return fold(events); }

std::vector<Comment> fold_comments(std::vector<Event>&& events) { return fold(events); }

namespace {

// The events of the records at `order`, as a range the fold walks.
class InOrder {
 public:
  InOrder(std::vector<LoggedEvent>& records, const std::vector<std::size_t>& order)
      : records_(records), order_(order) {}
  struct It {
    std::vector<LoggedEvent>* records;
    const std::size_t* at;
    Event& operator*() const { return (*records)[*at].event; }
    It& operator++() {
      ++at;
      return *this;
    }
    bool operator!=(const It& o) const { return at != o.at; }
  };
  It begin() const { return {&records_, order_.data()}; }
  It end() const { return {&records_, order_.data() + order_.size()}; }

 private:
  std::vector<LoggedEvent>& records_;
  const std::vector<std::size_t>& order_;
};

}  // namespace

std::vector<Comment> fold_in_order(std::vector<LoggedEvent> records) {
  const std::vector<std::size_t> order = load_order(records);
  InOrder events(records, order);
  return fold(events);
}

Result<Comment> ReviewStore::find_comment(std::string_view prefix) const {
  std::string_view id = prefix;
  while (id.starts_with('#')) id.remove_prefix(1);
  if (id.empty()) {
    // Nothing left to match: an empty id never selects a comment, even in a
    // review that holds only one.
    std::string shown = prefix.empty() ? std::string("\"\"") : std::string(prefix);
    return fail(fmt::format("no comment with id {} in the review for {}", shown, branch));
  }
  auto all = VT_TRY(comments());
  const Comment* match = nullptr;
  std::size_t count = 0;
  for (const Comment& c : all) {
    if (!c.id.starts_with(id)) continue;
    if (!match) match = &c;
    ++count;
  }
  if (count == 0) return fail(fmt::format("no comment with id {} in the review for {}", id, branch));
  if (count > 1) return fail(fmt::format("id {} is ambiguous ({} comments match)", id, count));
  return *match;
}

nlohmann::ordered_json to_json(const Via& via) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["client"] = via.client;
  if (via.session) j["session"] = *via.session;
  return j;
}

nlohmann::ordered_json to_json(const CommentReply& reply) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["author"] = reply.author;
  j["ts"] = reply.ts;
  j["body"] = reply.body;
  if (reply.via) j["via"] = to_json(*reply.via);
  return j;
}

nlohmann::ordered_json to_json(const Comment& c) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = c.id;
  j["author"] = c.author;
  j["created"] = c.created;
  j["kind"] = std::string(name(c.kind));
  if (c.severity) j["severity"] = std::string(name(*c.severity));
  j["status"] = std::string(name(c.status));
  j["file"] = c.file;
  j["side"] = std::string(name(c.side));
  j["line"] = c.line;
  j["end_line"] = c.end_line;
  j["body"] = c.body;
  if (c.suggestion) j["suggestion"] = *c.suggestion;
  if (!c.replies.empty()) {
    nlohmann::ordered_json replies = nlohmann::ordered_json::array();
    for (const auto& r : c.replies) replies.push_back(to_json(r));
    j["replies"] = std::move(replies);
  }
  if (c.target) j["target"] = *c.target;
  if (c.via) j["via"] = to_json(*c.via);
  return j;
}

}  // namespace review
