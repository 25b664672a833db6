// The sidebar in the real window on repositories made for each test: its pane
// tabs and badges, the file rows, and the commit box committing, amending and
// undoing through git, with its drafts.

#include <gtest/gtest.h>

#include <QImage>
#include <QRectF>
#include <cmath>
#include <functional>
#include <filesystem>

#include "diff_view/diff_view.h"
#include "framework/screenshot.h"
#include "repo_view/flash.h"
#include "repo_view/tab_meta.h"
#include "repo_view/testing/tab_window.h"
#include "repo_view/sidebar/commit.h"
#include "repo_view/sidebar/file_rows.h"
#include "repo_view/sidebar/sidebar.h"
#include "repo_view/sidebar/tab_state.h"
#include "state/settings.h"
#include "testing/cli.h"
#include "testing/fixtures.h"
#include "testing/run_until.h"
#include "testing/temp_repo.h"
#include "text_input/text_input.h"
#include "ui/label.h"

namespace {

using namespace std::chrono_literals;
using repo_view::RepoView;
using repo_view::SidebarPane;
using testing_support::TempDir;
using testing_support::TempRepo;

class SidebarWindow : public ::testing::Test {
 protected:
  TempDir config;
  testing_support::ScopedEnv env{"VANTREL_CONFIG_DIR", config.str()};
  fw::App app;
  TempRepo repo;
  std::unique_ptr<app_testing::TabWindow> win;
  std::vector<fw::MessagePrompt> prompts;
  std::optional<std::size_t> answer = 0;

  // main: a.txt and src/b.txt committed; a.txt edited and c.txt untracked.
  void SetUp() override {
    sidebar::set_draft_delay_for_testing(500ms);
    repo.write("a.txt", "one\n");
    repo.write("src/b.txt", "bee\n");
    repo.commit_all("first");
    repo.write("a.txt", "one\ntwo\n");
    repo.write("c.txt", "sea\n");
    app.set_global(sidebar::CommitPrompt{[this](fw::MessagePrompt p) -> fw::Task<std::optional<std::size_t>> {
      prompts.push_back(std::move(p));
      auto [task, done] = fw::make_pending<std::optional<std::size_t>>();
      done.complete(answer);
      return std::move(task);
    }});
  }
  void open() {
    win = std::make_unique<app_testing::TabWindow>(app, repo.path());
    ASSERT_TRUE(win->loaded());
    win->frame();
  }
  void TearDown() override { win.reset(); }

