// The scope bar in the real window, driven through the window's own event
// path on a repository made for each test: every scope loads the diff git
// gives for it, the changes menu opens, chooses and closes as a person would
// expect, and the breadcrumb leads back.

#include <gtest/gtest.h>

#include <QImage>
#include <set>
#include <sstream>

#include "branch_picker/branch_picker.h"
#include "framework/screenshot.h"
#include "repo_view/header_fit.h"
#include "diff_view/diff_view.h"
#include "framework/platform_services.h"
#include "repo_view/handoff.h"
#include "repo_view/scope_bar/scope_bar.h"
#include "review/comment_ops.h"
#include "review/handoff.h"
#include "repo_view/testing/tab_window.h"
#include "testing/fixtures.h"
#include "testing/run_until.h"
#include "testing/temp_repo.h"

namespace {

namespace fs = std::filesystem;
using repo_view::ChangeScope;
using repo_view::RepoView;
using repo_view::Scope;
using testing_support::TempDir;
using testing_support::TempRepo;
using Paths = std::set<std::string>;

Paths lines_of(const std::string& text) {
  Paths out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.insert(line);
  return out;
}

Paths join(Paths a, const Paths& b) {
  a.insert(b.begin(), b.end());
  return a;
}

class ScopeBarWindow : public ::testing::Test {
 protected:
  TempDir config;
  testing_support::ScopedEnv env{"VANTREL_CONFIG_DIR", config.str()};
  fw::App app;
  TempRepo repo;
  std::string base_commit, feature_one, feature_two;
  std::unique_ptr<app_testing::TabWindow> win;

  // main: a.txt; feature (checked out): two commits changing b.txt and c.txt;
  // then a.txt edited, d.txt staged and e.txt untracked. "other" changes f.txt.
  void SetUp() override {
    repo.write("a.txt", "one\ntwo\n");
    base_commit = repo.commit_all("base");
    repo.git({"checkout", "-q", "-b", "other"});
    repo.write("f.txt", "f\n");
    repo.commit_all("other's change");
    repo.git({"checkout", "-q", "main"});
    repo.git({"checkout", "-q", "-b", "feature"});
    repo.write("b.txt", "b\n");
    feature_one = repo.commit_all("Add b");
    repo.write("c.txt", "c\n");
    feature_two = repo.commit_all("Add c");
    repo.write("a.txt", "one\ntwo changed\n");
    repo.write("d.txt", "d\n");
    repo.git({"add", "d.txt"});
    repo.write("e.txt", "e\n");
    win = std::make_unique<app_testing::TabWindow>(app, repo.path());
    ASSERT_TRUE(loaded());
  }
  void TearDown() override { win.reset(); }

