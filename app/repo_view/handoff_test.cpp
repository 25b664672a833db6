// The hand-over to agents on real repositories, with the real command-line
// tool writing comments and waiting for feedback.

#include "repo_view/handoff.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "feedback/waiting.h"
#include "feedback/waiting_marker.h"
#include "platform/process.h"
#include "review/handoff.h"
#include "testing/cli.h"
#include "testing/run_until.h"
#include "testing/temp_repo.h"

namespace {

namespace fs = std::filesystem;
using repo_view::handoff::HandoffStatus;
using repo_view::handoff::SendOutcome;
using Kind = SendOutcome::Kind;

// The tests compare this text in full with what lands on the clipboard, and
// NothingNewPutsThePromptOnTheClipboardAndWritesNothing also checks its length of 49, so a new
// wording in the app has to be repeated here and in that number.
constexpr const char* PROMPT = "Address my Vantrel feedback: run `vantrel inbox`.";
// Ends without a full stop because a send can append a further sentence:
// ReportsASnapshotThatWasNotKept expects this text followed by ". The snapshot of your files...".
constexpr const char* SENT_NOBODY = "Sent. No agent is waiting, so a prompt for yours is on the clipboard";
constexpr const char* NOTHING_NEW = "Nothing new to send. A prompt for your agent is on the clipboard";

// Declared first, the temporary repository outlives the handle opened on it, since members are
// destroyed in reverse order.
struct Fixture {
  testing_support::TempRepo r;
  git::Repo repo;

  Fixture() {
    r.write("src/a.txt", "one\ntwo\nthree\n");
    r.commit_all("first");
    repo = git::Repo::open(r.path()).value();
  }

  // Runs the real CLI in the repository and returns its standard output.
  std::string vt(const std::vector<std::string>& args, int expect = 0) const {
    return app_testing::run_vantrel(r.path(), args, expect);
  }
  // The CLI writes to the log of whatever is checked out at the time, so a test picks the review
  // by checking out the branch (or detaching HEAD) before it calls this.
  void comment(const std::string& body) const {
    vt({"comment", "add", "-t", "worktree", "--file", "src/a.txt", "--line", "2", "--body", body});
  }

  HandoffStatus status(review::BranchHint hint = review::BranchHint::ask_git(),
                       target::Target t = target::Target::branch()) const {
    // Worked out before the call because t is moved in the same argument list, and the order in
    // which arguments are evaluated is not fixed.
    const bool compare = repo_view::handoff::is_compare(t);
    return repo_view::handoff::status_job(repo.clone(), std::move(hint), std::move(t), compare);
  }
  // Calls the job directly on the test's thread with no SendGate, so it shows what a single send
  // decides and writes. The rule of one send at a time is tested through handoff::send instead.
  SendOutcome send() const {
    return repo_view::handoff::send_job(repo.clone(), target::Target::branch(), review::BranchHint::ask_git(), "Ann");
  }

  // The events of a branch's log by kind.
  std::size_t count(review::EventOp op, std::string_view branch = "main") const {
    // The log is opened anew for each count, so events appended by CLI processes are seen too.
    // EXPECT_TRUE does not stop the function, hence the separate return before the result is
    // dereferenced; the test still fails in that case.
    auto events = review::ReviewStore::open(repo, branch).load_events();
    EXPECT_TRUE(events);
    if (!events) return 0;
    return static_cast<std::size_t>(
        std::ranges::count_if(*events, [op](const review::Event& e) { return e.op() == op; }));
  }

