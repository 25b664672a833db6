/*
 * Checks what review feedback waits to be handed to agents, and carries out one send of it. Both
 * blocking jobs import spooled comments first, then open the review store of the target and work
 * from its events and the agents waiting on its branch. The check turns them into a status; the
 * send decides from a fresh read whether to append a handoff, then confirms that git still keeps
 * its snapshot. The `_of` forms wrap a job with its own copies for a background thread, while the
 * gated send runs on the caller's thread and holds the ticket throughout.
 */
#include "repo_view/handoff.h"

#include <algorithm>
#include <span>

#include "feedback/pending.h"
#include "feedback/waiting.h"
#include "i18n/i18n.h"
#include "repo_view/folder_gone.h"
#include "review/handoff.h"

namespace repo_view::handoff {

namespace {

// Drops the load error, so a caller can't tell an unreadable log from an empty one. The send loads
// its events directly instead, to report that error rather than claim there is nothing new.
std::vector<review::Event> events_or_none(const review::ReviewStore& store) {
  auto events = store.load_events();
  if (!events) return {};
  return std::move(*events);
}

// Whether the ref that keeps a handoff's snapshot points at the tree the
// handoff recorded. A handoff without a tree has nothing to keep.
bool snapshot_kept(const review::ReviewStore& store, const git::Repo& repo, std::string_view handoff_id) {
  // The loop runs on past a match, so if several events carry this id, the last one's tree counts.
  std::optional<std::string> tree;
  for (const review::Event& e : events_or_none(store)) {
    const auto* h = e.get_if<review::HandoffEvent>();
    if (h != nullptr && h->id == handoff_id) tree = h->tree;
  }
  if (!tree || tree->empty()) return true;
  auto kept = git::run_text_opt(repo, {"rev-parse", "--verify", "--quiet", "--end-of-options",
                                       review::handoff_ref(handoff_id)});
  // No output means the ref didn't resolve, so nothing holds the tree.
  if (!kept) return false;
  while (!kept->empty() && (kept->back() == '\n' || kept->back() == '\r')) kept->pop_back();
  return *kept == *tree;
}

// Joins two sentences with one full stop: "Sent" and "Not kept." give "Sent. Not kept.", and
// "Sent." gives the same.
std::string sentence(std::string first, const std::string& second) {
  if (!first.empty() && first.back() != '.') first += '.';
  first += ' ';
  first += second;
  return first;
}

}  // namespace

bool is_compare(const target::Target& target) { return std::holds_alternative<target::Target::Compare>(target.v); }

bool should_recheck(const HandoffStatus& status) { return !status.agents_waiting.empty(); }

HandoffStatus status_job(git::Repo repo, review::BranchHint hint, target::Target target, bool compare) {
  HandoffStatus status;
  review::import_spools(repo);

  const review::ReviewStore store = review::ReviewStore::for_target(repo, target, hint);
  const std::vector<review::Event> events = events_or_none(store);
  // The checked-out branch's store, whatever the target: in a compare, the snapshot flag below
  // describes this branch, while the counts describe the reviewed one.
  const review::ReviewStore head = review::ReviewStore::for_target(repo, target::Target::worktree(), hint);

  if (compare) status.agents_waiting_on_head = feedback::waiting_agents(repo, head.branch);
  status.unsent_count = feedback::pending_count(events);
  const std::vector<review::Handoff> history = feedback::handoff_history(events);
  // One handoff without an acknowledgement is enough; an empty history gives false.
  status.handoff_pending = std::ranges::any_of(history, [](const review::Handoff& h) { return h.acks.empty(); });
  status.agents_waiting = feedback::waiting_agents(repo, store.branch);
  status.sent_tree_present = review::last_sent_tree(head, repo).kind == review::SentTree::Kind::Tree;
  return status;
}

std::move_only_function<HandoffStatus()> status_job_of(const CheckInput& input) {
  // `mutable` lets the captured copies be moved out, so the job is good for a single call.
  return [in = input]() mutable { return status_job(std::move(in.repo), std::move(in.hint), std::move(in.target), in.compare); };
}

SendOutcome send_job(git::Repo repo, target::Target target, review::BranchHint hint,
                     std::optional<std::string> author) {
  SendOutcome out;
  // A folder that went away (or whose repository did) gets nothing written
  // and no prompt: the send says why.
  if (auto gone = look_at_folder(repo.top).missing) {
    out.kind = SendOutcome::Kind::Failed;
    out.flash = std::move(*gone);
    return out;
  }
  // Spooled comments are feedback too: bring them into the log first.
  review::import_spools(repo);
  const review::ReviewStore store = review::ReviewStore::for_target(repo, target, hint);

  // Decide from the review as it is now, not from the tab's last check: a
  // comment written a moment ago counts, and an agent that stopped waiting
  // is not named.
  auto events = store.load_events();
  if (!events) {
    out.kind = SendOutcome::Kind::Failed;
    out.flash = events.error().to_string();
    return out;
  }
  const std::size_t unsent = feedback::pending_count(*events);
  const std::vector<review::Waiting> waiting = feedback::waiting_agents(repo, store.branch);
  // Either one is reason to send: with an agent waiting and 0 unsent comments, a handoff is still
  // written.
  if (waiting.empty() && unsent == 0) {
    out.kind = SendOutcome::Kind::NothingNew;
    out.flash = i18n::t("flash-nothing-new");
    out.clipboard = std::string(AGENT_PROMPT);
    return out;
  }

  const std::string who = author ? *author : review::git_user_name(repo);
  auto sent = review::send_handoff(store, repo, std::nullopt, who);
  if (!sent) {
    out.kind = SendOutcome::Kind::Failed;
    out.flash = sent.error().to_string();
    return out;
  }
  out.kind = SendOutcome::Kind::Sent;
  out.handoff_id = std::move(*sent);
  if (!waiting.empty()) {
    // With several agents waiting, the flash names the first; the clipboard is left alone, since
    // nobody needs the prompt pasted.
    out.agent = waiting.front().author;
    out.flash = i18n::t("flash-sent-to", {{"agent", *out.agent}});
  } else {
    out.flash = i18n::t("flash-sent-nobody");
    out.clipboard = std::string(AGENT_PROMPT);
  }
  out.snapshot_kept = snapshot_kept(store, repo, out.handoff_id);
  // The outcome stays Sent, because the handoff is already written; the flash just gains a
  // warning.
  if (!out.snapshot_kept) out.flash = sentence(std::move(out.flash), i18n::t("flash-snapshot-not-kept"));
  return out;
}

std::move_only_function<SendOutcome()> send_job_of(const SendInput& input) {
  return [in = input]() mutable {
    return send_job(std::move(in.repo), std::move(in.target), std::move(in.hint), std::move(in.author));
  };
}

SendOutcome send(SendGate& gate, git::Repo repo, target::Target target, review::BranchHint hint,
                 std::optional<std::string> author) {
  // The ticket is a local, so it is released on every way out, after the job has ended.
  auto ticket = gate.begin();
  if (!ticket) {
    SendOutcome busy;
    busy.kind = SendOutcome::Kind::Busy;
    return busy;
  }
  return send_job(std::move(repo), std::move(target), std::move(hint), std::move(author));
}

}  // namespace repo_view::handoff