  fw::Entity<RepoView> tab() { return win->tab(); }
  const RepoView& view() { return win->view(); }
  template <class F>
  void update_tab(F&& f) {
    tab().update(app, [&](RepoView& v, fw::Context<RepoView>& cx) { f(v, cx); });
    app.flush_effects();
  }
  std::string git(std::vector<std::string> args) { return repo.git(std::move(args)); }
  state::CommitDrafts drafts_now() {
    auto* d = app.try_global<state::CommitDrafts>();
    return d ? *d : state::CommitDrafts{};
  }
  std::string flash() { return view().flash ? view().flash->str() : std::string(); }
  std::string summary() { return std::string(view().commit_box.summary.read(app).text()); }
  std::string description() { return std::string(view().commit_box.description.read(app).text()); }
  bool idle() {
    return app_testing::run_until(app, [&] {
      const RepoView& v = view();
      return !v.commit_box.commit_task && !sidebar::operation_running(v) && !v.reload_pending &&
             v.book.meta_applied_generation == v.book.meta_generation;
    });
  }
  // Opens the box from its folded line and types the summary.
  void write_summary(std::string_view text) {
    if (!view().commit_box.open) {
      ASSERT_TRUE(win->click("open-composer"));
    }
    ASSERT_TRUE(win->loaded());
    win->frame();
    win->type(text);
  }
};

// While the Files menu or the tab menu takes the keys, typing never reaches
// the commit summary: it draws no caret then, and draws it again once the
// menu is closed. What the summary's text area shows is compared with its
// look without the focus (no caret) and with it (the caret).
TEST_F(SidebarWindow, TheSummaryDrawsNoCaretWhileAMenuIsOpen) {
  open();
  write_summary("Fix");
  const fw::Bounds text = *view().commit_box.summary.read(app).text_bounds;
  const QRect area(int(text.left()) - 2, int(text.top()), int(text.size.width) + 4, int(text.size.height));
  auto drawn = [&](const char* name) {
    const QImage img = fw::render_window(win->window());
    EXPECT_TRUE(fw::save_png(img, (std::filesystem::path(::testing::TempDir()) / (std::string(name) + ".png")).string()));
    return img.copy(area);
  };
  const QImage with_caret = drawn("summary-caret");
  const fw::FocusHandle diff = view().diff_view.read(app).focus_handle;
  win->window().focus(diff);
  const QImage without_caret = drawn("summary-unfocused");
  ASSERT_NE(with_caret, without_caret) << "the focused summary shows its caret";
  ASSERT_TRUE(win->click("commit-summary"));
  ASSERT_TRUE(view().commit_box.summary.read(app).focus_handle.is_focused(win->window()));
  win->key("end");

  struct Case {
    const char* name;
    std::function<void()> open_menu;
    const char* menu;
  };
  const Case cases[] = {
      {"files-menu", [&] { win->right_click(app_testing::center(*win->bounds("#0"))); }, "file-menu"},
      {"tab-menu",
       [&] {
         win->workspace().update(app, [](workspace::Workspace& w, fw::Context<workspace::Workspace>& cx) {
           w.tab_menu_open = true;
           cx.notify();
         });
         app.flush_effects();
       },
       "tab-menu-box"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.open_menu();
    auto menu = win->bounds(c.menu);
    ASSERT_TRUE(menu);
    ASSERT_FALSE(QRectF(menu->left(), menu->top(), menu->size.width, menu->size.height).intersects(QRectF(area)))
        << "the menu is not over the summary";
    EXPECT_TRUE(view().commit_box.summary.read(app).focus_handle.is_focused(win->window()));
    win->frame();
    EXPECT_EQ(drawn((std::string("summary-under-") + c.name).c_str()), without_caret);
    ASSERT_TRUE(win->key("escape"));
    EXPECT_FALSE(win->bounds(c.menu));
    win->frame();
    EXPECT_EQ(drawn((std::string("summary-after-") + c.name).c_str()), with_caret) << "the caret is back";
  }
}

TEST_F(SidebarWindow, PaneTabsShowTheirBadgesAndSwitchPanes) {
  open();
  const RepoView& v = view();
  ASSERT_TRUE(v.sidebar) << "the first render with the sidebar shown made it";
  EXPECT_TRUE(win->bounds("pane-files"));
  EXPECT_TRUE(win->bounds("pane-comments"));
  EXPECT_TRUE(win->bounds("pane-history"));
  // Changes / All of a branch without a base: the uncommitted a.txt and c.txt.
  EXPECT_EQ(sidebar::files_badge(v, app), 2u);
  EXPECT_EQ(sidebar::comments_badge(v, app), 0u);
  EXPECT_TRUE(win->bounds("files-pane"));

  ASSERT_TRUE(win->click("pane-history"));
  EXPECT_EQ(view().sidebar_pane, SidebarPane::History);
  EXPECT_TRUE(win->bounds("history-pane"));
  EXPECT_FALSE(win->bounds("files-pane"));

  // The tab already shown changes nothing and draws nothing new.
  auto sb = view().sidebar.downcast<sidebar::Sidebar>();
  ASSERT_TRUE(sb);
  win->frame();
  const std::uint64_t before = sb->read(app).renders;
  ASSERT_TRUE(win->click("pane-history"));
  win->frame();
  EXPECT_EQ(sb->read(app).renders, before);

  ASSERT_TRUE(win->click("pane-files"));
  EXPECT_EQ(view().sidebar_pane, SidebarPane::Files);
}

// Beside a five-digit count of files and a count of comments the pane tabs
// keep their words whole, at the narrowest, the usual and a wide sidebar and
// at either scale: where there is no room the counts give way, not the words.
// The Files count reads as the rail's badge does, in full ("12001"), and the
// folded commit line shortens to a shorter whole phrase rather than cut one.
// Each width is set by the window alone: the sidebar redraws for it without
// being told.
TEST_F(SidebarWindow, PaneLabelsStayWholeBesideAFiveDigitCount) {
  for (int i = 0; i < 11999; ++i) repo.write("many/" + std::to_string(i) + ".txt", "x\n");
  for (int i = 0; i < 12; ++i)
    app_testing::run_vantrel(repo.path(), {"comment", "add", "-t", "worktree", "--file", "a.txt", "--line", "2",
                                           "--body", "look " + std::to_string(i)});
  fw::TextStyle style;
  style.font.weight = fw::FontWeight::Medium;
  style.font_size = 12.5f;
  fw::TextStyle small = style;
  small.font_size = 10.5f;
  for (float scale : {1.0f, 2.0f}) {
    win = std::make_unique<app_testing::TabWindow>(app, repo.path(), fw::Size{1200, 700}, scale);
    ASSERT_TRUE(win->loaded());
    ASSERT_EQ(sidebar::files_badge(view(), app), 12001u);
    ASSERT_TRUE(app_testing::run_until(app, [&] { return sidebar::comments_badge(view(), app) == 12; }));
    for (float width : {220.0f, 300.0f, 420.0f}) {
      const std::string name = std::to_string(int(width)) + "@" + std::to_string(int(scale)) + "x";
      SCOPED_TRACE(name);
      win->workspace().update(app, [&](workspace::Workspace& ws, fw::Context<workspace::Workspace>& cx) {
        ws.sidebar_width = width;
        cx.notify();
      });
      win->frame();
      const std::string shot = (std::filesystem::path(::testing::TempDir()) / ("pane-tabs-" + name + ".png")).string();
      EXPECT_TRUE(fw::save_png(win->window().render_to_image(), shot));
      ASSERT_EQ(view().sidebar_width, width);
      for (auto [id, label] : {std::pair{"pane-files-label", "Files"}, std::pair{"pane-comments-label", "Comments"},
                               std::pair{"pane-history-label", "History"}}) {
        auto b = win->bounds(id);
        ASSERT_TRUE(b) << id;
        EXPECT_GE(b->size.width + 0.5f, ui::natural_width(label, {}, style)) << id << " is cut (" << shot << ")";
      }
      auto tabs = win->bounds("pane-tabs");
      auto history = win->bounds("pane-history");
      ASSERT_TRUE(tabs && history);
      EXPECT_LE(history->right(), tabs->right()) << "the tabs stay in their row (" << shot << ")";
      if (width >= 300.0f) {
        auto count = win->bounds("pane-files-count");
        ASSERT_TRUE(count) << "the Files count is shown (" << shot << ")";
        EXPECT_NEAR(count->size.width, std::ceil(ui::natural_width("12001", {}, small)) + 12, 0.5f)
            << "it reads 12001 (" << shot << ")";
        // As the rail's badge writes the tab's count of changed files.
        EXPECT_EQ(view().meta.changed_files, 12001u);
        EXPECT_TRUE(win->bounds("pane-comments-count")) << "the comments count is shown (" << shot << ")";
      }
      // The folded commit line: one of its whole phrases, never cut.
      fw::TextStyle line_style;
      line_style.font_size = 12.5f;
      auto line = win->bounds("open-composer-label");
      ASSERT_TRUE(line) << shot;
      bool whole = false;
      for (const char* phrase : {"Commit all 12001 changed files", "Commit all", "Commit"})
        whole = whole || std::abs(line->size.width - ui::natural_size(ui::natural_width(phrase, {}, line_style),
                                                                      line_style, scale).width) < 0.01f;
      EXPECT_TRUE(whole) << "the commit line's label is " << line->size.width << " px wide, as no whole phrase is ("
                         << shot << ")";
    }
    win.reset();
  }
}

TEST_F(SidebarWindow, TheFilterNarrowsTheRowsAndSaysWhenNothingMatches) {
  open();
  win->frame();
  EXPECT_TRUE(win->bounds("#0"));
  EXPECT_TRUE(win->bounds("#1"));
  win->window().focus(view().files_filter.read(app).focus_handle);
  win->type("zzz");
  EXPECT_TRUE(win->bounds("files-no-match"));
  EXPECT_FALSE(win->bounds("#0"));
  for (int i = 0; i < 3; ++i) win->key("backspace");
  win->type("C.T");
  EXPECT_FALSE(win->bounds("files-no-match"));
  auto rows = view().diff_view.read(app).model;
  ASSERT_TRUE(rows);
  std::vector<std::string> kept;
  for (const auto& r : sidebar::filter_file_rows(*rows, "C.T"))
    if (r.kind == sidebar::FileRow::Kind::File) kept.push_back(rows->files[r.file]->path.str());
  EXPECT_EQ(kept, std::vector<std::string>{"c.txt"});
}

TEST_F(SidebarWindow, ClickingAFileRowRevealsItInTheDiffAndFocusesTheDiff) {
  for (int i = 0; i < 80; ++i) repo.write("long.txt", std::string(i, 'x'));
  std::string lines;
  for (int i = 0; i < 200; ++i) lines += "line " + std::to_string(i) + "\n";
  repo.write("a.txt", lines);
  open();
  const auto& m = view().diff_view.read(app).model;
  ASSERT_TRUE(m);
  std::size_t last = m->files.size() - 1;
  ASSERT_TRUE(win->click("#" + std::to_string(last)));
  const diff_view::DiffView& d = view().diff_view.read(app);
  EXPECT_TRUE(d.pending_reveal || d.scroll_y > 0) << "the diff scrolls to the file";
  EXPECT_TRUE(d.focus_handle.is_focused(win->window()));
}

// A file staged and then edited again has a row under STAGED and one under
// UNSTAGED; each row scrolls the diff to its own entry, not the first one of
// that path.
TEST_F(SidebarWindow, EachRowOfAFileListedTwiceRevealsItsOwnEntry) {
  std::string lines;
  for (int i = 0; i < 100; ++i) lines += "staged " + std::to_string(i) + "\n";
  repo.write("a.txt", lines);
  git({"add", "a.txt"});
  repo.write("a.txt", lines + "unstaged\n");
  open();
  const auto m = view().diff_view.read(app).model;
  ASSERT_TRUE(m);
  std::vector<std::size_t> entries;
  for (std::size_t i = 0; i < m->files.size(); ++i)
    if (m->files[i]->path == "a.txt") entries.push_back(i);
  ASSERT_EQ(entries.size(), 2u) << "a.txt is listed as staged and as unstaged";
  for (std::size_t index : {entries[1], entries[0]}) {
    ASSERT_TRUE(win->click("#" + std::to_string(index)));
    const diff_view::DiffView& d = view().diff_view.read(app);
    ASSERT_TRUE(d.scroll_target);
    EXPECT_DOUBLE_EQ(*d.scroll_target, diff_view::clamp_scroll(d, d.rows->top(d.rows->file_first_row[index])))
        << "the row of entry " << index;
  }
}

// The list may lay rows out after the diff view took another model: the rows
// come from the snapshot the pane made, and indices outside it are skipped.
TEST_F(SidebarWindow, FileRowsAreBuiltFromTheirOwnSnapshotAfterTheModelChanged) {
  open();
  sidebar::FileListState s;
  s.model = view().diff_view.read(app).model;
  ASSERT_TRUE(s.model);
  ASSERT_EQ(s.model->files.size(), 2u);
  auto listed = sidebar::filter_file_rows(*s.model, "");
  listed.push_back(sidebar::FileRow::of_file(7));  // names no file of the model
  s.rows = std::make_shared<const std::vector<sidebar::FileRow>>(std::move(listed));
  s.repo_view = tab().downgrade();
  s.conflicted = view().meta.conflicted;
  // The diff view moves on to a model with one file.
  auto one = std::make_shared<model::DiffModel>(*s.model);
  one->files.resize(1);
  view().diff_view.update(app, [&](diff_view::DiffView& d, fw::Context<diff_view::DiffView>&) { d.model = one; });
  std::vector<fw::AnyElement> rows = sidebar::build_visible_rows(s, 0, 5, app);
  EXPECT_EQ(rows.size(), 5u) << "every asked row has an element, out-of-range ones empty";
}

TEST_F(SidebarWindow, CommitAllAsksOnceThenCommitsEverythingAndUndoPutsTheMessageBack) {
  open();
  answer = 1;  // Cancel
  write_summary("Add the sea");
  ASSERT_TRUE(win->key("ctrl-enter"));
  ASSERT_TRUE(idle());
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].buttons, (std::vector<std::string>{"Commit All", "Cancel"}));
  EXPECT_EQ(git({"log", "--format=%s"}), "first\n") << "Cancel leaves everything";
  EXPECT_FALSE(drafts_now().commit_all_confirmed);

