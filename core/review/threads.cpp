#include "review/threads.h"

#include <type_traits>
#include <unordered_map>

#include <fmt/format.h>

#include "review/load.h"
#include "review/store.h"

namespace review {

namespace {

// The fold over events that are either copied (const) or moved from.
template <class Events>
std::vector<Comment> fold(Events& events) {
  constexpr bool MOVE = !std::is_const_v<std::remove_reference_t<decltype(*std::begin(events))>>;
  auto take = [](auto& v) -> decltype(auto) {
    if constexpr (MOVE) {
      return std::move(v);
    } else {
      return static_cast<const std::remove_reference_t<decltype(v)>&>(v);
    }
  };
  std::vector<Comment> comments;
  std::unordered_map<std::string, std::size_t> index;  // id -> position in `comments`
  // Room for every add at once: the comments are never moved while they are made.
  std::size_t adds = 0;
  for (const auto& event : events) adds += event.template get_if<AddEvent>() ? 1 : 0;
  comments.reserve(adds);
  index.reserve(adds);
  auto find = [&](const std::string& id) -> Comment* {
    auto it = index.find(id);
    return it == index.end() ? nullptr : &comments[it->second];
  };
  for (auto& event : events) {
    if (auto* add = event.template get_if<AddEvent>()) {
      if (index.contains(add->id)) continue;  // the first add of an id wins
      index.emplace(add->id, comments.size());
      Comment c;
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
      comments.push_back(std::move(c));
    } else if (auto* reply = event.template get_if<ReplyEvent>()) {
      if (Comment* c = find(reply->id))
        c->replies.push_back({take(reply->author), reply->ts, take(reply->body), take(reply->via)});
    } else if (auto* status = event.template get_if<StatusEvent>()) {
      if (Comment* c = find(status->id)) c->status = status->status;
    } else if (auto* edit = event.template get_if<EditEvent>()) {
      Comment* c = find(edit->id);
      if (!c) continue;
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
    // handoff and ack events leave comments alone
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
