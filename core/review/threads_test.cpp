/*
 * Checks the fold that turns review events into comments, the JSON form of those comments, and the
 * lookup of one comment by an id prefix. The fold and JSON tests build events in memory with the
 * two helpers and call the free functions directly. The lookup tests go through a ReviewStore on a
 * temporary repository, so their comments are appended to the store and loaded again. Many
 * expected values are the helpers' defaults, so changing a default breaks assertions in several
 * tests.
 */
#include "review/threads.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "git/repo.h"
#include "review/store.h"
#include "testing/temp_repo.h"

namespace {

using namespace review;
using testing_support::TempRepo;

AddEvent add(std::string id, std::int64_t ts, CommentKind kind = CommentKind::Comment) {
  AddEvent a;
  a.id = std::move(id);
  a.ts = ts;
  a.author = "ann";
  a.kind = kind;
  a.file = "src/a.rs";
  a.line = 3;
  a.end_line = 4;
  // Uses a.id because the parameter id has already been moved from.
  a.body = "body of " + a.id;
  a.anchor = {{"l3", "l4"}, {"l2"}, {"l5"}};
  a.target = "branch";
  return a;
}

// An edit with no change in it until a test sets one of the optional fields.
EditEvent edit(std::string id) {
  EditEvent e;
  e.id = std::move(id);
  e.ts = 9;
  e.author = "bo";
  return e;
}

TEST(ReviewFold, AddMakesAnOpenComment) {
  AddEvent a = add("a1", 100);
  a.severity = Severity::Minor;
  a.suggestion = "";
  a.via = Via{"claude", std::nullopt};
  // The list holds a copy of a, so a is still whole for the anchor checks below even though this
  // overload moves the texts out of the vector.
  auto comments = fold_comments(std::vector<Event>{a});
  ASSERT_EQ(comments.size(), 1u);
  const Comment& c = comments[0];
  EXPECT_EQ(c.id, "a1");
  EXPECT_EQ(c.author, "ann");
  EXPECT_EQ(c.created, 100);
  // The kind is taken from the add as given, though the add has a suggestion. Only a later edit
  // that brings a suggestion turns a Comment into a Suggestion.
  EXPECT_EQ(c.kind, CommentKind::Comment);
  EXPECT_EQ(c.severity, Severity::Minor);
  EXPECT_EQ(c.status, Status::Open);
  EXPECT_EQ(c.file, "src/a.rs");
  EXPECT_EQ(c.line, 3u);
  EXPECT_EQ(c.end_line, 4u);
  EXPECT_EQ(c.suggestion, "");
  EXPECT_EQ(c.target, "branch");
  EXPECT_EQ(c.via, (Via{"claude", std::nullopt}));
  EXPECT_EQ(c.anchor, a.anchor);
  // An add sets the commented lines and the anchor from the same lines; they part only when an
  // edit moves the comment.
  EXPECT_EQ(c.commented_lines, a.anchor.lines);
  EXPECT_TRUE(c.replies.empty());
}

TEST(ReviewFold, RepliesStatusesAndOrder) {
  // Same id as b2 but another body, so the body check below tells which of the two adds was used.
  AddEvent second = add("b2", 2);
  second.body = "second add";
  std::vector<Event> events = {
      add("a1", 1),
      ReplyEvent{"zz", 2, "x", "to nothing", std::nullopt},  // no such comment
      add("b2", 2),
      second,  // same id again: ignored entirely
      ReplyEvent{"a1", 3, "bo", "first", Via{"cli", std::string("s")}},
      StatusEvent{"a1", 4, "bo", Status::Resolved, std::nullopt},
      StatusEvent{"a1", 5, "bo", Status::Open, std::nullopt},
      StatusEvent{"b2", 5, "bo", Status::Dismissed, std::nullopt},
      ReplyEvent{"b2", 6, "cy", "later reply", std::nullopt},
      HandoffEvent{"a1", 7, "x", std::string("note"), std::nullopt},
      AckEvent{"a1", 8, "x", std::nullopt, std::nullopt},
      ReplyEvent{"a1", 9, "bo", "second", std::nullopt},
  };
  // A named vector goes to the span overload, which copies and leaves the events as they were.
  auto comments = fold_comments(events);
  // Twelve events give two comments: the repeated b2 makes none, the reply to zz finds no add
  // before it, and the handoff and ack are passed over.
  ASSERT_EQ(comments.size(), 2u);
  EXPECT_EQ(comments[0].id, "a1");
  EXPECT_EQ(comments[1].id, "b2");
  // Resolved at 4, then Open at 5: the status applied last stands.
  EXPECT_EQ(comments[0].status, Status::Open);
  EXPECT_EQ(comments[1].status, Status::Dismissed);
  EXPECT_EQ(comments[1].body, "body of b2");
  ASSERT_EQ(comments[0].replies.size(), 2u);
  EXPECT_EQ(comments[0].replies[0], (CommentReply{"bo", 3, "first", Via{"cli", std::string("s")}}));
  EXPECT_EQ(comments[0].replies[1].body, "second");
  ASSERT_EQ(comments[1].replies.size(), 1u);
}

TEST(ReviewFold, Edits) {
  EditEvent suggest = edit("c1");
  suggest.suggestion = "new code";
  suggest.body = "new body";
  suggest.severity = Severity::Critical;
  EditEvent suggest_q = edit("q1");
  suggest_q.suggestion = "x";
  EditEvent both = edit("c1");
  both.range = Moved{10, 11, {{"r10", "r11"}, {}, {}}};
  both.moved = Moved{20, 20, {{"m20"}, {"m19"}, {}}};
  EditEvent only_moved = edit("q1");
  only_moved.moved = Moved{7, 7, {{"m7"}, {}, {}}};
  // The edit of zz has no add and is dropped. The last edit of c1 is empty and must not reset what
  // the earlier ones set.
  std::vector<Event> events = {add("c1", 1), add("q1", 1, CommentKind::Question), edit("zz"), suggest, suggest_q,
                               both,         only_moved, edit("c1")};
  auto comments = fold_comments(events);
  ASSERT_EQ(comments.size(), 2u);
  const Comment& c = comments[0];
  EXPECT_EQ(c.kind, CommentKind::Suggestion);
  EXPECT_EQ(c.suggestion, "new code");
  EXPECT_EQ(c.body, "new body");
  EXPECT_EQ(c.severity, Severity::Critical);
  // "moved" wins the place and anchor; "range" gives the commented lines.
  EXPECT_EQ(c.line, 20u);
  EXPECT_EQ(c.end_line, 20u);
  EXPECT_EQ(c.anchor, (Anchor{{"m20"}, {"m19"}, {}}));
  EXPECT_EQ(c.commented_lines, (std::vector<std::string>{"r10", "r11"}));
  const Comment& q = comments[1];
  // An edit's suggestion changes the kind only when it was Comment, so a Question keeps its kind
  // and still gets the suggestion.
  EXPECT_EQ(q.kind, CommentKind::Question);
  EXPECT_EQ(q.suggestion, "x");
  EXPECT_EQ(q.line, 7u);
  EXPECT_EQ(q.anchor.lines, (std::vector<std::string>{"m7"}));
  EXPECT_EQ(q.commented_lines, (std::vector<std::string>{"l3", "l4"}));
  // The fold that moves out of the loaded events (the store's) gives the same threads.
  EXPECT_EQ(fold_comments(std::vector<Event>(events)), comments);
}

TEST(ReviewCommentJson, KeysInOrderAndOptionalsLeftOut) {
  auto plain = fold_comments(std::vector<Event>{add("a1", 100)});
  // Compares the dumped text, not parsed values, because key order is part of the output:
  // ordered_json writes keys in the order to_json assigns them.
  EXPECT_EQ(to_json(plain[0]).dump(),
            R"({"id":"a1","author":"ann","created":100,"kind":"comment","status":"open","file":"src/a.rs",)"
            R"("side":"new","line":3,"end_line":4,"body":"body of a1","target":"branch"})");
  AddEvent a = add("a1", 100, CommentKind::Suggestion);
  a.severity = Severity::Info;
  a.suggestion = "s";
  a.side = Side::Old;
  a.target.reset();
  a.via = Via{"claude", std::string("k")};
  auto full = fold_comments(std::vector<Event>{a, ReplyEvent{"a1", 101, "bo", "ok", std::nullopt},
                                               ReplyEvent{"a1", 102, "cy", "hm", Via{"cli", std::nullopt}}});
  EXPECT_EQ(to_json(full[0]).dump(),
            R"({"id":"a1","author":"ann","created":100,"kind":"suggestion","severity":"info","status":"open",)"
            R"("file":"src/a.rs","side":"old","line":3,"end_line":4,"body":"body of a1","suggestion":"s",)"
            R"("replies":[{"author":"bo","ts":101,"body":"ok"},{"author":"cy","ts":102,"body":"hm","via":{"client":"cli"}}],)"
            R"("via":{"client":"claude","session":"k"}})");
}

// Gives each test its own temporary repository and a store for feature/x, the branch name that the
// expected error texts repeat.
class ReviewFind : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = git::Repo::open(repo_.path());
    // A failure here ends SetUp, and gtest then skips the test body, so no test uses a store that
    // was never opened.
    ASSERT_TRUE(r);
    store = ReviewStore::open(*r, "feature/x");
  }
  void add_comment(const std::string& id) { ASSERT_TRUE(store.append(add(id, 1))); }

  TempRepo repo_;
  ReviewStore store;
};

