// The Comments pane: the list it builds from the diff view's comments (order,
// filter, counts, words), and the pane in the real window on a repository
// whose comments are written through the review store: its rows and filter,
// a click that reveals a comment, and one that first switches to all changes.

#include "repo_view/sidebar/comments_pane.h"

#include <gtest/gtest.h>

#include "assets/assets.h"
#include "diff_view/diff_view.h"
#include <QImage>

#include "framework/screenshot.h"
#include "repo_view/tab_loads.h"
#include "repo_view/testing/tab_window.h"
#include "review/comment_ops.h"
#include "review/store.h"
#include "testing/fixtures.h"
#include "testing/run_until.h"
#include "testing/temp_repo.h"

namespace {

using repo_view::ChangeScope;
using repo_view::RepoView;
using repo_view::Scope;
using repo_view::SidebarPane;
using sidebar::CommentsFilter;

// Builds a comment as the diff view would hold it, but leaves `p.file` unset, so as it stands the
// comment counts as outside the view. A test that needs it inside sets `p.file` itself; the path
// in `comment.file` is what the sorting uses.
model::PlacedComment placed(std::string id, std::string file, std::uint32_t line,
                            review::Status status = review::Status::Open, std::uint8_t relocation = 0) {
  model::PlacedComment p;
  p.comment.id = std::move(id);
  p.comment.file = std::move(file);
  p.comment.line = line;
  p.comment.status = status;
  p.relocation = relocation;
  return p;
}

// Turns the row pointers into ids, so a failed comparison prints readable names in order. The
// pointers lead into the list given to comment_list, so that list must still be alive here.
std::vector<std::string> ids(const std::vector<const model::PlacedComment*>& list) {
  std::vector<std::string> out;
  for (const auto* p : list) out.push_back(p->comment.id);
  return out;
}

TEST(CommentList, SortsByPathBytesThenLineKeepingTiesAndLeavesOutTheDraft) {
  // Held in a named variable because the CommentRows below keep pointers into it; a temporary
  // would be gone by the time ids() reads them.
  const std::vector<model::PlacedComment> in = {
      placed("b2", "b.txt", 9), placed("a10", "a.txt", 10), placed("+draft", "a.txt", 1),
      placed("a2", "a.txt", 2), placed("up", "Z.txt", 50), placed("b2-again", "b.txt", 9, review::Status::Resolved),
      placed("a2-again", "a.txt", 2, review::Status::Dismissed),
  };
  sidebar::CommentRows all = sidebar::comment_list(in, CommentsFilter::All);
  // Upper case sorts before lower case; line 2 before line 10 (numbers, not
  // text); equal lines in the order the diff view holds them.
  EXPECT_EQ(ids(all.comments), (std::vector<std::string>{"up", "a2", "a2-again", "a10", "b2", "b2-again"}));
  // With the All filter nothing is held back, so the shown rows must equal the whole sorted list,
  // in the same order.
  EXPECT_EQ(ids(all.shown), ids(all.comments));
  // Seven comments go in. Without the draft six remain: up, a2, a10 and b2 are open, a2-again and
  // b2-again are done.
  EXPECT_EQ(all.open_count, 4u) << "the draft is open but never counts";
  EXPECT_EQ(all.done_count, 2u) << "resolved and dismissed together";
  EXPECT_EQ(ids(sidebar::comment_list(in, CommentsFilter::Open).shown),
            (std::vector<std::string>{"up", "a2", "a10", "b2"}));
  // Done takes in two statuses, so the dismissed a2-again and the resolved b2-again both pass,
  // still sorted by path.
  sidebar::CommentRows done = sidebar::comment_list(in, CommentsFilter::Done);
  EXPECT_EQ(ids(done.shown), (std::vector<std::string>{"a2-again", "b2-again"}));
  EXPECT_EQ(done.open_count, 4u) << "the counts are those of every comment, whatever the filter";
}

// Two tables check the pure text helpers without a window: the status word for combinations of
// status, relocation and presence in the diff, then the first line of several bodies.
TEST(CommentList, RowWordsAndFirstLines) {
  struct Case {
    review::Status status;
    std::uint8_t relocation;
    bool in_diff;
    std::string word;
  };
  // The table fixes which word wins. Resolved and dismissed come before anything about the diff,
  // and a missing file comes before lost lines: an open comment with relocation 2 is "outdated"
  // inside the diff but "not in diff" outside it. Relocation 0 and 1 give no word.
  for (const Case& c : std::vector<Case>{{review::Status::Open, 0, true, ""},
                                         {review::Status::Open, 1, true, ""},
                                         {review::Status::Open, 2, true, "outdated"},
                                         // The view never read its file as the comment's own sides have it.
                                         {review::Status::Open, 2, false, "not in diff"},
                                         {review::Status::Open, 0, false, "not in diff"},
                                         {review::Status::Resolved, 2, true, "resolved"},
                                         {review::Status::Resolved, 2, false, "resolved"},
                                         {review::Status::Dismissed, 0, true, "dismissed"}}) {
    model::PlacedComment p = placed("x", "a.txt", 1, c.status, c.relocation);
    // A value of 0 here means the comment has a file in the view. What counts for the word is that
    // the field is set, not that it is non-zero.
    if (c.in_diff) p.file = 0;
    EXPECT_EQ(sidebar::comment_status_word(p), c.word) << int(c.status) << " " << int(c.relocation) << " " << c.in_diff;
  }
  struct Line {
    std::string body, first;
  };
  // A carriage return goes away just before the line feed: "Windows line\r\n" loses it, while the
  // one inside "a\rb" stays. A body that starts with a line feed has an empty first line; the text
  // below it is not pulled up.
  for (const Line& l : std::vector<Line>{{"Use `std::span` here\nbecause", "Use std::span here"},
                                         {"Windows line\r\nnext", "Windows line"},
                                         {"\nSecond only", ""},
                                         {"one line, no feed", "one line, no feed"},
                                         {"a\rb\nc", "a\rb"},
                                         {"", ""}})
    EXPECT_EQ(sidebar::comment_first_line(l.body), l.first) << l.body;
}

// main: a.txt and b.txt; feature (checked out) changes b.txt's first lines
// and adds Notes.txt; a.txt is edited in the work tree. The review of feature
// holds comments on all three files.
class CommentsPane : public ::testing::Test {
 protected:
  // The order of these members matters. The variable needs the folder's path, and the app is built
  // after the variable is set. They are destroyed in reverse, so the folder and the setting
  // outlive the app.
  testing_support::TempDir config;
  testing_support::ScopedEnv env{"VANTREL_CONFIG_DIR", config.str()};
  fw::App app;
  testing_support::TempRepo repo;
  std::unique_ptr<app_testing::TabWindow> win;
  std::map<std::string, std::string> id;  // by the test's own name of each comment