  // A marker of an agent waiting on `branch`, as `vantrel wait` writes it.
  feedback::WaitingMarker waiting(const std::string& agent, const std::string& branch = "main",
                                  std::uint32_t pid = 4242) const {
    // The caller has to keep the returned marker: the agent counts as waiting only while that
    // object lives, and tests end the wait by destroying it. Dropping the result would remove the
    // marker at once.
    review::Waiting w;
    w.author = agent;
    w.branch = branch;
    w.pid = pid;
    w.since = review::now_unix_seconds();
    return feedback::write_waiting(repo, w).value();
  }
};

// Waits up to `deadline` for `done`; false when it never came true.
template <class F>
bool eventually(F done, std::chrono::milliseconds deadline) {
  // For tests that have no event loop to run; those with an fw::App use run_until. The steady
  // clock keeps the deadline right if the system time is changed.
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // One last look after the deadline, so a condition that came true during the final 25 ms sleep
  // still counts, and a deadline of zero still looks once.
  return done();
}

TEST(HandoffStatusCheck, NothingAtAllOnAFreshReview) {
  Fixture f;
  const HandoffStatus s = f.status();
  // Compares the whole struct with a default one, so this covers each compared field at once: no
  // unsent comments, nothing pending, no agents, no sent tree.
  EXPECT_EQ(s, HandoffStatus{});
  EXPECT_FALSE(repo_view::handoff::should_recheck(s));
  EXPECT_EQ(repo_view::handoff::StatusSlots{}.recheck_delay, std::chrono::seconds(90)) << "a tab re-checks after 90 s";
}

TEST(HandoffStatusCheck, FollowsCommentsSendsAndAcks) {
  Fixture f;
  f.comment("first note");
  f.comment("second note");
  HandoffStatus s = f.status();
  EXPECT_EQ(s.unsent_count, 2u);
  EXPECT_FALSE(s.handoff_pending);
  EXPECT_FALSE(s.sent_tree_present);

  // One handoff covers both comments, so the unsent count falls from 2 to 0 while the handoff
  // becomes pending until an agent acknowledges it.
  ASSERT_EQ(f.send().kind, Kind::Sent);
  s = f.status();
  EXPECT_EQ(s.unsent_count, 0u);
  EXPECT_TRUE(s.handoff_pending);
  EXPECT_TRUE(s.sent_tree_present) << "main is checked out, so the send kept a snapshot";

  // The agent picks it up: no longer pending.
  EXPECT_THAT(f.vt({"inbox", "--ack"}), testing::HasSubstr("first note"));
  s = f.status();
  EXPECT_FALSE(s.handoff_pending);
  // The acknowledgement is an event of its own in the log. The earlier Handoff event stays, and
  // the pending state comes from comparing the two.
  EXPECT_EQ(f.count(review::EventOp::Ack), 1u);

  // A handoff nobody picked up keeps it pending, whatever came later.
  f.comment("third note");
  ASSERT_EQ(f.send().kind, Kind::Sent);
  EXPECT_TRUE(f.status().handoff_pending);
}

TEST(HandoffStatusCheck, WaitingMarkersAndTheirAge) {
  Fixture f;
  // Held through the whole loop below, so the list is not empty there and the cases have to look
  // for "old" by name. Assigning to it later removes this marker on main, which leaves only the
  // one on topic.
  auto bot = f.waiting("bot");
  HandoffStatus s = f.status();
  ASSERT_EQ(s.agents_waiting.size(), 1u);
  EXPECT_EQ(s.agents_waiting[0].author, "bot");
  EXPECT_TRUE(repo_view::handoff::should_recheck(s));

  struct Case {
    int age_seconds;
    bool counts;
  };
  // The limit of 90 seconds is exclusive: 89 counts, 90 does not. An age of -30 puts the file's
  // time half a minute in the future, and that is treated as stale as well. The case of 89 leaves
  // one second for the check to run before the marker really is 90 seconds old.
  const Case cases[] = {{89, true}, {90, false}, {-30, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.age_seconds);
    auto marker = f.waiting("old");
    // Only the file's modification time is moved back; the `since` written inside the marker stays
    // at the present. The result therefore shows that the age is taken from the file.
    fs::last_write_time(marker.path(), fs::file_time_type::clock::now() - std::chrono::seconds(c.age_seconds));
    s = f.status();
    const bool listed = std::ranges::any_of(s.agents_waiting, [](const review::Waiting& w) { return w.author == "old"; });
    EXPECT_EQ(listed, c.counts);
    EXPECT_EQ(fs::exists(marker.path()), c.counts) << "a stale marker is deleted by the check";
  }

  // A marker on another branch is not this review's agent.
  bot = f.waiting("elsewhere", "topic");
  EXPECT_TRUE(f.status().agents_waiting.empty());
}

TEST(HandoffStatusCheck, ReviewingAnotherBranch) {
  Fixture f;
  // Leaves two logs behind: topic has one comment and no handoff, while main has two comments, a
  // handoff and then one more comment.
  f.r.git({"checkout", "-q", "-b", "topic"});
  f.comment("on topic");
  f.r.git({"checkout", "-q", "main"});
  f.comment("on main 1");
  f.comment("on main 2");
  ASSERT_EQ(f.send().kind, Kind::Sent);
  f.comment("on main 3");
  auto on_main = f.waiting("bot", "main");

  // Main is the base and topic the side under review. The target decides whose comments and agents
  // are reported, and the hint names the checked-out branch, whose agents go into a list of their
  // own.
  const target::Target t = target::Target::compare("main", "topic");
  const HandoffStatus s = f.status(review::BranchHint::named("main"), t);
  EXPECT_EQ(s.unsent_count, 1u) << "the reviewed branch's comments";
  EXPECT_FALSE(s.handoff_pending) << "topic was never sent";
  EXPECT_TRUE(s.agents_waiting.empty());
  ASSERT_EQ(s.agents_waiting_on_head.size(), 1u);
  EXPECT_EQ(s.agents_waiting_on_head[0].author, "bot");
  EXPECT_TRUE(s.sent_tree_present) << "the checked-out branch's send";
  EXPECT_FALSE(repo_view::handoff::should_recheck(s)) << "agents on the checked-out branch alone never re-check";

  // The same hint with a plain branch target makes main the reviewed branch, so bot moves from
  // agents_waiting_on_head to agents_waiting, and the one unsent comment is "on main 3".
  const HandoffStatus own = f.status(review::BranchHint::named("main"));
  EXPECT_TRUE(own.agents_waiting_on_head.empty()) << "filled only for a compare target";
  EXPECT_EQ(own.agents_waiting.size(), 1u);
  EXPECT_EQ(own.unsent_count, 1u);
}

TEST(HandoffStatusCheck, DetachedHeadUsesTheDetachedReview) {
  Fixture f;
  f.r.git({"checkout", "--detach", "-q"});
  f.comment("while detached");
  // With no branch to name the log after, the review is kept under the name "detached".
  EXPECT_EQ(f.count(review::EventOp::Add, "detached"), 1u);
  EXPECT_EQ(f.status(review::BranchHint::detached()).unsent_count, 1u);
  EXPECT_EQ(f.status().unsent_count, 1u) << "asking git finds the detached HEAD too";
  // A named hint is taken at its word, without asking git: HEAD is still detached here, yet main's
  // empty review is the one read.
  EXPECT_EQ(f.status(review::BranchHint::named("main")).unsent_count, 0u);
}

TEST(HandoffStatusCheck, UnreadableLogCountsAsNothing) {
  Fixture f;
  f.comment("kept");
  // The path spells out where a branch's log is kept, one file per branch below the common git
  // directory. If that layout changes, this test and AFailedWriteIsFlashedWithItsCauses have to
  // follow.
  const fs::path log = f.repo.common_dir / "vantrel/reviews/main.jsonl";
  const fs::path aside = log.string() + ".aside";
  // A folder where the log should be: it exists and can't be read.
  fs::rename(log, aside);
  fs::create_directories(log);
  // The status check turns a read error into an empty status, whereas the send below has to report
  // it, because "nothing new" would hide the comment that is still in the log.
  EXPECT_EQ(f.status(), HandoffStatus{});
  const SendOutcome out = f.send();
  EXPECT_EQ(out.kind, Kind::Failed) << "a send never reports an unreadable log as nothing new";
  EXPECT_EQ(out.clipboard, std::nullopt);
  // fs::remove deletes only an empty folder and throws otherwise, so this line also fails the test
  // if the send left something inside.
  fs::remove(log);
  fs::rename(aside, log);
  EXPECT_EQ(f.status().unsent_count, 1u);
}

TEST(HandoffSend, NothingNewPutsThePromptOnTheClipboardAndWritesNothing) {
  Fixture f;
  const SendOutcome out = f.send();
  EXPECT_EQ(out.kind, Kind::NothingNew);
  EXPECT_EQ(out.flash, NOTHING_NEW);
  EXPECT_EQ(out.clipboard, PROMPT);
  EXPECT_EQ(std::string_view(PROMPT).size(), 49u);
  // NothingNew is not a success, although it does put a prompt on the clipboard. Callers that need
  // to know whether a handoff was written can't go by the clipboard.
  EXPECT_FALSE(out.succeeded());
  EXPECT_EQ(f.count(review::EventOp::Handoff), 0u);

  // A pending handoff alone makes no send either.
  f.comment("x");
  ASSERT_EQ(f.send().kind, Kind::Sent);
  ASSERT_TRUE(f.status().handoff_pending);
  EXPECT_EQ(f.send().kind, Kind::NothingNew);
  EXPECT_EQ(f.count(review::EventOp::Handoff), 1u);
}

TEST(HandoffSend, DecidesAtSendTimeNotFromTheLastCheck) {
  Fixture f;
  // The tab's last check saw nothing to send...
  ASSERT_EQ(f.status().unsent_count, 0u);
  // ...then a comment lands a moment before the press.
  f.comment("just written");
  SendOutcome out = f.send();
  EXPECT_EQ(out.kind, Kind::Sent);
  EXPECT_EQ(out.flash, SENT_NOBODY);
  EXPECT_EQ(out.clipboard, PROMPT);
  EXPECT_EQ(f.count(review::EventOp::Handoff), 1u);

  // A check saw an agent waiting, and the agent stopped waiting since: the
  // send does not name it, and the prompt goes on the clipboard.
  {
    // The inner scope is what ends the wait: the marker is removed when `gone` is destroyed, after
    // the check has seen it and before the next send.
    auto gone = f.waiting("bot");
    ASSERT_EQ(f.status().agents_waiting.size(), 1u);
  }
  f.comment("another");
  out = f.send();
  EXPECT_EQ(out.kind, Kind::Sent);
  EXPECT_EQ(out.agent, std::nullopt);
  EXPECT_EQ(out.flash, SENT_NOBODY);
  EXPECT_EQ(out.clipboard, PROMPT);

  // An agent that started waiting after the check is named, and an agent
  // waiting is reason enough to send with nothing unsent.
  auto bot = f.waiting("bot");
  // Nothing is unsent at this point, since "another" went out with the previous send. Without bot
  // this call would give NothingNew.
  out = f.send();
  EXPECT_EQ(out.kind, Kind::Sent);
  EXPECT_EQ(out.agent, "bot");
  EXPECT_EQ(out.flash, "Sent to bot");
  EXPECT_EQ(out.clipboard, std::nullopt);
  // One handoff for "just written", one for "another" and one made only because bot was waiting.
  EXPECT_EQ(f.count(review::EventOp::Handoff), 3u);
}

TEST(HandoffSend, NamesTheFirstOfTwoWaitingAgents) {
  Fixture f;
  auto a = f.waiting("alpha", "main", 1);
  auto b = f.waiting("beta", "main", 2);
  // The expected name is read from waiting_agents instead of being written out, so the test ties
  // the send to the first entry of that list without fixing how the list is ordered.
  const auto listed = feedback::waiting_agents(f.repo, "main");
  ASSERT_EQ(listed.size(), 2u);
  const SendOutcome out = f.send();
  EXPECT_EQ(out.agent, listed.front().author);
  EXPECT_EQ(out.flash, "Sent to " + listed.front().author);
}

TEST(HandoffSend, ReportsASnapshotThatWasNotKept) {
  Fixture f;
  // Changed but not committed, so a snapshot of the working files can be told apart from the
  // contents of HEAD when the blob is read back at the end.
  f.r.write("src/a.txt", "one\nchanged\nthree\n");
  f.comment("look");
  // A ref named like the snapshot refs' folder: no snapshot ref can be made below it.
  f.r.git({"update-ref", "refs/vantrel/handoffs", f.r.rev("HEAD")});
  const SendOutcome out = f.send();
  ASSERT_EQ(out.kind, Kind::Sent) << out.flash;
  EXPECT_FALSE(out.snapshot_kept);
  EXPECT_EQ(out.flash, std::string(SENT_NOBODY) +
                           ". The snapshot of your files could not be kept, so \"Since last send\" can't compare "
                           "against this send");
  EXPECT_EQ(out.clipboard, PROMPT);
  // The handoff itself stands, with its tree.
  EXPECT_EQ(f.count(review::EventOp::Handoff), 1u);
  // The handoff is the last event appended, so it is found at the back of the log. Its id has to
  // match the outcome's, because the snapshot ref is named after that id.
  auto events = review::ReviewStore::open(f.repo, "main").load_events().value();
  const auto* h = events.back().get_if<review::HandoffEvent>();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->id, out.handoff_id);
  // The tree is recorded in the event even though no ref could be made for it, so a recorded tree
  // alone does not mean that the snapshot was kept.
  EXPECT_TRUE(h->tree.has_value());
  EXPECT_EQ(f.r.git({"show-ref", "--verify", "refs/vantrel/handoffs/" + out.handoff_id}, true), "");
  EXPECT_EQ(f.status().unsent_count, 0u);

