// Comment operations of a tab on real repositories, checked with the built
// command-line tool: what lands in the review log, in which order, and what
// the tab is told.

#include "repo_view/comments.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/cli.h"
#include "testing/run_until.h"
#include "testing/temp_repo.h"

namespace commenttest {

using namespace std::chrono_literals;
using diff_view::CommentAction;
using diff_view::ComposerDraft;

// The tab type the task templates are run with: the flash fields and last_review_write they
// require, and below them a record of what the tab was told.
struct Tab {
  std::optional<repo_view::Flash> flash;
  std::optional<std::string> flash_link;
  bool offer_undo_commit = false;
  bool undo_discard_offered = false;
  repo_view::FlashLifetimes flash_lifetimes;
  std::optional<fw::Task<void>> last_review_write;

  std::vector<std::string> flashes;  // every flash, in order
  int reloads = 0, review_loads = 0, submitted = 0;
  // The draft each ended submission was for, and whether it succeeded.
  std::vector<std::pair<ComposerDraft, bool>> composers;
};

// Found by argument-dependent lookup, so these three must stay in Tab's namespace. The two
// counters tell a reload of the diff from a load of the review state alone.
void after_comment_write(Tab& t, fw::Context<Tab>&, bool reload_diff) { ++(reload_diff ? t.reloads : t.review_loads); }
void finish_composer(Tab& t, fw::Context<Tab>&, const ComposerDraft& d, bool ok) { t.composers.push_back({d, ok}); }
void after_comment_submitted(Tab& t, fw::Context<Tab>&) { ++t.submitted; }

// A repository with one commit and uncommitted edits, and a tab on it. The member order matters:
// tab is created from app, and on destruction the subscription goes before the tab and the tab
// before the app.
struct Rig {
  testing_support::TempRepo r;
  git::Repo repo;
  fw::App app;
  fw::Entity<Tab> tab = app.insert_entity(Tab{});
  fw::Subscription flashes;

  Rig() {
    r.write("src/a.txt", "one\ntwo\nthree\nfour\n");
    r.commit_all("first");
    r.write("src/a.txt", "one\nTWO\nthree\nFOUR\n");
    repo = git::Repo::open(r.path()).value();
    flashes = app.observe(tab, [this](const fw::Entity<Tab>&, fw::App&) {
      const Tab& t = tab.read(app);
      // The serial tells a new flash from another notification about the same one, even when two
      // flashes have equal text. The first flash is taken whatever its serial, since last_serial
      // starts at 0.
      if (t.flash && (t.flashes.empty() || t.flash->serial != last_serial)) {
        // Stored before the update, so that if the update wakes this observer again the flash
        // isn't recorded twice.
        last_serial = t.flash->serial;
        tab.update(app, [](Tab& t, auto&) { t.flashes.push_back(t.flash->str()); });
      }
    });
  }
  std::uint64_t last_serial = 0;