  answer = 0;  // Commit All
  ASSERT_TRUE(win->key("ctrl-enter"));
  ASSERT_TRUE(app_testing::run_until(app, [&] { return git({"log", "-1", "--format=%s"}) == "Add the sea\n"; }));
  ASSERT_TRUE(idle());
  EXPECT_EQ(git({"show", "--name-only", "--format="}), "a.txt\nc.txt\n");
  EXPECT_TRUE(drafts_now().commit_all_confirmed);
  EXPECT_EQ(summary(), "");
  EXPECT_FALSE(view().commit_box.open) << "the box folds after a commit";
  EXPECT_TRUE(view().offer_undo_commit);
  EXPECT_EQ(flash(), "Committed " + git({"rev-parse", "--short=7", "HEAD"}).substr(0, 7));

  // The flash's Undo.
  ASSERT_TRUE(win->click("status-undo"));
  ASSERT_TRUE(app_testing::run_until(app, [&] { return git({"log", "--format=%s"}) == "first\n"; }));
  ASSERT_TRUE(idle());
  EXPECT_EQ(summary(), "Add the sea");
  EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "a.txt\nc.txt\n") << "its changes are staged again";
  EXPECT_TRUE(flash().starts_with("Undid ")) << flash();

  // Staged now: no question asked a second time, and none for staged changes.
  ASSERT_TRUE(win->click("open-composer"));
  ASSERT_TRUE(win->key("ctrl-enter"));
  ASSERT_TRUE(app_testing::run_until(app, [&] { return git({"log", "-1", "--format=%s"}) == "Add the sea\n"; }))
      << flash();
  EXPECT_EQ(prompts.size(), 2u) << "asked only until answered";
}