  // With the ref in place the snapshot is kept, and git agrees on its tree.
  f.r.git({"update-ref", "-d", "refs/vantrel/handoffs"});
  // The first send left nothing unsent, so a new comment is needed to make the next one write a
  // handoff.
  f.comment("again");
  const SendOutcome kept = f.send();
  ASSERT_EQ(kept.kind, Kind::Sent);
  EXPECT_TRUE(kept.snapshot_kept);
  EXPECT_EQ(kept.flash, SENT_NOBODY);
  // The form ref:path reads the file out of the kept snapshot. It has the uncommitted "changed"
  // line, which shows that the working files were stored and not the last commit.
  EXPECT_EQ(f.r.git({"cat-file", "-p", "refs/vantrel/handoffs/" + kept.handoff_id + ":src/a.txt"}),
            "one\nchanged\nthree\n");
}

TEST(HandoffSend, AFailedWriteIsFlashedWithItsCauses) {
  Fixture f;
  // There are no comments in this test, so the waiting agent is what gives the send a reason to
  // write. Without it the send could end as NothingNew and never reach the failing append.
  auto bot = f.waiting("bot");
  // The log is a link to a place that cannot exist: nothing can be appended.
  const fs::path log = f.repo.common_dir / "vantrel/reviews/main.jsonl";
  fs::create_directories(log.parent_path());
  fs::create_symlink(f.r.path() / "no-such-folder/main.jsonl", log);
  const SendOutcome out = f.send();
  EXPECT_EQ(out.kind, Kind::Failed);
  EXPECT_FALSE(out.succeeded());
  EXPECT_THAT(out.flash, testing::HasSubstr(": ")) << "the message and its causes: " << out.flash;
  EXPECT_EQ(out.clipboard, std::nullopt);
  // The failed append must not create the missing folder at the far end of the link.
  EXPECT_FALSE(fs::exists(f.r.path() / "no-such-folder"));
}