  fw::Entity<RepoView> tab() { return win->tab(); }
  const RepoView& view() { return win->view(); }
  bool loaded() { return win->loaded(); }
  std::optional<fw::Bounds> bounds(std::string_view id) { return win->bounds(id); }
  void click(fw::Point p) { win->click(p); }
  bool click(std::string_view id) {
    bool drawn = win->click(id);
    EXPECT_TRUE(drawn) << id << " is not drawn";
    return drawn;
  }
  Paths shown_paths() {
    Paths out;
    const auto& model = view().diff_view.read(app).model;
    if (model)
      for (const auto& f : model->files) out.insert(f->path.str());
    return out;
  }
  Paths untracked() { return lines_of(repo.git({"ls-files", "--others", "--exclude-standard"})); }
  void choose(ChangeScope scope) {
    ASSERT_TRUE(click("scope-changes"));
    ASSERT_TRUE(view().changes_menu.open);
    ASSERT_TRUE(click("changes-" + std::string(model::debug_text(scope))));
    ASSERT_TRUE(loaded());
  }
};

TEST_F(ScopeBarWindow, EachChangeScopeShowsTheFilesGitGivesForIt) {
  std::string merge_base = repo.git({"merge-base", "main", "HEAD"});
  merge_base.pop_back();
  ASSERT_EQ(view().base(), std::optional<std::string>("main"));
  // All changes: the branch's commits and every uncommitted change.
  Paths all = join(lines_of(repo.git({"diff", "--name-only", merge_base})), untracked());
  EXPECT_EQ(shown_paths(), all);
  EXPECT_EQ(all, (Paths{"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}));

  choose(ChangeScope::Committed);
  EXPECT_EQ(view().scope, Scope(Scope::Changes{ChangeScope::Committed}));
  EXPECT_EQ(shown_paths(), lines_of(repo.git({"diff", "--name-only", merge_base, "HEAD"})));

  choose(ChangeScope::Uncommitted);
  EXPECT_EQ(shown_paths(), join(lines_of(repo.git({"diff", "--name-only", "HEAD"})), untracked()));
  EXPECT_EQ(view().last_change_scope, ChangeScope::Uncommitted);

  choose(ChangeScope::All);
  EXPECT_EQ(shown_paths(), all);
}

TEST_F(ScopeBarWindow, ACommitAndARangeShowTheirFilesAndTheBreadcrumbLeadsBack) {
  choose(ChangeScope::Committed);
  tab().update(app, [&](RepoView& v, fw::Context<RepoView>& cx) {
    repo_view::set_scope(v, cx, Scope::Commits{feature_two, feature_two});
  });
  ASSERT_TRUE(loaded());
  EXPECT_EQ(shown_paths(), lines_of(repo.git({"diff-tree", "--no-commit-id", "--name-only", "-r", feature_two})));
  ASSERT_TRUE(view().selection_title);
  EXPECT_EQ(std::get<repo_view::SelectionTitle::One>(view().selection_title->value).subject, "Add c");
  EXPECT_TRUE(bounds("scope-crumb-title"));

  tab().update(app, [&](RepoView& v, fw::Context<RepoView>& cx) {
    repo_view::set_scope(v, cx, Scope::Commits{feature_two, feature_one});
  });
  ASSERT_TRUE(loaded());
  EXPECT_EQ(shown_paths(), lines_of(repo.git({"diff", "--name-only", base_commit, feature_two})));
  const auto& range = std::get<repo_view::SelectionTitle::Range>(view().selection_title->value);
  EXPECT_EQ(range.commit_count, 2u);

  // The close button goes back to the last change scope.
  ASSERT_TRUE(click("scope-crumb-close"));
  ASSERT_TRUE(loaded());
  EXPECT_EQ(view().scope, Scope(Scope::Changes{ChangeScope::Committed}));
  EXPECT_FALSE(view().selection_title);
}

TEST_F(ScopeBarWindow, AnotherBranchShowsItsChangesOverTheBaseAndItsButtonAsksToCheckItOut) {
  tab().update(app, [&](RepoView& v, fw::Context<RepoView>& cx) { repo_view::set_scope(v, cx, Scope::Branch{"other"}); });
  ASSERT_TRUE(loaded());
  EXPECT_EQ(shown_paths(), lines_of(repo.git({"diff", "--name-only", "main...other"})));
  ASSERT_TRUE(click("check-out-compared"));
  // The button chooses the branch in the picker, which asks about the
  // uncommitted files first; bringing them switches to the branch.
  ASSERT_TRUE(view().branch_picker);
  ASSERT_EQ(view().branch_picker->view->read(app).view, branch_picker::PickerView::CarryQuestion);
  EXPECT_EQ(repo.git({"rev-parse", "--abbrev-ref", "HEAD"}), "feature\n");
  ASSERT_TRUE(click("carry-bring"));
  ASSERT_TRUE(app_testing::run_until(app, [&] { return view().meta.head_branch == std::optional<std::string>("other"); }));
  EXPECT_EQ(repo.git({"rev-parse", "--abbrev-ref", "HEAD"}), "other\n");
}

TEST_F(ScopeBarWindow, AFileHistoryFromTheFileMenuListsTheCommitsThatChangedIt) {
  tab().update(app, [&](RepoView& v, fw::Context<RepoView>& cx) {
    v.file_menu = repo_view::FileMenu{"a.txt", std::nullopt, {300, 200}};
    cx.notify();
  });
  ASSERT_TRUE(click("file-menu-history"));
  ASSERT_TRUE(loaded());
  EXPECT_FALSE(view().file_menu);
  EXPECT_EQ(view().scope, Scope(Scope::History{std::nullopt, "a.txt"}));
  EXPECT_EQ(view().return_scope, Scope(Scope::Changes{ChangeScope::All}));
  const auto& h = std::get<repo_view::SelectionTitle::History>(view().selection_title->value);
  EXPECT_EQ(h.commit_count, lines_of(repo.git({"log", "--format=%H", "--", "a.txt"})).size());
  EXPECT_TRUE(h.includes_uncommitted);
  ASSERT_TRUE(click("scope-crumb-close"));
  ASSERT_TRUE(loaded());
  EXPECT_EQ(view().scope, Scope(Scope::Changes{ChangeScope::All}));
}

TEST_F(ScopeBarWindow, TheChangesMenuClosesOnAPressOutsideAndOnItsOwnChip) {
  auto chip = bounds("scope-changes");
  ASSERT_TRUE(chip);
  // The chip opens it; a press on the chip closes it and its click leaves it closed.
  click(app_testing::center(*chip));
  ASSERT_TRUE(view().changes_menu.open);
  EXPECT_TRUE(bounds("changes-menu"));
  click(app_testing::center(*chip));
  EXPECT_FALSE(view().changes_menu.open);
  EXPECT_FALSE(bounds("changes-menu"));
  // A press elsewhere closes it too, and the next chip click opens it again.
  click(app_testing::center(*chip));
  ASSERT_TRUE(view().changes_menu.open);
  click({600, 400});
  EXPECT_FALSE(view().changes_menu.open);
  click(app_testing::center(*chip));
  EXPECT_TRUE(view().changes_menu.open);

  // Without an earlier send, "Since last send" is drawn but takes no click;
  // the menu stays open and the scope stays.
  ASSERT_TRUE(click("changes-SinceSend"));
  EXPECT_TRUE(view().changes_menu.open);
  EXPECT_EQ(view().scope, Scope(Scope::Changes{ChangeScope::All}));
  // The current scope carries the check; choosing it closes the menu and
  // loads nothing.
  ASSERT_TRUE(click("changes-All"));
  EXPECT_FALSE(view().changes_menu.open);
  EXPECT_FALSE(view().reload_pending);
}

TEST_F(ScopeBarWindow, MenuItemsCountTheBranchesCommitsAndTheChangedFiles) {
  auto items = scope_bar::changes_menu_items(view());
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].label, "All changes");
  EXPECT_EQ(items[0].detail, "feature's commits and uncommitted changes, against main");
  EXPECT_EQ(items[0].count, "2 commits");
  EXPECT_EQ(items[1].detail, "feature's commits, against main");
  EXPECT_EQ(items[2].count, "3 files");
  EXPECT_EQ(items[3].detail, "Send feedback to an agent first; this shows what it changes after");
  EXPECT_FALSE(items[3].enabled);

  // A branch with no commits of its own behind its base: the note replaces
  // the details and the counts.
  repo.git({"stash", "-u", "-q"});
  repo.git({"checkout", "-q", "-b", "behind", base_commit});
  repo.git({"checkout", "-q", "main"});
  repo.write("m.txt", "m\n");
  repo.commit_all("main moves on");
  repo.git({"checkout", "-q", "behind"});
  repo_view::load_meta(tab(), false, app);
  ASSERT_TRUE(app_testing::run_until(app, [&] { return view().meta.head_branch == std::optional<std::string>("behind"); }));
  items = scope_bar::changes_menu_items(view());
  EXPECT_EQ(items[0].detail, "Branch is 1 commit behind main");
  EXPECT_EQ(items[1].detail, "Branch is 1 commit behind main");
  EXPECT_EQ(items[0].count, "");
  EXPECT_EQ(items[2].count, "0 files");
}

}  // namespace

namespace {

TEST_F(ScopeBarWindow, TheBranchAndBaseChipsOpenThePickerUnderThemselvesAndTheSamePressNeverReopensIt) {
  using repo_view::PickerMode;
  auto branch = bounds("scope-branch");
  auto base = bounds("scope-base");
  ASSERT_TRUE(branch && base);
  click(app_testing::center(*branch));
  ASSERT_TRUE(view().branch_picker);
  EXPECT_EQ(view().branch_picker->mode, PickerMode::Switch);
  // The press on the chip closes the picker; its click does not open it again.
  click(app_testing::center(*branch));
  EXPECT_FALSE(view().branch_picker);
  EXPECT_FALSE(view().picker_dismiss);
  // Open under the branch chip, a click on the base chip moves it there.
  click(app_testing::center(*branch));
  click(app_testing::center(*base));
  ASSERT_TRUE(view().branch_picker);
  EXPECT_EQ(view().branch_picker->mode, PickerMode::Base);
  click(app_testing::center(*base));
  EXPECT_FALSE(view().branch_picker);
  // A press elsewhere closes it; a keyboard click is never taken for that press.
  click(app_testing::center(*base));
  ASSERT_TRUE(view().branch_picker);
  click({700, 400});
  EXPECT_FALSE(view().branch_picker);
  ASSERT_TRUE(view().picker_dismiss);
  tab().update(app, [&](RepoView& v, fw::Context<RepoView>& cx) {
    fw::ClickEvent keyboard;
    keyboard.keyboard = true;
    keyboard.down.position = v.picker_dismiss->point;
    v.picker_dismiss->mode = PickerMode::Base;
    scope_bar::toggle_base_picker(v, keyboard, cx);
  });
  ASSERT_TRUE(view().branch_picker);
  EXPECT_EQ(view().branch_picker->mode, PickerMode::Base);
}

TEST_F(ScopeBarWindow, TheFileMenuCopiesThePathAndFoldsEveryFile) {
  auto open_menu = [&] {
    tab().update(app, [&](RepoView& v, fw::Context<RepoView>& cx) {
      v.file_menu = repo_view::FileMenu{"sub dir/\xc3\xa9t\xc3\xa9.txt", std::nullopt, {400, 150}};
      cx.notify();
    });
  };
  open_menu();
  auto menu = bounds("file-menu");
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->origin.x, 400);
  EXPECT_EQ(menu->origin.y, 150);
  EXPECT_GE(menu->size.width, 200);
  ASSERT_TRUE(click("file-menu-copy-path"));
  EXPECT_FALSE(view().file_menu);
  EXPECT_EQ(fw::read_from_clipboard(), std::optional<std::string>("sub dir/\xc3\xa9t\xc3\xa9.txt"));
  EXPECT_FALSE(view().flash);