  void SetUp() override {
    std::string b;
    for (int i = 1; i <= 60; ++i) b += "bee " + std::to_string(i) + "\n";
    repo.write("a.txt", "one\ntwo\n");
    repo.write("b.txt", b);
    repo.commit_all("base");
    repo.git({"checkout", "-q", "-b", "feature"});
    repo.write("b.txt", "first\nsecond\nthird\n" + b);
    repo.write("Notes.txt", "note\n");
    repo.commit_all("feature work");
    std::string a;
    for (int i = 1; i <= 120; ++i) a += "a line " + std::to_string(i) + "\n";
    repo.write("a.txt", a);
    win = std::make_unique<app_testing::TabWindow>(app, repo.path());
    ASSERT_TRUE(win->loaded());
    // A known base branch is what makes the All changes scope available. The tests about switching
    // scope start from this state, so it is checked before anything is written.
    ASSERT_EQ(view().base(), std::optional<std::string>("main"));
    ASSERT_EQ(view().scope, Scope(Scope::Changes{ChangeScope::All}));

    git::Repo r = view().repo;
    const target::ResolvedTarget resolved = *view().loaded_target;
    // The store is opened for the target the tab has loaded, with feature as the branch, so the
    // comments land in the review the tab reads back.
    review::ReviewStore store = review::ReviewStore::for_target(r, resolved.target, review::BranchHint::named("feature"));
    // An ASSERT inside this lambda leaves the lambda and not SetUp. A comment that could not be
    // written is caught later, by the check that five comments are listed.
    auto add = [&](std::string name, std::string file, std::uint32_t line, std::string body,
                   std::optional<review::CommentKind> kind, std::optional<review::Severity> severity) {
      review::NewComment c;
      c.file = std::move(file);
      c.line = line;
      c.body = std::move(body);
      c.kind = kind;
      c.severity = severity;
      auto made = review::add_comment(store, r, resolved, c);
      ASSERT_TRUE(made) << made.error().to_string();
      id[name] = made->id;
    };
    add("question", "a.txt", 100, "Why `a line`?\nMore", review::CommentKind::Question, std::nullopt);
    add("major", "b.txt", 2, "Second is wrong", std::nullopt, review::Severity::Major);
    add("resolved", "b.txt", 2, "Fixed already", std::nullopt, std::nullopt);
    add("suggestion", "b.txt", 1, "Say it differently", review::CommentKind::Suggestion, std::nullopt);
    add("dismissed", "Notes.txt", 1, "Not needed", std::nullopt, review::Severity::Critical);
    ASSERT_TRUE(review::set_status(store, r, id["resolved"], review::Status::Resolved));
    ASSERT_TRUE(review::set_status(store, r, id["dismissed"], review::Status::Dismissed));
    // The reply belongs to an existing comment and must not become a row of its own: the count
    // below stays at five.
    ASSERT_TRUE(review::reply(store, r, id["dismissed"], "Agreed"));
    // The writes above went straight to the store, behind the tab's back. Until the tab loads the
    // review again it knows none of them.
    ASSERT_TRUE(reload_review());
    ASSERT_EQ(comments().size(), 5u);
    // Draws once with the comments in place, so that a test can look up bounds and click straight
    // away.
    win->frame();
  }
  // Closes the window first, while the app, the repository and the config folder it works with
  // still exist.
  void TearDown() override { win.reset(); }

