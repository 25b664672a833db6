#include "review/handoff.h"

#include <vector>

#include "git/refs.h"
#include "git/runner.h"
#include "git/snapshot.h"

namespace review {

std::string handoff_ref(std::string_view handoff_id) {
  std::string ref(HANDOFF_REF_PREFIX);
  ref += handoff_id;
  return ref;
}

namespace {

// The snapshot tree to keep with a send, or none. A tree whose objects were
// written only into the Repo's temporary object folder disappears with this
// process: a ref to it would dangle (and break git gc and fsck), so such a
// tree is neither recorded nor kept.
std::optional<std::string> snapshot_for_send(const ReviewStore& store, const git::Repo& repo) {
  const std::string checked_out = git::current_branch(repo).value_or(std::string(DETACHED_BRANCH));
  if (checked_out != store.branch) return std::nullopt;
  auto snap = git::snapshot_tree(repo);
  if (!snap || snap->temporary_objects || snap->tree.empty()) return std::nullopt;
  return std::move(snap->tree);
}

// The ids of the snapshot refs that exist, from every branch's sends: a new
// id must not take over the ref that keeps another send's snapshot.
std::vector<std::string> handoff_ref_ids(const git::Repo& repo) {
  std::vector<std::string> ids;
  auto out = git::run_text(repo, {"for-each-ref", "--format=%(refname)", std::string(HANDOFF_REF_PREFIX)});
  if (!out) return ids;
  for (std::string_view line : git::textio::split_lines(*out)) {
    if (!line.starts_with(HANDOFF_REF_PREFIX)) continue;
    line.remove_prefix(HANDOFF_REF_PREFIX.size());
    ids.emplace_back(line);
  }
  return ids;
}

std::string_view without_leading_h(std::string_view id) {
  while (id.starts_with('h')) id.remove_prefix(1);
  return id;
}

}  // namespace

Result<std::string> send_handoff(const ReviewStore& store, const git::Repo& repo, std::optional<std::string_view> note,
                                 std::optional<std::string_view> author) {
  const std::vector<Event> events = VT_TRY(store.load_events());

  std::vector<std::string> earlier;
  for (const Event& e : events) {
    if (e.op() == EventOp::Handoff) earlier.emplace_back(without_leading_h(e.id()));
  }
  for (const std::string& id : handoff_ref_ids(repo)) earlier.emplace_back(without_leading_h(id));
  HandoffEvent handoff;
  handoff.id = "h" + new_id(earlier);

  if (note) {
    const std::string_view trimmed = trim_space(*note);
    if (!trimmed.empty()) handoff.note = std::string(trimmed);
  }
  handoff.tree = snapshot_for_send(store, repo);
  handoff.ts = now_unix_seconds();
  handoff.author = review::author(store, repo, author);

  const std::string id = handoff.id;
  const std::optional<std::string> tree = handoff.tree;
  VT_TRY(store.append(Event(std::move(handoff))));

  // The ref keeps the snapshot from git's garbage collection. It is only
  // created, never moved (the empty old value means "must not exist yet"), so
  // another send's snapshot is never let go. The send has happened whatever
  // becomes of the ref.
  if (tree) (void)git::run(repo, {"update-ref", handoff_ref(id), *tree, ""});
  return id;
}

SentTree last_sent_tree(const ReviewStore& store, const git::Repo& repo) {
  auto events = store.load_events();
  if (!events) return SentTree::nothing_sent();
  const HandoffEvent* newest = nullptr;
  for (const Event& e : *events) {
    if (const auto* h = e.get_if<HandoffEvent>()) newest = h;
  }
  if (newest == nullptr) return SentTree::nothing_sent();
  if (!newest->tree || newest->tree->empty()) return SentTree::no_snapshot();
  // The tree text comes from the log: never let git read it as an option.
  if (newest->tree->starts_with('-')) return SentTree::no_snapshot();
  auto exists = git::run(repo, {"cat-file", "-e", "--end-of-options", *newest->tree + "^{tree}"});
  if (!exists) return SentTree::no_snapshot();
  return SentTree::of_tree(*newest->tree);
}

}  // namespace review