  repo_view::ReviewWriteTarget where() const {
    // The branch name given here decides the log's file: event_types reads main.jsonl.
    return {repo, target::Target::worktree(), review::BranchHint::named("main")};
  }
  std::string vt(const std::vector<std::string>& args) const { return app_testing::run_vantrel(r.path(), args); }
  nlohmann::json comments(const char* status = "all") const {
    return nlohmann::json::parse(vt({"comments", "--json", "--status", status}));
  }
  // Adds a comment through the command line and finds its id by the body, so bodies have to differ
  // within a test. An empty id means it wasn't found.
  std::string cli_comment(const std::string& body, int line) const {
    vt({"comment", "add", "-t", "worktree", "--file", "src/a.txt", "--line", std::to_string(line), "--body", body});
    for (const auto& c : comments()) {
      if (c["body"] == body) return c["id"];
    }
    return {};
  }
  // The events of the log, as their "op" fields.
  std::vector<std::string> event_types() const {
    std::vector<std::string> types;
    std::string log = r.read(".git/vantrel/reviews/main.jsonl");
    std::size_t at = 0;
    while (at < log.size()) {
      std::size_t end = log.find('\n', at);
      // A last line without a newline still counts as an event; empty lines are skipped below.
      if (end == std::string::npos) end = log.size();
      if (end > at) types.push_back(nlohmann::json::parse(log.substr(at, end - at)).value("op", ""));
      at = end + 1;
    }
    return types;
  }
  template <class F>
  void update(F&& f) {
    tab.update(app, [&](Tab& t, fw::Context<Tab>& cx) { f(t, cx); });
  }
  const Tab& read() { return tab.read(app); }
  // Waiting for the newest write is enough, because each write first waits for the one before it.
  // A timeout marks the test as failed but returns only from this function, so the test's later
  // checks still run.
  void wait_idle() {
    ASSERT_TRUE(app_testing::run_until(
        app, [&] { return !read().last_review_write || read().last_review_write->is_ready(); }, 30s));
  }
};

TEST(CommentOperations, ANewCommentLandsAsOneAddEventWithItsFileSideAndLines) {
  Rig rig;
  auto resolved = target::resolve(target::Target::worktree(), rig.repo);
  ASSERT_TRUE(resolved) << resolved.error().to_string();
  ComposerDraft draft{ComposerDraft::New{"src/a.txt", false, 2, 4}};
  rig.update([&](Tab& t, auto& cx) {
    repo_view::submit_comment_task(t, cx, repo_view::SubmitCommentInput{rig.where(), "look here", draft, *resolved});
  });
  rig.wait_idle();
  const nlohmann::json all = rig.comments();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["file"], "src/a.txt");
  EXPECT_EQ(all[0]["side"], "new");
  EXPECT_EQ(all[0]["line"], 2);
  EXPECT_EQ(all[0]["end_line"], 4);
  EXPECT_EQ(all[0]["body"], "look here");
  EXPECT_EQ(all[0]["author"], "Test User") << "git's user name is the author";
  EXPECT_EQ(rig.event_types(), std::vector<std::string>{"add"});
  EXPECT_EQ(rig.read().flashes, std::vector<std::string>{"Added #" + all[0]["id"].get<std::string>()});
  ASSERT_EQ(rig.read().composers.size(), 1u);
  EXPECT_TRUE(rig.read().composers[0].first.same_target(draft));
  EXPECT_TRUE(rig.read().composers[0].second);
  EXPECT_EQ(rig.read().submitted, 1);
}

TEST(CommentOperations, AnOldSideCommentNamesTheOldSide) {
  Rig rig;
  auto resolved = target::resolve(target::Target::worktree(), rig.repo);
  ASSERT_TRUE(resolved);
  rig.update([&](Tab& t, auto& cx) {
    repo_view::submit_comment_task(
        t, cx, {rig.where(), "was two", ComposerDraft{ComposerDraft::New{"src/a.txt", true, 2, 2}}, *resolved});
  });
  rig.wait_idle();
  const nlohmann::json all = rig.comments();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["side"], "old");
  EXPECT_EQ(all[0]["line"], 2);
}

