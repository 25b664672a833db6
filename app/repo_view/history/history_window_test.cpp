// The file-history chooser and the file history load in the tab's real
// window, on repositories made for each test: opening the chooser from the
// History pane and the window's command, the tracked files it lists, choosing
// and cancelling; and a file's history as git's own log tells it (renames
// followed, merges left out, the 200-commit limit, a start revision).

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "diff_view/diff_view.h"
#include "file_tree/file_tree.h"
#include "repo_view/history/chooser.h"
#include "repo_view/testing/tab_window.h"
#include "repo_view/sidebar/sidebar.h"
#include "testing/fixtures.h"
#include "testing/run_until.h"
#include "testing/temp_repo.h"
#include "text_input/text_input.h"
#include "workspace/workspace.h"

namespace {

using repo_view::RepoView;
using repo_view::Scope;
using repo_view::SidebarPane;
using testing_support::TempDir;
using testing_support::TempRepo;

// Dropping empty lines means that neither a blank line between git's records nor empty output
// yields an entry, so the result can be compared with a list of ids or paths as it is.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// The window is not opened in SetUp: each test first builds its repository and then opens the tab
// on it. env is declared before app, so the configuration directory is in place before the app
// starts and until it is gone.
class FileHistoryWindow : public ::testing::Test {
 protected:
  TempDir config;
  testing_support::ScopedEnv env{"VANTREL_CONFIG_DIR", config.str()};
  fw::App app;
  TempRepo repo;
  std::unique_ptr<app_testing::TabWindow> win;

  void open() {
    win = std::make_unique<app_testing::TabWindow>(app, repo.path());
    ASSERT_TRUE(win->loaded());
    // The first frame draws the tab, so that a test can click elements and ask for their bounds
    // right after open().
    win->frame();
  }
  void TearDown() override { win.reset(); }