TEST_F(SidebarWindow, AFailingHookShowsItsOutputAndCommitWithoutHooksCommits) {
  const auto hook = repo.path() / ".git" / "hooks" / "pre-commit";
  std::filesystem::create_directories(hook.parent_path());
  repo.write(".git/hooks/pre-commit", "#!/bin/sh\necho 'lint says no'\nexit 1\n");
  std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
  git({"add", "a.txt"});
  open();
  write_summary("Two lines");
  ASSERT_TRUE(win->click("commit-button"));
  ASSERT_TRUE(app_testing::run_until(app, [&] { return view().commit_box.commit_failure.has_value(); }));
  ASSERT_TRUE(idle());
  EXPECT_TRUE(view().commit_box.commit_failure->hook);
  EXPECT_NE(view().commit_box.commit_failure->output.find("lint says no"), std::string::npos);
  EXPECT_EQ(summary(), "Two lines") << "the message stays for another try";
  EXPECT_EQ(git({"log", "--format=%s"}), "first\n");

  ASSERT_TRUE(win->click("commit-no-hooks"));
  ASSERT_TRUE(app_testing::run_until(app, [&] { return git({"log", "-1", "--format=%s"}) == "Two lines\n"; }));
  ASSERT_TRUE(idle());
  EXPECT_FALSE(view().commit_box.commit_failure);
  EXPECT_FALSE(view().commit_box.skip_hooks) << "the Skip hooks box was not touched";
  EXPECT_EQ(git({"show", "--name-only", "--format="}), "a.txt\n") << "only what was staged";
}

