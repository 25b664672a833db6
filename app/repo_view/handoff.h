#pragma once
// The hand-over of review feedback to agents, as a tab uses it: the check of
// what waits to be sent and who waits for it, and the send itself.
//
// Both jobs are plain blocking functions that take copies of what they need
// (a Repo, the review target, the HEAD-branch hint), so the tab runs them on
// the background executor and applies their results on the UI thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/app.h"
#include "framework/task.h"
#include "framework/timer.h"
#include "git/runner.h"
#include "repo_view/flash.h"
#include "review/records.h"
#include "review/store.h"
#include "target/target.h"

namespace repo_view::handoff {

// What the person pastes into an agent's session when no agent waits.
inline constexpr std::string_view AGENT_PROMPT = "Address my Vantrel feedback: run `vantrel inbox`.";

// While an agent waits, the status is checked again this long after each check.
inline constexpr std::chrono::seconds RECHECK_DELAY{90};

// A tab's summary of the hand-over to agents.
struct HandoffStatus {
  // Agents waiting on the branch whose review the tab shows.
  std::vector<review::Waiting> agents_waiting;
  // Agents waiting on the checked-out branch; only filled when the tab
  // reviews another branch (a compare target).
  std::vector<review::Waiting> agents_waiting_on_head;
  // Distinct comments with the person's events since the last handoff.
  std::size_t unsent_count = 0;
  // Some handoff of the review has not been picked up by any agent.
  bool handoff_pending = false;
  // The checked-out branch's newest send has a snapshot tree that still exists.
  bool sent_tree_present = false;

  friend bool operator==(const HandoffStatus&, const HandoffStatus&) = default;
};

// Whether the check is a compare target (the tab reviews another branch).
bool is_compare(const target::Target& target);

// One status check (blocking). Never fails: an unreadable log counts as no
// events, missing folders and markers as nobody waiting.
HandoffStatus status_job(git::Repo repo, review::BranchHint hint, target::Target target, bool compare);

// Whether an applied check arms the next re-check: only agents waiting on the
// reviewed branch do.
bool should_recheck(const HandoffStatus& status);

// ---- The tab's checks ----
//
// A tab type T takes part by holding `StatusSlots handoff_slots`, and by
// answering `CheckInput handoff_check_input() const` (its Repo copy, hint,
// target and compare flag) and `void apply_handoff_status(HandoffStatus,
// fw::Context<T>&)` (replace the five fields at once, re-render).

// What one check works on: copies, so the job never touches the tab.
struct CheckInput {
  git::Repo repo;
  review::BranchHint hint;
  target::Target target;
  bool compare = false;
};

// The tab's two task slots. Dropping a task cancels it: only the newest
// check applies its result, and closing the tab ends both.
struct StatusSlots {
  std::optional<fw::Task<void>> status_check;
  std::optional<fw::Task<void>> recheck;
  std::chrono::milliseconds recheck_delay = RECHECK_DELAY;
};

template <class T>
void refresh_status(T& tab, fw::Context<T>& cx);

// The check as a job for the background executor, owning its own copies.
std::move_only_function<HandoffStatus()> status_job_of(const CheckInput& input);

// The one-shot re-check: after the delay, a fresh check when the tab lives.
template <class T>
fw::Task<void> recheck_task(fw::Context<T>& cx, std::chrono::milliseconds delay) {
  return cx.spawn([delay](fw::WeakEntity<T> weak, fw::App& app) -> fw::Task<void> {
    co_await fw::timer(delay);
    weak.update(app, [](T& self, fw::Context<T>& cx) { refresh_status(self, cx); });
  });
}

// One check: the job on the background executor, then, when the tab lives,
// the re-check armed (agents waiting) or disarmed, and the result applied.
template <class T>
fw::Task<void> status_task(fw::Context<T>& cx, CheckInput input) {
  return cx.spawn([input = std::move(input)](fw::WeakEntity<T> weak, fw::App& app) -> fw::Task<void> {
    HandoffStatus status = co_await app.background_spawn(status_job_of(input));
    weak.update(app, [&status](T& self, fw::Context<T>& cx) {
      if (should_recheck(status)) {
        self.handoff_slots.recheck = recheck_task(cx, self.handoff_slots.recheck_delay);
      } else {
        self.handoff_slots.recheck.reset();
      }
      self.apply_handoff_status(std::move(status), cx);
    });
  });
}

// Starts a fresh check of the tab, replacing (cancelling) a running one.
template <class T>
void refresh_status(T& tab, fw::Context<T>& cx) {
  tab.handoff_slots.status_check = status_task(cx, tab.handoff_check_input());
}

// The outcome of one send, ready for the tab to apply.
struct SendOutcome {
  enum class Kind : std::uint8_t {
    NothingNew,  // nothing unsent and nobody waiting: no handoff was written
    Sent,        // a handoff was appended
    Failed,      // the handoff could not be written
    Busy,        // another send of this tab is still running: nothing was done
  };
  Kind kind = Kind::NothingNew;
  std::string flash;                     // the text to flash (empty for Busy)
  std::optional<std::string> clipboard;  // what goes on the clipboard, when anything
  std::string handoff_id;                // Sent: the new handoff's id
  std::optional<std::string> agent;      // Sent: the agent it went to, when one waited
  // Sent: false when the send took a snapshot of the work tree but the ref
  // that keeps it from git's garbage collection is missing.
  bool snapshot_kept = true;