TEST(HandoffSend, OneSendAtATime) {
  Fixture f;
  f.comment("look");
  repo_view::handoff::SendGate gate;
  {
    // The gate stays taken for as long as this object lives, and leaving the scope frees it, as
    // the check of sending() after the block shows.
    auto running = gate.begin();
    ASSERT_TRUE(running);
    EXPECT_TRUE(gate.sending());
    EXPECT_FALSE(gate.begin()) << "a second press while a send runs";
    const SendOutcome busy =
        repo_view::handoff::send(gate, f.repo.clone(), target::Target::branch(), review::BranchHint::ask_git(), "Ann");
    EXPECT_EQ(busy.kind, Kind::Busy);
    EXPECT_EQ(busy.clipboard, std::nullopt);
    // The refused press returned Busy before anything was written, so "look" is still unsent and
    // goes out together with "more" below.
    EXPECT_EQ(f.count(review::EventOp::Handoff), 0u);
  }
  EXPECT_FALSE(gate.sending());

  // Many presses at once from several threads: one handoff.
  f.comment("more");
  // `busy` collects every outcome other than Sent, both presses refused by the gate and later ones
  // that found nothing new. The handoff count at the end is what proves that a single press wrote.
  std::atomic<int> sent{0}, busy{0};
  std::vector<std::thread> presses;
  for (int i = 0; i < 8; ++i) {
    presses.emplace_back([&] {
      const SendOutcome out = repo_view::handoff::send(gate, f.repo.clone(), target::Target::branch(),
                                                       review::BranchHint::ask_git(), "Ann");
      (out.kind == Kind::Sent ? sent : busy)++;
    });
  }
  for (auto& t : presses) t.join();
  EXPECT_GE(sent.load(), 1);
  // Presses after the first send finished find nothing new; none writes a second handoff.
  EXPECT_EQ(f.count(review::EventOp::Handoff), 1u);
  EXPECT_FALSE(gate.sending());
}