  fw::Entity<RepoView> tab() { return win->tab(); }
  const RepoView& view() { return win->view(); }
  template <class F>
  void update_tab(F&& f) {
    tab().update(app, [&](RepoView& v, fw::Context<RepoView>& cx) { f(v, cx); });
    // Effects queued by the update run here, so a test can check their results on its next line.
    app.flush_effects();
  }
  void find() {
    update_tab([](RepoView& v, fw::Context<RepoView>& cx) { repo_view::find_file_history(v, cx); });
  }
  std::optional<fw::Entity<file_tree::FileTree>> tree() { return history::chooser_tree(view()); }
  // Runs until the open chooser's tree holds its list.
  bool listed() {
    // A failed listing ends the wait as well as a finished one. A test that goes on to read the
    // nodes relies on there being no error; file_rows() and selected_path() dereference them
    // unchecked.
    return app_testing::run_until(app, [&] {
      auto t = tree();
      return t && (t->read(app).nodes || t->read(app).error);
    });
  }
  // The paths of the file rows of the open tree.
  std::vector<std::string> file_rows() {
    // Only visible rows are walked, so a file inside a closed folder is missing here although the
    // tree's nodes hold it. The chooser must be open and its list loaded.
    std::vector<std::string> out;
    const file_tree::FileTree& t = tree()->read(app);
    for (const file_tree::FileTreeRow& r : t.rows)
      if (!(*t.nodes)[r.node].is_folder) out.push_back((*t.nodes)[r.node].path);
    return out;
  }
  std::string selected_path() {
    const file_tree::FileTree& t = tree()->read(app);
    // A row holds an index into nodes, not a path, so the selection takes two lookups. at() throws
    // when nothing can be selected, as in a tree without rows.
    return (*t.nodes)[t.rows.at(t.selected).node].path;
  }
  // Commit ids of the shown history, newest first.
  std::vector<std::string> shown_commits() {
    std::vector<std::string> out;
    auto m = view().diff_view.read(app).model;
    // No model and a model without commits both give an empty list, so a test that expects no
    // commits also has to check that a model is there.
    if (!m || !m->commits) return out;
    for (const history::CommitRecord& r : m->commits->records) out.push_back(r.id);
    return out;
  }
  const repo_view::SelectionTitle::History* title() {
    // Null both when there is no title and when the title is of another kind. The pointer leads
    // into the tab's own state, so it is fetched afresh for each check and not kept across
    // updates.
    if (!view().selection_title) return nullptr;
    return std::get_if<repo_view::SelectionTitle::History>(&view().selection_title->value);
  }
  bool history_shown(const std::string& path) {
    // Matches only a history without a start revision. Tests that start from a revision wait for
    // the expected number of commits instead.
    return win->loaded() && view().scope == Scope(Scope::History{std::nullopt, path});
  }
};

// Three commits, of which the third leaves main.txt alone, and then an uncommitted edit of it: its
// history must hold two commits and the working change.
TEST_F(FileHistoryWindow, TheFindButtonListsTrackedFilesAndTypingThenEnterShowsTheFileHistory) {
  repo.write("README.md", "hello\n");
  repo.write("src/app/main.txt", "one\n");
  repo.write("src/lib.txt", "lib\n");
  repo.commit_all("first");
  repo.write("src/app/main.txt", "one\ntwo\n");
  repo.commit_all("second");
  repo.write("src/lib.txt", "lib 2\n");
  repo.commit_all("third");
  repo.write("src/app/main.txt", "one\ntwo\nthree\n");  // uncommitted
  repo.write("untracked.txt", "not listed\n");
  open();
  const Scope before = view().scope;
  // Starting from the Files pane makes sure that the later click on pane-history really changes
  // the pane.
  ASSERT_TRUE(win->click("pane-files"));
  EXPECT_EQ(view().sidebar_pane, SidebarPane::Files);

  // The button is in the History pane; a click there opens the chooser.
  ASSERT_TRUE(win->click("pane-history"));
  ASSERT_TRUE(win->click("find-history"));
  ASSERT_TRUE(tree());
  ASSERT_TRUE(listed());
  win->frame();
  EXPECT_TRUE(win->bounds("history-find-hint"));
  EXPECT_FALSE(win->bounds("find-history")) << "the header row gives way to the chooser";
  EXPECT_FALSE(win->bounds("commit-list"));
  const file_tree::FileTree& t = tree()->read(app);
  EXPECT_TRUE(t.query.read(app).focus_handle.is_focused(win->window())) << "typing goes to the filter";
  EXPECT_EQ(file_rows(), std::vector<std::string>{"README.md"}) << "folders start closed";
  std::vector<std::string> all;
  for (const file_tree::FileTreeNode& n : *t.nodes)
    if (!n.is_folder) all.push_back(n.path);
  EXPECT_EQ(all, lines_of(repo.git({"ls-files"}))) << "every tracked file, nothing untracked";
  // The nodes built in the background are those the list gives on the spot.
  EXPECT_EQ(*t.nodes, file_tree::build_nodes(lines_of(repo.git({"ls-files"}))));

  win->type("main");
  // The match lies two folders deep and still has a row, although the folders were closed a moment
  // ago: filtering shows matches without any folder being opened by hand.
  EXPECT_EQ(file_rows(), std::vector<std::string>{"src/app/main.txt"});
  EXPECT_EQ(selected_path(), "src/app/main.txt");
  ASSERT_TRUE(win->key("enter"));
  EXPECT_FALSE(view().history_chooser);
  ASSERT_TRUE(history_shown("src/app/main.txt"));

  // The history git tells, newest first, after the uncommitted change.
  EXPECT_EQ(shown_commits(), lines_of(repo.git({"log", "--follow", "--format=%H", "--", "src/app/main.txt"})));
  auto m = view().diff_view.read(app).model;
  ASSERT_TRUE(m);
  // The uncommitted change comes first and the two commits follow, so file i belongs to commit i -
  // 1: file 1 to commit 0, file 2 to commit 1.
  ASSERT_EQ(m->files.size(), 3u);
  EXPECT_EQ(m->files[0]->source, model::DiffSource::working());
  EXPECT_EQ(m->files[0]->additions, 1u);
  for (std::size_t i = 1; i < m->files.size(); ++i) {
    EXPECT_EQ(m->files[i]->source, model::DiffSource::commit(static_cast<std::uint32_t>(i - 1)));
    EXPECT_EQ(m->files[i]->path.str(), "src/app/main.txt");
  }
  ASSERT_TRUE(title());
  // The uncommitted change is not counted here; it is told by includes_uncommitted alone.
  EXPECT_EQ(title()->commit_count, 2u);
  EXPECT_FALSE(title()->truncated);
  EXPECT_TRUE(title()->includes_uncommitted);

  // Leaving the history goes back to the changes that were showing.
  win->frame();
  ASSERT_TRUE(win->click("leave-history"));
  ASSERT_TRUE(win->loaded());
  EXPECT_EQ(view().scope, before);
}

TEST(FileHistoryNodes, TheListingJobBuildsTheNodesTheListGivesOnTheSpot) {
  TempRepo repo;
  // Folders and files mixed at each level, numbers, case, a deep chain, a
  // name that is a prefix of a folder's.
  for (const char* path : {"b.txt", "B/a.txt", "a10.txt", "a9.txt", "src/x/y/z/deep.txt", "src/x.txt", "src/x2/f.txt",
                           "src/X1.txt", "docs/readme", "docs-old/readme", "Zeta", "alpha"})
    repo.write(path, "x\n");
  repo.commit_all("first");
  Result<git::Repo> opened = git::Repo::open(repo.path());
  ASSERT_TRUE(opened);
  Result<file_tree::Nodes> handed = history::file_nodes_job(*opened);
  // Two checks in one: the job succeeded, and the shared pointer it gave is not null. The lines
  // below dereference both.
  ASSERT_TRUE(handed && *handed);
  EXPECT_EQ(**handed, file_tree::build_nodes(lines_of(repo.git({"ls-files"}))));
  // The folders are B, docs, docs-old, src, src/x, src/x/y, src/x/y/z and src/x2. With the root
  // and the twelve files that makes 21 nodes.
  EXPECT_EQ((*handed)->size(), 1u + 8u + 12u) << "the root, eight folders and twelve files";
}

TEST_F(FileHistoryWindow, TheCommandShowsTheSidebarAndEscapeLeavesTheScope) {
  repo.write("a.txt", "a\n");
  repo.write("b/c.txt", "c\n");
  repo.commit_all("first");
  open();
  auto ws = win->window().root_view().entity().downcast<workspace::Workspace>();
  ASSERT_TRUE(ws);
  ws->update(app, [](workspace::Workspace& w, fw::Context<workspace::Workspace>& cx) {
    // With the sidebar hidden beforehand, the command has to bring it back as well as open the
    // chooser.
    w.sidebar_hidden = true;
    cx.notify();
  });
  win->frame();
  const Scope before = view().scope;

  ASSERT_TRUE(win->key("ctrl-shift-h"));
  EXPECT_FALSE(ws->read(app).sidebar_hidden);
  EXPECT_EQ(view().sidebar_pane, SidebarPane::History);
  ASSERT_TRUE(listed());
  EXPECT_EQ(file_rows(), std::vector<std::string>{"a.txt"});

  // Another pane and back: the same chooser, still open.
  const fw::EntityId shown = tree()->id();
  ASSERT_TRUE(win->click("pane-files"));
  EXPECT_FALSE(win->bounds("history-find-hint"));
  // Typing into the Files pane's filter there takes the focus away.
  ASSERT_TRUE(win->click("files-filter-box"));
  win->type("zz");
  // The focus must really have left the chooser, or finding it there after the return would prove
  // nothing.
  EXPECT_FALSE(tree()->read(app).query.read(app).focus_handle.is_focused(win->window()));
  ASSERT_TRUE(win->click("pane-history"));
  ASSERT_TRUE(tree());
  EXPECT_EQ(tree()->id(), shown);
  EXPECT_TRUE(win->bounds("history-find-hint"));
  // The chooser holds the focus again: typing goes on filtering its tree.
  EXPECT_TRUE(tree()->read(app).query.read(app).focus_handle.is_focused(win->window()));
  win->type("a.t");
  // The text is exactly "a.t": the "zz" typed before went to the Files pane's filter and not to
  // this one.
  EXPECT_EQ(tree()->read(app).query.read(app).text(), "a.t");
  EXPECT_EQ(file_rows(), std::vector<std::string>{"a.txt"});

  // Escape closes it; the scope stays and the focus is back in the tab.
  ASSERT_TRUE(win->key("escape"));
  EXPECT_FALSE(view().history_chooser);
  EXPECT_EQ(view().scope, before);
  EXPECT_TRUE(view().diff_view.read(app).focus_handle.is_focused(win->window()));
  win->frame();
  EXPECT_TRUE(win->bounds("find-history"));

  // The branch picker and the chooser are never open together.
  update_tab([](RepoView& v, fw::Context<RepoView>& cx) {
    // find_file_history() closes the picker before it builds the chooser, and the focus must then
    // end up in the chooser's filter, not in the field that went away.
    repo_view::open_branch_picker(v, cx, repo_view::PickerMode::Switch, repo_view::PickerMode::Switch);
  });
  ASSERT_TRUE(view().branch_picker);
  find();
  EXPECT_FALSE(view().branch_picker);
  EXPECT_TRUE(tree());
  EXPECT_TRUE(tree()->read(app).query.read(app).focus_handle.is_focused(win->window()));
}

TEST_F(FileHistoryWindow, ReopeningWhileAFileHistoryShowsSelectsThatFileAndKeepsTheWayBack) {
  repo.write("a.txt", "a\n");
  for (int i = 0; i < 40; ++i) repo.write("src/app/f" + std::to_string(i) + ".txt", "x\n");
  repo.write("src/app/main.txt", "m\n");
  repo.write("z.txt", "z\n");
  // These files put rows below main.txt. Without enough of them the list would reach its end
  // before it could bring that row to its middle.
  for (int i = 0; i < 20; ++i) repo.write("zz" + std::to_string(i) + ".txt", "z\n");
  repo.commit_all("first");
  open();
  // This scope is the one to return to. It has to survive two file histories and a cancelled
  // chooser until the last check.
  update_tab([](RepoView& v, fw::Context<RepoView>& cx) { repo_view::set_scope(v, cx, Scope::Changes{repo_view::ChangeScope::Uncommitted}); });
  ASSERT_TRUE(win->loaded());
  update_tab([](RepoView& v, fw::Context<RepoView>& cx) { repo_view::show_file_history(v, cx, "z.txt", std::nullopt); });
  ASSERT_TRUE(history_shown("z.txt"));

  // Twice in a row: only the second tree is filled. The first is held here,
  // so that a listing still running for it would have a tree to land in.
  find();
  auto first = tree();
  ASSERT_TRUE(first);
  find();
  ASSERT_TRUE(listed());
  // That something never arrives can only be checked by waiting a while. The second find()
  // replaced the chooser and with it the task of the first listing, so the first tree must have
  // neither nodes nor an error after half a second.
  EXPECT_FALSE(app_testing::run_until(app, [&] { return bool(first->read(app).nodes); }, std::chrono::milliseconds(500)))
      << "the first listing was dropped";
  EXPECT_FALSE(first->read(app).error);
  first.reset();
  // The tree was given the path of the shown history as its preferred file, so z.txt is selected
  // without any typing.
  EXPECT_EQ(selected_path(), "z.txt");

  // Another file's history keeps the scope to go back to.
  win->type("app/main");
  ASSERT_TRUE(win->key("enter"));
  // Going from one history to another must not make z.txt's history the way back; leave-history at
  // the end still leads to the uncommitted changes.
  ASSERT_TRUE(history_shown("src/app/main.txt"));

  find();
  ASSERT_TRUE(listed());
  const file_tree::FileTree& t = tree()->read(app);
  EXPECT_TRUE(t.expanded.contains("src") && t.expanded.contains("src/app"));
  EXPECT_EQ(selected_path(), "src/app/main.txt");
  // Its row lies below the first screenful (src, app, f0 to f39, main.txt,
  // then 22 more): the list scrolls it to its middle.
  ASSERT_EQ(t.selected, 42u);
  auto list = win->bounds("history-chooser");
  auto row = win->bounds("file-tree-row#42");
  ASSERT_TRUE(list && row);
  // The target is the 43rd row. At 26 px a row, 43 rows take 1118 px; a list lower than that
  // cannot show it without scrolling, so the checks below do test the scrolling.
  EXPECT_LT(list->size.height, 43 * 26) << "the window shows only part of the rows";
  EXPECT_GE(row->origin.y, list->origin.y);
  EXPECT_LE(row->origin.y + row->size.height, list->origin.y + list->size.height);
  const float middle = list->origin.y + list->size.height / 2;
  // The tolerance of 40 px is about one and a half rows.
  EXPECT_NEAR(row->origin.y + row->size.height / 2, middle, 40);
  ASSERT_TRUE(win->key("escape"));
  win->frame();
  ASSERT_TRUE(win->click("leave-history"));
  ASSERT_TRUE(win->loaded());
  EXPECT_EQ(view().scope, Scope(Scope::Changes{repo_view::ChangeScope::Uncommitted}));
}

TEST_F(FileHistoryWindow, ClickingRowsOpensFoldersAndPicksAFile) {
  repo.write("docs/guide.md", "g\n");
  repo.write("top.txt", "t\n");
  repo.commit_all("first");
  open();
  find();
  ASSERT_TRUE(listed());
  win->frame();
  // Rows are numbered as they are shown. Row 0 is the closed folder docs and row 1 is top.txt;
  // once docs is open, guide.md takes row 1 and top.txt moves to row 2.
  ASSERT_TRUE(win->click("file-tree-row#0"));
  EXPECT_EQ(file_rows(), (std::vector<std::string>{"docs/guide.md", "top.txt"}));
  ASSERT_TRUE(win->click("file-tree-row#1"));
  ASSERT_TRUE(history_shown("docs/guide.md"));
}

TEST_F(FileHistoryWindow, APathThatIsNotUtf8IsListedWithReplacementCharacters) {
  // The byte FF never occurs in valid UTF-8. It is listed as EF BF BD, the encoding of the
  // replacement character U+FFFD. The expected names are written out because plain git ls-files
  // would quote such a path.
  repo.write("bad\xff.txt", "b\n");
  repo.write("good.txt", "g\n");
  repo.commit_all("first");
  open();
  find();
  ASSERT_TRUE(listed());
  EXPECT_EQ(file_rows(), (std::vector<std::string>{"bad\xef\xbf\xbd.txt", "good.txt"}));
}

TEST_F(FileHistoryWindow, ARepositoryWithoutTrackedFilesSaysSo) {
  open();
  find();
  // An empty list counts as a finished listing: the tree gets nodes without files, and its message
  // is the hint rather than an error.
  ASSERT_TRUE(listed());
  EXPECT_EQ(tree()->read(app).message(), "No files in this repository yet");
  win->frame();
  EXPECT_TRUE(win->bounds("file-tree-message"));
}

TEST_F(FileHistoryWindow, AFailedListingShowsGitsErrorInTheTree) {
  repo.write("a.txt", "a\n");
  repo.commit_all("first");
  open();
  // The directory is moved only after the tab has loaded, so that it is the chooser's listing that
  // fails and not the opening of the tab. It is moved back before the fixture is torn down.
  std::filesystem::rename(repo.path() / ".git", repo.path() / "git-moved");
  find();
  ASSERT_TRUE(listed());
  ASSERT_TRUE(tree()->read(app).error);
  EXPECT_FALSE(tree()->read(app).error->empty());
  EXPECT_EQ(tree()->read(app).message(), tree()->read(app).error);
  std::filesystem::rename(repo.path() / "git-moved", repo.path() / ".git");
}

// ---- The load ----

TEST_F(FileHistoryWindow, AHistoryFollowsRenamesLeavesOutMergesAndMatchesGitsPatches) {
  repo.write("old.txt", "1\n2\n3\n");
  repo.commit_all("add");
  repo.write("old.txt", "1\n2\n3\n4\n");
  repo.commit_all("grow");
  repo.git({"mv", "old.txt", "new.txt"});
  repo.commit_all("rename");
  repo.git({"checkout", "-q", "-b", "side"});
  repo.write("new.txt", "0\n1\n2\n3\n4\n");
  repo.commit_all("side edit");
  repo.git({"checkout", "-q", "main"});
  // This commit gives main something of its own, so the two branches have really parted when they
  // merge. It does not touch new.txt and must stay out of its history.
  repo.write("other.txt", "o\n");
  repo.commit_all("other");
  repo.git({"merge", "-q", "--no-ff", "-m", "merge side", "side"});
  open();
  update_tab([](RepoView& v, fw::Context<RepoView>& cx) { repo_view::show_file_history(v, cx, "new.txt", std::nullopt); });
  ASSERT_TRUE(history_shown("new.txt"));
  const std::vector<std::string> want =
      lines_of(repo.git({"log", "--follow", "--no-merges", "--format=%H", "--", "new.txt"}));
  // The checks below rely on this order: want[0] is the side edit, want[1] the rename, want[2] the
  // commit that added the fourth line and want[3] the first one.
  ASSERT_EQ(want.size(), 4u) << "side edit, rename, grow, add";
  EXPECT_EQ(shown_commits(), want);
  // Each commit's patch counts as git's own.
  const std::vector<std::string> numstat =
      lines_of(repo.git({"log", "--follow", "--no-merges", "--format=", "--numstat", "--", "new.txt"}));
  auto m = view().diff_view.read(app).model;
  ASSERT_TRUE(m);
  // The empty format leaves only the count lines, one for each commit, and nothing is uncommitted
  // yet, so the files and these lines pair up by index.
  ASSERT_EQ(m->files.size(), numstat.size());
  for (std::size_t i = 0; i < numstat.size(); ++i) {
    // Each line starts with the added and the deleted count, then the path. The rename changed no
    // content and reads 0 and 0.
    std::istringstream in(numstat[i]);
    std::uint32_t add = 0, del = 0;
    in >> add >> del;
    EXPECT_EQ(m->files[i]->additions, add) << i;
    EXPECT_EQ(m->files[i]->deletions, del) << i;
  }
  EXPECT_EQ(m->files[1]->path.str(), "new.txt");
  ASSERT_TRUE(m->files[1]->old_path) << "the rename commit shows the rename";
  EXPECT_EQ(m->files[1]->old_path->str(), "old.txt");
  EXPECT_EQ(m->files[2]->path.str(), "old.txt") << "older commits under the old name";
  ASSERT_TRUE(title());
  EXPECT_FALSE(title()->includes_uncommitted);

  // From a revision: no uncommitted part, the history starts there.
  repo.write("new.txt", "changed\n");
  // At this commit the file was still called old.txt, so the history is asked for under that name
  // and holds two commits: this one and the one that added the file.
  const std::string grow = want[2];
  update_tab([&](RepoView& v, fw::Context<RepoView>& cx) { repo_view::show_file_history(v, cx, "old.txt", grow); });
  ASSERT_TRUE(app_testing::run_until(app, [&] { return win->loaded() && shown_commits().size() == 2; }));
  EXPECT_EQ(shown_commits(), (std::vector<std::string>{want[2], want[3]}));
  // new.txt has an uncommitted change at this point, so a working part would show up here if the
  // load added one.
  for (const auto& f : view().diff_view.read(app).model->files) EXPECT_NE(f->source, model::DiffSource::working());
}

TEST_F(FileHistoryWindow, TwoHundredCommitsAreListedAndTheCountSaysWhenThereAreMore) {
  repo.write("f.txt", "0\n");
  repo.commit_all("c0");
  // 200 commits of f.txt in all, made quickly with one script.
  repo.git({"-c", "alias.loop=!for i in $(seq 1 199); do echo $i >> f.txt; git commit -qam c$i; done", "loop"});
  // c0 and the 199 commits of the loop: exactly the limit, where nothing may be reported as left
  // out.
  ASSERT_EQ(lines_of(repo.git({"log", "--format=%H"})).size(), 200u);
  open();
  update_tab([](RepoView& v, fw::Context<RepoView>& cx) { repo_view::show_file_history(v, cx, "f.txt", std::nullopt); });
  ASSERT_TRUE(history_shown("f.txt"));
  EXPECT_EQ(shown_commits().size(), 200u);
  ASSERT_TRUE(title());
  EXPECT_FALSE(title()->truncated) << "exactly 200: nothing beyond";
  EXPECT_EQ(title()->commit_count, 200u);

  repo.write("f.txt", "one more\n");
  repo.commit_all("c200");
  update_tab([](RepoView& v, fw::Context<RepoView>& cx) { repo_view::reload(v, cx, true); });
  ASSERT_TRUE(app_testing::run_until(app, [&] { return win->loaded() && title() && title()->truncated; }));
  // With 201 commits the list stays at 200. The newest is HEAD, so it is the oldest commit that
  // drops out.
  EXPECT_EQ(shown_commits().size(), 200u);
  EXPECT_EQ(shown_commits().front(), repo.rev("HEAD"));
}

TEST_F(FileHistoryWindow, AHistoryLoadDrainsTheChangedPathsAndTheNewestLoadWins) {
  repo.write("a.txt", "1\n");
  repo.commit_all("first");
  repo.write("a.txt", "1\n2\n");
  repo.commit_all("second");
  open();
  update_tab([](RepoView& v, fw::Context<RepoView>& cx) {
    // b.txt has nothing to do with the history that is loaded, yet it must be taken along with
    // a.txt: the load empties the whole set.
    v.changed_paths = {"a.txt", "b.txt"};
    repo_view::show_file_history(v, cx, "a.txt", std::nullopt);
  });
  ASSERT_TRUE(history_shown("a.txt"));
  EXPECT_TRUE(view().changed_paths.empty()) << "the history load took the changed paths";

  // Two loads in a row: the second one's file is shown.
  update_tab([](RepoView& v, fw::Context<RepoView>& cx) {
    repo_view::reload(v, cx, false);
    repo_view::set_scope(v, cx, Scope::History{std::string("HEAD~1"), "a.txt"});
  });
  // The two loads can be told apart by their size: from HEAD~1 the file has one commit, from HEAD
  // it has two.
  ASSERT_TRUE(app_testing::run_until(app, [&] { return win->loaded() && shown_commits().size() == 1; }));
  // The first load, had it been kept, would bring both commits back.
  app_testing::run_until(app, [] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(shown_commits(), std::vector<std::string>{repo.rev("HEAD~1")});
}

}  // namespace

namespace {

TEST_F(FileHistoryWindow, WithoutCommitsAStagedFileShowsAsAnAdditionAndNoCommitIsListed) {
  repo.write("new.txt", "one\ntwo\n");
  repo.git({"add", "new.txt"});
  win = std::make_unique<app_testing::TabWindow>(app, repo.path());
  ASSERT_TRUE(app_testing::run_until(app, [&] { return view().meta.loaded; }));
  update_tab([](RepoView& v, fw::Context<RepoView>& cx) { repo_view::show_file_history(v, cx, "new.txt", std::nullopt); });
  ASSERT_TRUE(history_shown("new.txt"));
  EXPECT_TRUE(shown_commits().empty());
  auto m = view().diff_view.read(app).model;
  ASSERT_TRUE(m);
  ASSERT_EQ(m->files.size(), 1u);
  EXPECT_EQ(m->files[0]->source, model::DiffSource::working());
  EXPECT_EQ(m->files[0]->additions, 2u);
  EXPECT_EQ(m->files[0]->deletions, 0u);
  // git log fails on a branch that has no commit yet. Here that must lead to an empty list of
  // commits, not to a load error.
  EXPECT_FALSE(view().load_error);
}

TEST_F(FileHistoryWindow, AnotherContextSettingReloadsTheShownHistory) {
  std::string text;
  for (int i = 1; i <= 30; ++i) text += "line " + std::to_string(i) + "\n";
  repo.write("f.txt", text);
  repo.commit_all("first");
  std::string changed = text;
  changed.replace(changed.find("line 15\n"), 8, "line fifteen\n");
  repo.write("f.txt", changed);
  repo.commit_all("second");
  open();
  update_tab([](RepoView& v, fw::Context<RepoView>& cx) { repo_view::show_file_history(v, cx, "f.txt", std::nullopt); });
  ASSERT_TRUE(history_shown("f.txt"));
  auto lines_of_second = [&] {
    auto m = view().diff_view.read(app).model;
    // Gives 0 while there is no model or file, so it can be polled during a reload. File 0 is the
    // second commit, since nothing is uncommitted.
    return m && !m->files.empty() ? m->files[0]->lines.size() : 0;
  };
  const std::size_t before = lines_of_second();
  // The last 2 are the deleted and the added line: 3 + 3 + 2 = 8. With one line of context it
  // becomes 1 + 1 + 2 = 4, so the wait below cannot end on the old patch.
  ASSERT_EQ(before, 3u + 3u + 2u) << "three lines of context on each side of the change";
  update_tab([](RepoView& v, fw::Context<RepoView>& cx) { repo_view::choose_context_lines(v, cx, 1); });
  ASSERT_TRUE(app_testing::run_until(app, [&] { return win->loaded() && lines_of_second() == 1u + 1u + 2u; }))
      << lines_of_second();
  EXPECT_EQ(view().scope, Scope(Scope::History{std::nullopt, "f.txt"}));
}

}  // namespace

namespace {

// The picker is drawn above the window, yet the window's commands reach
// their handlers while its field has the focus.
TEST_F(FileHistoryWindow, TheCommandWorksWhileTheBranchPickerHasTheFocus) {
  repo.write("a.txt", "a\n");
  repo.commit_all("first");
  open();
  update_tab([](RepoView& v, fw::Context<RepoView>& cx) {
    repo_view::open_branch_picker(v, cx, repo_view::PickerMode::Switch, repo_view::PickerMode::Switch);
  });
  win->frame();
  ASSERT_TRUE(view().branch_picker);
  // Confirms that the key press below starts from the picker's field; with the focus elsewhere the
  // test would not show what it is for.
  ASSERT_TRUE(view().branch_picker->view->read(app).query.read(app).focus_handle.is_focused(win->window()));
  ASSERT_TRUE(win->key("ctrl-shift-h"));
  EXPECT_FALSE(view().branch_picker) << "the picker closes first";
  ASSERT_TRUE(listed());
  EXPECT_TRUE(tree()->read(app).query.read(app).focus_handle.is_focused(win->window()));
  // The chooser that opened is a working one: its own listing has arrived, not just an empty pane
  // with the focus.
  EXPECT_EQ(file_rows(), std::vector<std::string>{"a.txt"});
}

}  // namespace
