/*
 * Feeds small hand-built event lists to the pending functions and checks which events come back,
 * in what order and under which handoff. The helpers build one event of a kind, with "person" as
 * the usual author and an optional `Via` that turns an add or reply into an agent's. Expected
 * values refer to positions in each list, so inserting an event in the middle shifts them.
 */
#include "feedback/pending.h"

#include <gtest/gtest.h>

namespace {

using review::Event;
using review::Via;

const Via AGENT{"agent-x", std::nullopt};

Event add(std::string id, std::optional<Via> via = std::nullopt) {
  review::AddEvent e;
  e.id = std::move(id);
  e.author = "person";
  e.file = "a.txt";
  e.line = e.end_line = 1;
  e.body = "body";
  e.anchor.lines = {"x"};
  e.via = std::move(via);
  return e;
}
// The author follows `via`, but the code under test looks at `via` alone to tell an agent's event
// from a person's.
Event reply(std::string id, std::optional<Via> via = std::nullopt) {
  review::ReplyEvent e;
  e.id = std::move(id);
  e.author = via ? via->client : "person";
  e.body = "re";
  e.via = std::move(via);
  return e;
}
Event status(std::string id) {
  review::StatusEvent e;
  e.id = std::move(id);
  e.author = "person";
  e.status = review::Status::Resolved;
  return e;
}
Event edit(std::string id) {
  review::EditEvent e;
  e.id = std::move(id);
  e.author = "person";
  e.body = "new body";
  return e;
}
Event handoff(std::string id, std::optional<std::string> note = std::nullopt) {
  review::HandoffEvent e;
  e.id = std::move(id);
  e.ts = 42;
  e.author = "sender";
  e.note = std::move(note);
  return e;
}
Event ack(std::string id, std::string author) {
  review::AckEvent e;
  e.id = std::move(id);
  e.author = std::move(author);
  e.via = Via{author, std::nullopt};
  return e;
}

// Copies the ids out so that a whole result can be compared at once, duplicates and order
// included.
std::vector<std::string> ids(const std::vector<const Event*>& events) {
  std::vector<std::string> out;
  for (const Event* e : events) out.push_back(e->id());
  return out;
}

TEST(SinceLastHandoff, WithoutAnyHandoffEveryPersonsEventCounts) {
  // The agent's reply and add drop out for their `via` and the ack for its kind, which leaves
  // indexes 0 and 3. Both carry the id a1, so two events count as one thread.
  const std::vector<Event> events = {add("a1"), reply("a1", AGENT), add("b2", AGENT), status("a1"), ack("h1", "x")};
  const auto since = feedback::since_last_handoff(events);
  EXPECT_EQ(ids(since), (std::vector<std::string>{"a1", "a1"}));
  EXPECT_EQ(since[0], &events[0]);  // references into the list, in log order
  EXPECT_EQ(since[1], &events[3]);
  EXPECT_EQ(feedback::pending_count(events), 1u);
  EXPECT_TRUE(feedback::handoff_history(events).empty());
}

TEST(SinceLastHandoff, StartsAfterTheLastHandoff) {
  // The last handoff is at index 3, so the scan starts at 4. The agent's reply there and the
  // closing ack are dropped, and indexes 5 to 8 remain.
  const std::vector<Event> events = {add("a1"), handoff("h1"), edit("a1"), handoff("h2"),
                                     reply("a1", AGENT), reply("a1"), status("a1"), edit("a1"), add("c3"), ack("h2", "x")};
  EXPECT_EQ(ids(feedback::since_last_handoff(events)), (std::vector<std::string>{"a1", "a1", "a1", "c3"}));
  // Three events on a1 and one add: two threads touched.
  EXPECT_EQ(feedback::pending_count(events), 2u);

  // With the handoff as the last element, `start` equals the list's size and the loop has nothing
  // to visit.
  const std::vector<Event> sent_last = {add("a1"), handoff("h1")};
  EXPECT_TRUE(feedback::since_last_handoff(sent_last).empty());
  EXPECT_EQ(feedback::pending_count(sent_last), 0u);
  EXPECT_EQ(feedback::pending_count({}), 0u);
}

TEST(HandoffHistory, EachSendCarriesThePersonsEventsBeforeIt) {
  const std::vector<Event> events = {
      ack("h1", "early"),  // an ack before its handoff still counts
      add("a1"),
      reply("a1", AGENT),
      handoff("h1", "first note"),
      ack("h1", "agent-x"),
      status("a1"),
      handoff("h2"),
      ack("h1", "agent-x"),
      ack("h9", "nobody"),
      add("d4"),  // after the last send: in no entry
  };
  const auto history = feedback::handoff_history(events);
  ASSERT_EQ(history.size(), 2u);

  EXPECT_EQ(history[0].id, "h1");
  EXPECT_EQ(history[0].author, "sender");
  EXPECT_EQ(history[0].ts, 42);
  EXPECT_EQ(history[0].note, "first note");
  // The agent's reply at index 2 is left out of the batch.
  EXPECT_EQ(history[0].events, std::vector<Event>{events[1]});
  // Acks are neither sorted nor merged: the same author acking twice is listed twice, in log
  // order.
  EXPECT_EQ(history[0].acks, (std::vector<std::string>{"early", "agent-x", "agent-x"}));

  EXPECT_EQ(history[1].id, "h2");
  EXPECT_FALSE(history[1].note);
  // Only the status at index 5 is here, which shows that the first batch isn't carried over into
  // the second.
  EXPECT_EQ(history[1].events, std::vector<Event>{events[5]});
  // The ack for h9 matches no entry and is dropped without a trace.
  EXPECT_TRUE(history[1].acks.empty());
}

TEST(HandoffHistory, AnAckGoesToTheFirstHandoffOfItsId) {
  const std::vector<Event> events = {handoff("h1"), handoff("h1"), ack("h1", "a")};
  const auto history = feedback::handoff_history(events);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].acks, std::vector<std::string>{"a"});
  EXPECT_TRUE(history[1].acks.empty());
}

}  // namespace
