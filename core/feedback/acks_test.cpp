#include "feedback/acks.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "git/repo.h"
#include "review/load.h"
#include "review/store.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace {

using namespace review;
using testing_support::TempRepo;

Event add(std::string id) {
  AddEvent e;
  e.id = std::move(id);
  e.author = "ana";
  e.file = "a.txt";
  e.line = e.end_line = 1;
  return e;
}
Event handoff(std::string id) {
  HandoffEvent e;
  e.id = std::move(id);
  e.author = "ana";
  return e;
}
Event ack(std::string id, std::optional<Via> via = std::nullopt) {
  AckEvent e;
  e.id = std::move(id);
  e.author = "bot";
  e.via = std::move(via);
  return e;
}

std::vector<std::string> ids(const std::vector<Handoff>& hs) {
  std::vector<std::string> out;
  for (const auto& h : hs) out.push_back(h.id);
  return out;
}

TEST(PendingHandoffs, AckedHandoffsLeaveForEverybody) {
  struct Case {
    std::vector<Event> events;
    std::vector<std::string> pending;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{add("c1"), handoff("h000001")}, {"h000001"}},
      {{add("c1"), handoff("h000001"), ack("h000001"), add("c2"), handoff("h000002")}, {"h000002"}},
      // Acked by one agent: pending for no other.
      {{handoff("h000001"), ack("h000001", Via{"codex", "s1"})}, {}},
      {{handoff("h000001"), ack("hffffff")}, {"h000001"}},
      {{handoff("h000001"), handoff("h000002"), ack("h000002")}, {"h000001"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ids(feedback::pending_handoffs(c.events)), c.pending);
}

struct Fixture {
  TempRepo r;
  git::Repo repo;
  ReviewStore store;
  testing_support::ScopedEnv no_author{"VANTREL_AUTHOR", std::nullopt};
  Fixture() {
    r.write("a.txt", "x\n");
    r.commit_all("first");
    repo = testing_support::open_repo(r);
    store = ReviewStore::open(repo, "main");
  }
};

TEST(Acknowledge, WritesAnAckOfTheHandoff) {
  Fixture f;
  ASSERT_TRUE(f.store.append(handoff("h0000aa")));
  ASSERT_TRUE(feedback::acknowledge(f.store, f.repo, "h0000aa"));
  auto events = f.store.load_events();
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 2u);
  const auto* a = events->back().get_if<AckEvent>();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->id, "h0000aa");
  EXPECT_EQ(a->author, "Test User");  // git's user.name without agent or VANTREL_AUTHOR
  EXPECT_EQ(a->via, std::nullopt);
  EXPECT_GT(a->ts, 0);
  EXPECT_TRUE(feedback::pending_handoffs(*events).empty());
}

TEST(Acknowledge, CarriesTheStoresAgent) {
  Fixture f;
  const ReviewStore store = f.store.with_via(Via{"claude", "s9"});
  ASSERT_TRUE(store.append(handoff("h0000bb")));
  ASSERT_TRUE(feedback::acknowledge(store, f.repo, "h0000bb"));
  ASSERT_TRUE(feedback::acknowledge(store, f.repo, "h0000bb", "explicit"));
  auto events = *store.load_events();
  const auto* a = events.at(1).get_if<AckEvent>();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->author, "claude");
  EXPECT_EQ(a->via, (Via{"claude", "s9"}));
  EXPECT_EQ(events.at(2).author(), "explicit");
}

TEST(Acknowledge, AppendFailureIsReturned) {
  Fixture f;
  // The log's folder is a file and the spool folder too: both writes fail.
  testing_support::write_file(f.repo.common_dir / "vantrel", "x");
  testing_support::write_file(f.repo.top / ".vantrel", "x");
  auto r = feedback::acknowledge(f.store, f.repo, "h000001");
  ASSERT_FALSE(r);
}

// An ack that can't go into the shared log lands in the work tree's spool
// and still takes the handoff off the pending list.
TEST(Acknowledge, DeniedLogGoesToTheSpoolAndCounts) {
  if (!testing_support::is_root()) GTEST_SKIP() << "needs to write as another user";
  namespace fs = std::filesystem;
  Fixture f;
  ASSERT_TRUE(f.store.append(handoff("h0000cc")));
  ASSERT_EQ(testing_support::in_worktree_as_nobody(
                f.repo.top, [&] { return feedback::acknowledge(f.store, f.repo, "h0000cc", "bot") ? 0 : 1; }),
            0);

  EXPECT_TRUE(fs::exists(f.store.spool_path));
  auto events = f.store.load_events();
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ(events->back().op(), EventOp::Ack);
  EXPECT_TRUE(feedback::pending_handoffs(*events).empty());
}


