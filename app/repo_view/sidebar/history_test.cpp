// The History pane on real repositories: rows and graph against the library's
// layout over a history with merges, selecting commits for review, unfolding a
// commit's files against git diff-tree, the commit menu's groups, and stash
// restore and drop against git stash list.

#include <gtest/gtest.h>

#include <optional>

#include "diff_view/diff_view.h"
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

namespace {

using namespace std::chrono_literals;
using repo_view::RepoView;
using repo_view::Scope;
using testing_support::TempDir;
using testing_support::TempRepo;

TEST(HistoryGeometry, ColumnsWidthsAndLanesInView) {
  struct Case {
    float width;
    std::size_t columns;
  };
  for (const Case& c : std::vector<Case>{{0, 5}, {300, 5}, {312, 6}, {408, 14}, {900, 14}})
    EXPECT_EQ(sidebar::lane_columns(c.width), c.columns) << c.width;
  EXPECT_EQ(sidebar::graph_width(3, 5), 36);
  EXPECT_EQ(sidebar::graph_width(8, 5), 60);
  EXPECT_EQ(sidebar::graph_width(0, 5), 12);

  graph::GraphLayout g;
  g.rows.resize(10);
  g.rows[0].lane = 0;
  g.rows[1].lane = 2;
  g.rows[1].outgoing.push_back({2, 7, 0});
  g.rows[9].lane = 11;
  // A viewport never laid out: the top row alone.
  EXPECT_EQ(sidebar::lanes_in_view(g, 0, 0), 1u);
  EXPECT_EQ(sidebar::lanes_in_view(g, 2, 0), 1u);
  EXPECT_EQ(sidebar::lanes_in_view(g, 1, 0), 8u);
  // Rows reaching lane 7 by an edge while the commit sits in lane 2.
  EXPECT_EQ(sidebar::lanes_in_view(g, 0, 44), 8u);
  EXPECT_EQ(sidebar::lanes_in_view(g, 5, 200), 12u);
  EXPECT_EQ(sidebar::lanes_in_view(g, 10, 200), 1u);
}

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
  EXPECT_EQ(groups[1][0].branch, "/work/other");
  EXPECT_EQ(groups[2][0].kind, K::Switch) << "its worktree is this one";
  // origin/feature is where feature is: no group. origin/topic has no local branch.
  EXPECT_EQ(groups[3][0].kind, K::Switch);
  EXPECT_EQ(groups[3][0].branch, "origin/topic");
  EXPECT_EQ(groups[3][0].label, "Switch to topic");
  EXPECT_EQ(sidebar::branch_action_groups(refs, "c9", top).size(), 1u);
  auto remote_elsewhere = sidebar::branch_action_groups({ref("x", "a"), ref("o/x", "b", true)}, "b", top);
  ASSERT_EQ(remote_elsewhere.size(), 1u);
  EXPECT_EQ(remote_elsewhere[0].size(), 1u);
  EXPECT_EQ(remote_elsewhere[0][0].kind, K::Compare);
}

class HistoryWindow : public ::testing::Test {
 protected:
  TempDir config;
  testing_support::ScopedEnv env{"VANTREL_CONFIG_DIR", config.str()};
  fw::App app;
  TempRepo repo;
  std::unique_ptr<app_testing::TabWindow> win;
  std::optional<std::size_t> answer = 0;

  // main with a merged side branch: first, side work, main work, the merge.
  void SetUp() override {
    app.set_global(sidebar::CommitPrompt{[this](fw::MessagePrompt) -> fw::Task<std::optional<std::size_t>> {
      auto [task, done] = fw::make_pending<std::optional<std::size_t>>();
      done.complete(answer);
      return std::move(task);
    }});
    repo.write("a.txt", "a\n");
    repo.commit_all("first");
    repo.git({"checkout", "-q", "-b", "side"});
    repo.write("s.txt", "s\n");
    repo.write("dir/t.txt", "t\n");
    repo.commit_all("side work");
    repo.git({"checkout", "-q", "main"});
    repo.write("a.txt", "a\nb\n");
    repo.commit_all("main work");
    repo.git({"merge", "-q", "--no-ff", "-m", "merge side", "side"});
  }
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
    int code = 0;
    std::string err;
    auto out = repo.git({"stash", "list", "--format=" + format}, true, &code, &err);
    if (code != 0) return std::nullopt;
    return out;
  }
  template <class F>
  void update_tab(F&& f) {
    tab().update(app, [&](RepoView& v, fw::Context<RepoView>& cx) { f(v, cx); });
    app.flush_effects();
  }
};