  // Five files, none folded: the last item folds them all.
  open_menu();
  EXPECT_FALSE(bounds("file-menu-expand-all"));
  ASSERT_TRUE(click("file-menu-collapse-all"));
  EXPECT_FALSE(view().file_menu);
  EXPECT_EQ(view().diff_view.read(app).collapsed_files.size(), shown_paths().size());
  open_menu();
  EXPECT_FALSE(bounds("file-menu-collapse-all"));
  ASSERT_TRUE(click("file-menu-expand-all"));
  EXPECT_TRUE(view().diff_view.read(app).collapsed_files.empty());

  // A press outside closes it.
  open_menu();
  ASSERT_TRUE(bounds("file-menu"));
  click({1100, 600});
  EXPECT_FALSE(view().file_menu);
}

TEST_F(ScopeBarWindow, TheSidebarToggleHidesAndShowsTheSidebarColumn) {
  ASSERT_TRUE(bounds("sidebar-column"));
  ASSERT_TRUE(click("toggle-sidebar"));
  EXPECT_FALSE(bounds("sidebar-column"));
  auto column = bounds("diff-column");
  ASSERT_TRUE(column);
  EXPECT_EQ(column->origin.x, bounds("repo-view")->origin.x);
  ASSERT_TRUE(click("toggle-sidebar"));
  EXPECT_TRUE(bounds("sidebar-column"));
}

TEST_F(ScopeBarWindow, BelowTheNarrowWidthTheSentenceDropsItsOptionalParts) {
  tab().update(app, [&](RepoView& v, fw::Context<RepoView>& cx) {
    repo_view::set_scope(v, cx, Scope::History{std::nullopt, "a.txt"});
  });
  ASSERT_TRUE(loaded());
  // The tab is as wide as the window less the sidebar toggle's rail: wide.
  ASSERT_GE(view().available_width, scope_bar::NARROW_WIDTH);
  auto title = bounds("scope-crumb-title");
  ASSERT_TRUE(title);
  std::size_t wide_children = 0;
  {
    auto close = bounds("scope-crumb-close");
    ASSERT_TRUE(close);
    wide_children = close->origin.x > title->right() + 60 ? 1 : 0;  // the count sits between them
  }
  EXPECT_EQ(wide_children, 1u);
  win->window().resize({800, 600});
  win->frame();
  ASSERT_LT(view().available_width, scope_bar::NARROW_WIDTH);
  auto title2 = bounds("scope-crumb-title");
  auto close2 = bounds("scope-crumb-close");
  ASSERT_TRUE(title2 && close2);
  EXPECT_LE(close2->origin.x - title2->right(), 8.5f);  // only the gap: no count
  tab().update(app, [&](RepoView& v, fw::Context<RepoView>& cx) { repo_view::set_scope(v, cx, Scope::Branch{"other"}); });
  ASSERT_TRUE(loaded());
  auto branch = bounds("scope-branch");
  ASSERT_TRUE(branch);
  EXPECT_LE(branch->size.width, 180);
}

}  // namespace