// ---- several agents taking the same handoffs ----

void append_to(const std::filesystem::path& path, const std::string& line) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << line;
}

// A log line of an ack as a writer leaves it.
std::string ack_line(const std::string& id, const std::string& author, std::optional<std::string> claim,
                     std::uint64_t ts_us) {
  AckEvent e;
  e.id = id;
  e.ts = static_cast<std::int64_t>(ts_us / 1000000);
  e.author = author;
  e.claim = std::move(claim);
  return LoggedEvent::to_line(Event(std::move(e)), ts_us);
}

std::vector<Handoff> pending_of(const ReviewStore& store) { return feedback::pending_handoffs(*store.load_events()); }

TEST(TakeHandoffs, TheTakerWithTheFirstAckHasIt) {
  Fixture f;
  ASSERT_TRUE(f.store.append(handoff("h000001")));
  ASSERT_TRUE(f.store.append(handoff("h000002")));
  // Both takers saw both handoffs pending; the other's ack of the first got
  // into the log before this one's.
  const std::vector<Handoff> seen = pending_of(f.store);
  ASSERT_EQ(seen.size(), 2u);
  append_to(f.store.log_path, ack_line("h000001", "bot", "0000000000000002", 1));
  auto taken = feedback::take_handoffs(f.store, f.repo, seen, "0000000000000001");
  ASSERT_TRUE(taken) << taken.error().to_string();
  EXPECT_EQ(ids(taken->handoffs), std::vector<std::string>{"h000002"});
  EXPECT_FALSE(taken->ack_error);
  // The other taker, looking now, has the first one only.
  auto other = feedback::take_handoffs(f.store, f.repo, seen, "0000000000000002");
  ASSERT_TRUE(other);
  EXPECT_EQ(ids(other->handoffs), std::vector<std::string>{"h000001"});
  EXPECT_TRUE(pending_of(f.store).empty());
}

// An ack written by an earlier version (without a claim) that comes first
// means another agent has the handoff.
TEST(TakeHandoffs, AnAckWithoutAClaimBelongsToAnotherAgent) {
  Fixture f;
  ASSERT_TRUE(f.store.append(handoff("h000001")));
  const std::vector<Handoff> seen = pending_of(f.store);
  append_to(f.store.log_path, ack_line("h000001", "old", std::nullopt, 1));
  auto taken = feedback::take_handoffs(f.store, f.repo, seen, "00000000000000aa");
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->handoffs.empty());
}

// The first ack is the first in the files, not the earliest clock reading:
// an ack that lands after a taker has read its own can't take the handoff
// from it by bearing an earlier time (its writer read the clock, then was
// slow to write).
TEST(TakeHandoffs, AnAckWrittenLaterNeverComesFirst) {
  Fixture f;
  ASSERT_TRUE(f.store.append(handoff("h000001")));
  append_to(f.store.log_path, ack_line("h000001", "bot", "00000000000000aa", 2'000'000'000'000'000));
  append_to(f.store.log_path, ack_line("h000001", "bot", "00000000000000bb", 1'000'000'000'000'000));
  auto records = read_records(f.store);
  ASSERT_TRUE(records) << records.error().to_string();
  EXPECT_TRUE(feedback::first_ack_claimed(*records, "h000001", "00000000000000aa"));
  EXPECT_FALSE(feedback::first_ack_claimed(*records, "h000001", "00000000000000bb"));
  EXPECT_FALSE(feedback::first_ack_claimed(*records, "h000002", "00000000000000aa"));
  // Load order goes by time; the decision does not.
  auto events = f.store.load_events();
  ASSERT_TRUE(events);
  EXPECT_EQ(events->back().get_if<AckEvent>()->claim, "00000000000000aa");
}

// An ack that can't be written takes nothing, and leaves that handoff and
// those after it pending.
TEST(TakeHandoffs, AnAckThatCantBeWrittenTakesNothing) {
  Fixture f;
  ASSERT_TRUE(f.store.append(handoff("h000001")));
  const std::vector<Handoff> seen = pending_of(f.store);
  // The log and the spool can't be appended to: both are folders.
  std::filesystem::rename(f.store.log_path, f.repo.top / "log.keep");
  std::filesystem::create_directories(f.store.log_path);
  std::filesystem::create_directories(f.store.spool_path);
  auto taken = feedback::take_handoffs(f.store, f.repo, seen, "00000000000000aa");
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->handoffs.empty());
  EXPECT_TRUE(taken->ack_error);
}

}  // namespace
