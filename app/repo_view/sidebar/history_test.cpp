// The History pane on real repositories: rows and graph against the library's
// layout over a history with merges, selecting commits for review, unfolding a
// commit's files against git diff-tree, the commit menu's groups, and stash
// restore and drop against git stash list.

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include <QImage>
#include <optional>

#include "diff_view/diff_view.h"
#include "framework/screenshot.h"
#include "git/log_commits.h"
#include "graph/graph.h"
#include "repo_view/tab_meta.h"
#include "repo_view/testing/tab_window.h"
#include "repo_view/sidebar/commit.h"
#include "repo_view/sidebar/history.h"
#include "repo_view/sidebar/sidebar.h"
#include "repo_view/sidebar/tab_state.h"
#include "testing/fixtures.h"
#include "testing/run_until.h"
#include "testing/temp_repo.h"
#include "theme/theme.h"
#include "ui/label.h"
#include "ui/texts.h"

namespace {

using namespace std::chrono_literals;
using repo_view::RepoView;
using repo_view::Scope;
using testing_support::TempDir;
using testing_support::TempRepo;

// The cases pin how the sidebar's width becomes graph columns: five up to 300 px, one more for
// each further 12 px, and fourteen at most. So 312 px gives 6, and 408 px gives 5 + 108 / 12 = 14,
// which 900 px doesn't exceed.
TEST(HistoryGeometry, ColumnsWidthsAndLanesInView) {
  struct Case {
    float width;
    std::size_t columns;
  };
  for (const Case& c : std::vector<Case>{{0, 5}, {300, 5}, {312, 6}, {408, 14}, {900, 14}})
    EXPECT_EQ(sidebar::lane_columns(c.width), c.columns) << c.width;
  // A lane is 12 px wide. Three lanes take 36 px, eight are cut to the five columns allowed (60
  // px), and an empty graph still keeps one lane's width.
  EXPECT_EQ(sidebar::graph_width(3, 5), 36);
  EXPECT_EQ(sidebar::graph_width(8, 5), 60);
  EXPECT_EQ(sidebar::graph_width(0, 5), 12);

  graph::GraphLayout g;
  g.rows.resize(10);
  g.rows[0].lane = 0;
  g.rows[1].lane = 2;
  // Edges are written from, to, colour: this one leaves lane 2 for lane 7, so row 1 needs eight
  // lanes although its own commit needs only three.
  g.rows[1].outgoing.push_back({2, 7, 0});
  g.rows[9].lane = 11;
  // A viewport never laid out: the top row alone.
  EXPECT_EQ(sidebar::lanes_in_view(g, 0, 0), 1u);
  // The second argument is the first row in view. Row 2 has no edges and sits in lane 0, so it
  // needs one lane even though row 1 above it is wide.
  EXPECT_EQ(sidebar::lanes_in_view(g, 2, 0), 1u);
  EXPECT_EQ(sidebar::lanes_in_view(g, 1, 0), 8u);
  // Rows reaching lane 7 by an edge while the commit sits in lane 2.
  EXPECT_EQ(sidebar::lanes_in_view(g, 0, 44), 8u);
  // At 44 px a row, 200 px from row 5 reaches into row 9 (200 / 44 is about 4.5 rows), whose lane
  // 11 asks for twelve columns.
  EXPECT_EQ(sidebar::lanes_in_view(g, 5, 200), 12u);
  // A first row past the end of the ten gives the minimum of one lane and must not read beyond the
  // rows.
  EXPECT_EQ(sidebar::lanes_in_view(g, 10, 200), 1u);
}

// The defaults describe a plain local branch that is neither checked out here nor in a worktree,
// so each record in the tests below spells out only what makes it special.
git::RefRecord ref(std::string name, std::string id, bool remote = false, bool current = false,
                   std::optional<std::filesystem::path> worktree = std::nullopt) {
  git::RefRecord r;
  r.name = std::move(name);
  r.id = std::move(id);
  r.remote = remote;
  r.current = current;
  r.worktree = std::move(worktree);
  return r;
}

// Of the refs at c1, main gets no group because it is checked out, and feature, elsewhere, here
// and origin/topic fill the four places. origin/old would come fifth: it is at c1 while its local
// branch is at c9, so it differs from that branch, but the limit leaves it out. The order of refs
// is therefore part of the test.
TEST(CommitMenuGroups, BranchesAtTheCommitInListingOrder) {
  const std::filesystem::path top = "/work/repo";
  std::vector<git::RefRecord> refs = {
      ref("main", "c1", false, true),
      ref("feature", "c1"),
      ref("elsewhere", "c1", false, false, std::filesystem::path("/work/other")),
      ref("here", "c1", false, false, top),
      ref("origin/feature", "c1", true),
      ref("origin/main", "c0", true),
      ref("origin/topic", "c1", true),
      ref("origin/old", "c1", true),
      ref("old", "c9"),
  };
  auto groups = sidebar::branch_action_groups(refs, "c1", top);
  ASSERT_EQ(groups.size(), 4u) << "at most four groups";
  using K = sidebar::BranchAction::Kind;
  EXPECT_EQ(groups[0][0].kind, K::Switch);
  EXPECT_EQ(groups[0][0].label, "Switch to feature");
  EXPECT_EQ(groups[0].size(), 3u);
  EXPECT_EQ(groups[1][0].kind, K::OpenWorktree);
  // For an open-worktree action the branch field carries the worktree's path, not a branch name.
  EXPECT_EQ(groups[1][0].branch, "/work/other");
  EXPECT_EQ(groups[2][0].kind, K::Switch) << "its worktree is this one";
  // origin/feature is where feature is: no group. origin/topic has no local branch.
  EXPECT_EQ(groups[3][0].kind, K::Switch);
  // The action keeps the full remote name for the work to be done, while its label shows the short
  // name of the local branch.
  EXPECT_EQ(groups[3][0].branch, "origin/topic");
  EXPECT_EQ(groups[3][0].label, "Switch to topic");
  EXPECT_EQ(sidebar::branch_action_groups(refs, "c9", top).size(), 1u);
  // The remote branch is at b and its local namesake at a, so switching to x would not lead to the
  // chosen commit. The group then holds a comparison and nothing else.
  auto remote_elsewhere = sidebar::branch_action_groups({ref("x", "a"), ref("o/x", "b", true)}, "b", top);
  ASSERT_EQ(remote_elsewhere.size(), 1u);
  EXPECT_EQ(remote_elsewhere[0].size(), 1u);
  EXPECT_EQ(remote_elsewhere[0][0].kind, K::Compare);
}

class HistoryWindow : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse: the config directory exists and the
  // environment names it before the app is built, and both outlast the app and the window.
  TempDir config;
  testing_support::ScopedEnv env{"VANTREL_CONFIG_DIR", config.str()};
  fw::App app;
  TempRepo repo;
  std::unique_ptr<app_testing::TabWindow> win;
  std::optional<std::size_t> answer = 0;