// The real loop: an agent blocked in `vantrel wait` wakes up when the app sends.
TEST(HandoffSend, WakesAWaitingAgent) {
  Fixture f;
  platform::Command cmd(VANTREL_EXE);
  // Longer than the 10 and 5 second waits below put together, so an exit seen in this test comes
  // from the send and not from the agent's own timeout.
  cmd.args = {"wait", "--timeout", "60s"};
  cmd.cwd = f.r.str();
  cmd.set_env("VANTREL_AGENT", "bot");
  cmd.set_env("VANTREL_NO_SKILL_CHECK", "1");
  cmd.out = platform::Stdio::Piped;
  cmd.err = platform::Stdio::Piped;
  cmd.in = platform::Stdio::Null;
  cmd.new_process_group = true;
  auto child = platform::spawn(cmd);
  ASSERT_TRUE(child);
  // Ends the agent when a failed ASSERT leaves the test early. try_wait gives a result holding an
  // empty optional while the process still runs, and only then is it killed. Declared after
  // `child`, it is destroyed first, so its reference stays valid.
  struct Reap {
    platform::Child& c;
    ~Reap() {
      if (auto st = c.try_wait(); st && !*st) c.kill();
    }
  } reap{*child};

  // The process starts on its own time, so the send has to wait for its marker. Sent too early,
  // the flash would say that no agent is waiting.
  ASSERT_TRUE(eventually([&] { return !f.status().agents_waiting.empty(); }, std::chrono::seconds(10)))
      << "the agent's marker never appeared";
  EXPECT_EQ(f.status().agents_waiting[0].author, "bot");
  f.comment("please rename this");

  const SendOutcome out = f.send();
  ASSERT_EQ(out.kind, Kind::Sent) << out.flash;
  EXPECT_EQ(out.flash, "Sent to bot");
  EXPECT_EQ(out.clipboard, std::nullopt);

  std::optional<platform::ExitStatus> ended;
  ASSERT_TRUE(eventually(
      [&] {
        auto st = child->try_wait();
        if (st && *st) ended = *st;
        return ended.has_value();
      },
      std::chrono::seconds(5)))
      << "wait did not wake up";
  // The pipes are read only after the agent has ended, which works while its output fits in the
  // pipe's buffer. An agent that printed more would block on writing and never exit, and the wait
  // above would time out.
  auto streams = platform::read_both(std::move(child->out), std::move(child->err));
  ASSERT_TRUE(streams);
  EXPECT_EQ(ended->code, 0) << streams->second;
  EXPECT_THAT(streams->first, testing::HasSubstr("please rename this"));
  EXPECT_EQ(f.count(review::EventOp::Handoff), 1u);
  // The test writes no acknowledgement itself: the agent does so as it wakes, and that clears
  // handoff_pending below.
  EXPECT_EQ(f.count(review::EventOp::Ack), 1u);
  const HandoffStatus after = f.status();
  EXPECT_TRUE(after.agents_waiting.empty()) << "the agent removed its marker";
  EXPECT_FALSE(after.handoff_pending);
  EXPECT_EQ(after.unsent_count, 0u);
}