TEST_F(ReviewFind, ByPrefixWithHashes) {
  add_comment("a1b2c3");
  add_comment("b00000");
  // All leading hashes are stripped before matching, and a full id is a prefix of itself.
  for (const char* prefix : {"a1", "#a1", "##a1", "a1b2c3"}) {
    auto c = store.find_comment(prefix);
    ASSERT_TRUE(c) << prefix << ": " << c.error().to_string();
    EXPECT_EQ(c->id, "a1b2c3");
  }
  auto upper = store.find_comment("A1");
  ASSERT_FALSE(upper);
  EXPECT_EQ(upper.error().to_string(), "no comment with id A1 in the review for feature/x");
  // One character longer than the stored id. The stored id must start with the given text, not the
  // other way round.
  auto longer = store.find_comment("a1b2c3d");
  EXPECT_FALSE(longer);
}

TEST_F(ReviewFind, Ambiguous) {
  add_comment("a1b2c3");
  add_comment("a1ffff");
  add_comment("a10000");
  auto c = store.find_comment("#a1");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().to_string(), "id a1 is ambiguous (3 comments match)");
}

TEST_F(ReviewFind, EmptyIdSelectsNothing) {
  // An empty id (or only "#") must never pick a comment, even the only one.
  add_comment("a1b2c3");
  for (const char* prefix : {"", "#", "###"}) {
    // Once the hashes are gone nothing is left, and an empty text is a prefix of every id.
    // find_comment therefore turns it away before it loads the comments.
    auto c = store.find_comment(prefix);
    ASSERT_FALSE(c) << prefix;
    EXPECT_TRUE(c.error().to_string().starts_with("no comment with id ")) << c.error().to_string();
    EXPECT_TRUE(c.error().to_string().ends_with(" in the review for feature/x")) << c.error().to_string();
  }
}

TEST_F(ReviewFind, LoadErrorsPassThrough) {
  // A directory in the place of the log file makes reading fail whatever rights the user running
  // the tests has.
  std::filesystem::create_directories(store.log_path);
  auto c = store.find_comment("a1");
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().to_string().starts_with("reading ")) << c.error().to_string();
  EXPECT_FALSE(store.comments());
}

}  // namespace