  // Whether the tab refreshes its status (and reloads a "Since last send" view).
  bool succeeded() const { return kind == Kind::Sent; }
};

// One send (blocking). Reads the waiting agents and the unsent count itself,
// at the moment of sending: with neither, it writes nothing and hands back
// the agent prompt. Otherwise it appends a handoff (with a snapshot of the
// work tree when the review's branch is checked out) as `author`.
SendOutcome send_job(git::Repo repo, target::Target target, review::BranchHint hint,
                     std::optional<std::string> author = std::nullopt);

// A tab's "one send at a time". begin() hands out the only ticket; until that
// ticket is dropped (on whatever thread the send ends, even after the tab and
// its gate are gone), begin() gives none.
class SendGate {
 public:
  class Ticket {
   public:
    Ticket(Ticket&&) noexcept = default;
    Ticket& operator=(Ticket&&) = delete;
    Ticket(const Ticket&) = delete;
    ~Ticket() {
      if (busy_) busy_->store(false, std::memory_order_release);
    }

   private:
    friend class SendGate;
    explicit Ticket(std::shared_ptr<std::atomic<bool>> busy) : busy_(std::move(busy)) {}
    std::shared_ptr<std::atomic<bool>> busy_;
  };

  std::optional<Ticket> begin() {
    bool expected = false;
    if (!busy_->compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return std::nullopt;
    return Ticket(busy_);
  }
  bool sending() const { return busy_->load(std::memory_order_acquire); }

 private:
  std::shared_ptr<std::atomic<bool>> busy_ = std::make_shared<std::atomic<bool>>(false);
};

// A send through the gate: Busy while another send holds the ticket,
// otherwise send_job.
SendOutcome send(SendGate& gate, git::Repo repo, target::Target target, review::BranchHint hint,
                 std::optional<std::string> author = std::nullopt);

// ---- The tab's send ----
//
// A tab type T takes part by holding `SendGate handoff_gate` and
// `std::optional<fw::Task<void>> last_review_write` (the slot that orders
// its review writes), and by answering `SendInput handoff_send_input() const`
// and `void apply_send_outcome(SendOutcome, fw::Context<T>&)` (flash, the
// clipboard, and on success the status refresh and the "Since last send"
// reload). A tab that can lose its folder holds `std::optional<std::string>
// folder_gone` (and the fields of flash.h): while that gives a reason, a
// send flashes it and does nothing.

// What one send works on: copies, so the job never touches the tab.
struct SendInput {
  git::Repo repo;
  target::Target target;
  review::BranchHint hint;
  std::optional<std::string> author;  // none: git's user name
};

// The send as a job for the background executor, owning its own copies.
std::move_only_function<SendOutcome()> send_job_of(const SendInput& input);

// One send as the tab's next review write: waits for the write before it (so
// a comment still being saved is in the log before the handoff), runs the
// send job, then applies the outcome when the tab lives. The ticket is held
// until then.
template <class T>
fw::Task<void> send_task(fw::Context<T>& cx, std::optional<fw::Task<void>> previous, SendInput input,
                         SendGate::Ticket ticket) {
  auto held = std::make_shared<SendGate::Ticket>(std::move(ticket));
  auto before = std::make_shared<std::optional<fw::Task<void>>>(std::move(previous));
  return cx.spawn([input = std::move(input), held, before](fw::WeakEntity<T> weak, fw::App& app) -> fw::Task<void> {
    if (before->has_value()) co_await **before;
    SendOutcome outcome = co_await app.background_spawn(send_job_of(input));
    weak.update(app, [&outcome, &held](T& self, fw::Context<T>& cx) {
      { SendGate::Ticket done = std::move(*held); }
      self.apply_send_outcome(std::move(outcome), cx);
    });
  });
}

// The send button's action. Does nothing while a send of the tab runs;
// otherwise queues the send behind the tab's last review write. Whether
// there is anything to send is decided by the job, from the review as it is
// when the send runs.
template <class T>
void send(T& tab, fw::Context<T>& cx) {
  if constexpr (requires { tab.folder_gone; }) {
    // Nothing of a folder that is gone is sent, and no prompt goes to the
    // clipboard for it.
    if (tab.folder_gone) {
      set_flash(tab, cx, *tab.folder_gone);
      return;
    }
  }
  auto ticket = tab.handoff_gate.begin();
  if (!ticket) return;
  std::optional<fw::Task<void>> previous = std::exchange(tab.last_review_write, std::nullopt);
  tab.last_review_write = send_task(cx, std::move(previous), tab.handoff_send_input(), std::move(*ticket));
}

}  // namespace repo_view::handoff