// Three agents block in `vantrel wait` and the person presses Send, which
// names one of them: exactly one agent wakes with the feedback, the other
// two go on waiting (and the tab still sees them), and the handoff is
// pending for nobody. The waiters are held while the send is written and let
// go together, so that all three look at the new handoff in the same instant.
TEST(HandoffSend, OneSendWakesExactlyOneOfThreeWaitingAgents) {
  Fixture f;
  // Having its own destructor, Waiter gets no implicit move, and the unique_ptr rules out a copy.
  // The vector is therefore built at its full size, since growing it would not compile.
  struct Waiter {
    std::unique_ptr<platform::Child> child;
    std::optional<platform::ExitStatus> ended;
    bool has_ended() {
      // The exit status is kept once it has been seen, so later calls answer from it without
      // asking the system about a process that is already gone.
      if (!ended) {
        if (auto st = child->try_wait(); st && *st) ended = **st;
      }
      return ended.has_value();
    }
    ~Waiter() {
      // `child` is null for a waiter that was never started, as happens when an earlier spawn
      // fails. A test that stops between SIGSTOP and SIGCONT leaves its agents suspended, so they
      // are resumed, killed and then waited for.
      if (child && !has_ended()) {
        ::kill(child->pid(), SIGCONT);
        child->kill();
        (void)child->wait();
      }
    }
  };
  std::vector<Waiter> waiters(3);
  for (std::size_t i = 0; i < waiters.size(); ++i) {
    platform::Command cmd(VANTREL_EXE);
    cmd.args = {"wait", "--timeout", "60s"};
    cmd.cwd = f.r.str();
    cmd.set_env("VANTREL_AGENT", "x" + std::to_string(i + 1));
    cmd.set_env("VANTREL_NO_SKILL_CHECK", "1");
    // Nothing reads the agents' output here, so it is discarded; a pipe left unread could fill up
    // and block them.
    cmd.in = cmd.out = cmd.err = platform::Stdio::Null;
    auto child = platform::spawn(cmd);
    ASSERT_TRUE(child);
    waiters[i].child = std::make_unique<platform::Child>(std::move(*child));
  }
  ASSERT_TRUE(eventually([&] { return f.status().agents_waiting.size() == 3; }, std::chrono::seconds(10)))
      << "the agents' markers never appeared";
  f.comment("only one of you, please");

  // All three markers were seen before this point. The pause is far shorter than the 90 seconds
  // after which a marker goes stale, so the suspended agents still count as waiting when the send
  // looks.
  for (Waiter& w : waiters) ::kill(w.child->pid(), SIGSTOP);
  const SendOutcome out = f.send();
  ASSERT_EQ(out.kind, Kind::Sent) << out.flash;
  EXPECT_THAT(out.flash, testing::MatchesRegex("Sent to x[123]"));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  for (Waiter& w : waiters) ::kill(w.child->pid(), SIGCONT);

  ASSERT_TRUE(eventually([&] { return std::ranges::any_of(waiters, [](Waiter& w) { return w.has_ended(); }); },
                         std::chrono::seconds(10)))
      << "no agent woke up";
  // One that wrongly took it too would end within a look or two.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // The any_of above stops at the first agent that has ended, so all three are asked again here,
  // after the extra time.
  EXPECT_EQ(std::ranges::count_if(waiters, [](Waiter& w) { return w.has_ended(); }), 1);
  for (Waiter& w : waiters) {
    if (w.has_ended()) {
      EXPECT_EQ(w.ended->code, 0);
    }
  }
  const HandoffStatus after = f.status();
  EXPECT_FALSE(after.handoff_pending);
  // Three markers less the one removed by the agent that woke. The others must neither have ended
  // nor have lost their markers.
  EXPECT_EQ(after.agents_waiting.size(), 2u) << "the other two still wait";
  // The command line agrees: nothing is waiting for any agent.
  EXPECT_THAT(f.vt({"status", "--json", "-t", "worktree"}), testing::HasSubstr("\"feedback_waiting\":0"));
  EXPECT_EQ(f.count(review::EventOp::Handoff), 1u);
}

// A stand-in for a repository tab: the slots, its inputs and what it applied.
struct CheckTab {
  repo_view::handoff::StatusSlots handoff_slots;
  repo_view::handoff::CheckInput input;
  std::vector<HandoffStatus> applied;

  repo_view::handoff::CheckInput handoff_check_input() const { return input; }
  void apply_handoff_status(HandoffStatus s, fw::Context<CheckTab>&) { applied.push_back(std::move(s)); }
};

struct CheckRig {
  // The order matters when the rig is destroyed: the tab's handle goes first, then the app, and
  // last the repository that their checks read.
  Fixture f;
  fw::App app;
  std::optional<fw::Entity<CheckTab>> tab;

  explicit CheckRig(std::chrono::milliseconds delay) {
    tab = app.new_entity<CheckTab>([&](fw::Context<CheckTab>&) {
      CheckTab t;
      // Replaces the default of 90 seconds so that re-checks come quickly enough to count.
      t.handoff_slots.recheck_delay = delay;
      // The last value says whether the target is a comparison. It is not derived from the target
      // here, so a test that switches to a compare target has to set both.
      t.input = {f.repo.clone(), review::BranchHint::named("main"), target::Target::branch(), false};
      return t;
    });
  }
  void refresh() {
    app.update(*tab, [](CheckTab& t, fw::Context<CheckTab>& cx) { repo_view::handoff::refresh_status(t, cx); });
  }
  template <class F>
  auto read(F f) {
    return app.update(*tab, [&](CheckTab& t, fw::Context<CheckTab>&) { return f(t); });
  }
  std::size_t applied() {
    return read([](CheckTab& t) { return t.applied.size(); });
  }
  // Runs the event loop for a while with nothing to wait for.
  void idle(std::chrono::milliseconds d) {
    // The condition never holds, so the loop runs for the full time and anything still scheduled
    // has its chance to appear.
    app_testing::run_until(app, [] { return false; }, d);
  }
};