// In the uncommitted changes, with two lines staged above, a draft on a
// copy's line carries that copy's number: stored under it, and anchored on
// the text git's diff of that copy shows there.
TEST(CommentOperations, CommentsOnTheCopiesOfAFileAreAnchoredOnTheLinesTheyName) {
  Rig rig;
  rig.r.write("src/a.txt", "staged one\nstaged two\none\ntwo\nthree\nfour\n");
  rig.r.git({"add", "src/a.txt"});
  rig.r.write("src/a.txt", "staged one\nstaged two\none\nthree\nFOUR\n");
  // git's numbers: the staged copy adds lines 1 and 2 of the index; the
  // unstaged copy removes the index's line 4 ("two") and changes line 6.
  // A hunk's header (without git's function context) and the lines after it.
  auto has_hunk = [](const std::string& diff, const std::string& header, const std::string& lines) {
    const std::size_t at = diff.find(header);
    return at != std::string::npos && diff.compare(diff.find('\n', at) + 1, lines.size(), lines) == 0;
  };
  const std::string staged = rig.r.git({"diff", "--cached", "-U0"}), unstaged = rig.r.git({"diff", "-U0"});
  // The numbers used in the cases are first checked against git's own diffs, so a wrong
  // expectation fails here and not as an anchoring error.
  ASSERT_TRUE(has_hunk(staged, "@@ -0,0 +1,2 @@", "+staged one\n+staged two\n")) << staged;
  ASSERT_TRUE(has_hunk(unstaged, "@@ -4 +3,0 @@", "-two\n")) << unstaged;
  ASSERT_TRUE(has_hunk(unstaged, "@@ -6 +5 @@", "-four\n+FOUR\n")) << unstaged;
  auto resolved = target::resolve(target::Target::worktree(), rig.repo);
  ASSERT_TRUE(resolved);
  // An old-side line of the unstaged copy is numbered as in the index, not as in the commit: 4 for
  // "two", where the commit has 2.
  struct Case {
    model::DiffSource source;
    bool old_side;
    std::uint32_t line;
    std::string text;
  } cases[] = {
      {model::DiffSource::staged(), false, 2, "staged two"},
      {model::DiffSource::unstaged(), true, 4, "two"},
      {model::DiffSource::unstaged(), true, 6, "four"},
      {model::DiffSource::unstaged(), false, 5, "FOUR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ComposerDraft draft{ComposerDraft::New{"src/a.txt", c.old_side, c.line, c.line, c.source}};
    rig.update([&](Tab& t, auto& cx) {
      repo_view::submit_comment_task(t, cx, repo_view::SubmitCommentInput{rig.where(), c.text, draft, *resolved});
    });
    rig.wait_idle();
  }
  const std::string log = rig.r.read(".git/vantrel/reviews/main.jsonl");
  std::size_t at = 0, seen = 0;
  while (at < log.size()) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const nlohmann::json e = nlohmann::json::parse(log.substr(at, end - at));
    at = end + 1;
    // Events are in the log in the order they were submitted, so the first belongs to the first
    // case and so on.
    const Case& c = cases[seen++];
    EXPECT_EQ(e["side"], c.old_side ? "old" : "new") << e.dump();
    EXPECT_EQ(e["line"], c.line) << e.dump();
    EXPECT_EQ(e["anchor"]["lines"], nlohmann::json::array({c.text})) << e.dump();
  }
  EXPECT_EQ(seen, std::size(cases));
  // The command line finds each where it was written.
  for (const auto& c : rig.comments()) {
    EXPECT_EQ(rig.vt({"comment", "show", c["id"]}).find("(now at"), std::string::npos) << c.dump();
  }
}

TEST(CommentOperations, ActionsQueuedAtOnceReachTheLogInOrder) {
  Rig rig;
  const std::string a = rig.cli_comment("first", 2), b = rig.cli_comment("second", 4);
  // All four are queued in one update, before any result is applied. The order shows in the end
  // state: if the Reopen came last, the first comment would end up open instead of resolved.
  rig.update([&](Tab& t, auto& cx) {
    repo_view::comment_action_task(t, cx, {rig.where(), a, CommentAction::Resolve, false});
    repo_view::comment_action_task(t, cx, {rig.where(), b, CommentAction::Dismiss, false});
    repo_view::comment_action_task(t, cx, {rig.where(), a, CommentAction::Reopen, false});
    repo_view::comment_action_task(t, cx, {rig.where(), a, CommentAction::Resolve, false});
  });
  rig.wait_idle();
  EXPECT_EQ(rig.event_types(), (std::vector<std::string>{"add", "add", "status", "status", "status", "status"}));
  for (const auto& c : rig.comments()) {
    EXPECT_EQ(c["status"], c["id"] == a ? "resolved" : "dismissed") << c.dump();
  }
  EXPECT_EQ(rig.read().flashes, (std::vector<std::string>{"Resolved #" + a, "Dismissed #" + b, "Reopened #" + a,
                                                           "Resolved #" + a}));
  // None of the four is an Apply, so each reloads only the review state.
  EXPECT_EQ(rig.read().review_loads, 4);
  EXPECT_EQ(rig.read().reloads, 0);
}

TEST(CommentOperations, ApplyWritesTheSuggestionResolvesAndReloadsTheDiff) {
  Rig rig;
  rig.vt({"comment", "add", "-t", "worktree", "--file", "src/a.txt", "--line", "2", "--body", "typo",
          "--suggest", "Two"});
  const std::string id = rig.comments()[0]["id"];
  rig.update([&](Tab& t, auto& cx) { repo_view::comment_action_task(t, cx, {rig.where(), id, CommentAction::Apply, true}); });
  rig.wait_idle();
  // Only the commented line changes, from "TWO" to "Two"; the other uncommitted edit, "FOUR",
  // stays.
  EXPECT_EQ(rig.r.read("src/a.txt"), "one\nTwo\nthree\nFOUR\n");
  EXPECT_EQ(rig.comments()[0]["status"], "resolved");
  EXPECT_EQ(rig.read().flashes, std::vector<std::string>{"Applied suggestion #" + id});
  EXPECT_EQ(rig.read().reloads, 1);
}

