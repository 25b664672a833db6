#include "feedback/acks.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "git/repo.h"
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

}  // namespace