TEST_F(HistoryWindow, RowsAndGraphFollowTheLibrarysLayout) {
  open();
  const RepoView& v = view();
  ASSERT_EQ(v.meta.commits->size(), 4u);
  EXPECT_EQ(v.meta.graph->rows.size(), 4u);
  EXPECT_EQ(*v.meta.graph, graph::layout(*v.meta.commits, v.meta.head_id));
  EXPECT_EQ(v.meta.graph->widest, 2u) << "the merged branch takes a second lane";
  for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(win->bounds("#" + std::to_string(i))) << i;
  EXPECT_TRUE(win->bounds("subject#0"));
  EXPECT_TRUE(win->bounds("commit-time#3"));
  EXPECT_TRUE(win->bounds("ref-main")) << "the branch badge of HEAD";
  EXPECT_FALSE(win->bounds("no-commits"));
  EXPECT_EQ(v.graph_lane_count, 2u);
}

TEST_F(HistoryWindow, ClickingARowShowsThatCommitAndShiftClickARange) {
  open();
  const std::string id = (*view().meta.commits)[2].id;
  ASSERT_TRUE(win->click("subject#2"));
  EXPECT_EQ(view().scope, Scope(Scope::Commits{id, id}));
  ASSERT_TRUE(win->loaded());
  std::vector<std::string> shown;
  for (const auto& f : view().diff_view.read(app).model->files) shown.push_back(f->path.str());
  std::string expect;
  for (const auto& p : shown) expect += p + "\n";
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
  for (std::size_t i = 0; i < commits.size(); ++i)
    if (commits[i].subject == "side work") side = i;
  const Scope before = view().scope;
  ASSERT_TRUE(win->click("open-commit#" + std::to_string(side)));
  EXPECT_EQ(view().scope, before) << "the unfold button does not select";
  const std::string id = commits[side].id;
  ASSERT_TRUE(app_testing::run_until(app, [&] {
    auto* st = sidebar::tab_state_if(view());
    return st && st->commit_files.contains(id) && !st->commit_files.at(id).loading;
  }));
  std::string listed;
  for (const auto& f : sidebar::tab_state_if(view())->commit_files.at(id).files)
    listed += std::string(1, f.status) + "\t" + f.path + "\n";
  EXPECT_EQ(listed, git({"diff-tree", "--no-commit-id", "-r", "--name-status", "-M", id}));
  EXPECT_TRUE(win->bounds("commit-file#" + std::to_string(side * 10000 + 1)));
  // Its file row shows that commit alone and reveals the file.
  ASSERT_TRUE(win->click("commit-file#" + std::to_string(side * 10000 + 1)));
  EXPECT_EQ(view().scope, Scope(Scope::Commits{id, id}));
  ASSERT_TRUE(win->click("close-commit#" + std::to_string(side)));
  EXPECT_FALSE(sidebar::tab_state_if(view())->commit_files.contains(id));
}

TEST_F(HistoryWindow, TheCommitMenuOffersUndoAndTheBranchScope) {
  repo.git({"branch", "topic", "HEAD~1"});
  open();
  auto b = win->bounds("subject#0");
  ASSERT_TRUE(b);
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
  auto* set = app.try_global<repo_view::OneBranchSet>();
  ASSERT_TRUE(set);
  EXPECT_EQ(set->repos.size(), 1u);
  ASSERT_TRUE(win->click("all-branches"));
  ASSERT_TRUE(app_testing::run_until(app, [&] { return view().all_branches; }));
}

TEST_F(HistoryWindow, StashesAreRestoredAndDroppedAsGitListsThem) {
  repo.write("a.txt", "stashed one\n");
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
  ASSERT_TRUE(app_testing::run_until(app, [&] { return view().meta.stashes->size() == 1; }));
  ASSERT_TRUE(win->click("stash-restore#0"));
  ASSERT_TRUE(app_testing::run_until(app, [&] {
    auto l = stash_list("%gd");
    return l && l->empty();
  }));
  EXPECT_EQ(repo.read("s.txt"), "stashed two\n");
  ASSERT_TRUE(app_testing::run_until(app, [&] { return !win->bounds("stashes"); }));

  // Cancel keeps a stash.
  repo.git({"stash", "push", "-q", "-m", "kept"});
  update_tab([](RepoView& v, fw::Context<RepoView>& cx) { repo_view::load_meta(v, cx, false); });
  ASSERT_TRUE(app_testing::run_until(app, [&] { return view().meta.stashes->size() == 1; }));
  answer = 1;
  ASSERT_TRUE(win->click("stash-discard#0"));
  app_testing::run_until(app, [] { return false; }, 300ms);
  EXPECT_NE(git({"stash", "list", "--format=%s"}).find("kept"), std::string::npos);
}

}  // namespace