// Three writes fail for different reasons: a comment without a suggestion, an id that doesn't
// exist, and a diff not loaded yet. They are queued together, which also shows that a failed write
// doesn't hold up the ones behind it.
TEST(CommentOperations, FailuresAreFlashedAndChangeNothing) {
  Rig rig;
  const std::string id = rig.cli_comment("no suggestion", 2);
  const ComposerDraft reply{ComposerDraft::Reply{"ffffff"}};
  const ComposerDraft add{ComposerDraft::New{"src/a.txt", false, 2, 2}};
  rig.update([&](Tab& t, auto& cx) {
    repo_view::comment_action_task(t, cx, {rig.where(), id, CommentAction::Apply, true});
    // The missing target plays no part in this failure, since a reply never looks at it; the
    // unknown id is what is reported.
    repo_view::submit_comment_task(t, cx, {rig.where(), "hello", reply, std::nullopt});
    repo_view::submit_comment_task(t, cx, {rig.where(), "too soon", add, std::nullopt});
  });
  rig.wait_idle();
  const Tab& t = rig.read();
  ASSERT_EQ(t.flashes.size(), 3u);
  EXPECT_NE(t.flashes[0].find(id), std::string::npos) << t.flashes[0];
  EXPECT_NE(t.flashes[1].find("ffffff"), std::string::npos) << t.flashes[1];
  EXPECT_EQ(t.flashes[2], "The diff is still loading");
  EXPECT_EQ(t.reloads + t.review_loads + t.submitted, 0);
  // Only the two submissions have a composer to finish; the failed Apply reports through its flash
  // alone.
  ASSERT_EQ(t.composers.size(), 2u);
  EXPECT_FALSE(t.composers[0].second);
  EXPECT_FALSE(t.composers[1].second);
  EXPECT_EQ(rig.comments()[0]["status"], "open");
  EXPECT_EQ(rig.r.read("src/a.txt"), "one\nTWO\nthree\nFOUR\n");
  // The log still holds nothing but the comment made through the command line.
  EXPECT_EQ(rig.event_types(), std::vector<std::string>{"add"});
}

TEST(CommentOperations, AReplyNamesTheCommentItAnswers) {
  Rig rig;
  const std::string id = rig.cli_comment("question", 2);
  rig.update([&](Tab& t, auto& cx) {
    // The first four characters of the id are enough to name the comment, and the flash still
    // shows the full id, taken from the comment the store returns. No loaded target is needed for
    // a reply.
    repo_view::submit_comment_task(t, cx, {rig.where(), "answer", ComposerDraft{ComposerDraft::Reply{id.substr(0, 4)}}, {}});
  });
  rig.wait_idle();
  EXPECT_EQ(rig.read().flashes, std::vector<std::string>{"Replied to #" + id});
  const nlohmann::json c = rig.comments()[0];
  ASSERT_EQ(c["replies"].size(), 1u) << c.dump();
  EXPECT_EQ(c["replies"][0]["body"], "answer");
}

TEST(CommentOperations, AClosedTabGetsNoResultButTheWriteLands) {
  Rig rig;
  const std::string id = rig.cli_comment("closing", 2);
  rig.update([&](Tab& t, auto& cx) { repo_view::comment_action_task(t, cx, {rig.where(), id, CommentAction::Resolve, false}); });
  // The task lives in the tab; the job it started still writes.
  std::optional<fw::Task<void>> kept = std::move(rig.tab.update(rig.app, [](Tab& t, auto&) {
    // Taken out of the tab so that the task outlives it and the test can wait for its end.
    return std::exchange(t.last_review_write, std::nullopt);
  }));
  fw::WeakEntity<Tab> weak = rig.tab.downgrade();
  // The observer reads rig.tab, so it is ended before that handle is emptied.
  rig.flashes.reset();
  rig.tab = {};
  ASSERT_TRUE(app_testing::run_until(rig.app, [&] { return kept->is_ready(); }, 30s));
  // The tab is really gone, so the task had no tab to give its result to, yet the status below was
  // written.
  EXPECT_FALSE(weak.upgrade());
  EXPECT_EQ(rig.comments()[0]["status"], "resolved");
}

}  // namespace commenttest