// A hook that prints a long log says why it stopped at its end: the panel
// opens there, and Escape closes it as it closes every other panel.
TEST_F(SidebarWindow, AFailedCommitsPanelOpensAtTheEndOfTheOutputAndEscapeClosesIt) {
  const auto hook = repo.path() / ".git" / "hooks" / "pre-commit";
  std::filesystem::create_directories(hook.parent_path());
  repo.write(".git/hooks/pre-commit",
             "#!/bin/sh\ni=1\nwhile [ $i -le 499 ]; do echo \"checking file $i\"; i=$((i+1)); done\n"
             "echo 'lint: src/b.txt is not formatted'\nexit 1\n");
  std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
  git({"add", "a.txt"});
  open();
  write_summary("Two lines");
  ASSERT_TRUE(win->click("commit-button"));
  ASSERT_TRUE(app_testing::run_until(app, [&] { return view().commit_box.commit_failure.has_value(); }));
  ASSERT_TRUE(idle());
  const std::string& output = view().commit_box.commit_failure->output;
  ASSERT_TRUE(output.ends_with("lint: src/b.txt is not formatted")) << output.substr(output.size() - std::min<std::size_t>(output.size(), 300));

  auto box = win->bounds("commit-output");
  auto first = win->bounds("commit-output-left-out");  // the box's first row
  auto last = win->bounds("commit-output-end");
  ASSERT_TRUE(box && first && last);
  EXPECT_LE(first->bottom(), box->top()) << "the top of the kept lines is scrolled out of the box";
  EXPECT_GE(last->top(), box->top());
  EXPECT_LE(last->bottom(), box->bottom()) << "the hook's last line is in sight";

  // The panel is no menu: with it open, the message is still written in
  // the commit box (typed keys reach the field), for another try.
  ASSERT_TRUE(win->click("commit-summary"));
  win->type(", fixed");
  EXPECT_EQ(summary(), "Two lines, fixed");
  for (int i = 0; i < 7; ++i) win->key("backspace");
  EXPECT_EQ(summary(), "Two lines");

  ASSERT_TRUE(win->key("escape"));
  EXPECT_FALSE(view().commit_box.commit_failure);
  EXPECT_FALSE(win->bounds("commit-failure"));
  EXPECT_EQ(summary(), "Two lines") << "the message stays for another try";
  EXPECT_EQ(git({"log", "--format=%s"}), "first\n");
}