  const RepoView& view() { return win->view(); }
  template <class F>
  void update_tab(F&& f) {
    // Changes the tab the way the program does, inside an update, then flushes the effects, so
    // what the change set off has run before the test looks.
    win->tab().update(app, [&](RepoView& v, fw::Context<RepoView>& cx) { f(v, cx); });
    app.flush_effects();
  }
  // The tab reads the review log again, as after a write of its own.
  bool reload_review() {
    // The count is taken before the load starts. A load that finishes quickly still raises it
    // above `before`, so the wait can't miss it.
    const std::uint64_t before = view().book.review_loads;
    update_tab([](RepoView& v, fw::Context<RepoView>& cx) { load::load_review_state(v, cx); });
    return app_testing::run_until(app, [&] { return view().book.review_loads > before; });
  }
  const diff_view::CommentList& comments() { return *view().diff_view.read(app).comments; }
  // Counts by probing name#0, name#1 and so on until one has no bounds. This relies on the
  // elements being numbered from 0 without gaps.
  std::size_t drawn(std::string_view name) {
    std::size_t n = 0;
    while (win->bounds(std::string(name) + "#" + std::to_string(n))) ++n;
    return n;
  }
  // Whether the diff shows, or is scrolling to, the comment's card.
  bool scrolled_to(const std::string& comment) {
    const diff_view::DiffView& d = view().diff_view.read(app);
    // The offset is missing when the diff has no place for the comment's card, for example while
    // another scope's diff is still on screen; that counts as not scrolled to.
    auto offset = diff_view::target_offset(d, diff_view::RevealTarget::comment(comment));
    if (!offset) return false;
    // The goal is clamped because a card near the end can't reach the top. If its offset were 900
    // and the diff could scroll no further than 700, the goal would be 700. The comparison uses
    // the target of a running scroll, or the resting position when there is none, and allows less
    // than one pixel of difference.
    const double goal = diff_view::clamp_scroll(d, *offset);
    return std::abs(d.scroll_target.value_or(d.scroll_y) - goal) < 1;
  }
  // The comment a click on the row reveals.
  std::optional<std::string> revealed() {
    // Reads the reveal the diff view still has pending after a click. A pending reveal of some
    // other kind of target also gives nothing, so an expectation can't match by accident.
    const auto& pending = view().diff_view.read(app).pending_reveal;
    if (!pending) return std::nullopt;
    if (const auto* c = std::get_if<diff_view::RevealTarget::Comment>(&pending->value)) return c->id;
    return std::nullopt;
  }
};

// Goes through the three filters and identifies the rows by clicking them: the id the click
// reveals tells which comment a row stands for, so order and click are checked together.
TEST_F(CommentsPane, ListsTheCommentsByFileAndFiltersOpenDoneAndAll) {
  ASSERT_TRUE(win->click("pane-comments"));
  EXPECT_EQ(view().sidebar_pane, SidebarPane::Comments);
  ASSERT_TRUE(win->bounds("comments-pane"));
  EXPECT_EQ(view().comments_filter, 0) << "a tab starts at Open";
  // Open: question on a.txt, then suggestion (L1) and major (L2) on b.txt.
  EXPECT_EQ(drawn("comment-row"), 3u);
  EXPECT_EQ(drawn("comment-file"), 2u);
  // The vertical positions prove the grouping: header of a.txt, its row, header of b.txt, then its
  // two rows. Counts alone would not show that a header stands above its own rows.
  auto h0 = win->bounds("comment-file#0"), r0 = win->bounds("comment-row#0"), h1 = win->bounds("comment-file#1"),
       r1 = win->bounds("comment-row#1"), r2 = win->bounds("comment-row#2");
  ASSERT_TRUE(h0 && r0 && h1 && r1 && r2);
  EXPECT_LT(h0->origin.y, r0->origin.y);
  EXPECT_LT(r0->origin.y, h1->origin.y);
  EXPECT_LT(h1->origin.y, r1->origin.y);
  EXPECT_LT(r1->origin.y, r2->origin.y);
  ASSERT_TRUE(win->click("comment-row#1"));
  EXPECT_EQ(revealed(), id["suggestion"]) << "line 1 comes before line 2";

  ASSERT_TRUE(win->click("comments-done"));
  // The tab keeps the filter as a plain number; 1 is CommentsFilter::Done.
  EXPECT_EQ(view().comments_filter, 1);
  EXPECT_EQ(drawn("comment-row"), 2u) << "dismissed on Notes.txt, resolved on b.txt";
  EXPECT_EQ(drawn("comment-file"), 2u);
  ASSERT_TRUE(win->click("comment-row#0"));
  EXPECT_EQ(revealed(), id["dismissed"]) << "Notes.txt sorts before a.txt and b.txt";

  // All five in order: dismissed (Notes.txt) is row 0, question (a.txt) row 1, then on b.txt
  // suggestion is row 2, major row 3 and resolved row 4.
  ASSERT_TRUE(win->click("comments-all"));
  EXPECT_EQ(drawn("comment-row"), 5u);
  EXPECT_EQ(drawn("comment-file"), 3u) << "the two b.txt comments on line 2 share one header";
  ASSERT_TRUE(win->click("comment-row#3"));
  EXPECT_EQ(revealed(), id["major"]) << "equal lines keep the order they were written in";
  ASSERT_TRUE(win->click("comment-row#4"));
  EXPECT_EQ(revealed(), id["resolved"]);
  EXPECT_FALSE(win->bounds("comments-empty"));
}

TEST_F(CommentsPane, ALongListScrollsUnderTheWheel) {
  git::Repo r = view().repo;
  const target::ResolvedTarget resolved = *view().loaded_target;
  review::ReviewStore store = review::ReviewStore::for_target(r, resolved.target, review::BranchHint::named("feature"));
  for (std::uint32_t line = 10; line < 50; ++line) {
    review::NewComment c;
    c.file = "b.txt";
    c.line = line;
    c.body = "Line " + std::to_string(line);
    ASSERT_TRUE(review::add_comment(store, r, resolved, c));
  }
  ASSERT_TRUE(reload_review());
  ASSERT_TRUE(win->click("pane-comments"));
  auto list = win->bounds("comment-rows");
  auto first = win->bounds("comment-row#0");
  ASSERT_TRUE(list && first);
  // The wheel event is aimed at the middle of the list so that the list receives it. The check
  // asks for a move of more than 100 pixels, not the full 300, which leaves room for how the wheel
  // distance is applied.
  win->window().handle_scroll_wheel({app_testing::center(*list), fw::ScrollDelta::px({0, -300}), {}});
  app.flush_effects();
  auto moved = win->bounds("comment-row#0");
  ASSERT_TRUE(moved);
  EXPECT_LT(moved->origin.y, first->origin.y - 100) << "the rows moved up under the wheel";
  // Rows keep their height in a list taller than the pane.
  auto second = win->bounds("comment-row#1");
  ASSERT_TRUE(second);
  // Guards against rows being squeezed to fit the pane: the second row must start at or below the
  // end of the first, and the first must keep a height above 30.
  EXPECT_GE(second->origin.y, moved->origin.y + moved->size.height);
  EXPECT_GT(moved->size.height, 30);
}

TEST_F(CommentsPane, TheChosenSegmentClickedAgainStillRedrawsTheTab) {
  ASSERT_TRUE(win->click("pane-comments"));
  auto sb = view().sidebar.downcast<sidebar::Sidebar>();
  ASSERT_TRUE(sb);
  // Draws whatever is still outstanding from opening the pane before the count is taken, so a
  // higher count afterwards comes from the click.
  win->frame();
  const std::uint64_t before = sb->read(app).renders;
  // Open is the filter a tab starts with, so this click changes no value. The redraw has to come
  // from the click itself.
  ASSERT_TRUE(win->click("comments-open"));
  win->frame();
  EXPECT_GT(sb->read(app).renders, before);
}

TEST_F(CommentsPane, EmptyTextsSayWhetherEverythingIsDone) {
  git::Repo r = view().repo;
  review::ReviewStore store =
      review::ReviewStore::for_target(r, view().loaded_target->target, review::BranchHint::named("feature"));
  // These are the three comments SetUp leaves open. Resolving them makes all five done, so the
  // Open filter has nothing to list.
  for (const char* name : {"question", "major", "suggestion"})
    ASSERT_TRUE(review::set_status(store, r, id[name], review::Status::Resolved));
  ASSERT_TRUE(reload_review());
  ASSERT_TRUE(win->click("pane-comments"));
  EXPECT_EQ(drawn("comment-row"), 0u);
  ASSERT_TRUE(win->bounds("comments-empty"));
  // The list is empty under Open, yet the counts still cover all comments. That is how an empty
  // pane can tell "everything is done" from "there are no comments".
  EXPECT_EQ(sidebar::comment_list(comments(), CommentsFilter::Open).done_count, 5u);
  ASSERT_TRUE(win->click("comments-done"));
  EXPECT_EQ(drawn("comment-row"), 5u);
  EXPECT_FALSE(win->bounds("comments-empty"));
}

TEST_F(CommentsPane, AClickRevealsTheCommentInTheDiffAndFocusesIt) {
  ASSERT_TRUE(win->click("pane-comments"));
  // a.txt's line 100 is far below the top of the diff.
  ASSERT_TRUE(win->click("comment-row#0"));
  const diff_view::DiffView& d = view().diff_view.read(app);
  // Row 0 under the Open filter is the question on a.txt. A target above 0 shows that the click
  // really asked for a scroll, and the focus moves from the sidebar to the diff.
  EXPECT_EQ(revealed(), id["question"]);
  ASSERT_TRUE(d.scroll_target);
  EXPECT_GT(*d.scroll_target, 0);
  EXPECT_TRUE(d.focus_handle.is_focused(win->window()));
  EXPECT_EQ(view().scope, Scope(Scope::Changes{ChangeScope::All})) << "the comment is in this diff";
}

// Covers the longer path of a click: the scope changes at once, the reveal is kept in
// pending_comment_reveal while the new diff loads, and it is handed to the diff once that is on
// screen.
TEST_F(CommentsPane, ACommentNotInTheUncommittedDiffSwitchesToAllChangesAndThenIsRevealed) {
  update_tab([](RepoView& v, fw::Context<RepoView>& cx) {
    repo_view::set_scope(v, cx, Scope::Changes{ChangeScope::Uncommitted});
  });
  // The new scope's diff loads in the background; clicking before it is shown would test the old
  // diff.
  ASSERT_TRUE(win->loaded());
  win->frame();
  // The diff holds a.txt only; b.txt's comments are listed under the link.
  ASSERT_TRUE(win->bounds("orphan-comments"));
  ASSERT_TRUE(win->click("orphan-comments"));
  EXPECT_EQ(view().sidebar_pane, SidebarPane::Comments) << "the link opens the Comments pane";
  ASSERT_TRUE(win->bounds("comment-row#2"));
  ASSERT_TRUE(win->click("comment-row#2"));  // major, on b.txt
  EXPECT_EQ(view().scope, Scope(Scope::Changes{ChangeScope::All}));
  // Once the diff of all changes is shown (at once when it was kept from
  // before), it scrolls to the comment's card.
  ASSERT_TRUE(app_testing::run_until(app, [&] {
    // Each round draws a frame, because layout and scrolling move on with drawing. Both conditions
    // are needed: the tab has handed over its pending reveal, and the diff has taken the card's
    // position as its goal.
    win->frame();
    return !view().pending_comment_reveal && scrolled_to(id["major"]);
  })) << [&] {
    // This text is built when the wait has failed, and shows which half is stuck: the tab's
    // pending reveal, the card's offset, or the scroll towards it.
    const diff_view::DiffView& d = view().diff_view.read(app);
    auto offset = diff_view::target_offset(d, diff_view::RevealTarget::comment(id["major"]));
    return "DEBUG pending=" + std::to_string(view().pending_comment_reveal.has_value()) + " offset=" +
           (offset ? std::to_string(*offset) : "none") + " goal=" + (offset ? std::to_string(diff_view::clamp_scroll(d, *offset)) : "none") +
           " target=" + (d.scroll_target ? std::to_string(*d.scroll_target) : "none") + " y=" + std::to_string(d.scroll_y) +
           " pending_reveal=" + std::to_string(d.pending_reveal.has_value());
  }();
  // Above 0 rules out a card that was at the top anyway. The scroll may have finished by now, so
  // the resting position stands in when there is no target.
  EXPECT_GT(view().diff_view.read(app).scroll_target.value_or(view().diff_view.read(app).scroll_y), 0);
  EXPECT_TRUE(view().diff_view.read(app).focus_handle.is_focused(win->window()));
}

TEST_F(CommentsPane, ACommentOutOfReachOnlyFocusesTheDiff) {
  // Without a base branch there are no All changes to switch to.
  update_tab([](RepoView& v, fw::Context<RepoView>& cx) {
    repo_view::set_scope(v, cx, Scope::Changes{ChangeScope::Uncommitted});
  });
  ASSERT_TRUE(win->loaded());
  // Both sources of a base are cleared, the chosen one and the default, because either would give
  // the tab something to compare with.
  update_tab([](RepoView& v, fw::Context<RepoView>&) {
    v.chosen_base.reset();
    v.meta.default_base.reset();
  });
  // Calls open_comment directly, so the result doesn't depend on a row being drawn after the base
  // was taken away.
  update_tab([&](RepoView& v, fw::Context<RepoView>& cx) { sidebar::open_comment(v, cx, win->window(), id["major"]); });
  EXPECT_EQ(view().scope, Scope(Scope::Changes{ChangeScope::Uncommitted})) << "no base branch is known";
  EXPECT_FALSE(view().pending_comment_reveal);
  EXPECT_TRUE(view().diff_view.read(app).focus_handle.is_focused(win->window()));
}

// feature (checked out) deletes gone.txt, which main has; a comment on the
// old side of gone.txt is written on the review of feature, where the file
// is. The Uncommitted changes (none) don't hold the file: the comment is not
// in that diff, not outdated (its lines are where it was written), and the
// empty view says so beside the banner of the comments it doesn't show.
TEST(CommentsNotInTheDiff, AreNotInTheDiffAndTheEmptyViewStillSaysItHasNoChanges) {
  testing_support::TempDir config;
  testing_support::ScopedEnv env{"VANTREL_CONFIG_DIR", config.str()};
  fw::App app;
  // Fixed fonts and the real assets are set before the window is built, because this test also
  // renders the window to an image.
  fw::use_deterministic_fonts();
  app.set_asset_source(std::make_shared<assets::Assets>());
  testing_support::TempRepo repo;
  repo.write("a.txt", "one\n");
  repo.write("gone.txt", "first\nsecond\nthird\n");
  repo.commit_all("base");
  repo.git({"checkout", "-q", "-b", "feature"});
  repo.git({"rm", "-q", "gone.txt"});
  // a.txt changes in the same commit that drops gone.txt. commit_all leaves the work tree clean,
  // which is what makes the Uncommitted changes empty later.
  repo.write("a.txt", "one\ntwo\n");
  repo.commit_all("drop gone.txt");
  app_testing::TabWindow win(app, repo.path());
  ASSERT_TRUE(win.loaded());
  auto update_tab = [&](auto f) {
    win.tab().update(app, [&](RepoView& v, fw::Context<RepoView>& cx) { f(v, cx); });
    app.flush_effects();
  };
  const target::ResolvedTarget resolved = *win.view().loaded_target;
  review::ReviewStore store =
      review::ReviewStore::for_target(win.view().repo, resolved.target, review::BranchHint::named("feature"));
  review::NewComment c;
  c.file = "gone.txt";
  c.line = 2;
  c.side = review::Side::Old;
  c.body = "Keep this one";
  auto made = review::add_comment(store, win.view().repo, resolved, c);
  ASSERT_TRUE(made) << made.error().to_string();
  const std::uint64_t before = win.view().book.review_loads;
  update_tab([](RepoView& v, fw::Context<RepoView>& cx) { load::load_review_state(v, cx); });
  ASSERT_TRUE(app_testing::run_until(app, [&] { return win.view().book.review_loads > before; }));
  // Looks the comment up afresh at each call, since changing the scope places the comments again.
  // The marker for a missing comment keeps it apart from the empty word, which is a valid answer
  // here.
  auto word = [&]() -> std::string {
    const auto& placed = *win.view().diff_view.read(app).comments;
    for (const model::PlacedComment& p : placed)
      if (p.comment.id == made->id) return sidebar::comment_status_word(p);
    return "<not listed>";
  };
  EXPECT_EQ(word(), "") << "in its own review the file and its lines are there";
  EXPECT_FALSE(win.bounds("diff-empty-note"));

  // Uncommitted goes first, then Committed. The second round shows that the word and the empty
  // note disappear again once the diff holds the file.
  for (ChangeScope scope : {ChangeScope::Uncommitted, ChangeScope::Committed}) {
    SCOPED_TRACE(repo_view::label(scope));
    update_tab([&](RepoView& v, fw::Context<RepoView>& cx) { repo_view::set_scope(v, cx, Scope::Changes{scope}); });
    ASSERT_TRUE(win.loaded());
    if (scope == ChangeScope::Uncommitted) {
      EXPECT_EQ(word(), "not in diff");
      ASSERT_TRUE(win.bounds("orphan-comments"));
      auto note = win.bounds("diff-empty-note");
      ASSERT_TRUE(note) << "the banner is not all the view says";
      // Both must be visible, the note below the banner, so the banner doesn't take the place of
      // the text saying there are no changes.
      EXPECT_GT(note->origin.y, win.bounds("orphan-comments")->origin.y);
      EXPECT_EQ(win.view().diff_view.read(app).empty_text.str(), "No uncommitted changes");
      ASSERT_TRUE(win.click("pane-comments"));
      // Writes a picture of this state to the test's temp folder for a person to look at; the test
      // itself checks that the file could be saved.
      const QImage img = fw::render_window(win.window());
      EXPECT_TRUE(fw::save_png(img, (std::filesystem::path(::testing::TempDir()) / "comments-not-in-diff.png").string()));
    } else {
      EXPECT_EQ(word(), "") << "the review that holds the file";
      EXPECT_FALSE(win.bounds("diff-empty-note"));
    }
  }
}

}  // namespace
