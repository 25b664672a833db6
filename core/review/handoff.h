#pragma once
// Sends to an agent: writing a handoff event (with a snapshot of the work
// tree kept alive by a ref) and finding the snapshot of the newest send.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "review/store.h"

namespace git {
class Repo;
}

namespace review {

// The prefix of the refs that keep handoff snapshots; the handoff id follows.
inline constexpr std::string_view HANDOFF_REF_PREFIX = "refs/vantrel/handoffs/";

// The ref that keeps the snapshot tree of a handoff (it points at the tree itself).
std::string handoff_ref(std::string_view handoff_id);

// What the newest send of a review kept.
struct SentTree {
  enum class Kind : std::uint8_t {
    NothingSent,  // no handoff in the log, or the log couldn't be read
    NoSnapshot,   // the newest handoff has no tree, or its tree is gone
    Tree,         // the newest handoff's tree, present in the object store
  };
  Kind kind = Kind::NothingSent;
  std::string tree;  // for Tree: the id as stored

  static SentTree nothing_sent() { return {Kind::NothingSent, {}}; }
  static SentTree no_snapshot() { return {Kind::NoSnapshot, {}}; }
  static SentTree of_tree(std::string id) { return {Kind::Tree, std::move(id)}; }

  friend bool operator==(const SentTree&, const SentTree&) = default;
};

// Appends a handoff event (note trimmed; blank means none) and returns its
// id ("h" and 6 hex digits). When the store's branch is checked out the
// event carries a snapshot tree of the work tree, kept by handoff_ref(id);
// a snapshot that failed, or whose objects live only in this process's
// temporary object folder, is left out (no tree, no ref). Fails only when
// the log can't be read or the event can't be written.
Result<std::string> send_handoff(const ReviewStore& store, const git::Repo& repo,
                                 std::optional<std::string_view> note = std::nullopt,
                                 std::optional<std::string_view> author = std::nullopt);

// The snapshot tree of the newest handoff in the store's log. Never fails.
SentTree last_sent_tree(const ReviewStore& store, const git::Repo& repo);

}  // namespace review