  // main with a merged side branch: first, side work, main work, the merge.
  void SetUp() override {
    // Replaces the confirmation dialog for commit actions. The task is completed before it is
    // handed back, so no test waits for a person. The lambda reads answer through this at each
    // prompt, so a test can change it after the window is open.
    app.set_global(sidebar::CommitPrompt{[this](fw::MessagePrompt) -> fw::Task<std::optional<std::size_t>> {
      auto [task, done] = fw::make_pending<std::optional<std::size_t>>();
      done.complete(answer);
      // A structured binding is not moved implicitly on return, so the move has to be written out.
      return std::move(task);
    }});
    repo.write("a.txt", "a\n");
    repo.commit_all("first");
    // Both branches get a commit after first, so the merge has two real parents. By first parents,
    // HEAD~1 is main work and HEAD~2 is first, which the tests use to place further branches.
    repo.git({"checkout", "-q", "-b", "side"});
    repo.write("s.txt", "s\n");
    repo.write("dir/t.txt", "t\n");
    repo.commit_all("side work");
    repo.git({"checkout", "-q", "main"});
    repo.write("a.txt", "a\nb\n");
    repo.commit_all("main work");
    repo.git({"merge", "-q", "--no-ff", "-m", "merge side", "side"});
  }
  // Kept apart from SetUp so that a test can add its branches, commits or stashes before the
  // window loads the repository. The closing frame lays out the pane; bounds and clicks by element
  // name need that.
  void open() {
    win = std::make_unique<app_testing::TabWindow>(app, repo.path());
    ASSERT_TRUE(win->loaded());
    tab().update(app, [](RepoView& v, fw::Context<RepoView>& cx) { sidebar::show_sidebar_pane(v, cx, repo_view::SidebarPane::History); });
    win->frame();
  }
  void TearDown() override { win.reset(); }
  fw::Entity<RepoView> tab() { return win->tab(); }
  const RepoView& view() { return win->view(); }
  std::string git(std::vector<std::string> args) { return repo.git(std::move(args)); }
  // The stash list as git prints it, or nothing while the app's own stash command is half done
  // (git stash list fails for a moment when a pop or drop takes the last entry away).
  std::optional<std::string> stash_list(std::string format) {
    // With no stashes left git succeeds and prints nothing, so the result is an empty string, not
    // nullopt. A caller waiting for the last stash to go must check that there is a value and that
    // it is empty.
    int code = 0;
    std::string err;
    auto out = repo.git({"stash", "list", "--format=" + format}, true, &code, &err);
    if (code != 0) return std::nullopt;
    return out;
  }
  template <class F>
  void update_tab(F&& f) {
    // The effects queued by the update are flushed after it returns, so a test sees their result
    // on its next line.
    tab().update(app, [&](RepoView& v, fw::Context<RepoView>& cx) { f(v, cx); });
    app.flush_effects();
  }
};

TEST_F(HistoryWindow, RowsAndGraphFollowTheLibrarysLayout) {
  open();
  const RepoView& v = view();
  ASSERT_EQ(v.meta.commits->size(), 4u);
  EXPECT_EQ(v.meta.graph->rows.size(), 4u);
  // The expected layout is computed afresh from the commits and head the tab holds, so a
  // difference means that the pane's graph no longer matches its own list.
  EXPECT_EQ(*v.meta.graph, graph::layout(*v.meta.commits, v.meta.head_id));
  EXPECT_EQ(v.meta.graph->widest, 2u) << "the merged branch takes a second lane";
  for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(win->bounds("#" + std::to_string(i))) << i;
  EXPECT_TRUE(win->bounds("subject#0"));
  EXPECT_TRUE(win->bounds("commit-time#3"));
  EXPECT_TRUE(win->bounds("ref-main")) << "the branch badge of HEAD";
  EXPECT_FALSE(win->bounds("no-commits"));
  EXPECT_EQ(v.graph_lane_count, 2u);
}