namespace {

TEST_F(ScopeBarWindow, TheHistoryChooserClosesWithTheFocusOnTheDiffAndShowsAPickedFile) {
  auto open_chooser = [&] {
    tab().update(app, [](RepoView& v, fw::Context<RepoView>& cx) {
      v.history_chooser = repo_view::HistoryChooser{};
      cx.notify();
    });
  };
  // Nothing open: closing moves no focus.
  tab().update(app, [&](RepoView& v, fw::Context<RepoView>& cx) {
    win->window().focus(v.focus_handle);
    repo_view::close_history_chooser(v, win->window(), cx);
  });
  EXPECT_TRUE(view().focus_handle.is_focused(win->window()));

  open_chooser();
  tab().update(app, [&](RepoView& v, fw::Context<RepoView>& cx) {
    repo_view::on_history_chooser_event(v, std::nullopt, win->window(), cx);
  });
  EXPECT_FALSE(view().history_chooser);
  EXPECT_TRUE(view().diff_view.read(app).focus_handle.is_focused(win->window()));
  EXPECT_EQ(view().scope, Scope(Scope::Changes{ChangeScope::All}));

  open_chooser();
  tab().update(app, [&](RepoView& v, fw::Context<RepoView>& cx) {
    repo_view::on_history_chooser_event(v, std::string("b.txt"), win->window(), cx);
  });
  EXPECT_FALSE(view().history_chooser);
  EXPECT_EQ(view().scope, Scope(Scope::History{std::nullopt, "b.txt"}));
  ASSERT_TRUE(loaded());
  EXPECT_EQ(shown_paths(), Paths{"b.txt"});
}

}  // namespace

