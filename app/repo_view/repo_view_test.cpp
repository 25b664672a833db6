// The tab's entity without a window: its values at creation, the one-branch
// choice, file history and its way back, the settings observer and the
// settings steps, and the texts its render and scope bar build.

#include "repo_view/repo_view.h"

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "i18n/i18n.h"
#include "repo_view/load/prefetch_cache.h"
#include "repo_view/panels.h"
#include "repo_view/render.h"
#include "repo_view/scope_bar/scope_bar.h"
#include "repo_view/selection/apply_loaded_diff.h"
#include "testing/fixtures.h"
#include "testing/run_until.h"
#include "testing/temp_repo.h"

namespace repo_view {
namespace {

using testing_support::TempDir;
using testing_support::TempRepo;

// Members are built in declaration order: the config directory first, then the environment
// variable naming it, and only then the app. They are destroyed in reverse, so the app goes while
// the variable's guard and the directory object still exist. Reordering them would let the app
// start with another configuration directory.
class RepoViewEntity : public ::testing::Test {
 protected:
  TempDir config;
  testing_support::ScopedEnv env{"VANTREL_CONFIG_DIR", config.str()};
  fw::App app;
  TempRepo repo;

  // Settings are put in place before any view exists, because views take their diff options from
  // that global as they are made. The one commit gives HEAD something to resolve to, which
  // `rev("HEAD")` and `worktree add -b` need.
  void SetUp() override {
    app.set_global(state::Settings{});
    repo.write("a.txt", "one\n");
    repo.commit_all("first");
  }
  // The path must belong to a repository, since the opened repository is dereferenced straight
  // away.
  fw::Entity<RepoView> make(const std::filesystem::path& path) { return new_view(*git::Repo::open(path), app); }
  template <class F>
  void update(const fw::Entity<RepoView>& v, F f) {
    // The wrapper captures `f` by reference, and tests read the view right after the call, so they
    // count on `f` having run by the time update returns.
    v.update(app, [&](RepoView& view, fw::Context<RepoView>& cx) { f(view, cx); });
  }
};

TEST_F(RepoViewEntity, OneBranchSetDecidesAllBranchesForEveryWorktreeOfTheRepository) {
  // No set at all: all branches.
  auto plain = make(repo.path());
  EXPECT_TRUE(plain.read(app).all_branches);

  TempDir other;
  std::filesystem::path wt = other.path() / "wt";
  repo.git({"worktree", "add", "-q", "-b", "side", wt.string()});
  OneBranchSet set;
  // A non-empty set that holds only an unrelated repository must leave this one at all branches:
  // the lookup goes by key, not by whether the set has entries.
  set.repos.insert("/somewhere/else/.git");
  app.set_global(set);
  EXPECT_TRUE(make(wt).read(app).all_branches);

  // The key is the common git directory as text. A linked worktree has its own git directory but
  // shares the common one, so this single entry covers both `repo.path()` and `wt`.
  set.repos.insert(utf8::lossy(git::Repo::open(repo.path())->common_dir.native()));
  app.set_global(set);
  auto main_tab = make(repo.path());
  auto linked = make(wt);
  EXPECT_FALSE(main_tab.read(app).all_branches);
  EXPECT_FALSE(linked.read(app).all_branches);
  EXPECT_TRUE(linked.read(app).is_linked_worktree);
  EXPECT_FALSE(main_tab.read(app).is_linked_worktree);
  // The tabs made before follow the change of the set.
  EXPECT_FALSE(plain.read(app).all_branches);
  // Besides the new value, the older tab records that its branch scope changed after creation,
  // when the global was replaced.
  EXPECT_TRUE(plain.read(app).branch_scope_changed);

  // Flipping from one tab reaches both worktrees of the repository.
  update(main_tab, [](RepoView& v, fw::Context<RepoView>& cx) { save_branch_scope(v, cx); });
  EXPECT_TRUE(main_tab.read(app).all_branches);
  EXPECT_TRUE(linked.read(app).all_branches);
  // Saving from the main tab takes out this repository's key alone: {elsewhere, common dir}
  // becomes {elsewhere}. Entries of other repositories must survive a flip.
  EXPECT_EQ(app.global<OneBranchSet>().repos, std::set<std::string>{"/somewhere/else/.git"});
}

TEST_F(RepoViewEntity, ValuesAtCreation) {
  // The settings are stored before the views are made, so the expectations below check what
  // creation itself reads, not what an observer brings later.
  state::Settings s;
  s.tab_width = 8;
  s.context = 7;
  s.ignore_whitespace = true;
  app.set_global(s);
  auto a = make(repo.path());
  auto b = make(repo.path());
  const RepoView& v = a.read(app);
  EXPECT_EQ(v.scope, Scope(Scope::Changes{ChangeScope::All}));
  EXPECT_EQ(v.diff_options.tab_width, 8u);
  EXPECT_EQ(v.diff_options.context, 7u);
  EXPECT_TRUE(v.diff_options.ignore_whitespace);
  EXPECT_TRUE(v.diff_options.whole_files.empty());
  EXPECT_EQ(v.available_width, std::numeric_limits<float>::max());
  EXPECT_EQ(v.sidebar_width, 0);
  EXPECT_EQ(v.load_state, 2);
  EXPECT_TRUE(v.meta_pending);
  EXPECT_FALSE(v.changes_menu.open);
  EXPECT_EQ(v.graph_lane_count, 1u);
  // The versions come from one sequence shared by the views: `b` is made right after `a` and so
  // holds the next number. Making another view between the two would break this expectation.
  EXPECT_EQ(b.read(app).work_tree_version, v.work_tree_version + 1);
  EXPECT_EQ(v.files_filter.read(app).text(), "");
}

TEST_F(RepoViewEntity, FileHistoryRemembersTheScopeBeforeTheFirstHistory) {
  auto tab = make(repo.path());
  Scope commits = Scope::Commits{repo.rev("HEAD"), repo.rev("HEAD")};
  update(tab, [&](RepoView& v, fw::Context<RepoView>& cx) {
    set_scope(v, cx, commits);
    // An open file menu is planted so that the expectation below can tell that showing the history
    // closes it.
    v.file_menu = FileMenu{"a.txt", std::nullopt, {10, 10}};
    show_file_history(v, cx, "a.txt", std::nullopt);
  });
  EXPECT_EQ(tab.read(app).scope, Scope(Scope::History{std::nullopt, "a.txt"}));
  EXPECT_EQ(tab.read(app).return_scope, commits);
  EXPECT_FALSE(tab.read(app).file_menu);
  update(tab, [&](RepoView& v, fw::Context<RepoView>& cx) { show_file_history(v, cx, "b.txt", "HEAD~1"); });
  // Moving from one history to another keeps the first return scope. Were it overwritten with the
  // history of a.txt, leaving would lead to that history instead of the commit.
  EXPECT_EQ(tab.read(app).return_scope, commits);
  // Leaving the history goes back to the commit; leaving that goes to the
  // last change scope.
  update(tab, [&](RepoView& v, fw::Context<RepoView>& cx) { scope_bar::leave_selection(v, cx); });
  EXPECT_EQ(tab.read(app).scope, commits);
  // The return scope is used up by going back, so a second leave follows the ordinary rule for a
  // commit selection.
  EXPECT_FALSE(tab.read(app).return_scope);
  update(tab, [&](RepoView& v, fw::Context<RepoView>& cx) {
    // The change scope is visited first so there is one to remember: Uncommitted, then the commit,
    // then leaving gives Uncommitted again rather than All.
    set_scope(v, cx, Scope::Changes{ChangeScope::Uncommitted});
    set_scope(v, cx, commits);
    scope_bar::leave_selection(v, cx);
  });
  EXPECT_EQ(tab.read(app).scope, Scope(Scope::Changes{ChangeScope::Uncommitted}));
  // A history with nothing to go back to ends at All changes.
  update(tab, [&](RepoView& v, fw::Context<RepoView>& cx) {
    // `set_scope` is called directly, so no return scope is recorded as `show_file_history` would
    // do. The result is All even though the scope just before was Uncommitted: a history does not
    // fall back to the last change scope as a commit selection does.
    set_scope(v, cx, Scope::History{std::nullopt, "a.txt"});
    scope_bar::leave_selection(v, cx);
  });
  EXPECT_EQ(tab.read(app).scope, Scope(Scope::Changes{ChangeScope::All}));
}

TEST_F(RepoViewEntity, SettingsThatShapeTheDiffReloadItAndTheOthersOnlyRedraw) {
  auto tab = make(repo.path());
  // The first load has to settle first. Its own pending flag would otherwise be taken for a reload
  // caused by a settings change.
  ASSERT_TRUE(app_testing::run_until(app, [&] { return tab.read(app).meta.loaded && !tab.read(app).reload_pending; }));
  // This set belongs to the view and has no counterpart in the settings written below, so it shows
  // whether the observer carries it over when it updates the diff options.
  update(tab, [](RepoView& v, fw::Context<RepoView>&) { v.diff_options.whole_files = {"a.txt"}; });
  // `change` edits a copy of the current settings, and `reloads` is the pending flag expected
  // directly after that copy is written.
  struct Case {
    const char* what;
    std::function<void(state::Settings&)> change;
    bool reloads;
  };
  const Case cases[] = {
      {"layout", [](state::Settings& s) { s.layout = state::DiffLayout::Split; }, false},
      {"font size", [](state::Settings& s) { s.font_size = 15; }, false},
      {"whitespace marks", [](state::Settings& s) { s.show_whitespace = state::ShowWhitespace::All; }, false},
      {"context", [](state::Settings& s) { s.context = 10; }, true},
      {"ignore whitespace", [](state::Settings& s) { s.ignore_whitespace = true; }, true},
      {"tab width", [](state::Settings& s) { s.tab_width = 8; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the global left by the one before, so the changes add up. That is why
    // context 10 and tab width 8 both hold after the loop.
    state::Settings s = state::Settings::global(app);
    c.change(s);
    ASSERT_TRUE(write_settings(app, s));
    // Read before the app runs again, because a finished reload clears the flag and would hide
    // that one was asked for.
    EXPECT_EQ(tab.read(app).reload_pending, c.reloads);
    // A file shown whole stays whole.
    EXPECT_EQ(tab.read(app).diff_options.whole_files, std::set<std::string>{"a.txt"});
    // Lets a reload finish, so the next case starts with the flag down.
    ASSERT_TRUE(app_testing::run_until(app, [&] { return !tab.read(app).reload_pending; }));
  }
  EXPECT_EQ(tab.read(app).diff_options.context, 10u);
  EXPECT_EQ(tab.read(app).diff_options.tab_width, 8u);
}

TEST_F(RepoViewEntity, SettingsStepsWriteTheGlobalOnlyWhenTheNormalisedRecordDiffers) {
  auto tab = make(repo.path());
  state::Settings odd;
  // `set_global` stores these values as they are, which leaves a record that differs from its
  // normalised form: 7 becomes 5, 12.6 becomes 13 and 16 becomes 4 at the next settings step.
  odd.fetch_interval = 7;
  odd.font_size = 12.6f;
  odd.tab_width = 16;
  app.set_global(odd);
  int writes = 0;
  // Subscribed after the odd record was set, so that set is not counted and `writes` counts only
  // what the steps below cause.
  auto watch = app.observe_global<state::Settings>([&](fw::App&) { ++writes; });

  update(tab, [](RepoView& v, fw::Context<RepoView>& cx) {
    v.context_menu.open = true;
    choose_context_lines(v, cx, 3);  // what is in force already...
  });
  // ...yet the normalised record differs: the odd values are stored fixed.
  EXPECT_EQ(writes, 1);
  EXPECT_FALSE(tab.read(app).context_menu.open);
  EXPECT_EQ(state::Settings::global(app).fetch_interval, 5u);
  EXPECT_EQ(state::Settings::global(app).font_size, 13.0f);
  EXPECT_EQ(state::Settings::global(app).tab_width, 4u);

  // The stored record is now in normal form and 3 is in force, so the same choice changes nothing
  // and the count stays at 1.
  update(tab, [](RepoView& v, fw::Context<RepoView>& cx) { choose_context_lines(v, cx, 3); });
  EXPECT_EQ(writes, 1);
  // An oversized value is brought down to 9999 before it is stored; this is the second write.
  update(tab, [](RepoView& v, fw::Context<RepoView>& cx) { choose_context_lines(v, cx, 100000); });
  EXPECT_EQ(state::Settings::global(app).context, 9999u);
  // Each toggle sees the result of the one before, so both write (2 + 2 = 4) although the setting
  // ends where it began.
  update(tab, [](RepoView& v, fw::Context<RepoView>& cx) {
    toggle_ignore_whitespace(v, cx);
    toggle_ignore_whitespace(v, cx);
  });
  EXPECT_EQ(writes, 4);
  EXPECT_FALSE(state::Settings::global(app).ignore_whitespace);
  // Unified is already the layout in force, so nothing is written and the count stays at 4.
  update(tab, [](RepoView& v, fw::Context<RepoView>& cx) { choose_layout(v, cx, state::DiffLayout::Unified); });
  EXPECT_EQ(writes, 4);
  update(tab, [](RepoView& v, fw::Context<RepoView>& cx) { choose_show_whitespace(v, cx, state::ShowWhitespace::Leading); });
  EXPECT_EQ(state::Settings::global(app).show_whitespace, state::ShowWhitespace::Leading);
  EXPECT_EQ(writes, 5);
}

TEST_F(RepoViewEntity, ClosingTheTabForgetsItsPrefetchedDiffs) {
  auto tab = make(repo.path());
  // Copied out as a value, because the tab is gone by the time the cache is asked again.
  std::filesystem::path git_dir = tab.read(app).repo.git_dir;
  load::LoadRequest request;
  request.old_side = diff::SideSource::commit("a");
  request.new_side = diff::SideSource::commit("b");
  auto dm = std::make_shared<model::DiffModel>();
  model::ReviewModel rm;
  rm.model = dm;
  load::PrefetchCache::global().insert(git_dir, request, load::CacheValue{rm, std::nullopt});
  // The same request under a second git directory shows that forgetting goes by repository and
  // does not empty the whole cache.
  load::PrefetchCache::global().insert("/other/.git", request, load::CacheValue{rm, std::nullopt});
  ASSERT_TRUE(load::PrefetchCache::global().contains(git_dir, request));
  // Assigning an empty handle drops the test's hold on the view. The check then polls, as the
  // cleanup need not happen within the assignment.
  tab = {};
  ASSERT_TRUE(app_testing::run_until(app, [&] { return !load::PrefetchCache::global().contains(git_dir, request); }));
  EXPECT_TRUE(load::PrefetchCache::global().contains("/other/.git", request));
}

// ---- Texts ----

TEST(RepoViewTexts, SelectionTitlesLookSubjectsUp) {
  std::vector<history::CommitRecord> commits(2);
  commits[0].id = "1111111111aaaa";
  commits[0].subject = "Newer";
  commits[1].id = "2222222222bbbb";
  commits[1].subject = "";
  EXPECT_EQ(selection::commit_subject(commits, "1111111111aaaa"), "Newer");
  EXPECT_EQ(selection::commit_subject(commits, "2222222222bbbb"), "(no message)");
  // An id that is not in the list is shown by its first 8 characters; one shorter than that, like
  // "abc" below, is shown whole.
  EXPECT_EQ(selection::commit_subject(commits, "3333333333cccc"), "33333333");
  EXPECT_EQ(selection::commit_subject(commits, "1111111111aa"), "11111111");  // a prefix is not the id
  EXPECT_EQ(selection::commit_subject(commits, "abc"), "abc");

  using T = SelectionTitle;
  // Equal ends make a single-commit title, even though the scope is still a range of two ids.
  EXPECT_EQ(selection::selection_title(Scope::Commits{"1111111111aaaa", "1111111111aaaa"}, 1, commits),
            (T{T::One{"Newer", 1}}));
  // The scope names the newer end first, while the title puts the older subject first. The
  // arguments of Range are therefore swapped against those of Commits.
  EXPECT_EQ(selection::selection_title(Scope::Commits{"1111111111aaaa", "2222222222bbbb"}, 2, commits),
            (T{T::Range{"(no message)", "Newer", 2}}));
  // The count of 5 passed in is not used for a history: its title starts at 0 with both flags off.
  EXPECT_EQ(selection::selection_title(Scope::History{std::nullopt, "p"}, 5, commits), (T{T::History{"p", 0, false, false}}));
  EXPECT_FALSE(selection::selection_title(Scope::Changes{ChangeScope::All}, 3, commits));
  EXPECT_FALSE(selection::selection_title(Scope::Branch{"x"}, 3, commits));
}

TEST(RepoViewTexts, EmptyTextsByScope) {
  struct Case {
    Scope scope;
    const char* text;
  };
  // Equal ids select the singular sentence for a commit scope and different ids the plural one.
  const Case cases[] = {
      {Scope::Changes{ChangeScope::All}, "No changes"},
      {Scope::Changes{ChangeScope::Committed}, "No changes"},
      {Scope::Changes{ChangeScope::Uncommitted}, "No uncommitted changes"},
      {Scope::Changes{ChangeScope::SinceSend}, "No changes"},
      {Scope::Commits{"a", "a"}, "This commit doesn't change any files"},
      {Scope::Commits{"a", "b"}, "These commits don't change any files"},
      {Scope::Branch{"x"}, "No changes"},
      {Scope::History{std::nullopt, "p"}, "No commits change this file"},
  };
  for (const Case& c : cases) EXPECT_EQ(i18n::t(selection::empty_text_id(c.scope)), c.text);
}

TEST(RepoViewTexts, TitleAndCountTexts) {
  using T = SelectionTitle;
  struct Case {
    T title;
    std::string text;
    std::optional<std::string> count;
  };
  // Only a single commit has no count. For a history the first flag gives the "Latest" wording and
  // the second adds "+ uncommitted"; with both set, "Latest 4 commits" wins and the uncommitted
  // part is dropped. A tab in a path is drawn as a visible arrow.
  const Case cases[] = {
      {T{T::One{"Fix it", 1}}, "Fix it", std::nullopt},
      {T{T::Range{"Old", "New", 1}}, "Old  \u2192  New", "1 commit"},
      {T{T::Range{"Old", "New", 0}}, "Old  \u2192  New", "0 commits"},
      {T{T::History{"a\tb", 3, false, false}}, "a\u21e5b", "3 commits"},
      {T{T::History{"p", 1, false, true}}, "p", "1 commit + uncommitted"},
      {T{T::History{"p", 4, true, true}}, "p", "Latest 4 commits"},
      {T{T::History{"p", 1, true, false}}, "p", "Latest commit"},
  };
  for (const Case& c : cases) {
    auto [text, count] = scope_bar::commit_count_label(c.title);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(count, c.count);
  }
}

TEST(RepoViewTexts, OperationTexts) {
  using K = git::OperationKind;
  struct Case {
    K kind;
    std::optional<std::string> other;
    std::optional<std::string> branch;
    const char* text;
  };
  // The branch matters to merge and rebase only. A rebase without one says HEAD, while cherry-pick
  // and revert give the same text whatever the branch.
  const Case cases[] = {
      {K::Merge, "feature", "main", "Merging feature into main"},
      {K::Merge, std::nullopt, "main", "Merging into main"},
      {K::Rebase, "origin/main", "topic", "Rebasing topic onto origin/main"},
      {K::Rebase, std::nullopt, std::nullopt, "Rebasing HEAD"},
      {K::CherryPick, "abc1234", "main", "Cherry-picking abc1234"},
      {K::CherryPick, std::nullopt, "main", "Cherry-picking"},
      {K::Revert, "abc1234", "main", "Reverting abc1234"},
      {K::Revert, std::nullopt, "main", "Reverting"},
  };
  for (const Case& c : cases) {
    git::RepoOperation op;
    op.kind = c.kind;
    op.other = c.other;
    EXPECT_EQ(operation_text(op, c.branch), c.text);
  }
}

TEST(RepoViewTexts, CommitOutputRows) {
  using V = std::vector<std::string>;
  // A final newline ends the last row and does not open another. An empty line becomes a row of
  // one space, so "\n" gives one row and "" gives none. A carriage return goes only when it stands
  // before a newline.
  EXPECT_EQ(panels::output_rows("a\nb\n"), (V{"a", "b"}));
  EXPECT_EQ(panels::output_rows("a\n\nb"), (V{"a", " ", "b"}));
  EXPECT_EQ(panels::output_rows("a\r\nb\r\n"), (V{"a", "b"}));
  EXPECT_EQ(panels::output_rows("a\rb"), (V{"a\rb"}));
  EXPECT_EQ(panels::output_rows(""), V{});
  EXPECT_EQ(panels::output_rows("\n"), (V{" "}));
}

// What a failed commit keeps of its output: all of a short one; of a long
// one its last lines within 400 lines and 64 KB, long lines cut, and the
// count of the lines before.
TEST(RepoViewTexts, CommitOutputKeepsTheEndOfALongOne) {
  EXPECT_EQ(panels::kept_output("a\nb\n").text, "a\nb");
  EXPECT_EQ(panels::kept_output("a\nb\n").lines_left_out, 0u);
  EXPECT_EQ(panels::kept_output("").text, "");
  std::string many;
  for (int i = 0; i < 100000; ++i) many += "line " + std::to_string(i) + "\n";
  const panels::KeptOutput kept = panels::kept_output(many);
  const auto rows = panels::output_rows(kept.text);
  ASSERT_EQ(rows.size(), 400u);
  // 100000 lines less the 400 kept leaves 99600 out. Numbering starts at 0, so the first row kept
  // is also number 99600.
  EXPECT_EQ(rows.front(), "line 99600");
  EXPECT_EQ(rows.back(), "line 99999");
  EXPECT_EQ(kept.lines_left_out, 99600u);
  // Long lines: the bytes bound holds, each line cut with "…".
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += std::string(5000, char('a' + i % 26)) + "\n";
  const panels::KeptOutput cut = panels::kept_output(wide);
  // A cut line takes 2000 bytes plus 3 for the ellipsis, and a newline between rows, so at most 32
  // of the 100 lines fit in 65536 bytes. Here the byte bound applies long before the 400 lines do.
  EXPECT_LE(cut.text.size(), 64u * 1024);
  const auto cut_rows = panels::output_rows(cut.text);
  EXPECT_EQ(cut.lines_left_out + cut_rows.size(), 100u);
  // The last line has index 99, and 99 % 26 = 21 gives the letter v.
  EXPECT_EQ(cut_rows.back(), std::string(2000, char('a' + 99 % 26)) + "\xE2\x80\xA6");
  // One line of megabytes still shows (cut).
  const panels::KeptOutput one = panels::kept_output(std::string(7 << 20, 'x'));
  // The line is cut before it is held against the byte bound. In the other order this one line of
  // 7 MB would exceed the bound and nothing would be left to show.
  EXPECT_EQ(one.text, std::string(2000, 'x') + "\xE2\x80\xA6");
  EXPECT_EQ(one.lines_left_out, 0u);
}

TEST(RepoViewTexts, EaseInOutQuad) {
  EXPECT_FLOAT_EQ(scope_bar::ease_in_out_quad(0), 0);
  // The first half is 2t², so 0.25 gives 0.125. The second half mirrors it as 1 - 2(1 - t)², so
  // 0.75 gives 0.875, and the halves meet at 0.5.
  EXPECT_FLOAT_EQ(scope_bar::ease_in_out_quad(0.25f), 0.125f);
  EXPECT_FLOAT_EQ(scope_bar::ease_in_out_quad(0.5f), 0.5f);
  EXPECT_FLOAT_EQ(scope_bar::ease_in_out_quad(0.75f), 0.875f);
  EXPECT_FLOAT_EQ(scope_bar::ease_in_out_quad(1), 1);
}

TEST(RepoViewTexts, TagsAtACommitAndTheCachedOnes) {
  std::vector<git::TagRecord> tags = {
      {"v1", "c1", "t1", 0}, {"light", "c1", std::nullopt, 0}, {"v0", "c0", "t0", 0}, {"v1.1", "c1", "t2", 0}};
  auto pairs = selection::tags_at_commit(tags, "c1");
  using P = std::vector<std::pair<std::string, std::string>>;
  // "light" has no tag object id and "v0" sits on another commit, so both are passed over. The
  // others keep their order, each name paired with its tag object id.
  EXPECT_EQ(pairs, (P{{"v1", "t1"}, {"v1.1", "t2"}}));
  std::unordered_map<std::string, git::TagDetails> cache;
  cache["t2"].subject = "second";
  auto entries = selection::cached_tag_entries(pairs, cache);
  // Details are looked up by tag object id. Only t2 is cached, so v1 is left out rather than
  // listed with blank details.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "v1.1");
  EXPECT_EQ(entries[0].details.subject, "second");
}

}  // namespace
}  // namespace repo_view