// The row of a commit that 3,004 refs point at, made 17 minutes ago, below
// the newest: the refs give way (the badges it has room for, then a count of
// the rest) and the author too, and its time stays whole inside the row, at
// the usual and the narrowest sidebar and at either scale.
TEST_F(HistoryWindow, ARowWithThousandsOfRefsKeepsItsTimeWhole) {
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // --date sets the author date alone; the committer date remains the present. The commit is empty
  // because only its row matters here.
  git({"commit", "-q", "--allow-empty", "-m", "Tagged everywhere", "--date=@" + std::to_string(now - 17 * 60)});
  const std::string tagged = repo.rev("HEAD");
  // Writing packed-refs directly makes 3,004 branches in one step instead of one git process for
  // each. Counting from 1000 keeps each number at four digits, release-26-1000 to release-26-4003,
  // so the file is in name order. The branches made in SetUp are loose refs in a fresh repository
  // and aren't lost by this write.
  std::string packed = "# pack-refs with: peeled fully-peeled \n";
  for (int i = 0; i < 3004; ++i) packed += tagged + " refs/heads/release-26-" + std::to_string(1000 + i) + "\n";
  repo.write(".git/packed-refs", packed);
  // This commit moves main off the tagged one, which becomes row 1 with exactly the 3,004 release
  // branches on it.
  git({"commit", "-q", "--allow-empty", "-m", "Newest"});
  // Each ref prints an x and a newline, two characters, so the length of the output counts the
  // refs: 6,008 for 3,004.
  ASSERT_EQ(git({"for-each-ref", "--points-at", tagged, "--format=x"}).size(), 3004u * 2);
  // The text style used below to measure how wide the time is when nothing cuts it.
  fw::TextStyle style;
  style.font_size = 11;
  for (float scale : {1.0f, 2.0f}) {
    win = std::make_unique<app_testing::TabWindow>(app, repo.path(), fw::Size{1200, 700}, scale);
    ASSERT_TRUE(win->loaded());
    tab().update(app, [](RepoView& v, fw::Context<RepoView>& cx) {
      sidebar::show_sidebar_pane(v, cx, repo_view::SidebarPane::History);
    });
    ASSERT_EQ((*view().meta.commits)[1].id, tagged);
    for (float width : {300.0f, 220.0f}) {
      const std::string name = std::to_string(int(width)) + "@" + std::to_string(int(scale)) + "x";
      SCOPED_TRACE(name);
      // The width belongs to the workspace, and the tab has its own sidebar_width, asserted below
      // before anything is measured. The tab is then notified and a second frame drawn, so that
      // the rows measured are laid out at the new width.
      win->workspace().update(app, [&](workspace::Workspace& ws, fw::Context<workspace::Workspace>& cx) {
        ws.sidebar_width = width;
        cx.notify();
      });
      win->frame();
      tab().update(app, [](RepoView&, fw::Context<RepoView>& cx) { cx.notify(); });
      win->frame();
      // The picture is saved before the geometry is checked, so the failure messages can name a
      // file that shows the row.
      const std::string shot = (std::filesystem::path(::testing::TempDir()) / ("history-refs-" + name + ".png")).string();
      EXPECT_TRUE(fw::save_png(win->window().render_to_image(), shot));
      ASSERT_EQ(view().sidebar_width, width);
      auto row = win->bounds("#1");
      auto time = win->bounds("commit-time#1");
      auto unfold = win->bounds("open-commit#1");
      ASSERT_TRUE(row && time && unfold) << shot;
      // Worked out from the same now as the commit's date, so the expected text is that of an age
      // of 17 minutes.
      const std::string when = ui::relative_time(now, now - 17 * 60, false);
      // Half a pixel is allowed for rounding in the layout.
      EXPECT_GE(time->size.width + 0.5f, ui::natural_width(when, {}, style)) << "the time is cut (" << shot << ")";
      EXPECT_LE(time->right(), unfold->left()) << "the time runs into the unfold button (" << shot << ")";
      // The count of the remaining refs may be absent at some width; where it is drawn, it must
      // end before the time starts.
      if (auto more = win->bounds("more-refs#1")) {
        EXPECT_LE(more->right(), time->left()) << shot;
      }
    }
    // The old window goes before the next turn builds its own. Assigning to win alone would
    // construct the second while the first was still alive.
    win.reset();
  }
}

// Row 0 is the merge and row 3 the first commit, so row 2 is side work or main work, whichever the
// order puts there. Either has a single parent, and git show lists its files plainly.
TEST_F(HistoryWindow, ClickingARowShowsThatCommitAndShiftClickARange) {
  open();
  const std::string id = (*view().meta.commits)[2].id;
  ASSERT_TRUE(win->click("subject#2"));
  // A single commit is a range whose two ends are the same id.
  EXPECT_EQ(view().scope, Scope(Scope::Commits{id, id}));
  ASSERT_TRUE(win->loaded());
  std::vector<std::string> shown;
  for (const auto& f : view().diff_view.read(app).model->files) shown.push_back(f->path.str());
  std::string expect;
  for (const auto& p : shown) expect += p + "\n";
  // The names are compared as one string, so their order must match git's as well. The empty
  // format leaves out the commit header.
  EXPECT_EQ(git({"show", "--name-only", "--format=", id}), expect);

  // Down moves to the next older commit.
  ASSERT_TRUE(win->key("down"));
  const std::string older = (*view().meta.commits)[3].id;
  EXPECT_EQ(view().scope, Scope(Scope::Commits{older, older}));
}