TEST_F(SidebarWindow, AmendShowsHeadsMessageAndAmendsTheLastCommit) {
  git({"add", "a.txt"});
  open();
  write_summary("typed");
  ASSERT_TRUE(win->click("amend"));
  EXPECT_EQ(summary(), "first");
  ASSERT_TRUE(win->click("amend"));
  EXPECT_EQ(summary(), "typed") << "unticking brings the typed message back";
  ASSERT_TRUE(win->click("amend"));
  win->frame();
  for (int i = 0; i < 5; ++i) win->key("backspace");
  win->type("first, amended");
  ASSERT_TRUE(win->click("commit-button"));
  ASSERT_TRUE(app_testing::run_until(app, [&] { return git({"log", "--format=%s"}) == "first, amended\n"; }));
  ASSERT_TRUE(idle());
  EXPECT_EQ(git({"show", "--name-only", "--format="}), "a.txt\nsrc/b.txt\n");
  EXPECT_TRUE(flash().starts_with("Amended ")) << flash();
  EXPECT_FALSE(view().commit_box.amend);
}

// A commit and an undo share the tab's one slot. A commit asked for while the
// undo runs used to take the slot and drop the undo half-way; it is refused.
TEST_F(SidebarWindow, ACommitAskedForWhileTheUndoRunsIsRefused) {
  git({"add", "a.txt"});
  repo.git({"commit", "-q", "-m", "second\n\nits body"});
  repo.write("a.txt", "three\n");
  git({"add", "a.txt"});
  open();
  write_summary("typed meanwhile");
  update_tab([](RepoView& v, fw::Context<RepoView>& cx) {
    sidebar::undo_last_commit(v, cx);
    sidebar::request_commit(v, cx, false, nullptr);
  });
  EXPECT_EQ(flash(), "The last commit or undo is still running; try again when it's done");
  ASSERT_TRUE(app_testing::run_until(app, [&] { return git({"log", "--format=%s"}) == "first\n"; }));
  ASSERT_TRUE(idle());
  EXPECT_TRUE(flash().starts_with("Undid ")) << flash();
  EXPECT_EQ(summary(), "typed meanwhile") << "a typed message is never replaced";
  EXPECT_EQ(git({"log", "--format=%s"}), "first\n");
}

TEST_F(SidebarWindow, UndoWithAnEmptyBoxPutsTheWholeMessageBackAsTheDraft) {
  git({"add", "a.txt"});
  repo.git({"commit", "-q", "-m", "second\n\nits body"});
  open();
  update_tab([](RepoView& v, fw::Context<RepoView>& cx) { sidebar::undo_last_commit(v, cx); });
  ASSERT_TRUE(app_testing::run_until(app, [&] { return git({"log", "--format=%s"}) == "first\n"; }));
  ASSERT_TRUE(idle());
  EXPECT_EQ(summary(), "second");
  EXPECT_EQ(description(), "its body");
  const auto drafts = drafts_now().drafts;
  auto it = drafts.find(sidebar::draft_key(view()));
  ASSERT_NE(it, drafts.end());
  EXPECT_EQ(it->second, "second\n\nits body");
  EXPECT_EQ(view().scope.change(), repo_view::ChangeScope::Uncommitted);
}