namespace {

TEST_F(ScopeBarWindow, SinceLastSendShowsWhatChangedAfterTheSnapshotOfTheSend) {
  // A comment, then a send to the agent with a snapshot of the work tree.
  git::Repo r = view().repo;
  target::ResolvedTarget resolved = *view().loaded_target;
  review::BranchHint hint = review::BranchHint::named("feature");
  review::ReviewStore store = review::ReviewStore::for_target(r, resolved.target, hint);
  review::NewComment note;
  note.file = "a.txt";
  note.line = 2;
  note.body = "Why two?";
  ASSERT_TRUE(review::add_comment(store, r, resolved, note));
  auto sent = repo_view::handoff::send_job(r, resolved.target, hint);
  ASSERT_EQ(sent.kind, repo_view::handoff::SendOutcome::Kind::Sent) << sent.flash;
  review::SentTree tree = review::last_sent_tree(store, r);
  ASSERT_EQ(tree.kind, review::SentTree::Kind::Tree);

  // After the send: a committed file edited and a new file.
  repo.write("c.txt", "c changed\n");
  repo.write("g.txt", "g\n");

  tab().update(app, [](RepoView& v, fw::Context<RepoView>& cx) { repo_view::handoff::refresh_status(v, cx); });
  ASSERT_TRUE(app_testing::run_until(app, [&] { return view().send_state.has_sent; }));
  choose(ChangeScope::SinceSend);
  EXPECT_EQ(view().scope, Scope(Scope::Changes{ChangeScope::SinceSend}));

  // git's answer: the snapshot's tree against a tree of the work tree now,
  // written through an index of the test's own.
  std::string now;
  {
    TempDir scratch;
    testing_support::ScopedEnv index{"GIT_INDEX_FILE", (scratch.path() / "index").string()};
    repo.git({"add", "-A"});
    now = repo.git({"write-tree"});
    now.pop_back();
  }
  Paths expected = lines_of(repo.git({"diff", "--name-only", tree.tree, now}));
  EXPECT_EQ(expected, (Paths{"c.txt", "g.txt"}));
  EXPECT_EQ(shown_paths(), expected);
}

}  // namespace