TEST_F(HistoryWindow, UnfoldingACommitListsWhatDiffTreeLists) {
  open();
  std::size_t side = 0;
  const auto& commits = *view().meta.commits;
  // Found by subject because side work and main work aren't ordered by ancestry, so either may
  // come first.
  for (std::size_t i = 0; i < commits.size(); ++i)
    if (commits[i].subject == "side work") side = i;
  const Scope before = view().scope;
  ASSERT_TRUE(win->click("open-commit#" + std::to_string(side)));
  EXPECT_EQ(view().scope, before) << "the unfold button does not select";
  const std::string id = commits[side].id;
  // Files load in the background. The tab state may not exist yet, then the commit's entry may be
  // missing, then it may still be loading; the wait covers all three before files is read.
  ASSERT_TRUE(app_testing::run_until(app, [&] {
    auto* st = sidebar::tab_state_if(view());
    return st && st->commit_files.contains(id) && !st->commit_files.at(id).loading;
  }));
  std::string listed;
  for (const auto& f : sidebar::tab_state_if(view())->commit_files.at(id).files)
    listed += std::string(1, f.status) + "\t" + f.path + "\n";
  // -r descends into directories, so dir/t.txt is listed rather than dir, and --no-commit-id drops
  // the leading id line. What remains is a status letter, a tab and a path on each line, the form
  // built above.
  EXPECT_EQ(listed, git({"diff-tree", "--no-commit-id", "-r", "--name-status", "-M", id}));
  // File rows are numbered by commit row × 10000 + file index. With side work in row 2, its second
  // file is commit-file#20001.
  EXPECT_TRUE(win->bounds("commit-file#" + std::to_string(side * 10000 + 1)));
  // Its file row shows that commit alone and reveals the file.
  ASSERT_TRUE(win->click("commit-file#" + std::to_string(side * 10000 + 1)));
  EXPECT_EQ(view().scope, Scope(Scope::Commits{id, id}));
  ASSERT_TRUE(win->click("close-commit#" + std::to_string(side)));
  // Folding removes the commit's entry from the tab state rather than only hiding its rows.
  EXPECT_FALSE(sidebar::tab_state_if(view())->commit_files.contains(id));
}

TEST_F(HistoryWindow, TheCommitMenuOffersUndoAndTheBranchScope) {
  // topic is put on main work, one below HEAD, so that a second local branch exists but must not
  // show up in the menu of row 0.
  repo.git({"branch", "topic", "HEAD~1"});
  open();
  auto b = win->bounds("subject#0");
  ASSERT_TRUE(b);
  // The frame after the press lays out the menu, whose entries are then looked up by name.
  win->right_click(app_testing::center(*b));
  win->frame();
  ASSERT_TRUE(win->bounds("commit-menu"));
  EXPECT_TRUE(win->bounds("undo-commit"));
  EXPECT_TRUE(win->bounds("graph-scope"));
  EXPECT_FALSE(win->bounds("tip-action#1")) << "only the checked-out branch is at HEAD";
  // A press outside closes it.
  win->click(fw::Point{900, 600});
  EXPECT_FALSE(win->bounds("commit-menu"));

  ASSERT_TRUE(win->click("one-branch"));
  ASSERT_TRUE(app_testing::run_until(app, [&] { return !view().all_branches; }));
  // The choice of a single branch is also kept in an app-wide set of repositories, which must now
  // hold this one.
  auto* set = app.try_global<repo_view::OneBranchSet>();
  ASSERT_TRUE(set);
  EXPECT_EQ(set->repos.size(), 1u);
  ASSERT_TRUE(win->click("all-branches"));
  ASSERT_TRUE(app_testing::run_until(app, [&] { return view().all_branches; }));
}

