#pragma once
// Comment threads: the ordered events of a review folded into one Comment per
// comment ever added, and the JSON form of comments in the command-line
// tool's outputs. ReviewStore::comments and ReviewStore::find_comment are
// defined with these.

#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "review/records.h"

namespace review {

// One Comment per first add of an id, in the order of those adds, with the
// replies, status changes and edits that follow it applied. Cannot fail.
std::vector<Comment> fold_comments(std::span<const Event> events);
// The same, taking the texts out of the events instead of copying them.
std::vector<Comment> fold_comments(std::vector<Event>&& events);

// The JSON forms: fields in declaration order; absent severity, suggestion,
// target and via left out, empty replies left out; anchor and commented lines
// never written.
nlohmann::ordered_json to_json(const Comment& comment);
nlohmann::ordered_json to_json(const CommentReply& reply);
nlohmann::ordered_json to_json(const Via& via);

}  // namespace review
