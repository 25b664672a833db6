#include "review/threads.h"

#include <unordered_map>

#include <fmt/format.h>

#include "review/store.h"

namespace review {

std::vector<Comment> fold_comments(std::span<const Event> events) {
  std::vector<Comment> comments;
  std::unordered_map<std::string, std::size_t> index;  // id -> position in `comments`
  auto find = [&](const std::string& id) -> Comment* {
    auto it = index.find(id);
    return it == index.end() ? nullptr : &comments[it->second];
  };
  for (const Event& event : events) {
    if (const auto* add = event.get_if<AddEvent>()) {
      if (index.contains(add->id)) continue;  // the first add of an id wins
      index.emplace(add->id, comments.size());
      Comment c;
      c.id = add->id;
      c.author = add->author;
      c.created = add->ts;
      c.kind = add->kind;
      c.severity = add->severity;
      c.status = Status::Open;
      c.file = add->file;
      c.side = add->side;
      c.line = add->line;
      c.end_line = add->end_line;
      c.body = add->body;
      c.suggestion = add->suggestion;
      c.target = add->target;
      c.via = add->via;
      c.anchor = add->anchor;
      c.commented_lines = add->anchor.lines;
      comments.push_back(std::move(c));
    } else if (const auto* reply = event.get_if<ReplyEvent>()) {
      if (Comment* c = find(reply->id)) c->replies.push_back({reply->author, reply->ts, reply->body, reply->via});
    } else if (const auto* status = event.get_if<StatusEvent>()) {
      if (Comment* c = find(status->id)) c->status = status->status;
    } else if (const auto* edit = event.get_if<EditEvent>()) {
      Comment* c = find(edit->id);
      if (!c) continue;
      if (edit->body) c->body = *edit->body;
      if (edit->suggestion) {
        c->suggestion = *edit->suggestion;
        if (c->kind == CommentKind::Comment) c->kind = CommentKind::Suggestion;
      }
      if (edit->severity) c->severity = *edit->severity;
      if (edit->range) {
        c->line = edit->range->line;
        c->end_line = edit->range->end_line;
        c->anchor = edit->range->anchor;
        c->commented_lines = edit->range->anchor.lines;
      }
      if (edit->moved) {
        c->line = edit->moved->line;
        c->end_line = edit->moved->end_line;
        c->anchor = edit->moved->anchor;
      }
    }
    // handoff and ack events leave comments alone
  }
  return comments;
}

Result<std::vector<Comment>> ReviewStore::comments() const {
  auto events = VT_TRY(load_events());
  return fold_comments(events);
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