// "Show only this branch" in the menu of a row shows the history of that
// row's branch: another branch's for a row only it holds (its tip or a commit
// below), the checked-out branch's for one of HEAD's rows. git's log of each
// branch is the oracle.
TEST_F(HistoryWindow, ShowOnlyThisBranchShowsTheBranchOfTheRow) {
  // other starts at first, beside main's later work. It lists three commits, main lists four and
  // --all six, so the three histories can't be mistaken for each other.
  repo.git({"checkout", "-q", "-b", "other", "HEAD~2"});
  repo.write("o.txt", "o\n");
  repo.commit_all("other one");
  repo.write("o.txt", "o\np\n");
  repo.commit_all("other two");
  repo.git({"checkout", "-q", "main"});
  open();
  // Ids are gathered into sets because only which commits are listed matters here, not their
  // order.
  auto ids = [&] {
    std::set<std::string> out;
    for (const auto& c : *view().meta.commits) out.insert(c.id);
    return out;
  };
  auto logged = [&](const std::string& rev) {
    std::set<std::string> out;
    std::string text = git({"log", "--format=%H", rev});
    std::size_t at = 0;
    while (at < text.size()) {
      // A last line without a newline gives npos: the substring then runs to the end of the text,
      // and at moves to its size, which ends the loop.
      const std::size_t nl = text.find('\n', at);
      out.insert(text.substr(at, nl - at));
      at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
  };
  // rev-parse ends its output with a newline; keeping 40 characters leaves the bare id. other~1
  // carries no ref itself, so the menu has to find the branch from a commit below its tip.
  const std::string other_one = git({"rev-parse", "other~1"}).substr(0, 40);
  const std::string main_work = git({"rev-parse", "main^1"}).substr(0, 40);
  struct Case {
    std::string what, commit, branch;
  };
  for (const Case& c : {Case{"a row below another branch's tip", other_one, "other"},
                        Case{"a row of the checked-out branch", main_work, "main"}}) {
    SCOPED_TRACE(c.what);
    // Each case starts from all branches. The end of the loop body restores that for the next one.
    ASSERT_TRUE(view().all_branches);
    std::optional<std::size_t> row;
    for (std::size_t i = 0; i < view().meta.commits->size(); ++i)
      if ((*view().meta.commits)[i].id == c.commit) row = i;
    ASSERT_TRUE(row);
    auto b = win->bounds("subject#" + std::to_string(*row));
    ASSERT_TRUE(b);
    win->right_click(app_testing::center(*b));
    ASSERT_TRUE(win->click("graph-scope"));
    // The flags come first in the condition, so git is run for the comparison only once the tab
    // says it has loaded. Checking the ids too keeps the wait from ending on the previous list.
    ASSERT_TRUE(app_testing::run_until(app, [&] { return !view().all_branches && view().meta.loaded && ids() == logged(c.branch); }))
        << "listed " << ids().size() << " commits; git logs " << logged(c.branch).size();
    EXPECT_EQ(git({"rev-parse", "--abbrev-ref", "HEAD"}), "main\n") << "nothing is checked out";
    // Its menu now offers all branches again.
    win->right_click(app_testing::center(*win->bounds("subject#0")));
    ASSERT_TRUE(win->click("graph-scope"));
    ASSERT_TRUE(app_testing::run_until(app, [&] { return view().all_branches && view().meta.loaded && ids() == logged("--all"); }));
    EXPECT_FALSE(view().history_branch);
  }
}

// The History pane showing another branch alone (Show only this branch on
// its row), one of its commits shown, then that commit's view left by each
// way back to the checked-out branch's changes: the pane's Branch mode lists
// the checked-out branch again, the one the header names, and stays on one
// branch. git's log of the branch is the oracle.
TEST_F(HistoryWindow, LeavingACommitsViewBringsTheBranchModeBackToTheBranchInFront) {
  repo.git({"checkout", "-q", "-b", "other", "HEAD~2"});
  repo.write("o.txt", "o\n");
  repo.commit_all("other one");
  repo.write("o.txt", "o\np\n");
  repo.commit_all("other two");
  repo.git({"checkout", "-q", "main"});
  open();
  auto ids = [&] {
    std::set<std::string> out;
    for (const auto& c : *view().meta.commits) out.insert(c.id);
    return out;
  };
  auto logged = [&](const std::string& rev) {
    std::set<std::string> out;
    std::string text = git({"log", "--format=%H", rev});
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t nl = text.find('\n', at);
      out.insert(text.substr(at, nl - at));
      at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
  };
  const std::string other_tip = git({"rev-parse", "other"}).substr(0, 40);
  // Rows are looked up by id each time because a commit's row number changes with the branches
  // listed: other's tip is row 0 when other is shown alone.
  auto row_of = [&](const std::string& id) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < view().meta.commits->size(); ++i)
      if ((*view().meta.commits)[i].id == id) return i;
    return std::nullopt;
  };
  struct Way {
    const char* what;
    std::function<void()> leave;
  };
  const Way ways[] = {
      {"the breadcrumb's close", [&] { ASSERT_TRUE(win->click("scope-crumb-close")); }},
      {"the palette's scope entry", [&] {
         update_tab([](RepoView& v, fw::Context<RepoView>& cx) {
           repo_view::set_scope(v, cx, Scope::Changes{repo_view::ChangeScope::Uncommitted});
         });
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    // The first way leaves the pane on main alone, where other's tip has no row. The second turn
    // therefore has to go back to all branches first.
    if (!view().all_branches) {
      win->right_click(app_testing::center(*win->bounds("subject#0")));
      ASSERT_TRUE(win->click("graph-scope"));
      ASSERT_TRUE(app_testing::run_until(app, [&] { return view().all_branches && view().meta.loaded && ids() == logged("--all"); }));
    }
    std::optional<std::size_t> row = row_of(other_tip);
    ASSERT_TRUE(row);
    win->right_click(app_testing::center(*win->bounds("subject#" + std::to_string(*row))));
    ASSERT_TRUE(win->click("graph-scope"));
    ASSERT_TRUE(app_testing::run_until(app, [&] { return !view().all_branches && view().meta.loaded && ids() == logged("other"); }));
    // Looked up again in the shorter list; the row found among all branches would point at another
    // commit or past the end.
    row = row_of(other_tip);
    ASSERT_TRUE(row);
    ASSERT_TRUE(win->click("subject#" + std::to_string(*row)));
    ASSERT_EQ(view().scope, Scope(Scope::Commits{other_tip, other_tip}));
    ASSERT_TRUE(win->loaded());
    win->frame();
    way.leave();
    // The view must be back on changes before the history is checked, or the wait below would test
    // the wrong situation.
    ASSERT_TRUE(view().scope.change());
    EXPECT_TRUE(app_testing::run_until(app, [&] { return view().meta.loaded && ids() == logged("main"); }))
        << "listed " << ids().size() << " commits; git logs " << logged("main").size() << " on main";
    EXPECT_FALSE(view().all_branches) << "the pane stays on one branch";
    // No named branch together with all_branches off means the checked-out branch alone.
    EXPECT_FALSE(view().history_branch);
    EXPECT_EQ(git({"rev-parse", "--abbrev-ref", "HEAD"}), "main\n") << "nothing is checked out";
  }
}

// More stashes than the section's 168 px hold: the rows keep their height,
// one under the other, and the section scrolls over them.
TEST_F(HistoryWindow, ManyStashesScrollInTheirSectionAndKeepTheirRows) {
  // Each push puts a.txt back as committed, so every turn writes a fresh change for the next stash
  // to hold. The newest stash is listed first: row 0 is stash number 6.
  for (int i = 0; i < 7; ++i) {
    repo.write("a.txt", "stashed " + std::to_string(i) + "\n");
    repo.git({"stash", "push", "-q", "-m", "stash number " + std::to_string(i)});
  }
  open();
  ASSERT_EQ(view().meta.stashes->size(), 7u);
  const auto section = win->bounds("stashes");
  ASSERT_TRUE(section);
  EXPECT_LE(section->size.height, 168.5f);
  std::optional<fw::Bounds> above;
  for (std::size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    const auto row = win->bounds("stash#" + std::to_string(i));
    const auto title = win->bounds("stash-title#" + std::to_string(i));
    ASSERT_TRUE(row && title);
    EXPECT_GE(title->size.height, 12.5f) << "the title is squeezed";
    // The title and the line below it, within the row's padding.
    EXPECT_GE(row->size.height, title->size.height + 11 + 10);
    if (above) {
      EXPECT_GE(row->origin.y, above->origin.y + above->size.height - 0.5f) << "the rows overlap";
    }
    above = row;
  }
  // Bounds are reported for rows beyond the section's end as well. A last row that ends below it
  // shows that the rows overflow and scroll instead of shrinking to fit.
  EXPECT_GT(above->origin.y + above->size.height, section->origin.y + section->size.height)
      << "the last row is not below the section's end";
}

TEST_F(HistoryWindow, StashesAreRestoredAndDroppedAsGitListsThem) {
  repo.write("a.txt", "stashed one\n");
  // After both pushes second stash is row 0 and first stash row 1, so discarding row 1 must remove
  // the older one.
  repo.git({"stash", "push", "-q", "-m", "first stash"});
  repo.write("s.txt", "stashed two\n");
  repo.git({"stash", "push", "-q", "-m", "second stash"});
  open();
  ASSERT_EQ(view().meta.stashes->size(), 2u);
  ASSERT_TRUE(win->bounds("stashes"));
  ASSERT_TRUE(win->click("stash-discard#1"));
  ASSERT_TRUE(app_testing::run_until(app, [&] {
    auto l = stash_list("%s");
    return l && l->find("first stash") == std::string::npos;
  }));
  EXPECT_NE(git({"stash", "list", "--format=%s"}).find("second stash"), std::string::npos);
  // Git has dropped the stash by now, but the tab still has to reload its list. Without this wait
  // the next click could land on a row of the old list.
  ASSERT_TRUE(app_testing::run_until(app, [&] { return view().meta.stashes->size() == 1; }));
  ASSERT_TRUE(win->click("stash-restore#0"));
  ASSERT_TRUE(app_testing::run_until(app, [&] {
    auto l = stash_list("%gd");
    return l && l->empty();
  }));
  // Restoring both applies the change and removes the entry from git's list.
  EXPECT_EQ(repo.read("s.txt"), "stashed two\n");
  ASSERT_TRUE(app_testing::run_until(app, [&] { return !win->bounds("stashes"); }));

  // Cancel keeps a stash.
  repo.git({"stash", "push", "-q", "-m", "kept"});
  update_tab([](RepoView& v, fw::Context<RepoView>& cx) { repo_view::load_meta(v, cx, false); });
  ASSERT_TRUE(app_testing::run_until(app, [&] { return view().meta.stashes->size() == 1; }));
  answer = 1;
  ASSERT_TRUE(win->click("stash-discard#0"));
  // The condition never holds, so this keeps the app running for the full 300 ms. A drop started
  // despite the cancel gets that time to show up in git's list.
  app_testing::run_until(app, [] { return false; }, 300ms);
  EXPECT_NE(git({"stash", "list", "--format=%s"}).find("kept"), std::string::npos);
}


// ---- the graph painters in the drawn window ----

struct GraphCase {
  // An index into the theme's palettes, passed to theme::set_current.
  std::uint8_t palette;
  float scale;
};
// GoogleTest finds this by its name and prints it for a failing case. The palette is cast because
// a std::uint8_t would be written as a character.
void PrintTo(const GraphCase& c, std::ostream* os) { *os << "palette " << int(c.palette) << " at scale " << c.scale; }

// One more than the highest lane rows [first, end) use.
std::uint32_t lanes_of_rows(const graph::GraphLayout& g, std::size_t first, std::size_t end) {
  // Edges count at both ends: a commit in lane 0 with a line to lane 2 needs three lanes. An end
  // past the last row is cut off, and an empty range gives 1. Counting here apart from
  // sidebar::lanes_in_view lets the tests check the drawn column against an independent figure.
  std::uint32_t top = 0;
  for (std::size_t i = first; i < end && i < g.rows.size(); ++i) {
    const graph::GraphRow& r = g.rows[i];
    top = std::max(top, r.lane);
    for (const auto& e : r.incoming) top = std::max({top, e.from, e.to});
    for (const auto& e : r.outgoing) top = std::max({top, e.from, e.to});
    for (const auto& m : r.stubs) top = std::max(top, m.lane);
  }
  return top + 1;
}

// The History list over a repository whose newest part needs three lanes (two
// branches open at once, merged one after the other), then twenty commits in
// a line, a merged branch (two lanes) and a few more, drawn in the window and
// read back from the picture: the dots sit in their lanes, the graph column is
// as wide as the lanes of the rows in view, and nothing of the graph reaches
// the subjects.
class GraphPainting : public ::testing::TestWithParam<GraphCase> {
 protected:
  TempDir config;
  testing_support::ScopedEnv env{"VANTREL_CONFIG_DIR", config.str()};
  fw::App app;
  TempRepo repo;
  std::unique_ptr<app_testing::TabWindow> win;
  std::uint8_t previous = 0;
  // The layout computed from git's log in SetUp. Its row numbers serve as the element numbers in
  // the window, which holds only because SetUp asserts that the tab's graph equals it.
  graph::GraphLayout g;

  void SetUp() override {
    // Fonts and palette are set before the window is made, so that it is laid out and painted with
    // them.
    fw::use_deterministic_fonts();
    previous = theme::set_current(GetParam().palette);
    // Each commit adds a file of its own, so the merges below never conflict.
    auto commit = [&](const std::string& name) {
      repo.write(name + ".txt", name + "\n");
      repo.commit_all(name);
    };
    for (int i = 0; i < 4; ++i) commit("old-" + std::to_string(i));
    repo.git({"checkout", "-q", "-b", "pair"});
    commit("pair-work");
    repo.git({"checkout", "-q", "main"});
    commit("beside-pair");
    repo.git({"merge", "-q", "--no-ff", "-m", "merge pair", "pair"});
    for (int i = 0; i < 20; ++i) commit("mid-" + std::to_string(i));
    // one and two both start at mid-19, and main then gets beside-both, so three lines are open at
    // once until they meet again at mid-19.
    repo.git({"checkout", "-q", "-b", "one"});
    commit("one-work");
    repo.git({"checkout", "-q", "main"});
    repo.git({"checkout", "-q", "-b", "two"});
    commit("two-work");
    repo.git({"checkout", "-q", "main"});
    commit("beside-both");
    repo.git({"merge", "-q", "--no-ff", "-m", "merge one", "one"});
    repo.git({"merge", "-q", "--no-ff", "-m", "merge two", "two"});
    commit("top");
    auto r = git::Repo::open(repo.path());
    ASSERT_TRUE(r);
    auto log = git::log_commits(*r, {"HEAD"}, 2000);
    ASSERT_TRUE(log);
    const std::string head = repo.rev("HEAD");
    // topo_order takes over the log, which must not be read afterwards.
    g = graph::layout(graph::topo_order(std::move(*log), head), head);
    ASSERT_EQ(g.widest, 3u);

    win = std::make_unique<app_testing::TabWindow>(app, repo.path(), fw::Size{1200, 700}, GetParam().scale);
    ASSERT_TRUE(win->loaded());
    win->tab().update(app, [](RepoView& v, fw::Context<RepoView>& cx) {
      sidebar::show_sidebar_pane(v, cx, repo_view::SidebarPane::History);
    });
    win->frame();
    ASSERT_EQ(*win->view().meta.graph, g) << "the list draws git's commits in graph order";
  }
  void TearDown() override {
    // TearDown runs even when an ASSERT in SetUp has failed, so the palette is put back for later
    // tests either way.
    win.reset();
    theme::set_current(previous);
  }
  // Takes a point in window pixels and reads the picture in device pixels: at scale 2, the point
  // (10.5, 22) reads pixel (21, 44).
  QColor at(const QImage& image, fw::Point p) {
    const float s = GetParam().scale;
    return image.pixelColor(int(p.x * s), int(p.y * s));
  }
  // Compares channel by channel on the 0 to 255 scale and ignores alpha.
  static bool near(const QColor& a, theme::Color b, int tolerance = 6) {
    const QColor c = QColor::fromRgbF(b.r, b.g, b.b);
    return std::abs(a.red() - c.red()) <= tolerance && std::abs(a.green() - c.green()) <= tolerance &&
           std::abs(a.blue() - c.blue()) <= tolerance;
  }
  // This is used to show that nothing of the graph is there, so the wide tolerance makes the check
  // stricter: even a faint trace of a lane's colour counts.
  static bool any_lane_colour(const QColor& c) {
    for (const theme::Color& lane : theme::current().graph_lanes)
      if (near(c, lane, 24)) return true;
    return false;
  }
  std::string save(const QImage& image, const std::string& name) {
    const std::string path = (std::filesystem::path(::testing::TempDir()) /
                              ("history-graph-" + name + "-p" + std::to_string(GetParam().palette) + "@" +
                               std::to_string(int(GetParam().scale)) + "x.png"))
                                 .string();
    EXPECT_TRUE(fw::save_png(image, path));
    return path;
  }
  // The rows whose bounds meet the list's viewport.
  std::pair<std::size_t, std::size_t> rows_in_view() {
    auto list = win->window().element_bounds("commit-list");
    EXPECT_TRUE(list);
    // With no row in view the result is {SIZE_MAX, 0}, first greater than last. Callers must check
    // for that before using it as a range.
    std::size_t first = SIZE_MAX, last = 0;
    for (std::size_t i = 0; i < g.rows.size(); ++i) {
      auto b = win->window().element_bounds("subject#" + std::to_string(i));
      // A row is taken as 44 px high, from 4 px above its subject to 40 px below the subject's
      // top. Rows that only touch the viewport's edge, or that have no bounds, are left out.
      if (!b || b->origin.y + 40 <= list->origin.y || b->origin.y - 4 >= list->origin.y + list->size.height) continue;
      first = std::min(first, i);
      last = std::max(last, i);
    }
    return {first, last};
  }
  // Every row in view: its dot in its lane's colour at (lane + 0.5) x 12 px
  // into the graph column, the column as wide as the lanes of the rows in
  // view (and the one after them), and the gap before the subject free of
  // the graph.
  void expect_rows_drawn(const std::string& name) {
    win->frame();
    const QImage image = win->window().render_to_image();
    const std::string shot = save(image, name);
    const auto [first, last] = rows_in_view();
    ASSERT_LE(first, last) << name << ": no row in view";
    const std::uint32_t lanes = lanes_of_rows(g, first, last + 1);
    // One row past the view is allowed for, so the column may be as wide as that row needs but no
    // wider.
    const std::uint32_t with_next = lanes_of_rows(g, first, last + 2);
    const theme::Theme& t = theme::current();
    for (std::size_t i = first; i <= last; ++i) {
      SCOPED_TRACE(name + ", row " + std::to_string(i) + " (" + shot + ")");
      auto row = win->window().element_bounds("#" + std::to_string(i));
      auto subject = win->window().element_bounds("subject#" + std::to_string(i));
      ASSERT_TRUE(row && subject);
      // What is left between the row's edge and the subject after 6 px of padding and an 8 px gap.
      // For three lanes the subject starts at 50 px, and 50 - 14 = 36 = 3 × 12.
      const float column = subject->origin.x - row->origin.x - 6 - 8;
      EXPECT_GE(column, 12.0f * float(lanes)) << "rows " << first << ".." << last << " use " << lanes << " lanes";
      EXPECT_LE(column, 12.0f * float(with_next)) << "rows " << first << ".." << last << " use " << lanes << " lanes";
      const graph::GraphRow& r = g.rows[i];
      const float y = row->origin.y + 22;
      // A row partly in view may have the middle of its dot, 22 px down, cut off by the list or
      // above the picture. Its column has been checked, but there is no dot to read.
      if (y < 0 || y >= win->window().element_bounds("commit-list")->origin.y +
                            win->window().element_bounds("commit-list")->size.height)
        continue;
      // For lane 2 this is 6 + 2.5 × 12 = 36 px from the row's left edge.
      const float dot = row->origin.x + 6 + (float(r.lane) + 0.5f) * 12;
      // The colour is an index of its own, not the lane number, and wraps round the six lane
      // colours: colour 7 uses the second.
      EXPECT_TRUE(near(at(image, {dot, y}), t.graph_lanes[r.colour % 6]))
          << "no dot of lane " << r.lane << " at x " << dot;
      EXPECT_LE(dot + 4, subject->origin.x) << "the dot reaches the subject";
      // Samples the last 4 px of the gap at the height of the dot.
      for (float x = subject->origin.x - 4; x < subject->origin.x; x += 1)
        EXPECT_FALSE(any_lane_colour(at(image, {x, y}))) << "graph drawn at x " << x << ", before the subject";
    }
  }
  // Wheel steps over the list until `row` is in view.
  void scroll_to_row(std::size_t row) {
    // Each step scrolls 44 px, one row, so sixty steps are more than the 33 rows of the list. The
    // row after the wanted one must be in view too, so the last row of the list can't be asked
    // for.
    for (int step = 0; step < 60; ++step) {
      win->frame();
      const auto [first, last] = rows_in_view();
      if (first <= row && row + 1 <= last && first > 0) return;
      auto list = win->window().element_bounds("commit-list");
      ASSERT_TRUE(list);
      win->window().handle_scroll_wheel({app_testing::center(*list), fw::ScrollDelta::px({0, -44}), {}});
      app.flush_effects();
    }
    FAIL() << "row " << row << " never came into view";
  }
};

TEST_P(GraphPainting, DotsSitInTheirLanesAndTheColumnFollowsTheRowsInView) {
  expect_rows_drawn("top");
  // The merge of pair, once the three-lane rows have left the view.
  std::size_t pair = 0;
  // The search starts at 8 to pass the rows where one and two open and join. The merge of pair is
  // row 26: top, two merges, three commits beside each other and twenty mid commits come before
  // it. 0 stands for not found.
  for (std::size_t i = 8; i < g.rows.size() && !pair; ++i)
    if (lanes_of_rows(g, i, i + 1) == 2) pair = i;
  ASSERT_GT(pair, 0u);
  scroll_to_row(pair + 1);
  const auto [first, last] = rows_in_view();
  // Makes sure that the wide rows really are out of view; otherwise the narrower column would not
  // be put to the test.
  ASSERT_EQ(lanes_of_rows(g, first, last + 1), 2u) << first << ".." << last;
  expect_rows_drawn("pair");
}

// Under an unfolded merge the lane bars continue the lines to its parents
// beside its files, in their lanes and colours.
TEST_P(GraphPainting, LaneBarsContinueTheLinesBesideTheUnfoldedFiles) {
  // 0 can stand for not found because row 0 is top, a plain commit with one parent.
  std::size_t merge = 0;
  for (std::size_t i = 0; i < g.rows.size() && !merge; ++i)
    if (g.rows[i].outgoing.size() >= 2 && lanes_of_rows(g, i, i + 1) == 3) merge = i;
  ASSERT_GT(merge, 0u);
  ASSERT_TRUE(win->click("open-commit#" + std::to_string(merge)));
  const std::string id = (*win->view().meta.commits)[merge].id;
  ASSERT_TRUE(app_testing::run_until(app, [&] {
    auto* st = sidebar::tab_state_if(win->view());
    return st && st->commit_files.contains(id) && !st->commit_files.at(id).loading;
  }));
  win->frame();
  const QImage image = win->window().render_to_image();
  const std::string shot = save(image, "unfolded");
  auto row = win->window().element_bounds("#" + std::to_string(merge));
  auto file = win->window().element_bounds("commit-file#" + std::to_string(merge * 10000));
  ASSERT_TRUE(row && file) << shot;
  // Read halfway down the first file row, below the merge's own row, where only the lane bars can
  // bring a lane's colour into the graph column.
  const float y = file->origin.y + file->size.height / 2;
  const theme::Theme& t = theme::current();
  std::vector<std::uint32_t> barred;
  // A line continues in the lane it goes to, not the one it comes from, so the bar is expected at
  // e.to and in the edge's own colour.
  for (const auto& e : g.rows[merge].outgoing) {
    barred.push_back(e.to);
    const float x = row->origin.x + 6 + (float(e.to) + 0.5f) * 12;
    EXPECT_TRUE(near(at(image, {x, y}), t.graph_lanes[e.colour % 6], 24))
        << "no bar of lane " << e.to << " at x " << x << " (" << shot << ")";
  }
  // Between the bars, nothing.
  for (std::uint32_t lane = 0; lane < 3; ++lane) {
    // Bars are centred 6 px into each 12 px lane, and this reads 1.5 px in, 4.5 px left of the
    // centre. For the three lanes that is 1.5, 13.5 and 25.5 px, against bars at 6, 18 and 30.
    const float between = row->origin.x + 6 + float(lane) * 12 + 1.5f;
    EXPECT_FALSE(any_lane_colour(at(image, {between, y}))) << "x " << between << " (" << shot << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(EachPaletteAndScale, GraphPainting,
                         ::testing::Values(GraphCase{0, 1}, GraphCase{0, 2}, GraphCase{1, 1}, GraphCase{1, 2}),
                         [](const ::testing::TestParamInfo<GraphCase>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names. The scale is cast to int because a float would bring in a
                           // decimal point; palette 1 at scale 2 becomes p1x2.
                           return "p" + std::to_string(info.param.palette) + "x" + std::to_string(int(info.param.scale));
                         });

}  // namespace