TEST(HandoffStatusTasks, RecheckWhileAnAgentWaitsAndStopWhenItLeaves) {
  CheckRig rig(std::chrono::milliseconds(100));
  std::optional<feedback::WaitingMarker> bot = rig.f.waiting("bot");
  rig.refresh();
  // The first result comes from refresh() and the other two from re-checks, so three results show
  // that a re-check arms the next one in turn.
  ASSERT_TRUE(app_testing::run_until(rig.app, [&] { return rig.applied() >= 3; }, std::chrono::seconds(10)))
      << "each applied check with an agent waiting arms the next";
  EXPECT_TRUE(rig.read([](CheckTab& t) { return t.handoff_slots.recheck.has_value(); }));
  EXPECT_EQ(rig.read([](CheckTab& t) { return t.applied.back().agents_waiting.size(); }), 1u);

  bot.reset();  // the agent stops waiting
  ASSERT_TRUE(app_testing::run_until(
      rig.app, [&] { return rig.read([](CheckTab& t) { return t.applied.back().agents_waiting.empty(); }); },
      std::chrono::seconds(10)));
  EXPECT_FALSE(rig.read([](CheckTab& t) { return t.handoff_slots.recheck.has_value(); }));
  const std::size_t settled = rig.applied();
  // Four times the delay of 100 ms, long enough for a re-check that was still armed to show up in
  // the count.
  rig.idle(std::chrono::milliseconds(400));
  EXPECT_EQ(rig.applied(), settled) << "nobody waiting: no more checks";
}

TEST(HandoffStatusTasks, NobodyWaitingArmsNoRecheck) {
  CheckRig rig(std::chrono::milliseconds(50));
  auto on_main = rig.f.waiting("bot", "main");
  // Creates topic without checking it out, so main stays the checked-out branch and its agent is
  // listed only as waiting on head.
  rig.f.r.git({"branch", "topic"});
  rig.read([&](CheckTab& t) {
    t.input.target = target::Target::compare("main", "topic");
    t.input.compare = true;
    return 0;
  });
  rig.refresh();
  ASSERT_TRUE(app_testing::run_until(rig.app, [&] { return rig.applied() >= 1; }, std::chrono::seconds(10)));
  // Six times the delay of 50 ms, so a re-check armed by mistake would raise the count above 1.
  rig.idle(std::chrono::milliseconds(300));
  EXPECT_EQ(rig.applied(), 1u) << "agents on the checked-out branch alone arm no re-check";
  EXPECT_EQ(rig.read([](CheckTab& t) { return t.applied.back().agents_waiting_on_head.size(); }), 1u);
  EXPECT_FALSE(rig.read([](CheckTab& t) { return t.handoff_slots.recheck.has_value(); }));
}

TEST(HandoffStatusTasks, OnlyTheNewestCheckApplies) {
  // With 90 seconds between checks no re-check can fall within the test, so the count covers only
  // the two refreshes made below.
  CheckRig rig(std::chrono::seconds(90));
  rig.f.comment("one");
  // The first check looks at another branch's (empty) review, the second at main's.
  rig.read([](CheckTab& t) {
    t.input.hint = review::BranchHint::named("elsewhere");
    return 0;
  });
  // Both refreshes are made inside one update, so the first result has no turn of the event loop
  // in which to be applied before the second check replaces it.
  rig.app.update(*rig.tab, [](CheckTab& t, fw::Context<CheckTab>& cx) {
    repo_view::handoff::refresh_status(t, cx);
    t.input.hint = review::BranchHint::named("main");
    repo_view::handoff::refresh_status(t, cx);
  });
  ASSERT_TRUE(app_testing::run_until(rig.app, [&] { return rig.applied() >= 1; }, std::chrono::seconds(10)));
  rig.idle(std::chrono::milliseconds(300));
  ASSERT_EQ(rig.applied(), 1u);
  // The count tells the two checks apart: "elsewhere" has no comments and would give 0, main has
  // one.
  EXPECT_EQ(rig.read([](CheckTab& t) { return t.applied.back().unsent_count; }), 1u);
}

TEST(HandoffStatusTasks, ClosingTheTabEndsEverything) {
  CheckRig rig(std::chrono::milliseconds(50));
  auto bot = rig.f.waiting("bot");
  rig.refresh();
  // Drops the rig's handle while the check has yet to report. The loop then runs for six re-check
  // delays with a marker in place that would otherwise keep the checks going.
  rig.tab.reset();
  rig.idle(std::chrono::milliseconds(300));
  SUCCEED() << "no check applied to a tab that is gone, and nothing failed";
}

// A stand-in for a repository tab's send side.
struct SendTab {
  repo_view::handoff::SendGate handoff_gate;
  // Holds the latest comment write still under way. The send waits for it before it reads the log,
  // so the slot has to be filled before the send is started.
  std::optional<fw::Task<void>> last_review_write;
  repo_view::handoff::SendInput input;
  std::vector<SendOutcome> outcomes;

  repo_view::handoff::SendInput handoff_send_input() const { return input; }
  void apply_send_outcome(SendOutcome o, fw::Context<SendTab>&) { outcomes.push_back(std::move(o)); }
};

