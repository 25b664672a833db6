// The branch picker in the tab's real window, on repositories made for each
// test: opening it with its key, typing, choosing; switching with and without
// carrying uncommitted files; remote branches made tracking; the operation
// slot's reports in the open picker; and a failed stash discard beside a
// running operation.

#include "branch_picker/branch_picker.h"
#include "branch_picker/row_look.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "assets/assets.h"
#include "framework/screenshot.h"
#include "theme/theme.h"
#include "ui/color.h"
#include "ui/testing/view_harness.h"

#include <QImage>
#include "repo_view/branch_ops/picker_slot.h"
#include "diff_view/diff_view.h"
#include "repo_view/tab_meta.h"
#include "repo_view/remote/sync.h"
#include "repo_view/testing/tab_window.h"
#include "repo_view/sidebar/commit.h"
#include "repo_view/sidebar/sidebar.h"
#include "repo_view/sidebar/tab_state.h"
#include "testing/fixtures.h"
#include "testing/run_until.h"
#include "testing/temp_repo.h"
#include "git/program.h"
#include "platform/process.h"

namespace {

using namespace std::chrono_literals;
using branch_picker::BranchRow;
using repo_view::RepoView;
using testing_support::git_in;
using testing_support::TempDir;
using testing_support::TempRepo;

fw::Task<std::optional<std::size_t>> answer_now(std::optional<std::size_t> a) { co_return a; }

TEST(BranchRows, OrderAndFuzzyFilter) {
  branch_picker::PickerInput in;
  auto ref = [](std::string name, bool remote, std::int64_t time) {
    git::RefRecord r;
    r.name = std::move(name);
    r.remote = remote;
    r.commit_time = time;
    return r;
  };
  in.branches = {ref("main", false, 10), ref("old", false, 5), ref("recent", false, 1),
                 ref("release/2024-q1", false, 20), ref("origin/main", true, 10), ref("origin/HEAD", true, 10)};
  in.tags = {{"v1", "x", std::nullopt, 3}};
  in.head_branch = "main";
  in.recent = {"recent"};
  std::vector<BranchRow> rows = branch_picker::make_rows(in);
  std::vector<std::string> names;
  for (const BranchRow& r : rows) names.push_back(r.name);
  // Switching to origin/main is switching to main: it is not listed.
  EXPECT_EQ(names, (std::vector<std::string>{"main", "recent", "release/2024-q1", "old"}));
  EXPECT_TRUE(rows[0].current);
  in.mode = branch_picker::Mode::Base;
  std::vector<BranchRow> base_rows = branch_picker::make_rows(in);
  ASSERT_EQ(base_rows.size(), 5u);
  EXPECT_EQ(base_rows[3].name, "origin/main");
  EXPECT_TRUE(base_rows[3].has_local);
  EXPECT_EQ(base_rows[4].kind, BranchRow::Kind::Tag);

  branch_picker::BranchPicker p;
  p.rows = rows;
  branch_picker::filter(p, "rq1");
  ASSERT_EQ(p.visible.size(), 1u);
  EXPECT_EQ(p.rows[p.visible[0]].name, "release/2024-q1");
  branch_picker::filter(p, "");
  EXPECT_EQ(p.visible.size(), rows.size());
}

// Each mode's rows and their order: tags only as bases, the checked-out
// branch not as its own base (a tag named like a local branch by its full
// name), and remote branches, like local ones, by how recently they were
// checked out before the newest commit.
TEST(BranchRows, EachModeListsItsOwnRowsInRecentThenNewestOrder) {
  auto ref = [](std::string name, bool remote, std::int64_t time) {
    git::RefRecord r;
    r.name = std::move(name);
    r.remote = remote;
    r.commit_time = time;
    return r;
  };
  struct Case {
    std::string what;
    branch_picker::Mode mode;
    std::optional<std::string> head;
    std::vector<std::string> recent;
    std::vector<std::string> want;
  };
  using branch_picker::Mode;
  const Case cases[] = {
      {"switch: no tags", Mode::Switch, "main", {}, {"main", "topic", "origin/b", "origin/a"}},
      {"switch: recent remote first", Mode::Switch, "main", {"origin/a", "main"},
       {"main", "topic", "origin/a", "origin/b"}},
      {"switch: recent order", Mode::Switch, "main", {"origin/b", "topic", "origin/a"},
       {"main", "topic", "origin/b", "origin/a"}},
      {"base: no checked-out branch, tags last", Mode::Base, "main", {},
       {"topic", "origin/b", "origin/a", "v2", "tags/topic", "old"}},
      {"base: detached omits nothing", Mode::Base, std::nullopt, {"origin/a"},
       {"topic", "main", "origin/a", "origin/b", "v2", "tags/topic", "old"}},
      {"base: a tag named in the recent list leads the tags", Mode::Base, "main", {"old"},
       {"topic", "origin/b", "origin/a", "old", "v2", "tags/topic"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    branch_picker::PickerInput in;
    in.mode = c.mode;
    in.head_branch = c.head;
    in.recent = c.recent;
    in.branches = {ref("main", false, 10), ref("topic", false, 20), ref("origin/a", true, 5), ref("origin/b", true, 30)};
    in.tags = {{"topic", "t1", std::nullopt, 3}, {"v2", "t2", std::nullopt, 4}, {"old", "t3", std::nullopt, 1}};
    std::vector<std::string> names;
    for (const BranchRow& r : branch_picker::make_rows(in)) names.push_back(r.name);
    EXPECT_EQ(names, c.want);
  }
}

// Without a query, more than three remote branches without a local one (or
// tags) fold into one entry after the rest; the chosen branch is not counted
// and stays listed; a remote branch with a local one never folds.
TEST(BranchRows, GroupsOfMoreThanThreeFoldWhileNoQueryIsTyped) {
  using branch_picker::FoldKind;
  using branch_picker::Folded;
  auto make = [](std::size_t remotes, std::size_t tags, bool twin) {
    branch_picker::BranchPicker p;
    BranchRow main;
    main.name = "main";
    p.rows.push_back(main);
    if (twin) {
      BranchRow r;
      r.name = "origin/main";
      r.kind = BranchRow::Kind::Remote;
      r.has_local = true;
      p.rows.push_back(r);
    }
    for (std::size_t i = 0; i < remotes; ++i) {
      BranchRow r;
      r.name = "origin/r" + std::to_string(i);
      r.kind = BranchRow::Kind::Remote;
      p.rows.push_back(r);
    }
    for (std::size_t i = 0; i < tags; ++i) {
      BranchRow r;
      r.name = "v" + std::to_string(i);
      r.kind = BranchRow::Kind::Tag;
      p.rows.push_back(r);
    }
    return p;
  };
  struct Case {
    std::size_t remotes, tags;
    std::optional<std::string> choice;
    std::string query;
    std::size_t listed;
    std::vector<Folded> folded;
  };
  const Case cases[] = {
      {3, 0, std::nullopt, "", 5, {}},                                        // three stay listed
      {4, 0, std::nullopt, "", 2, {{FoldKind::Remotes, 4}}},                   // four fold
      {4, 0, "origin/r2", "", 6, {}},                                          // the chosen one isn't counted
      {5, 0, "origin/r2", "", 3, {{FoldKind::Remotes, 4}}},                    // ...and stays listed
      {5, 4, std::nullopt, "", 2, {{FoldKind::Remotes, 5}, {FoldKind::Tags, 4}}},
      {5, 4, std::nullopt, "  ", 2, {{FoldKind::Remotes, 5}, {FoldKind::Tags, 4}}},  // blank is no query
      {5, 4, std::nullopt, "r", 6, {}},                                        // a query folds nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.remotes) + " remotes, " + std::to_string(c.tags) + " tags, query '" + c.query + "'");
    branch_picker::BranchPicker p = make(c.remotes, c.tags, true);
    p.current_choice = c.choice;
    branch_picker::filter(p, c.query);
    EXPECT_EQ(p.visible.size(), c.listed);
    EXPECT_EQ(p.folded, c.folded);
    EXPECT_EQ(p.ranges.size(), p.visible.size());
    // main and origin/main (it has a local branch) are always listed.
    if (c.query.empty()) {
      ASSERT_GE(p.visible.size(), 2u);
      EXPECT_EQ(p.rows[p.visible[1]].name, "origin/main");
    }
    if (c.choice) {
      EXPECT_TRUE(std::ranges::any_of(p.visible, [&](std::size_t i) { return p.rows[i].name == *c.choice; }));
    }
  }
  branch_picker::BranchPicker p = make(5, 4, false);
  p.unfolded = {FoldKind::Tags};
  branch_picker::filter(p, "");
  EXPECT_EQ(p.folded, (std::vector<Folded>{{FoldKind::Remotes, 5}}));
  EXPECT_EQ(p.visible.size(), 5u);
  p.selected = p.visible.size();
  ASSERT_TRUE(p.selected_folded());
  EXPECT_FALSE(p.selected_row());
}

// A typed folder, resolved against the work tree "/w/repo" with the home
// folder "/home/me": no file system is asked.
TEST(BranchRows, ATypedWorktreeFolderResolvesLexically) {
  const std::filesystem::path base = "/w/repo";
  const std::optional<std::string> home = "/home/me";
  struct Case {
    std::string text;
    std::optional<std::string> home;
    std::string want;
  } cases[] = {
      {"  side  ", home, "/w/repo/side"},
      {"../side", home, "/w/side"},
      {"..\\side", home, "/w/side"},
      {"./a/./b/", home, "/w/repo/a/b"},
      {"a/../../b", home, "/w/b"},
      {"/x/y/../z", home, "/x/z"},
      {"/../../x", home, "/../../x"},
      {"../../../../x", home, "/../../x"},
      {"", home, "/w/repo"},
      {"~", home, "/home/me"},
      {"~/wt/../x", home, "/home/me/wt/../x"},
      {"~\\wt", home, "/home/me/wt"},
      {"~user/x", home, "/w/repo/~user/x"},
      {"~/x", std::nullopt, "/w/repo/~/x"},
      {"~", std::nullopt, "/w/repo/~"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    EXPECT_EQ(branch_picker::resolve_folder(c.text, base, c.home).string(), c.want);
  }
  EXPECT_TRUE(branch_picker::same_folder("/w/repo/x/", "/w/repo//x"));
  EXPECT_FALSE(branch_picker::same_folder("/w/repo/x", "w/repo/x"));
  EXPECT_FALSE(branch_picker::same_folder("/w/repo/x", "/w/repo/y"));
}

class Picker : public ::testing::Test {
 protected:
  TempDir config;
  testing_support::ScopedEnv env{"VANTREL_CONFIG_DIR", config.str()};
  fw::App app;
  TempDir dirs;
  TempRepo repo;
  std::unique_ptr<app_testing::TabWindow> win;
  std::vector<std::optional<std::size_t>> answers;

  void SetUp() override {
    app.set_global(repo_view::TabPrompt{[this](fw::MessagePrompt) {
      std::optional<std::size_t> a;
      if (!answers.empty()) {
        a = answers.front();
        answers.erase(answers.begin());
      }
      return answer_now(a);
    }});
    repo.write("a.txt", "one\n");
    repo.commit_all("first");
    repo.git({"branch", "topic"});
    repo.git({"branch", "release/2024-q1"});
  }
  void TearDown() override {
    win.reset();
    app_testing::close_windows(app);
  }
  void open() {
    fw::use_deterministic_fonts();
    app.set_asset_source(std::make_shared<assets::Assets>());
    win = std::make_unique<app_testing::TabWindow>(app, repo.path());
    ASSERT_TRUE(win->loaded());
  }
  const RepoView& view() { return win->view(); }
  const branch_picker::BranchPicker& picker() { return view().branch_picker->view->read(app); }
  void key(std::string_view stroke, std::string_view typed = {}) {
    win->frame();
    auto ks = fw::Keystroke::parse(stroke);
    ASSERT_TRUE(ks) << stroke;
    if (!typed.empty()) ks->key_char = std::string(typed);
    win->window().handle_key_down(fw::KeyDownEvent{*ks});
    app.flush_effects();
  }
  void type(std::string_view text) {
    for (char c : text) key(c == ' ' ? std::string("space") : std::string(1, c), std::string(1, c));
  }
  template <class F>
  void update_tab(F&& f) {
    win->tab().update(app, [&](RepoView& v, fw::Context<RepoView>& cx) { f(v, cx); });
    app.flush_effects();
  }
  bool idle() {
    return app_testing::run_until(app, [&] { return !view().op_task; }, 30s);
  }
  std::string head() { return repo.git({"rev-parse", "--abbrev-ref", "HEAD"}); }
  std::string flash() { return view().flash ? view().flash->str() : std::string(); }
  std::string folder_text() {
    return picker().folder ? std::string(picker().folder->read(app).text()) : std::string("<no field>");
  }
  void retype(std::string_view text) {
    key("ctrl-a");
    key("backspace");
    type(text);
  }
  std::string worktrees() { return repo.git({"worktree", "list", "--porcelain"}); }
};

TEST_F(Picker, TheKeyOpensItTypingFiltersAndEnterSwitches) {
  open();
  key("ctrl-shift-b");
  ASSERT_TRUE(view().branch_picker && view().branch_picker->view);
  ASSERT_TRUE(win->bounds("branch-picker"));
  type("rq1");
  ASSERT_EQ(picker().visible.size(), 1u);
  key("enter");
  ASSERT_TRUE(idle());
  EXPECT_EQ(head(), "release/2024-q1\n");
  EXPECT_FALSE(view().branch_picker) << "a switch that worked closes the picker";
  EXPECT_EQ(flash(), "Switched to release/2024-q1");
}

// With uncommitted files the picker asks; Stash keeps them in a stash with
// its message, the untracked file in the stash's third parent.
TEST_F(Picker, SwitchingWithUncommittedFilesCanStashThem) {
  repo.write("a.txt", "changed\n");
  repo.write("new.txt", "untracked\n");
  open();
  key("ctrl-shift-b");
  type("topic");
  key("enter");
  EXPECT_EQ(picker().view, branch_picker::PickerView::CarryQuestion);
  ASSERT_TRUE(win->bounds("carry-stash"));
  key("down");
  key("enter");
  ASSERT_TRUE(idle());
  EXPECT_EQ(head(), "topic\n");
  EXPECT_EQ(flash(), "Switched to topic. Your changes are stashed on main.");
  EXPECT_NE(repo.git({"stash", "list"}).find("Left here by Vantrel when switching branches"), std::string::npos);
  EXPECT_EQ(repo.git({"show", "stash@{0}^3:new.txt"}), "untracked\n");
  EXPECT_EQ(repo.read("a.txt"), "one\n");
}

// Back on the branch, the stash's restore brings the files back as they
// were: the staged ones staged, the others not.
TEST_F(Picker, AStashMadeForASwitchRestoresStagedFilesStaged) {
  repo.write("a.txt", "one\nstaged\n");
  repo.git({"add", "a.txt"});
  repo.write("a.txt", "one\nstaged\nnot staged\n");
  const std::string before = repo.git({"status", "--porcelain"});
  ASSERT_EQ(before, "MM a.txt\n");
  open();
  update_tab([](RepoView& v, auto& cx) { branch_ops::switch_branch(v, cx, "topic", true, false); });
  ASSERT_TRUE(idle());
  ASSERT_EQ(head(), "topic\n");
  update_tab([](RepoView& v, auto& cx) { branch_ops::switch_branch(v, cx, "main", false, false); });
  ASSERT_TRUE(idle());
  ASSERT_EQ(head(), "main\n");
  const std::string stash = repo.rev("refs/stash");
  update_tab([&](RepoView& v, auto& cx) { branch_ops::restore_stash(v, cx, stash); });
  ASSERT_TRUE(idle());
  EXPECT_EQ(repo.git({"status", "--porcelain"}), before);
  EXPECT_EQ(flash(), "Restored the stashed changes");
}

TEST_F(Picker, SwitchingWithUncommittedFilesCanBringThem) {
  repo.write("a.txt", "changed\n");
  open();
  key("ctrl-shift-b");
  type("topic");
  key("enter");
  key("enter");
  ASSERT_TRUE(idle());
  EXPECT_EQ(head(), "topic\n");
  EXPECT_EQ(repo.read("a.txt"), "changed\n");
  EXPECT_EQ(repo.git({"stash", "list"}), "");
}

TEST_F(Picker, ARemoteOnlyBranchBecomesATrackingBranch) {
  const std::filesystem::path bare = dirs.path() / "origin.git";
  git_in(dirs.path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
  repo.git({"remote", "add", "origin", bare.string()});
  repo.git({"push", "-q", "origin", "main", "topic:feature"});
  repo.git({"fetch", "-q", "origin"});
  open();
  key("ctrl-shift-b");
  type("origin/feat");
  ASSERT_FALSE(picker().visible.empty());
  EXPECT_EQ(picker().selected_row()->name, "origin/feature");
  key("enter");
  ASSERT_TRUE(idle());
  EXPECT_EQ(head(), "feature\n");
  EXPECT_EQ(repo.git({"rev-parse", "--abbrev-ref", "feature@{upstream}"}), "origin/feature\n");
}

TEST_F(Picker, AFailedSwitchShowsItsErrorInThePicker) {
  repo.write("a.txt", "changed\n");
  repo.git({"checkout", "-q", "topic"});
  repo.write("a.txt", "topic's\n");
  repo.commit_all("topic edit");
  repo.git({"checkout", "-q", "main"});
  repo.write("a.txt", "clashes\n");
  open();
  const std::string notice_before = view().notice.value_or("");
  key("ctrl-shift-b");
  type("topic");
  key("enter");
  key("enter");  // bring them: git refuses
  ASSERT_TRUE(idle());
  EXPECT_EQ(head(), "main\n");
  ASSERT_TRUE(view().branch_picker);
  EXPECT_TRUE(picker().error);
  EXPECT_FALSE(picker().busy);
  EXPECT_EQ(view().notice.value_or(""), notice_before);
}

// While a fetch runs, the open picker shows its text and refuses to switch;
// a stash discard that fails beside it leaves both alone.
TEST_F(Picker, AFailedDiscardBesideARunningFetchLeavesItsTextAndThePickerWaiting) {
  const std::filesystem::path bare = dirs.path() / "origin.git";
  git_in(dirs.path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
  repo.git({"remote", "add", "origin", bare.string()});
  repo.git({"config", "remote.origin.uploadpack", "sleep 30; git-upload-pack"});
  repo.write("a.txt", "stashed\n");
  repo.git({"stash", "push", "-q", "-m", "mine"});
  const std::string stash_id = repo.rev("stash@{0}");
  open();
  key("ctrl-shift-b");
  update_tab([](RepoView& v, auto& cx) { repo_view::fetch(v, cx); });
  EXPECT_EQ(picker().busy.value_or(""), "Fetching\u2026");
  type("topic");
  key("enter");
  EXPECT_EQ(head(), "main\n");
  EXPECT_FALSE(view().op_task->is_ready());

  // The stash is dropped elsewhere first, so the discard fails.
  repo.git({"stash", "drop", "-q"});
  answers = {0};
  update_tab([&](RepoView& v, auto& cx) { branch_ops::discard_stash(v, cx, stash_id, 1); });
  ASSERT_TRUE(app_testing::run_until(app, [&] { return picker().error.has_value(); }, 20s));
  EXPECT_EQ(picker().busy.value_or(""), "Fetching\u2026");
  EXPECT_EQ(view().op_text.value_or(""), "Fetching\u2026");
  update_tab([](RepoView& v, auto& cx) { repo_view::cancel_sync(v, cx); });
  ASSERT_TRUE(idle());
  EXPECT_FALSE(picker().busy);
}

TEST_F(Picker, TheBaseChipOpensItInBaseModeAndEnterSetsTheBase) {
  repo.git({"checkout", "-q", "release/2024-q1"});
  repo.write("r.txt", "r\n");
  repo.commit_all("on release");
  open();
  update_tab([](RepoView& v, auto& cx) {
    repo_view::open_branch_picker(v, cx, repo_view::PickerMode::Base, repo_view::PickerMode::Base);
  });
  EXPECT_EQ(picker().mode, branch_picker::Mode::Base);
  ASSERT_TRUE(win->bounds("branch-picker"));
  type("topic");
  ASSERT_EQ(picker().visible.size(), 1u);
  key("enter");
  EXPECT_EQ(view().chosen_base.value_or(""), "refs/heads/topic");
  EXPECT_FALSE(view().branch_picker);
  EXPECT_EQ(head(), "release/2024-q1\n");
  // Opened again, it starts on the chosen base and marks it.
  update_tab([](RepoView& v, auto& cx) {
    repo_view::open_branch_picker(v, cx, repo_view::PickerMode::Base, repo_view::PickerMode::Base);
  });
  ASSERT_TRUE(picker().selected_row());
  EXPECT_EQ(picker().selected_row()->name, "topic");
  EXPECT_TRUE(win->bounds("branch-chosen#" + std::to_string(picker().selected)));
}

// Enter on the checked-out branch takes a tab that reviews another branch
// back to its own changes; Ctrl+Enter on it does the same.
TEST_F(Picker, EnterOnTheCheckedOutBranchGoesBackToTheTabsOwnChanges) {
  open();
  const repo_view::ChangeScope remembered = view().last_change_scope;
  for (const char* stroke : {"enter", "ctrl-enter"}) {
    SCOPED_TRACE(stroke);
    update_tab([](RepoView& v, auto& cx) { repo_view::set_scope(v, cx, repo_view::Scope::Branch{"topic"}); });
    key("ctrl-shift-b");
    type("main");
    ASSERT_TRUE(picker().selected_row());
    ASSERT_TRUE(picker().selected_row()->current);
    key(stroke);
    EXPECT_FALSE(view().branch_picker);
    const auto* changes = view().scope.get<repo_view::Scope::Changes>();
    ASSERT_TRUE(changes) << "still reviewing another branch";
    EXPECT_EQ(changes->change, remembered);
    EXPECT_EQ(head(), "main\n");
  }
}

// While the tab's fetch runs, the picker in either mode neither chooses nor
// goes away: Enter sets no base, Escape keeps it open; the arrows still move.
TEST_F(Picker, WhileAnOperationRunsEnterAndEscapeWaitInEitherMode) {
  const std::filesystem::path bare = dirs.path() / "origin.git";
  git_in(dirs.path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
  repo.git({"remote", "add", "origin", bare.string()});
  repo.git({"config", "remote.origin.uploadpack", "sleep 30; git-upload-pack"});
  open();
  // The base chip (where the base picker opens) shows with all changes.
  update_tab([](RepoView& v, auto& cx) {
    repo_view::set_scope(v, cx, repo_view::Scope::Changes{repo_view::ChangeScope::All});
    repo_view::fetch(v, cx);
  });
  for (auto mode : {repo_view::PickerMode::Base, repo_view::PickerMode::Switch}) {
    SCOPED_TRACE(mode == repo_view::PickerMode::Base ? "base" : "switch");
    update_tab([mode](RepoView& v, auto& cx) { repo_view::open_branch_picker(v, cx, mode, mode); });
    ASSERT_EQ(picker().busy.value_or(""), "Fetching\u2026");
    ASSERT_TRUE(win->bounds("branch-picker"));
    type("topic");
    key("enter");
    key("escape");
    ASSERT_TRUE(view().branch_picker) << "Escape waits for the fetch";
    EXPECT_FALSE(view().chosen_base);
    EXPECT_EQ(head(), "main\n");
    key("ctrl-a");
    key("backspace");
    ASSERT_GT(picker().entry_count(), 1u);
    const std::size_t before = picker().selected;
    key("down");
    EXPECT_EQ(picker().selected, (before + 1) % picker().entry_count());
  }
  update_tab([](RepoView& v, auto& cx) { repo_view::cancel_sync(v, cx); });
  ASSERT_TRUE(idle());
  key("escape");
  EXPECT_FALSE(view().branch_picker);
}

// Switching by name (the palette's branches, the commit menu's Switch)
// chooses the branch in the picker: uncommitted files get the question,
// a clean tree switches at once, an unknown name leaves the picker open.
TEST_F(Picker, SwitchingByNameAsksAboutUncommittedFilesAsThePickerDoes) {
  repo.write("a.txt", "changed\n");
  open();
  update_tab([](RepoView& v, auto& cx) { repo_view::switch_to_branch(v, cx, "topic"); });
  ASSERT_TRUE(view().branch_picker);
  EXPECT_EQ(picker().view, branch_picker::PickerView::CarryQuestion);
  ASSERT_TRUE(picker().selected_row());
  EXPECT_EQ(picker().selected_row()->name, "topic");
  EXPECT_EQ(head(), "main\n");
  ASSERT_TRUE(win->bounds("carry-stash"));
  key("down");
  key("enter");
  ASSERT_TRUE(idle());
  EXPECT_EQ(head(), "topic\n");
  EXPECT_NE(repo.git({"stash", "list"}).find("Left here by Vantrel when switching branches"), std::string::npos);

  ASSERT_TRUE(app_testing::run_until(
      app, [&] { return view().meta.changed_files == 0 && view().meta.head_branch == "topic"; }, 20s));
  update_tab([](RepoView& v, auto& cx) { repo_view::switch_to_branch(v, cx, "origin/main"); });
  ASSERT_TRUE(idle());
  EXPECT_EQ(head(), "main\n") << "origin/main is not listed: its local branch is chosen";
  EXPECT_EQ(flash(), "Switched to main");
  EXPECT_FALSE(view().branch_picker);

  update_tab([](RepoView& v, auto& cx) { repo_view::switch_to_branch(v, cx, "nowhere"); });
  ASSERT_TRUE(view().branch_picker);
  EXPECT_EQ(picker().view, branch_picker::PickerView::List);
  EXPECT_EQ(picker().selected, 0u);
  EXPECT_FALSE(view().op_task);
}

// The fresh listing puts the eight most recently checked-out branches first,
// newest first; older ones count as not recent.
TEST_F(Picker, TheEightMostRecentlyCheckedOutBranchesLeadTheList) {
  for (char c = 'a'; c <= 'j'; ++c) repo.git({"branch", std::string(1, c)});
  for (char c = 'a'; c <= 'j'; ++c) repo.git({"checkout", "-q", std::string(1, c)});
  repo.git({"checkout", "-q", "main"});
  open();
  key("ctrl-shift-b");
  const std::vector<std::string> want = {"main", "j", "i", "h", "g", "f", "e", "d",
                                         "a", "b", "c", "release/2024-q1", "topic"};
  auto names = [&] {
    std::vector<std::string> out;
    for (const BranchRow& r : picker().rows) out.push_back(r.name);
    return out;
  };
  ASSERT_TRUE(app_testing::run_until(app, [&] { return names().size() > 1 && names()[1] == "j"; }, 20s)) << "the listing never came";
  EXPECT_EQ(names(), want);
}

// A listing that fails (the repository is gone) leaves the picker without
// rows, not with the older snapshot.
TEST_F(Picker, AFailedListingLeavesNoRows) {
  open();
  std::filesystem::rename(repo.path() / ".git", dirs.path() / "moved.git");
  key("ctrl-shift-b");
  ASSERT_FALSE(picker().rows.empty()) << "the tab's snapshot comes first";
  EXPECT_TRUE(app_testing::run_until(app, [&] { return picker().rows.empty(); }, 20s));
  win->frame();
  EXPECT_TRUE(picker().visible.empty());
  std::filesystem::rename(dirs.path() / "moved.git", repo.path() / ".git");
}

}  // namespace

namespace {

// The open picker with its folded section (and the sync bar's menu open
// beside it), the picker filtered, the carry question and the new-worktree
// form, in each palette at scale 1 and 2, as PNG files in the test's
// temporary folder; the picker's box is 380 wide in the popover colour.
class PickerPicture : public Picker, public ::testing::WithParamInterface<std::tuple<std::uint8_t, float>> {};

TEST_P(PickerPicture, TheOpenPickerAndTheSyncMenu) {
  const auto [palette, scale] = GetParam();
  theme::set_current(palette);
  const std::filesystem::path bare = dirs.path() / "origin.git";
  git_in(dirs.path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
  repo.git({"remote", "add", "origin", bare.string()});
  repo.git({"push", "-q", "-u", "origin", "main", "topic", "main:fix/a", "main:fix/b", "main:team/c", "main:team/d"});
  repo.git({"tag", "v1.0"});
  repo.write("a.txt", "changed\n");
  repo.commit_all("ahead");
  repo.write("a.txt", "uncommitted\n");
  fw::use_deterministic_fonts();
  app.set_asset_source(std::make_shared<assets::Assets>());
  win = std::make_unique<app_testing::TabWindow>(app, repo.path(), fw::Size{1000, 560}, scale);
  ASSERT_TRUE(win->loaded());
  key("ctrl-shift-b");
  update_tab([](RepoView& v, auto&) { v.sync_menu.open = true; });
  ASSERT_TRUE(app_testing::run_until(app, [&] { return !picker().folded.empty(); }));
  win->frame();
  auto save = [&](const std::string& what) {
    const QImage img = fw::render_window(win->window());
    const std::string path = (std::filesystem::path(::testing::TempDir()) /
                              (what + "-" + std::to_string(palette) + "@" + std::to_string(int(scale)) + "x.png"))
                                 .string();
    EXPECT_TRUE(fw::save_png(img, path));
    return img;
  };
  const QImage img = save("branch-picker");
  auto box = win->bounds("branch-picker");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->size.width, 380);
  ASSERT_TRUE(win->bounds("sync-menu"));
  ASSERT_TRUE(win->bounds("branch-folded#3")) << "main, topic and release/2024-q1, then the remote branches";
  const theme::Theme& th = theme::current();
  auto hint = win->bounds("branch-picker-hint");
  ASSERT_TRUE(hint);
  const QColor c = img.pixelColor(int((hint->right() - 4) * scale), int((hint->top() + 3) * scale));
  const fw::Rgba want = ui::hsla(th.elevated_background).to_rgba();
  EXPECT_NEAR(c.redF(), want.r, 0.02);
  EXPECT_NEAR(c.greenF(), want.g, 0.02);
  EXPECT_NEAR(c.blueF(), want.b, 0.02);
  update_tab([](RepoView& v, auto&) { v.sync_menu.open = false; });
  // The second row under the pointer, with its action chips.
  auto second = win->bounds("branch-row#1");
  ASSERT_TRUE(second);
  win->window().handle_mouse_move({app_testing::center(*second), std::nullopt, {}});
  app.flush_effects();
  win->frame();
  save("branch-picker-hover");
  EXPECT_TRUE(win->bounds("branch-compare#1"));
  win->window().handle_mouse_exited();
  app.flush_effects();
  type("t");
  win->frame();
  save("branch-picker-filtered");
  type("opic");
  key("enter");
  ASSERT_EQ(picker().view, branch_picker::PickerView::CarryQuestion);
  win->frame();
  save("carry-question");
  EXPECT_TRUE(win->bounds("carry-stash"));
  key("up");
  key("enter");
  ASSERT_EQ(picker().view, branch_picker::PickerView::WorktreeForm);
  retype("../elsewhere");
  win->frame();
  save("worktree-form");
  EXPECT_TRUE(win->bounds("worktree-suggested"));
  key("escape");
  key("escape");
  ASSERT_FALSE(view().branch_picker);
  update_tab([](RepoView& v, auto& cx) {
    v.chosen_base = "topic";
    repo_view::open_branch_picker(v, cx, repo_view::PickerMode::Base, repo_view::PickerMode::Base);
  });
  win->frame();
  save("base-picker");
  EXPECT_TRUE(win->bounds("branch-chosen#" + std::to_string(picker().selected)));
  // The tag is a base; the checked-out branch is not.
  std::vector<std::string> names;
  for (std::size_t i : picker().visible) names.push_back(picker().rows[i].name);
  EXPECT_NE(std::ranges::find(names, "v1.0"), names.end());
  EXPECT_EQ(std::ranges::find(names, "main"), names.end());
  theme::set_current(theme::Dark);
}

// The rows and the error box as the picker draws them, in each palette at
// scale 1 and 2 (PNG files in the test's temporary folder): the keyboard's
// row in the selection tint, also under the pointer; another row under the
// pointer in the hover tint; the error box in the danger colour's tints with
// its text in the text colour.
TEST_P(PickerPicture, TheSelectedAndHoveredRowsAndTheErrorBox) {
  const auto [palette, scale] = GetParam();
  theme::set_current(palette);
  repo.git({"branch", "feature/login"});
  fw::use_deterministic_fonts();
  app.set_asset_source(std::make_shared<assets::Assets>());
  win = std::make_unique<app_testing::TabWindow>(app, repo.path(), fw::Size{1000, 560}, scale);
  ASSERT_TRUE(win->loaded());
  key("ctrl-shift-b");
  ASSERT_TRUE(view().branch_picker && view().branch_picker->view);
  type("log");  // feature/login alone: its folder part dimmed, "log" marked
  ASSERT_EQ(picker().visible.size(), 1u);
  win->frame();
  const QImage filtered = fw::render_window(win->window());
  const std::string tag = std::to_string(palette) + "@" + std::to_string(int(scale)) + "x.png";
  EXPECT_TRUE(fw::save_png(filtered, (std::filesystem::path(::testing::TempDir()) / ("branch-rows-marked-" + tag)).string()));
  retype("");
  ASSERT_GE(picker().visible.size(), 3u);
  const theme::Theme& t = theme::current();
  auto rgb = [&](const QImage& img, float x, float y) {
    return std::uint32_t(img.pixel(int(x * scale), int(y * scale))) & 0xffffff;
  };
  // A row's fill, in its left padding.
  auto fill = [&](const QImage& img, const fw::Bounds& b) { return rgb(img, b.origin.x + 4, b.origin.y + b.size.height / 2); };
  const std::uint32_t selected = ui::testing::over(t.selected_background, t.elevated_background);
  const std::uint32_t hovered = ui::testing::over(t.hover_background, t.elevated_background);
  const std::uint32_t plain = ui::testing::over(t.elevated_background, t.elevated_background);
  ASSERT_EQ(picker().selected, 0u);
  auto row0 = win->bounds("branch-row#0"), row1 = win->bounds("branch-row#1"), row2 = win->bounds("branch-row#2");
  ASSERT_TRUE(row0 && row1 && row2);
  auto pointer_on = [&](const fw::Bounds& b) {
    win->window().handle_mouse_move({app_testing::center(b), std::nullopt, {}});
    app.flush_effects();
    win->frame();
    return fw::render_window(win->window());
  };
  const QImage on_second = pointer_on(*row1);
  EXPECT_TRUE(fw::save_png(on_second, (std::filesystem::path(::testing::TempDir()) / ("branch-rows-hovered-" + tag)).string()));
  EXPECT_TRUE(ui::testing::near_rgb(fill(on_second, *row0), selected, 2)) << std::hex << fill(on_second, *row0);
  EXPECT_TRUE(ui::testing::near_rgb(fill(on_second, *row1), hovered, 2)) << std::hex << fill(on_second, *row1);
  EXPECT_TRUE(ui::testing::near_rgb(fill(on_second, *row2), plain, 2)) << std::hex << fill(on_second, *row2);
  const QImage on_first = pointer_on(*row0);
  EXPECT_TRUE(ui::testing::near_rgb(fill(on_first, *row0), selected, 2))
      << "the pointer on the keyboard's row hides its tint: " << std::hex << fill(on_first, *row0);

  view().branch_picker->view->update(app, [](branch_picker::BranchPicker& p, fw::Context<branch_picker::BranchPicker>& cx) {
    p.error = "Choose a folder for the worktree";
    cx.notify();
  });
  app.flush_effects();
  win->window().handle_mouse_exited();
  app.flush_effects();
  win->frame();
  const QImage with_error = fw::render_window(win->window());
  EXPECT_TRUE(fw::save_png(with_error, (std::filesystem::path(::testing::TempDir()) / ("branch-picker-error-" + tag)).string()));
  auto box = win->bounds("branch-picker-error");
  ASSERT_TRUE(box);
  const float mid = box->origin.y + box->size.height / 2;
  const std::uint32_t tint = ui::testing::over(t.danger_color.alpha_times(0.12f), t.elevated_background);
  const std::uint32_t edge = ui::testing::over(t.danger_color.alpha_times(0.4f), t.elevated_background);
  EXPECT_TRUE(ui::testing::near_rgb(rgb(with_error, box->origin.x + 4, mid), tint, 2)) << std::hex << rgb(with_error, box->origin.x + 4, mid);
  EXPECT_TRUE(ui::testing::near_rgb(rgb(with_error, box->origin.x, mid), edge, 3)) << std::hex << rgb(with_error, box->origin.x, mid);
  // Its text: 10 px in from the left, in the text colour, not the danger colour.
  int text_pixels = 0, danger_pixels = 0;
  const std::uint32_t text = ui::testing::over(t.text_color, t.elevated_background);
  const std::uint32_t danger = ui::testing::over(t.danger_color, t.elevated_background);
  for (float y = box->origin.y + 1; y < box->origin.y + box->size.height - 1; y += 1 / scale)
    for (float x = box->origin.x + 10; x < box->origin.x + box->size.width - 10; x += 1 / scale) {
      const std::uint32_t c = rgb(with_error, x, y);
      text_pixels += ui::testing::near_rgb(c, text, 16);
      danger_pixels += ui::testing::near_rgb(c, danger, 16);
    }
  EXPECT_GT(text_pixels, 0);
  EXPECT_EQ(danger_pixels, 0);
  theme::set_current(theme::Dark);
}

INSTANTIATE_TEST_SUITE_P(Palettes, PickerPicture,
                         ::testing::Combine(::testing::Values<std::uint8_t>(0, 1, 2), ::testing::Values(1.0f, 2.0f)));

}  // namespace

namespace {

// Alt+Enter opens the new-worktree form on the suggested folder beside the
// repository; when that folder is taken the next free name is suggested.
// Enter makes it, and the tab asks to open it.
TEST_F(Picker, ANewWorktreeGoesToTheNextFreeFolder) {
  const std::filesystem::path container = repo.path().parent_path() / (repo.path().filename().string() + ".worktrees");
  std::filesystem::create_directories(container / "topic");
  testing_support::write_file(container / "topic" / "taken.txt", "x\n");
  open();
  key("ctrl-shift-b");
  type("topic");
  key("alt-enter");
  ASSERT_EQ(picker().view, branch_picker::PickerView::WorktreeForm);
  ASSERT_TRUE(win->bounds("worktree-form"));
  EXPECT_EQ(folder_text(), (container / "topic-2").string());
  EXPECT_FALSE(win->bounds("worktree-suggested")) << "the field holds the suggested folder";
  EXPECT_EQ(head(), "main\n") << "nothing is made before Enter";
  EXPECT_FALSE(std::filesystem::exists(container / "topic-2"));
  key("enter");
  ASSERT_TRUE(idle());
  EXPECT_FALSE(view().branch_picker);
  ASSERT_TRUE(std::filesystem::exists(container / "topic-2" / "a.txt"));
  EXPECT_EQ(git_in(container / "topic-2", {"rev-parse", "--abbrev-ref", "HEAD"}), "topic\n");
  EXPECT_EQ(head(), "main\n");
  std::filesystem::remove_all(container);
}

}  // namespace

namespace {

// The form makes the worktree in the typed folder (relative to the work
// tree, ".." lexically); an empty field is refused with the form's own
// words, a folder holding a file with the library's, and the form stays.
TEST_F(Picker, TheWorktreeFormMakesTheTypedFolderAndRefusesEmptyOrTakenOnes) {
  const std::filesystem::path taken = dirs.path() / "taken";
  std::filesystem::create_directories(taken);
  testing_support::write_file(taken / "f.txt", "x\n");
  const std::filesystem::path empty = dirs.path() / "empty-one";
  std::filesystem::create_directories(empty);
  // The fixture's folder as seen from the work tree: "../<its name>".
  const std::string up = std::filesystem::relative(dirs.path(), repo.path()).string();
  ASSERT_TRUE(up.starts_with("../")) << up;
  open();
  key("ctrl-shift-b");
  type("topic");
  key("alt-enter");
  ASSERT_EQ(picker().view, branch_picker::PickerView::WorktreeForm);

  retype("   ");
  key("enter");
  EXPECT_EQ(picker().error.value_or(""), "Choose a folder for the worktree");
  EXPECT_FALSE(view().op_task);

  retype(up + "/taken");
  ASSERT_TRUE(win->bounds("worktree-suggested")) << "a typed folder offers the suggested one back";
  key("enter");
  ASSERT_TRUE(idle());
  ASSERT_TRUE(view().branch_picker);
  EXPECT_EQ(picker().view, branch_picker::PickerView::WorktreeForm);
  EXPECT_EQ(picker().error.value_or(""), taken.string() + " already exists and isn't empty");
  EXPECT_EQ(worktrees().find(taken.string()), std::string::npos);

  // "Use suggested" puts the suggested folder back.
  ASSERT_TRUE(win->click("worktree-suggested"));
  EXPECT_EQ(folder_text(), picker().suggested.string());
  EXPECT_FALSE(win->bounds("worktree-suggested"));

  // An empty folder that exists is used.
  retype("./x/../" + up + "/empty-one/");
  key("enter");
  ASSERT_TRUE(idle());
  EXPECT_FALSE(view().branch_picker);
  EXPECT_NE(worktrees().find("worktree " + std::filesystem::canonical(empty).string() + "\nHEAD"), std::string::npos)
      << worktrees();
  EXPECT_EQ(git_in(empty, {"rev-parse", "--abbrev-ref", "HEAD"}), "topic\n");
  EXPECT_EQ(head(), "main\n");
}

// "Choose…" asks for a new path starting in the nearest folder that exists
// above the typed one, offering its last part; the answer fills the field.
// Escape leaves the form for the list.
TEST_F(Picker, ChooseAsksNearTheTypedFolderAndEscapeLeavesTheForm) {
  std::vector<std::pair<std::string, std::optional<std::string>>> asked;
  std::optional<std::string> reply = "/chosen/place";
  app.set_global(branch_picker::FolderPrompt{[&](std::string start, std::optional<std::string> name) {
    asked.emplace_back(start, name);
    return [](std::optional<std::string> r) -> fw::Task<Result<std::optional<std::string>>> { co_return r; }(reply);
  }});
  open();
  key("ctrl-shift-b");
  type("topic");
  key("alt-enter");
  retype("../missing/deeper/wt");
  ASSERT_TRUE(win->click("worktree-choose"));
  ASSERT_TRUE(app_testing::run_until(app, [&] { return folder_text() == "/chosen/place"; }, 10s));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].first, repo.path().parent_path().string());
  EXPECT_EQ(asked[0].second.value_or(""), "wt");
  // Cancelled: the field keeps its text. An empty field starts beside the work tree, offering its name.
  reply.reset();
  retype("");
  ASSERT_TRUE(win->click("worktree-choose"));
  app_testing::run_until(app, [] { return false; }, 100ms);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].first, repo.path().parent_path().string());
  EXPECT_EQ(asked[1].second.value_or(""), repo.path().filename().string());
  EXPECT_EQ(folder_text(), "");
  key("escape");
  EXPECT_EQ(picker().view, branch_picker::PickerView::List);
  EXPECT_FALSE(picker().folder);
  ASSERT_TRUE(view().branch_picker);
  // The carry question's third answer opens the form too.
  update_tab([&](RepoView& v, auto&) {
    v.branch_picker->view->update(app, [](branch_picker::BranchPicker& p, auto&) { p.uncommitted = 1; });
  });
  key("enter");
  ASSERT_EQ(picker().view, branch_picker::PickerView::CarryQuestion);
  ASSERT_TRUE(win->bounds("carry-worktree"));
  key("up");
  key("enter");
  EXPECT_EQ(picker().view, branch_picker::PickerView::WorktreeForm);
  EXPECT_EQ(head(), "main\n");
}

// Remote branches without a local one fold into one row at the end; Enter
// on it lists them and selects the first.
TEST_F(Picker, RemoteBranchesFoldIntoOneRowThatEnterOpens) {
  const std::filesystem::path bare = dirs.path() / "origin.git";
  git_in(dirs.path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
  repo.git({"remote", "add", "origin", bare.string()});
  repo.git({"push", "-q", "origin", "main", "main:r1", "main:r2", "main:r3", "main:r4"});
  repo.git({"fetch", "-q", "origin"});
  open();
  key("ctrl-shift-b");
  ASSERT_TRUE(app_testing::run_until(app, [&] { return !picker().folded.empty(); }, 10s));
  ASSERT_EQ(picker().folded.size(), 1u);
  EXPECT_EQ(picker().folded[0].count, 4u);
  EXPECT_EQ(picker().visible.size(), 3u) << "main, topic and release/2024-q1; origin/main has its local branch";
  ASSERT_TRUE(win->bounds("branch-folded#3"));
  for (int i = 0; i < 3; ++i) key("down");
  ASSERT_TRUE(picker().selected_folded());
  key("enter");
  EXPECT_TRUE(picker().folded.empty());
  EXPECT_EQ(picker().visible.size(), 7u);
  ASSERT_TRUE(picker().selected_row());
  EXPECT_EQ(picker().selected_row()->name.substr(0, 8), "origin/r");
  EXPECT_EQ(head(), "main\n");
}

// Shift+Enter closes the picker, selects the branch's tip in the History
// pane (showing a hidden sidebar) and focuses the commit list; a tip that
// is not among the loaded commits only says so.
TEST_F(Picker, ShowInGraphSelectsTheTipInTheHistoryPane) {
  for (int i = 0; i < 30; ++i) repo.git({"commit", "-q", "--allow-empty", "-m", "more " + std::to_string(i)});
  const std::string tip = repo.rev("topic");
  open();
  ASSERT_TRUE(app_testing::run_until(app, [&] { return view().meta.commits->size() == 31; }, 10s));
  key("ctrl-b");
  win->frame();
  ASSERT_TRUE(view().sidebar_hidden);
  std::vector<repo_view::RepoViewEvent::Kind> events;
  fw::Subscription sub = app.subscribe<repo_view::RepoViewEvent>(
      win->tab(), [&](const fw::Entity<RepoView>&, const repo_view::RepoViewEvent& e, fw::App&) {
        events.push_back(e.kind);
      });
  key("ctrl-shift-b");
  type("topic");
  key("shift-enter");
  EXPECT_FALSE(view().branch_picker);
  EXPECT_EQ(view().sidebar_pane, repo_view::SidebarPane::History);
  const auto* picked = view().scope.get<repo_view::Scope::Commits>();
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->newest, tip);
  EXPECT_EQ(picked->oldest, tip);
  EXPECT_EQ(view().commit_list_scroll.logical_scroll_top().item, 30u) << "before a layout the row is at the top";
  EXPECT_NE(std::ranges::find(events, repo_view::RepoViewEvent::Kind::ShowSidebar), events.end());
  win->frame();
  EXPECT_FALSE(view().sidebar_hidden) << "the sidebar is back";
  EXPECT_TRUE(sidebar::tab_state(const_cast<RepoView&>(view())).commit_list_focus.is_focused(win->window()));

  // Laid out, the row is in the middle of the list.
  const float height = view().commit_list_scroll.viewport_bounds().size.height;
  ASSERT_GT(height, 44 * 4);
  update_tab([&](RepoView& v, auto& cx) { repo_view::show_commit_in_history(v, cx, "topic", tip); });
  EXPECT_EQ(view().commit_list_scroll.logical_scroll_top().item, 30u - std::size_t(height / 44) / 2);

  update_tab([](RepoView& v, auto& cx) { repo_view::show_commit_in_history(v, cx, "old", std::string(40, 'a')); });
  EXPECT_EQ(flash(), "old points at a commit older than the ones shown");
  EXPECT_EQ(view().scope.get<repo_view::Scope::Commits>()->newest, tip);
}

}  // namespace

namespace {

// The sidebar's stash buttons run the tab's own restore and discard: a
// discard answered while a fetch runs, failing because the stash is gone,
// tells so in the tab's notice and leaves the fetch's text; a failed restore
// is kept in the notice too, not in a passing flash.
TEST_F(Picker, TheSidebarsStashButtonsReportFailuresInTheNoticeBesideARunningFetch) {
  const std::filesystem::path bare = dirs.path() / "origin.git";
  git_in(dirs.path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
  repo.git({"remote", "add", "origin", bare.string()});
  repo.git({"config", "remote.origin.uploadpack", "sleep 30; git-upload-pack"});
  repo.write("a.txt", "stashed\n");
  repo.git({"stash", "push", "-q", "-m", "mine"});
  std::optional<fw::Completer<std::optional<std::size_t>>> pending;
  app.set_global(sidebar::CommitPrompt{[&](fw::MessagePrompt) {
    auto [task, done] = fw::make_pending<std::optional<std::size_t>>();
    pending.emplace(std::move(done));
    return std::move(task);
  }});
  open();
  update_tab([](RepoView& v, auto& cx) {
    v.sidebar_pane = repo_view::SidebarPane::History;
    cx.notify();
  });
  ASSERT_TRUE(win->click("stash-discard#0"));
  ASSERT_TRUE(pending);
  update_tab([](RepoView& v, auto& cx) { repo_view::fetch(v, cx); });
  repo.git({"stash", "drop", "-q"});
  pending->complete(std::size_t{0});
  ASSERT_TRUE(app_testing::run_until(app, [&] { return view().notice.has_value(); }, 20s));
  EXPECT_EQ(*view().notice, "that stash is gone (it may have been applied or dropped elsewhere)");
  EXPECT_EQ(view().op_text.value_or(""), "Fetching\u2026");
  update_tab([](RepoView& v, auto& cx) { repo_view::cancel_sync(v, cx); });
  ASSERT_TRUE(idle());

  // A restore of a stash dropped elsewhere meanwhile.
  repo.write("a.txt", "again\n");
  repo.git({"stash", "push", "-q", "-m", "second"});
  update_tab([](RepoView& v, auto& cx) {
    v.notice.reset();
    repo_view::load_meta(v, cx, false);
  });
  ASSERT_TRUE(app_testing::run_until(app, [&] { return view().meta.stashes->size() == 1; }, 10s));
  win->frame();
  repo.git({"stash", "drop", "-q"});
  ASSERT_TRUE(win->click("stash-restore#0"));
  ASSERT_TRUE(idle());
  EXPECT_EQ(view().notice.value_or(""),
            "The stash is kept: that stash is gone (it may have been applied or dropped elsewhere)");
}

}  // namespace

namespace {

// With another window open first, the picker opened in this one takes this
// window's focus: typing reaches its query, and closing it gives the focus
// back to this tab's diff.
TEST_F(Picker, ThePickerTakesTheFocusOfTheWindowItOpensIn) {
  TempRepo other;
  other.write("o.txt", "o\n");
  other.commit_all("other");
  fw::use_deterministic_fonts();
  app.set_asset_source(std::make_shared<assets::Assets>());
  auto first = std::make_unique<app_testing::TabWindow>(app, other.path());
  ASSERT_TRUE(first->loaded());
  open();
  key("ctrl-shift-b");
  ASSERT_TRUE(view().branch_picker);
  win->frame();
  EXPECT_TRUE(picker().query.read(app).focus_handle.is_focused(win->window()));
  type("rq1");
  EXPECT_EQ(picker().visible.size(), 1u);
  key("escape");
  EXPECT_FALSE(view().branch_picker);
  EXPECT_TRUE(view().diff_view.read(app).focus_handle.is_focused(win->window()));
  first.reset();
}

// The sync questions belong to the tab's window too, not the first one.
TEST_F(Picker, TheSyncQuestionsBelongToTheTabsWindow) {
  TempRepo other;
  other.write("o.txt", "o\n");
  other.commit_all("other");
  fw::use_deterministic_fonts();
  app.set_asset_source(std::make_shared<assets::Assets>());
  auto first = std::make_unique<app_testing::TabWindow>(app, other.path());
  ASSERT_TRUE(first->loaded());
  repo.git({"remote", "add", "one", (dirs.path() / "one.git").string()});
  repo.git({"remote", "add", "two", (dirs.path() / "two.git").string()});
  std::vector<fw::MessagePrompt> asked;
  app.set_global(repo_view::TabPrompt{[&](fw::MessagePrompt p) {
    asked.push_back(p);
    return answer_now(std::nullopt);
  }});
  open();
  key("ctrl-p");
  ASSERT_EQ(asked.size(), 1u) << "a branch without upstream, two remotes: which one?";
  EXPECT_EQ(asked[0].parent, win->window().qwindow());
  EXPECT_NE(asked[0].parent, first->window().qwindow());
  first.reset();
}

}  // namespace

namespace {

// The commit menu's new-worktree entry opens the picker on the form for that
// branch; for the checked-out branch the picker says it has its worktree.
TEST_F(Picker, TheCommitMenusNewWorktreeOpensTheFormForItsBranch) {
  open();
  update_tab([](RepoView& v, auto& cx) {
    sidebar::run_branch_action(v, cx, {sidebar::BranchAction::Kind::NewWorktree, "topic", "Open topic in a new worktree"});
  });
  ASSERT_TRUE(view().branch_picker);
  ASSERT_EQ(picker().view, branch_picker::PickerView::WorktreeForm);
  EXPECT_EQ(picker().rows[picker().form_row].name, "topic");
  ASSERT_TRUE(win->bounds("worktree-form"));
  update_tab([](RepoView& v, auto& cx) {
    sidebar::run_branch_action(v, cx, {sidebar::BranchAction::Kind::NewWorktree, "main", "Open main in a new worktree"});
  });
  EXPECT_EQ(picker().view, branch_picker::PickerView::List);
  EXPECT_EQ(picker().error.value_or(""), "main is already checked out in a worktree");
}

// Rows alike on every key (same recency, same commit time) stay in the
// order git listed them, for local and remote branches and for tags.
TEST(BranchRows, RowsAlikeOnEveryKeyKeepTheOrderGitListedThem) {
  auto ref = [](std::string name, bool remote) {
    git::RefRecord r;
    r.name = std::move(name);
    r.remote = remote;
    r.commit_time = 7;
    return r;
  };
  struct Case {
    std::string what;
    branch_picker::Mode mode;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"switch", branch_picker::Mode::Switch, {"main", "zeta", "alpha", "origin/zz", "origin/aa"}},
      {"base", branch_picker::Mode::Base, {"zeta", "alpha", "origin/zz", "origin/aa", "v9", "v1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    branch_picker::PickerInput in;
    in.mode = c.mode;
    in.head_branch = "main";
    in.branches = {ref("zeta", false), ref("main", false), ref("alpha", false), ref("origin/zz", true),
                   ref("origin/aa", true)};
    in.tags = {{"v9", "t1", std::nullopt, 3}, {"v1", "t2", std::nullopt, 3}};
    std::vector<std::string> names;
    for (const BranchRow& r : branch_picker::make_rows(in)) names.push_back(r.name);
    EXPECT_EQ(names, c.want);
  }
}

// A row whose whole name is the query comes before every longer name, in
// either mode, however recent or new the longer ones are; among names that
// equal it only without case, the one typed as is comes first.
TEST(BranchRows, TheNameThatIsTheQueryComesFirstInEitherMode) {
  auto ref = [](std::string name, bool remote, std::int64_t time) {
    git::RefRecord r;
    r.name = std::move(name);
    r.remote = remote;
    r.commit_time = time;
    return r;
  };
  struct Case {
    std::string what;
    branch_picker::Mode mode;
    const char* query;
    std::vector<std::string> first;  // the visible rows' first names, in order
  };
  const Case cases[] = {
      {"base: a newer tag with a longer name", branch_picker::Mode::Base, "3.0", {"3.0", "3.0a"}},
      {"base: a newer branch named alike", branch_picker::Mode::Base, "fix", {"fix", "fix-2"}},
      {"switch: a recent branch with a longer name", branch_picker::Mode::Switch, "fix", {"fix", "fix-2"}},
      {"switch: case as typed first", branch_picker::Mode::Switch, "topic", {"topic", "Topic", "topical"}},
      {"base: a remote branch named as typed", branch_picker::Mode::Base, "origin/fix", {"origin/fix", "origin/fix-2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    branch_picker::PickerInput in;
    in.mode = c.mode;
    in.head_branch = "main";
    // Newest commit first after the recent ones: fix-2, topical and Topic
    // lead the local rows, the exact names come later.
    in.branches = {ref("main", false, 1),   ref("fix", false, 10),        ref("fix-2", false, 50),
                   ref("topic", false, 20), ref("Topic", false, 30),      ref("topical", false, 40),
                   ref("origin/fix", true, 5), ref("origin/fix-2", true, 60)};
    in.recent = {"fix-2", "topical"};
    in.tags = {{"3.0", "t1", std::nullopt, 3}, {"3.0a", "t2", std::nullopt, 9}};
    branch_picker::BranchPicker p;
    p.rows = branch_picker::make_rows(in);
    branch_picker::filter(p, c.query);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < p.visible.size() && names.size() < c.first.size(); ++i)
      names.push_back(p.rows[p.visible[i]].name);
    EXPECT_EQ(names, c.first);
  }
}

// A tag 3.0 and a branch 3.0 at different commits, a tag 3.0a beside them.
// Typing 3.0 lists both rows that are the name before the longer one, each
// saying what it is; the base each row gives, and a comparison of the branch
// against the tag, are the diffs git makes of their full names.
TEST_F(Picker, ABranchAndATagOfOneNameAreToldApartAndHandedToGitByTheirFullNames) {
  auto write_files = [&](std::string_view prefix, int n) {
    for (int i = 0; i < n; ++i) repo.write(std::string(prefix) + std::to_string(i) + ".txt", "x\n");
  };
  repo.git({"checkout", "-q", "-b", "3.0"});
  write_files("branch", 2);
  repo.commit_all("on the branch 3.0");
  repo.git({"checkout", "-q", "main"});
  write_files("tagged", 5);
  repo.commit_all("tagged 3.0");
  repo.git({"tag", "3.0"});
  repo.git({"tag", "3.0a"});
  write_files("main", 3);
  repo.commit_all("after the tag");
  repo.git({"checkout", "-q", "3.0"});
  write_files("later", 4);
  repo.commit_all("more on the branch");
  // Checked out: a branch at main's tip, main its default base.
  repo.git({"checkout", "-q", "-b", "work", "main"});
  auto git_files = [&](const std::string& range) {
    const std::string out = repo.git({"diff", "--name-only", range});
    return static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
  };
  const std::size_t against_branch = git_files("refs/heads/3.0..."), against_tag = git_files("refs/tags/3.0...");
  const std::size_t branch_vs_tag = git_files("refs/tags/3.0...refs/heads/3.0");
  ASSERT_NE(against_branch, against_tag);
  ASSERT_GT(branch_vs_tag, 0u);
  open();
  auto shown_files = [&] {
    EXPECT_TRUE(win->loaded());
    const auto& model = view().diff_view.read(app).model;
    return model ? model->files.size() : std::size_t{0};
  };
  auto open_base_picker = [&] {
    update_tab([](RepoView& v, auto& cx) {
      repo_view::open_branch_picker(v, cx, repo_view::PickerMode::Base, repo_view::PickerMode::Base);
    });
  };
  auto listed = [&] {
    std::vector<std::string> names;
    for (std::size_t i : picker().visible) names.push_back(picker().rows[i].name);
    return names;
  };
  open_base_picker();
  type("3.0");
  ASSERT_EQ(listed(), (std::vector<std::string>{"3.0", "tags/3.0", "3.0a"}));
  EXPECT_TRUE(win->bounds("branch-kind#0")) << "the branch says it is one";
  EXPECT_TRUE(win->bounds("branch-kind#1")) << "the tag says it is one";
  EXPECT_FALSE(win->bounds("branch-kind#2")) << "a name of its own needs no word";
  EXPECT_TRUE(fw::save_png(fw::render_window(win->window()),
                           (std::filesystem::path(::testing::TempDir()) / "branch-and-tag-rows.png").string()));

  key("enter");
  EXPECT_EQ(view().chosen_base.value_or(""), "refs/heads/3.0");
  EXPECT_EQ(shown_files(), against_branch);

  open_base_picker();
  ASSERT_TRUE(picker().selected_row());
  EXPECT_EQ(picker().selected_row()->name, "3.0") << "it starts on the chosen base";
  type("3.0");
  key("down");
  key("enter");
  EXPECT_EQ(view().chosen_base.value_or(""), "refs/tags/3.0");
  EXPECT_EQ(shown_files(), against_tag);
  EXPECT_EQ(view().ref_shown(*view().chosen_base), "tags/3.0");

  // Compared without checking it out: the branch against the tag.
  update_tab([](RepoView& v, auto& cx) {
    repo_view::open_branch_picker(v, cx, repo_view::PickerMode::Switch, repo_view::PickerMode::Switch);
  });
  type("3.0");
  ASSERT_TRUE(picker().selected_row());
  EXPECT_EQ(picker().selected_row()->name, "3.0");
  key("ctrl-enter");
  ASSERT_EQ(view().scope, repo_view::Scope(repo_view::Scope::Branch{"refs/heads/3.0"}));
  EXPECT_EQ(shown_files(), branch_vs_tag);
  EXPECT_EQ(view().ref_shown("refs/heads/3.0"), "3.0");
}

// While a merge, rebase, cherry-pick or revert is in progress the switch
// picker refuses to switch (before asking about the uncommitted files),
// says why and hints so; comparing still works, and the base picker is not
// affected.
TEST_F(Picker, SwitchingIsRefusedWhileAnOperationIsInProgress) {
  repo.git({"checkout", "-q", "-b", "side"});
  repo.write("a.txt", "side\n");
  repo.commit_all("side edit");
  repo.git({"checkout", "-q", "main"});
  repo.write("a.txt", "main\n");
  repo.commit_all("main edit");
  repo.write("a.txt", "main again\n");
  repo.commit_all("main edit again");
  struct Case {
    std::vector<std::string> start, abort;
    std::string refusal;
  };
  const Case cases[] = {
      {{"merge", "side"}, {"merge", "--abort"},
       "A merge is in progress here. Finish or abort it before switching branches."},
      {{"rebase", "side"}, {"rebase", "--abort"},
       "A rebase is in progress here. Finish or abort it before switching branches."},
      {{"cherry-pick", "side"}, {"cherry-pick", "--abort"},
       "A cherry-pick is in progress here. Finish or abort it before switching branches."},
      {{"revert", "--no-edit", "HEAD~1"}, {"revert", "--abort"},
       "A revert is in progress here. Finish or abort it before switching branches."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start[0]);
    int code = 0;
    repo.git(c.start, true, &code);
    ASSERT_NE(code, 0) << "the operation was meant to stop at a conflict";
    const std::string head_before = repo.rev("HEAD");
    win.reset();
    open();
    ASSERT_TRUE(view().meta.operation);
    key("ctrl-shift-b");
    type("rq1");
    ASSERT_TRUE(picker().selected_row());
    EXPECT_EQ(branch_picker::hint_text(picker()),
              "Ctrl+Enter compare \u00b7 switching waits until the operation is done \u00b7 Shift+Enter show in graph");
    key("enter");
    EXPECT_EQ(picker().view, branch_picker::PickerView::List) << "no question about the conflicted files";
    EXPECT_EQ(picker().error.value_or(""), c.refusal);
    EXPECT_FALSE(view().op_task);
    EXPECT_EQ(repo.rev("HEAD"), head_before);
    key("ctrl-enter");
    EXPECT_FALSE(view().branch_picker);
    const auto* compared = std::get_if<repo_view::Scope::Branch>(&view().scope.value);
    ASSERT_TRUE(compared);
    EXPECT_EQ(compared->name, "refs/heads/release/2024-q1");

    update_tab([](RepoView& v, auto& cx) {
      repo_view::open_branch_picker(v, cx, repo_view::PickerMode::Base, repo_view::PickerMode::Base);
    });
    EXPECT_FALSE(picker().switch_blocked);
    type("rq1");
    key("enter");
    EXPECT_EQ(view().chosen_base.value_or(""), "refs/heads/release/2024-q1");
    repo.git(c.abort);
  }
}

// The switch names a local branch only: a name that exists only as a
// remote's branch (the local one was deleted after the list was made) is
// refused, not turned into a new tracking branch.
TEST_F(Picker, SwitchingToAMissingLocalBranchDoesNotGuessARemoteOne) {
  const std::filesystem::path bare = dirs.path() / "origin.git";
  git_in(dirs.path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
  repo.git({"remote", "add", "origin", bare.string()});
  repo.git({"push", "-q", "origin", "main", "topic:feature"});
  repo.git({"fetch", "-q", "origin"});
  open();
  update_tab([](RepoView& v, auto& cx) { branch_ops::switch_branch(v, cx, "feature", false, false); });
  ASSERT_TRUE(idle());
  EXPECT_EQ(head(), "main\n");
  EXPECT_EQ(repo.git({"branch", "--list", "feature"}), "");
  EXPECT_TRUE(view().notice) << "the refusal is told";
}

// A failed switch shows git's own words, not the command that failed; when
// restoring the stash made for it fails too, the switch's failure comes
// first and the restore's after it.
TEST_F(Picker, AFailedSwitchTellsGitsOwnMessageThenAFailedRestore) {
  platform::Command ask("git");
  ask.arg("-C").arg(repo.path().string()).arg("switch").arg("--no-guess").arg("no-such-branch");
  auto asked = platform::output(ask);
  ASSERT_TRUE(asked && !asked->status.success());
  std::string gits = asked->err.substr(0, asked->err.find('\n'));
  ASSERT_TRUE(gits.starts_with("fatal: ")) << gits;
  gits.erase(0, 7);

  open();
  update_tab([](RepoView& v, auto& cx) { branch_ops::switch_branch(v, cx, "no-such-branch", false, false); });
  ASSERT_TRUE(idle());
  EXPECT_EQ(view().notice.value_or(""), gits);

  // With uncommitted files stashed first, and a git whose stash restore fails.
  const std::string real_git = git::find_git().program;
  const std::filesystem::path wrapper = dirs.path() / "git";
  testing_support::write_file(wrapper, "#!/bin/sh\n"
                                       "case \" $* \" in *' stash pop '*) echo 'error: the disk is full' >&2; exit 1;; esac\n"
                                       "exec '" + real_git + "' \"$@\"\n");
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  testing_support::ScopedGitPath failing_pop(wrapper);
  repo.write("a.txt", "uncommitted\n");
  update_tab([](RepoView& v, auto& cx) {
    v.notice.reset();
    branch_ops::switch_branch(v, cx, "no-such-branch", true, false);
  });
  ASSERT_TRUE(idle());
  EXPECT_EQ(view().notice.value_or(""), gits + " and restoring the stashed changes failed too: the disk is full");
  EXPECT_EQ(repo.git({"stash", "list", "--format=%s"}), "On main: Left here by Vantrel when switching branches\n")
      << "the stash stays";
}

// The commit menu's Compare goes through the same road as the picker's: on
// the checked-out branch it takes the tab back to its own changes, on
// another branch it reviews that one.
TEST_F(Picker, TheCommitMenusCompareOnTheCheckedOutBranchGoesBackToTheTabsOwnChanges) {
  open();
  const repo_view::ChangeScope remembered = view().last_change_scope;
  const std::string tip = repo.rev("HEAD");
  update_tab([&](RepoView& v, auto& cx) { repo_view::set_scope(v, cx, repo_view::Scope::Commits{tip, tip}); });
  ASSERT_TRUE(std::get_if<repo_view::Scope::Commits>(&view().scope.value));
  update_tab([](RepoView& v, auto& cx) {
    sidebar::run_branch_action(v, cx, {sidebar::BranchAction::Kind::Compare, "main", ""});
  });
  const auto* changes = view().scope.get<repo_view::Scope::Changes>();
  ASSERT_TRUE(changes) << "the checked-out branch is not compared with itself";
  EXPECT_EQ(changes->change, remembered);
  update_tab([](RepoView& v, auto& cx) {
    sidebar::run_branch_action(v, cx, {sidebar::BranchAction::Kind::Compare, "topic", ""});
  });
  const auto* compared = std::get_if<repo_view::Scope::Branch>(&view().scope.value);
  ASSERT_TRUE(compared);
  EXPECT_EQ(compared->name, "topic");
}

// Every remote branch row is marked "◌", the one with a local twin too;
// local branch rows keep the branch icon.
TEST_F(Picker, RemoteBranchRowsAreMarkedAsRemote) {
  const std::filesystem::path bare = dirs.path() / "origin.git";
  git_in(dirs.path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
  repo.git({"remote", "add", "origin", bare.string()});
  repo.git({"push", "-q", "origin", "main", "topic:feature"});
  repo.git({"fetch", "-q", "origin"});
  open();
  for (auto mode : {repo_view::PickerMode::Switch, repo_view::PickerMode::Base}) {
    SCOPED_TRACE(mode == repo_view::PickerMode::Base ? "base" : "switch");
    update_tab([mode](RepoView& v, auto& cx) { repo_view::open_branch_picker(v, cx, mode, mode); });
    std::size_t remotes = 0;
    win->frame();
    for (std::size_t i = 0; i < picker().visible.size(); ++i) {
      const BranchRow& row = picker().rows[picker().visible[i]];
      SCOPED_TRACE(row.name);
      ASSERT_TRUE(win->bounds("branch-row#" + std::to_string(i)));
      EXPECT_EQ(win->bounds("branch-remote-mark#" + std::to_string(i)).has_value(), row.is_remote());
      remotes += row.is_remote();
    }
    // Switch mode lists origin/feature; base mode origin/main (twin of main) too.
    EXPECT_EQ(remotes, mode == repo_view::PickerMode::Base ? 2u : 1u);
  }
}

// A click on a row while the tab's operation runs chooses nothing and
// leaves the selection where it was.
TEST_F(Picker, ARowClickWhileAnOperationRunsLeavesTheSelection) {
  const std::filesystem::path bare = dirs.path() / "origin.git";
  git_in(dirs.path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
  repo.git({"remote", "add", "origin", bare.string()});
  repo.git({"config", "remote.origin.uploadpack", "sleep 30; git-upload-pack"});
  open();
  key("ctrl-shift-b");
  update_tab([](RepoView& v, auto& cx) { repo_view::fetch(v, cx); });
  ASSERT_EQ(picker().busy.value_or(""), "Fetching\u2026");
  ASSERT_EQ(picker().selected, 0u);
  ASSERT_GE(picker().visible.size(), 3u);
  ASSERT_TRUE(win->click("branch-row#2"));
  app.flush_effects();
  EXPECT_EQ(picker().selected, 0u);
  EXPECT_EQ(picker().view, branch_picker::PickerView::List);
  EXPECT_EQ(head(), "main\n");
  update_tab([](RepoView& v, auto& cx) { repo_view::cancel_sync(v, cx); });
  ASSERT_TRUE(idle());
  // Once it is done, the click switches.
  ASSERT_TRUE(win->click("branch-row#2"));
  app.flush_effects();
  ASSERT_TRUE(idle());
  EXPECT_NE(head(), "main\n");
}

}  // namespace

namespace {

// A click on a row with uncommitted files asks about that row and leaves
// the selection where it was; typing in the query then keeps the question
// open, and its answer still switches to the clicked row.
TEST_F(Picker, ARowClickAsksAboutThatRowAndTypingKeepsTheQuestion) {
  repo.write("a.txt", "changed\n");
  open();
  key("ctrl-shift-b");
  ASSERT_GE(picker().visible.size(), 3u);
  ASSERT_EQ(picker().selected, 0u);
  const std::string clicked = picker().rows[picker().visible[2]].name;
  ASSERT_NE(clicked, "main");
  ASSERT_TRUE(win->click("branch-row#2"));
  app.flush_effects();
  ASSERT_EQ(picker().view, branch_picker::PickerView::CarryQuestion);
  EXPECT_EQ(picker().selected, 0u) << "a click does not move the selection";
  EXPECT_EQ(picker().carry_row, picker().visible[2]);
  // An edit of the query refilters but leaves the question open.
  view().branch_picker->view->read(app).query.update(
      app, [](text_input::TextInput& q, auto& cx) { q.replace_text(std::nullopt, "m", cx); });
  app.flush_effects();
  EXPECT_EQ(picker().view, branch_picker::PickerView::CarryQuestion);
  key("enter");
  ASSERT_TRUE(idle());
  EXPECT_EQ(head(), clicked + "\n");
  EXPECT_EQ(repo.read("a.txt"), "changed\n");
}

// Branch rows draw a 12 px icon slot: a local branch's icon in the accent
// colour (not only on the checked-out branch), the remote mark's slot as
// wide; the checked-out branch carries the "current" badge on a tint of
// the added colour.
TEST_F(Picker, RowIconsAndBadgesUseTheirSizesAndColours) {
  const std::filesystem::path bare = dirs.path() / "origin.git";
  git_in(dirs.path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
  repo.git({"remote", "add", "origin", bare.string()});
  repo.git({"push", "-q", "origin", "main", "topic:feature"});
  repo.git({"fetch", "-q", "origin"});
  open();
  key("ctrl-shift-b");
  win->frame();
  const QImage img = fw::render_window(win->window());
  const theme::Theme& th = theme::current();
  auto has_colour = [&](const fw::Bounds& b, const fw::Rgba& want) {
    for (int y = int(b.top()); y < int(b.bottom()); ++y)
      for (int x = int(b.left()); x < int(b.right()); ++x) {
        const QColor c = img.pixelColor(x, y);
        if (std::abs(c.redF() - want.r) < 0.03 && std::abs(c.greenF() - want.g) < 0.03 &&
            std::abs(c.blueF() - want.b) < 0.03)
          return true;
      }
    return false;
  };
  bool saw_local = false, saw_remote = false;
  for (std::size_t i = 0; i < picker().visible.size(); ++i) {
    const BranchRow& row = picker().rows[picker().visible[i]];
    SCOPED_TRACE(row.name);
    const std::string id = (row.is_remote() ? "branch-remote-mark#" : "branch-icon#") + std::to_string(i);
    auto slot = win->bounds(id);
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->size.width, 12);
    if (!row.is_remote() && !row.current) {
      EXPECT_TRUE(has_colour(*slot, ui::hsla(th.accent_color).to_rgba()));
      saw_local = true;
    }
    saw_remote |= row.is_remote();
    if (row.current) {
      auto r = win->bounds("branch-row#" + std::to_string(i));
      ASSERT_TRUE(r);
      // The badge's fill: the added colour at 14 % over the selected row.
      const QColor u = img.pixelColor(int(r->left() + 2), int(r->top() + r->size.height / 2));
      const fw::Rgba under{float(u.redF()), float(u.greenF()), float(u.blueF()), 1};
      const fw::Rgba added = ui::hsla(th.added_color).to_rgba();
      const fw::Rgba fill{under.r + (added.r - under.r) * 0.14f, under.g + (added.g - under.g) * 0.14f,
                          under.b + (added.b - under.b) * 0.14f, 1};
      EXPECT_TRUE(has_colour(*r, fill));
    }
  }
  EXPECT_TRUE(saw_local);
  EXPECT_TRUE(saw_remote);
}

}  // namespace

// A name's folder part is dimmed, then the matched letters are marked in the
// accent colour and bold.
TEST(BranchRows, NameMarksDimTheFolderPartAndMarkTheMatches) {
  const theme::Theme& t = theme::current();
  const fw::HighlightStyle dim{.color = ui::hsla(t.text_muted)};
  const fw::HighlightStyle match{.color = ui::hsla(t.accent_color), .font_weight = fw::FontWeight::Semibold};
  struct Case {
    std::string name;
    std::vector<fuzzy::ByteRange> matches;
    std::vector<ui::Highlight> want;
  };
  const Case cases[] = {
      {"main", {}, {}},
      {"main", {{0, 2}}, {{{0, 2}, match}}},
      {"feature/login", {}, {{{0, 8}, dim}}},
      {"feature/login", {{8, 11}}, {{{0, 8}, dim}, {{8, 11}, match}}},
      {"origin/feature/login", {{0, 1}, {15, 18}}, {{{0, 7}, dim}, {{0, 1}, match}, {{15, 18}, match}}},
      {"/odd", {}, {{{0, 1}, dim}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(branch_picker::name_marks(c.name, c.matches, t), c.want);
  }
}

TEST(BranchRows, AheadAndBehindCountsReadAsArrows) {
  struct Case {
    std::uint64_t ahead, behind;
    std::string want;
  };
  for (const Case& c : {Case{0, 0, ""}, Case{3, 0, "\u21913"}, Case{0, 5, "\u21935"}, Case{3, 1, "\u21913 \u21931"},
                        Case{12, 40, "\u219112 \u219340"}}) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(branch_picker::ahead_behind_text(c.ahead, c.behind), c.want);
  }
}

// A row shows its counts against its upstream exactly when either is not zero.
TEST_F(Picker, RowsWithAnUpstreamShowTheirAheadAndBehindCounts) {
  const std::filesystem::path bare = dirs.path() / "origin.git";
  git_in(dirs.path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
  repo.git({"remote", "add", "origin", bare.string()});
  repo.git({"push", "-q", "-u", "origin", "main"});
  repo.git({"branch", "-q", "--set-upstream-to=origin/main", "topic"});
  repo.write("a.txt", "two\n");
  repo.commit_all("second");
  repo.git({"push", "-q", "origin", "main"});
  repo.write("a.txt", "three\n");
  repo.commit_all("third");
  // What git counts for each branch with an upstream (both track origin/main).
  auto counts = [&](const std::string& branch) {
    std::string out = repo.git({"rev-list", "--left-right", "--count", branch + "...origin/main"});
    std::uint64_t ahead = 0, behind = 0;
    std::sscanf(out.c_str(), "%" SCNu64 " %" SCNu64, &ahead, &behind);
    return std::pair{ahead, behind};
  };
  const auto main_counts = counts("main"), topic_counts = counts("topic");
  ASSERT_EQ(main_counts, (std::pair<std::uint64_t, std::uint64_t>{1, 0}));
  ASSERT_EQ(topic_counts, (std::pair<std::uint64_t, std::uint64_t>{0, 1}));
  open();
  key("ctrl-shift-b");
  ASSERT_TRUE(app_testing::run_until(app, [&] {
    for (const BranchRow& r : picker().rows)
      if (r.name == "topic") return r.behind == topic_counts.second;
    return false;
  }, 30s));
  win->frame();
  std::size_t shown = 0;
  for (std::size_t i = 0; i < picker().visible.size(); ++i) {
    const BranchRow& row = picker().rows[picker().visible[i]];
    SCOPED_TRACE(row.name);
    const bool counted = row.name == "main" || row.name == "topic";
    const auto want = row.name == "main" ? main_counts : row.name == "topic" ? topic_counts : std::pair<std::uint64_t, std::uint64_t>{0, 0};
    EXPECT_EQ(row.ahead, want.first);
    EXPECT_EQ(row.behind, want.second);
    EXPECT_EQ(win->bounds("branch-counts#" + std::to_string(i)).has_value(), counted);
    shown += counted;
  }
  EXPECT_EQ(shown, 2u);
}

// A click on an answer of the carry-over question takes that answer and
// leaves the cursor where it was.
TEST_F(Picker, ClickingACarryAnswerLeavesTheCursor) {
  repo.write("a.txt", "changed\n");
  open();
  key("ctrl-shift-b");
  type("topic");
  key("enter");
  ASSERT_EQ(picker().view, branch_picker::PickerView::CarryQuestion);
  ASSERT_EQ(picker().carry_cursor, 0u);
  ASSERT_TRUE(win->click("carry-worktree"));
  app.flush_effects();
  EXPECT_EQ(picker().view, branch_picker::PickerView::WorktreeForm);
  EXPECT_EQ(picker().carry_cursor, 0u) << "the click does not move the cursor";
}

namespace {

// The wheel scrolls the list, and redraws (the pointer resting on a row,
// say) leave it where the wheel put it; a selection that moves, by a key or
// by typing, brings the selected row back into view.
TEST_F(Picker, TheWheelScrollsTheListUntilTheSelectionMoves) {
  for (int i = 0; i < 60; ++i) repo.git({"branch", "many-" + std::to_string(100 + i)});
  open();
  key("ctrl-shift-b");
  ASSERT_TRUE(view().branch_picker);
  // The rows as git lists them: the tab's own listing has come in.
  const std::string listed = repo.git({"for-each-ref", "--format=%(refname)", "refs/heads"});
  const auto branches = std::size_t(std::count(listed.begin(), listed.end(), '\n'));
  ASSERT_EQ(branches, 63u);
  ASSERT_TRUE(app_testing::run_until(app, [&] { return picker().visible.size() == branches; }, 10s));
  win->frame();
  auto first = win->bounds("branch-row#0");
  ASSERT_TRUE(first);
  // The middle of the list's ten rows.
  const fw::Point over{app_testing::center(*first).x, first->origin.y + 4.5f * first->size.height};
  auto drawn = [&](std::size_t row) { return win->bounds("branch-row#" + std::to_string(row)).has_value(); };
  auto wheel = [&](float dy) {
    win->window().handle_mouse_move({over, std::nullopt, {}});
    app.flush_effects();
    win->frame();
    win->window().handle_scroll_wheel({over, fw::ScrollDelta::px({0, dy}), {}});
    app.flush_effects();
    win->frame();
  };
  ASSERT_TRUE(drawn(0));
  ASSERT_FALSE(drawn(40));
  wheel(-1200);  // 40 rows of 30 px
  EXPECT_FLOAT_EQ(picker().list_scroll.offset(), -1200);
  // The pointer now rests on another row: the picker draws again.
  win->window().handle_mouse_move({{over.x, over.y + 1}, std::nullopt, {}});
  app.flush_effects();
  win->frame();
  ASSERT_TRUE(picker().hovered.has_value());
  EXPECT_GE(*picker().hovered, 40u);
  EXPECT_FLOAT_EQ(picker().list_scroll.offset(), -1200) << "a redraw scrolled back to the selection";
  EXPECT_TRUE(drawn(40));
  EXPECT_FALSE(drawn(0));
  EXPECT_EQ(picker().selected, 0u) << "the wheel does not select";
  // Down selects the second row and brings it into view at the top.
  key("down");
  win->frame();
  EXPECT_EQ(picker().selected, 1u);
  EXPECT_FLOAT_EQ(picker().list_scroll.offset(), -30);
  EXPECT_TRUE(drawn(1));
  // Typing filters and shows the best match again.
  wheel(-600);
  EXPECT_FALSE(drawn(1));
  type("many-1");
  win->frame();
  EXPECT_EQ(picker().selected, 0u);
  EXPECT_FLOAT_EQ(picker().list_scroll.offset(), 0);
  EXPECT_TRUE(drawn(0));
}

// The tab's fresh listing comes in after the picker opened with the tab's
// older snapshot: a list the wheel has scrolled stays where it was, and the
// selected branch stays selected.
TEST_F(Picker, AFreshListingLeavesTheWheelsPlace) {
  for (int i = 0; i < 60; ++i) repo.git({"branch", "many-" + std::to_string(100 + i)});
  open();
  key("ctrl-shift-b");
  ASSERT_TRUE(view().branch_picker);
  ASSERT_TRUE(app_testing::run_until(app, [&] { return picker().visible.size() == 63u; }, 10s));
  win->frame();
  auto first = win->bounds("branch-row#0");
  ASSERT_TRUE(first);
  const fw::Point over{app_testing::center(*first).x, first->origin.y + 4.5f * first->size.height};
  win->window().handle_mouse_move({over, std::nullopt, {}});
  app.flush_effects();
  win->frame();
  win->window().handle_scroll_wheel({over, fw::ScrollDelta::px({0, -900}), {}});
  app.flush_effects();
  win->frame();
  ASSERT_FLOAT_EQ(picker().list_scroll.offset(), -900);
  const std::string selected = picker().selected_row()->name;
  // The same rows again, as a listing that has just come in brings them.
  std::vector<branch_picker::BranchRow> rows = picker().rows;
  update_tab([&](RepoView& v, fw::Context<RepoView>& cx) {
    v.branch_picker->view->update(cx.app(), [&](branch_picker::BranchPicker& p,
                                                 fw::Context<branch_picker::BranchPicker>& pcx) {
      branch_picker::set_rows(p, pcx, rows);
    });
  });
  win->frame();
  EXPECT_FLOAT_EQ(picker().list_scroll.offset(), -900) << "the listing scrolled back to the selection";
  EXPECT_EQ(picker().selected_row()->name, selected);
  // A move of the selection still brings it into view.
  key("down");
  win->frame();
  EXPECT_FLOAT_EQ(picker().list_scroll.offset(), -30);
}

// The row under the pointer shows Compare and Worktree in place of its age;
// a click on a chip does its own work and never chooses the row. The
// checked-out row, a row checked out in another worktree (no Worktree chip;
// its badge explains where) and base mode differ as the chips' rules say.
TEST_F(Picker, TheRowUnderThePointerOffersCompareAndWorktree) {
  const std::filesystem::path other = dirs.path() / "other";
  repo.git({"branch", "elsewhere"});
  repo.git({"worktree", "add", "-q", other.string(), "elsewhere"});
  open();
  key("ctrl-shift-b");
  auto index_of = [&](std::string_view name) {
    for (std::size_t i = 0; i < picker().visible.size(); ++i)
      if (picker().rows[picker().visible[i]].name == name) return i;
    ADD_FAILURE() << name << " not listed";
    return std::size_t(0);
  };
  auto hover = [&](std::string_view id) {
    auto b = win->bounds(id);
    ASSERT_TRUE(b) << id;
    win->window().handle_mouse_move({app_testing::center(*b), std::nullopt, {}});
    app.flush_effects();
    win->frame();
  };
  auto row_id = [](std::size_t i) { return "branch-row#" + std::to_string(i); };
  auto chip = [&](std::string_view name, std::size_t i) { return win->bounds(std::string(name) + "#" + std::to_string(i)); };
  const std::size_t topic = index_of("topic"), main_row = index_of("main"), elsewhere = index_of("elsewhere");
  EXPECT_FALSE(chip("branch-compare", topic)) << "no chips before the pointer comes";
  hover(row_id(topic));
  EXPECT_EQ(picker().hovered, topic);
  EXPECT_TRUE(chip("branch-compare", topic));
  EXPECT_TRUE(chip("branch-new-worktree", topic));
  hover(row_id(main_row));
  EXPECT_FALSE(chip("branch-compare", topic)) << "the chips leave with the pointer";
  EXPECT_FALSE(chip("branch-compare", main_row)) << "the checked-out branch has no chips";
  hover(row_id(elsewhere));
  EXPECT_TRUE(chip("branch-compare", elsewhere));
  EXPECT_FALSE(chip("branch-new-worktree", elsewhere));
  // The worktree badge says where the branch is checked out.
  auto badge = win->bounds("branch-worktree#" + std::to_string(elsewhere));
  ASSERT_TRUE(badge);
  win->window().handle_mouse_move({app_testing::center(*badge), std::nullopt, {}});
  app.flush_effects();
  ASSERT_TRUE(app_testing::run_until(app, [&] {
    win->frame();
    return win->bounds("tooltip").has_value();
  }, 5s));
  EXPECT_TRUE(fw::save_png(fw::render_window(win->window()),
                           (std::filesystem::path(::testing::TempDir()) / "branch-worktree-tooltip.png").string()));
  // The Worktree chip opens the form for its row, not the switch.
  hover(row_id(topic));
  ASSERT_TRUE(win->click("branch-new-worktree#" + std::to_string(topic)));
  app.flush_effects();
  ASSERT_EQ(picker().view, branch_picker::PickerView::WorktreeForm);
  EXPECT_EQ(picker().rows[picker().form_row].name, "topic");
  ASSERT_TRUE(idle());
  EXPECT_EQ(head(), "main\n");
  key("escape");
  ASSERT_EQ(picker().view, branch_picker::PickerView::List);
  // Compare compares without checking out.
  hover(row_id(topic));
  ASSERT_TRUE(win->click("branch-compare#" + std::to_string(topic)));
  app.flush_effects();
  const auto* compared = std::get_if<repo_view::Scope::Branch>(&view().scope.value);
  ASSERT_TRUE(compared);
  EXPECT_EQ(compared->name, "refs/heads/topic") << "by its full name";
  ASSERT_TRUE(idle());
  EXPECT_EQ(head(), "main\n");
  // In base mode a row under the pointer keeps its age.
  key("escape");
  update_tab([](RepoView& v, auto& cx) { repo_view::set_scope(v, cx, repo_view::Scope::Changes{}); });
  ASSERT_TRUE(win->click("scope-base"));
  app.flush_effects();
  ASSERT_TRUE(view().branch_picker);
  ASSERT_EQ(picker().mode, branch_picker::Mode::Base);
  const std::size_t base_topic = index_of("topic");
  hover(row_id(base_topic));
  EXPECT_EQ(picker().hovered, base_topic);
  EXPECT_FALSE(chip("branch-compare", base_topic));
}

}  // namespace

namespace {

// A long folder in an error is cut in the middle wherever it stands, and so
// is any other long stretch without spaces; the words around stay.
TEST(BranchPickerError, LongPathsAreCutInTheMiddle) {
  std::string folder = "/home/ann";
  while (folder.size() < 5000) folder += "/a folder with spaces";
  const std::string error = "fatal: could not create '" + folder + "/.git': File name too long";
  const std::string shown = branch_picker::shorten_long_runs(error, {folder});
  EXPECT_EQ(shown,
            "fatal: could not create '/home/ann/a folder with spaces/a\xE2\x80\xA6"
            "with spaces/a folder with spaces/.git': File name too long");
  // Without the folder: a long stretch without spaces, cut to its ends.
  const std::string run(300, 'd');
  EXPECT_EQ(branch_picker::shorten_long_runs("at '" + run + "': too long", {}),
            "at '" + std::string(31, 'd') + "\xE2\x80\xA6" + std::string(30, 'd') + "':" + " too long");
  // Short texts stay as they are.
  EXPECT_EQ(branch_picker::shorten_long_runs("a short error", {"/tmp/x"}), "a short error");
}

}  // namespace