// A branch switch re-keys the box; the edits typed in the last half second
// used to be lost because the pending save was dropped unsaved.
TEST_F(SidebarWindow, SwitchingBranchStoresThePendingDraftFirst) {
  sidebar::set_draft_delay_for_testing(60s);  // the save would come far too late
  open();
  write_summary("half done");
  const std::string main_key = sidebar::draft_key(view());
  git({"checkout", "-q", "-b", "other"});
  update_tab([](RepoView& v, fw::Context<RepoView>& cx) { repo_view::load_meta(v, cx, false); });
  ASSERT_TRUE(app_testing::run_until(app, [&] { return view().meta.head_branch == "other"; }));
  ASSERT_TRUE(idle());
  EXPECT_EQ(summary(), "") << "the other branch has no draft";
  ASSERT_TRUE(app.has_global<state::CommitDrafts>());
  const auto drafts = drafts_now().drafts;
  ASSERT_TRUE(drafts.contains(main_key));
  EXPECT_EQ(drafts.at(main_key), "half done");

  git({"checkout", "-q", "-"});
  update_tab([](RepoView& v, fw::Context<RepoView>& cx) { repo_view::load_meta(v, cx, false); });
  ASSERT_TRUE(app_testing::run_until(app, [&] { return summary() == "half done"; }));
  EXPECT_TRUE(view().commit_box.open) << "a stored draft unfolds the box";
}

TEST_F(SidebarWindow, DraftsAreStoredAfterHalfASecondAndComeBackAfterARestart) {
  sidebar::set_draft_delay_for_testing(500ms);
  open();
  write_summary("for later");
  const std::string key = sidebar::draft_key(view());
  ASSERT_TRUE(app_testing::run_until(app, [&] {
    auto* d = app.try_global<state::CommitDrafts>();
    return d && d->drafts.contains(key);
  }));
  // The state file the window wrote holds it.
  auto file = state::state_file();
  ASSERT_TRUE(file);
  ASSERT_TRUE(app_testing::run_until(app, [&] {
    std::error_code ec;
    if (!std::filesystem::exists(*file, ec)) return false;
    return state::parse(testing_support::read_file(*file)).commit_drafts.contains(key);
  }));
  state::AppState saved = state::parse(testing_support::read_file(*file));
  win.reset();
  app_testing::close_windows(app);
  app.set_global(state::CommitDrafts{saved.commit_drafts, saved.commit_all_confirmed});
  open();
  EXPECT_EQ(summary(), "for later");
  EXPECT_TRUE(view().commit_box.open);

  // Cleared, the draft goes away.
  win->window().focus(view().commit_box.summary.read(app).focus_handle);
  for (int i = 0; i < 9; ++i) win->key("backspace");
  ASSERT_TRUE(app_testing::run_until(app, [&] { return !drafts_now().drafts.contains(key); }));
}

TEST_F(SidebarWindow, BlockedReasonsAndLabels) {
  open();
  update_tab([](RepoView& v, fw::Context<RepoView>&) { v.commit_box.open = true; });
  EXPECT_EQ(sidebar::blocked_reason(view(), app), "Write a summary first");
  EXPECT_EQ(sidebar::button_label(view()), "Commit all");
  EXPECT_EQ(sidebar::folded_label(view()), "Commit all 2 changed files");
  ASSERT_TRUE(win->click("commit-button"));
  EXPECT_EQ(git({"log", "--format=%s"}), "first\n") << "a blocked button takes no click";
  write_summary("   ");
  update_tab([](RepoView& v, fw::Context<RepoView>& cx) { sidebar::request_commit(v, cx, false, nullptr); });
  EXPECT_EQ(flash(), "Write a summary first");
  git({"add", "a.txt"});
  update_tab([](RepoView& v, fw::Context<RepoView>& cx) { repo_view::load_meta(v, cx, false); });
  ASSERT_TRUE(app_testing::run_until(app, [&] { return view().meta.has_staged; }));
  EXPECT_EQ(sidebar::button_label(view()), "Commit");
  EXPECT_EQ(sidebar::folded_label(view()), "Commit staged changes");
}

}  // namespace