// A comment written by the CLI, as a background job.
std::move_only_function<void()> comment_job(std::string cwd) {
  // The job owns its copy of the path and uses nothing of the fixture, since it runs in the
  // background after the function that made it has returned. A write that fails shows up later as
  // a send with nothing new.
  return [cwd = std::move(cwd)] {
    platform::Command cmd(VANTREL_EXE);
    cmd.args = {"comment", "add", "-t", "worktree", "--file", "src/a.txt", "--line", "1", "--body", "saving"};
    cmd.cwd = cwd;
    cmd.set_env("VANTREL_NO_SKILL_CHECK", "1");
    (void)platform::output(cmd);
  };
}

struct SendRig {
  Fixture f;
  fw::App app;
  std::optional<fw::Entity<SendTab>> tab;

  SendRig() {
    tab = app.new_entity<SendTab>([&](fw::Context<SendTab>&) {
      SendTab t;
      // The values are given in the order of SendInput's members, target before hint, which is the
      // reverse of CheckInput in CheckRig.
      t.input = {f.repo.clone(), target::Target::branch(), review::BranchHint::named("main"), "Ann"};
      return t;
    });
  }
  template <class F>
  auto with(F f) {
    return app.update(*tab, [&](SendTab& t, fw::Context<SendTab>& cx) { return f(t, cx); });
  }
  std::size_t outcomes() {
    return with([](SendTab& t, auto&) { return t.outcomes.size(); });
  }
};

TEST(HandoffSendTask, WaitsForTheCommentBeingSaved) {
  SendRig rig;
  // A comment write still running when Send is pressed.
  rig.with([&](SendTab& t, fw::Context<SendTab>& cx) {
    const std::string cwd = rig.f.r.str();
    t.last_review_write = cx.spawn([cwd](fw::WeakEntity<SendTab>, fw::App& app) -> fw::Task<void> {
      // The delay keeps the comment out of the log when Send is pressed. A send that did not wait
      // for this task would find the log empty and report NothingNew.
      co_await fw::timer(std::chrono::milliseconds(150));
      co_await app.background_spawn(comment_job(cwd));
    });
    repo_view::handoff::send(t, cx);
    return 0;
  });
  // The gate is taken at the press itself, before the awaited comment is saved, so a second press
  // during that wait is refused too.
  EXPECT_TRUE(rig.with([](SendTab& t, auto&) { return t.handoff_gate.sending(); }));
  ASSERT_TRUE(app_testing::run_until(rig.app, [&] { return rig.outcomes() >= 1; }, std::chrono::seconds(10)));
  const SendOutcome out = rig.with([](SendTab& t, auto&) { return t.outcomes.front(); });
  EXPECT_EQ(out.kind, Kind::Sent) << "the comment saved just before counts: " << out.flash;
  EXPECT_EQ(out.flash, SENT_NOBODY);
  EXPECT_EQ(out.clipboard, PROMPT);
  EXPECT_FALSE(rig.with([](SendTab& t, auto&) { return t.handoff_gate.sending(); }));
  EXPECT_EQ(rig.f.count(review::EventOp::Handoff), 1u);
  auto events = review::ReviewStore::open(rig.f.repo, "main").load_events().value();
  // Exactly two events, the comment first: the handoff was appended after the write it waited for,
  // so it covers that comment.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].op(), review::EventOp::Add);
  EXPECT_EQ(events[1].op(), review::EventOp::Handoff);
}

TEST(HandoffSendTask, ADoublePressSendsOnce) {
  SendRig rig;
  rig.f.comment("look");
  // The second press comes before the event loop can run the first to its end, so it meets a gate
  // already taken. It is dropped without an outcome, which is why a single entry is expected
  // below.
  rig.with([](SendTab& t, fw::Context<SendTab>& cx) {
    repo_view::handoff::send(t, cx);
    repo_view::handoff::send(t, cx);
    return 0;
  });
  ASSERT_TRUE(app_testing::run_until(rig.app, [&] { return rig.outcomes() >= 1; }, std::chrono::seconds(10)));
  // Gives a second outcome or a late handoff time to appear before the counts are checked.
  app_testing::run_until(rig.app, [] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(rig.outcomes(), 1u);
  EXPECT_EQ(rig.f.count(review::EventOp::Handoff), 1u);

  // Once the first has reported, the next press sends again (nothing new now).
  rig.with([](SendTab& t, fw::Context<SendTab>& cx) {
    repo_view::handoff::send(t, cx);
    return 0;
  });
  ASSERT_TRUE(app_testing::run_until(rig.app, [&] { return rig.outcomes() >= 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(rig.with([](SendTab& t, auto&) { return t.outcomes.back().kind; }), Kind::NothingNew);
  EXPECT_EQ(rig.f.count(review::EventOp::Handoff), 1u);
}

TEST(HandoffSendTask, ClosedTabGetsNoOutcome) {
  SendRig rig;
  rig.f.comment("look");
  rig.with([&](SendTab& t, fw::Context<SendTab>& cx) {
    repo_view::handoff::send(t, cx);
    return 0;
  });
  rig.tab.reset();  // the tab closes while its send runs
  app_testing::run_until(rig.app, [] { return false; }, std::chrono::milliseconds(300));
  // Either count is accepted, because closing the tab may come before or after the handoff is
  // written. What is ruled out is a second one.
  EXPECT_LE(rig.f.count(review::EventOp::Handoff), 1u);
}

}  // namespace
