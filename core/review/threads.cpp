#include "review/threads.h"

#include <algorithm>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include <fmt/format.h>

#include "base/parallel.h"
#include "git/work_tree_path.h"
#include "review/load.h"
#include "review/store.h"

namespace review {

namespace {

// A text, vector or optional that the fold either copies (from const) or moves.
template <class T>
decltype(auto) take_from(T& v) {
  if constexpr (std::is_const_v<T>) {
    return static_cast<const T&>(v);
  } else {
    return std::move(v);
  }
}

// A comment made from its add (A is AddEvent or const AddEvent).
template <class A>
void fill_from_add(Comment& c, A& add) {
  c.id = add.id;
  c.author = take_from(add.author);
  c.created = add.ts;
  c.kind = add.kind;
  c.severity = add.severity;
  c.status = Status::Open;
  // Read as the repository path it names, however an older writer spelled it.
  c.file = take_from(add.file);
  git::fold_stored_path(c.file);
  c.file_bytes = take_from(add.file_bytes);
  if (c.file_bytes) git::fold_stored_path(*c.file_bytes);
  c.side = add.side;
  c.line = add.line;
  c.end_line = add.end_line;
  c.body = take_from(add.body);
  c.suggestion = take_from(add.suggestion);
  c.target = take_from(add.target);
  c.via = take_from(add.via);
  c.commented_lines = add.anchor.lines;
  c.anchor = take_from(add.anchor);
}

// A reply, status change or edit applied to its comment (E is Event or const Event).
template <class E>
void apply_to(Comment& c, E& event) {
  if (auto* reply = event.template get_if<ReplyEvent>()) {
    c.replies.push_back({take_from(reply->author), reply->ts, take_from(reply->body), take_from(reply->via)});
  } else if (auto* status = event.template get_if<StatusEvent>()) {
    c.status = status->status;
  } else if (auto* edit = event.template get_if<EditEvent>()) {
    if (edit->body) c.body = take_from(*edit->body);
    if (edit->suggestion) {
      c.suggestion = take_from(*edit->suggestion);
      if (c.kind == CommentKind::Comment) c.kind = CommentKind::Suggestion;
    }
    if (edit->severity) c.severity = *edit->severity;
    if (edit->range) {
      c.line = edit->range->line;
      c.end_line = edit->range->end_line;
      c.commented_lines = edit->range->anchor.lines;
      c.anchor = take_from(edit->range->anchor);
    }
    if (edit->moved) {
      c.line = edit->moved->line;
      c.end_line = edit->moved->end_line;
      c.anchor = take_from(edit->moved->anchor);
    }
  }
}

// The fold over events that are either copied (const) or moved from. The
// comments are made from their adds side by side; the replies, status changes
// and edits that follow an add are then applied in their order.
template <class Events>
std::vector<Comment> fold(Events& events) {
  using EventRef = decltype(*std::begin(events));
  using EventPtr = std::remove_reference_t<EventRef>*;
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
    for (std::size_t k = piece * PER_PIECE; k < end; ++k) fill_from_add(comments[k], *adds[k]->template get_if<AddEvent>());
  });
  for (const FollowUp& f : follow_ups) apply_to(comments[f.comment], *f.event);
  return comments;
}

}  // namespace

void comment_from_add(Comment& comment, AddEvent&& add) { fill_from_add(comment, add); }

void apply_follow_up(Comment& comment, Event&& event) { apply_to(comment, event); }

std::vector<Comment> fold_comments(std::span<const Event> events) { return fold(events); }

std::vector<Comment> fold_comments(std::vector<Event>&& events) { return fold(events); }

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