namespace {

// A range of two commits with long subjects in a narrow window: at 800 and
// 900 px, at scales 1 and 2, the breadcrumb's title is cut (shorter than its
// text) while its count and the arrow between the two subjects stay whole,
// and none of the breadcrumb's parts overlaps another. The pictures are kept.
TEST(RangeChip, TheTitleShortensWhileTheCountAndTheArrowStay) {
  TempDir config;
  testing_support::ScopedEnv env{"VANTREL_CONFIG_DIR", config.str()};
  fw::App app;
  TempRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("base");
  repo.git({"checkout", "-q", "-b", "feature"});
  repo.write("b.txt", "b\n");
  const std::string oldest_subject = "Teach the importer to read every older export format still in use";
  const std::string newest_subject = "Report the rows the importer could not read with their line numbers";
  const std::string oldest = repo.commit_all(oldest_subject);
  repo.write("c.txt", "c\n");
  const std::string newest = repo.commit_all(newest_subject);
  for (float scale : {1.0f, 2.0f}) {
    for (float width : {800.0f, 900.0f}) {
      const std::string name = "range-chip-" + std::to_string(int(width)) + "@" + std::to_string(int(scale)) + "x";
      SCOPED_TRACE(name);
      auto win = std::make_unique<app_testing::TabWindow>(app, repo.path(), fw::Size{width, 600}, scale);
      ASSERT_TRUE(win->loaded());
      win->tab().update(app, [&](RepoView& v, fw::Context<RepoView>& cx) {
        repo_view::set_scope(v, cx, Scope::Commits{newest, oldest});
      });
      ASSERT_TRUE(win->loaded());
      ASSERT_TRUE(app_testing::run_until(app, [&] { return win->view().selection_title.has_value(); }));
      win->frame();
      win->frame();
      EXPECT_TRUE(fw::save_png(win->window().render_to_image(),
                               (fs::path(::testing::TempDir()) / (name + ".png")).string()));
      auto title = win->bounds("scope-crumb-title");
      auto count = win->bounds("scope-crumb-count");
      auto arrow = win->bounds("scope-crumb-arrow");
      auto close = win->bounds("scope-crumb-close");
      ASSERT_TRUE(title && close);
      const float natural = repo_view::header_fit::text_width(oldest_subject + "  \u2192  " + newest_subject, 13.5f,
                                                              fw::FontWeight::Medium, scale);
      EXPECT_LT(title->size.width, natural - 20) << "the title is cut";
      ASSERT_TRUE(count) << "the count stays while the title can shorten";
      const float count_text = repo_view::header_fit::text_width("2 commits", 12, fw::FontWeight::Normal, scale);
      EXPECT_GE(count->size.width + 0.5f, count_text) << "the count is whole";
      ASSERT_TRUE(arrow) << "the arrow stays while the title can shorten";
      EXPECT_GE(arrow->origin.x + 0.01f, title->origin.x);
      EXPECT_LE(arrow->right(), title->right() + 0.01f) << "the arrow is inside the title";
      // The subjects either side of the arrow keep some of their text.
      EXPECT_GT(arrow->origin.x - title->origin.x, 30) << "the oldest subject shows a part";
      EXPECT_GT(title->right() - arrow->right(), 30) << "the newest subject shows a part";
      EXPECT_LE(title->right(), count->origin.x + 0.01f) << "the title runs under the count";
      EXPECT_LE(count->right(), close->origin.x + 0.01f) << "the count runs under the close button";
    }
  }
}

}  // namespace
