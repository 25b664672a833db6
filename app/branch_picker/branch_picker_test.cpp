// The branch picker in the tab's real window, on repositories made for each
// test: opening it with its key, typing, choosing; switching with and without
// carrying uncommitted files; remote branches made tracking; the operation
// slot's reports in the open picker; and a failed stash discard beside a
// running operation.

#include "branch_picker/branch_picker.h"

#include <gtest/gtest.h>

#include "assets/assets.h"
#include "framework/screenshot.h"
#include "theme/theme.h"
#include "ui/color.h"

#include <QImage>
#include "repo_view/branch_ops/picker_slot.h"
#include "repo_view/remote/sync.h"
#include "repo_view/testing/tab_window.h"
#include "testing/fixtures.h"
#include "testing/run_until.h"
#include "testing/temp_repo.h"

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
  EXPECT_EQ(names, (std::vector<std::string>{"main", "recent", "release/2024-q1", "old", "origin/main", "v1"}));
  EXPECT_TRUE(rows[0].current);
  EXPECT_EQ(rows[4].kind, BranchRow::Kind::Remote);
  EXPECT_EQ(rows[5].kind, BranchRow::Kind::Tag);

  branch_picker::BranchPicker p;
  p.rows = rows;
  branch_picker::filter(p, "rq1");
  ASSERT_EQ(p.visible.size(), 1u);
  EXPECT_EQ(p.rows[p.visible[0]].name, "release/2024-q1");
  branch_picker::filter(p, "");
  EXPECT_EQ(p.visible.size(), rows.size());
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
    if (!typed.empty()) ks->key_char = std::string(typed);
    win->window().handle_key_down(fw::KeyDownEvent{*ks});
    app.flush_effects();
  }
  void type(std::string_view text) {
    for (char c : text) key(std::string(1, c), std::string(1, c));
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
  EXPECT_EQ(view().chosen_base.value_or(""), "topic");
  EXPECT_FALSE(view().branch_picker);
  EXPECT_EQ(head(), "release/2024-q1\n");
}

}  // namespace

namespace {

// The open picker (with the sync bar's menu open beside it) and the carry
// question, in each palette at scale 1 and 2, as PNG files in the test's
// temporary folder; the picker's box is 380 wide in the popover colour.
class PickerPicture : public Picker, public ::testing::WithParamInterface<std::tuple<std::uint8_t, float>> {};

TEST_P(PickerPicture, TheOpenPickerAndTheSyncMenu) {
  const auto [palette, scale] = GetParam();
  theme::set_current(palette);
  const std::filesystem::path bare = dirs.path() / "origin.git";
  git_in(dirs.path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
  repo.git({"remote", "add", "origin", bare.string()});
  repo.git({"push", "-q", "-u", "origin", "main", "topic"});
  repo.git({"tag", "v1.0"});
  repo.write("a.txt", "changed\n");
  repo.commit_all("ahead");
  repo.write("a.txt", "uncommitted\n");
  fw::use_deterministic_fonts();
  app.set_asset_source(std::make_shared<assets::Assets>());
  win = std::make_unique<app_testing::TabWindow>(app, repo.path(), fw::Size{1000, 560}, scale);
  ASSERT_TRUE(win->loaded());
  key("ctrl-shift-b");
  type("t");
  update_tab([](RepoView& v, auto&) { v.sync_menu.open = true; });
  ASSERT_TRUE(app_testing::run_until(app, [&] { return picker().rows.size() >= 5; }));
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
  const theme::Theme& th = theme::current();
  auto hint = win->bounds("branch-picker-hint");
  ASSERT_TRUE(hint);
  const QColor c = img.pixelColor(int((hint->right() - 4) * scale), int((hint->top() + 3) * scale));
  const fw::Rgba want = ui::hsla(th.elevated_background).to_rgba();
  EXPECT_NEAR(c.redF(), want.r, 0.02);
  EXPECT_NEAR(c.greenF(), want.g, 0.02);
  EXPECT_NEAR(c.blueF(), want.b, 0.02);
  update_tab([](RepoView& v, auto&) { v.sync_menu.open = false; });
  type("opic");
  key("enter");
  ASSERT_EQ(picker().view, branch_picker::PickerView::CarryQuestion);
  win->frame();
  save("carry-question");
  EXPECT_TRUE(win->bounds("carry-stash"));
  theme::set_current(theme::Dark);
}

INSTANTIATE_TEST_SUITE_P(Palettes, PickerPicture,
                         ::testing::Combine(::testing::Values<std::uint8_t>(0, 1, 2), ::testing::Values(1.0f, 2.0f)));

}  // namespace

namespace {

// Alt+Enter makes a worktree of the branch beside the repository; when that
// folder is taken the next free name is used, and the tab asks to open it.
TEST_F(Picker, ANewWorktreeGoesToTheNextFreeFolder) {
  const std::filesystem::path container = repo.path().parent_path() / (repo.path().filename().string() + ".worktrees");
  std::filesystem::create_directories(container / "topic");
  testing_support::write_file(container / "topic" / "taken.txt", "x\n");
  open();
  key("ctrl-shift-b");
  type("topic");
  key("alt-enter");
  ASSERT_TRUE(idle());
  EXPECT_FALSE(view().branch_picker);
  ASSERT_TRUE(std::filesystem::exists(container / "topic-2" / "a.txt"));
  EXPECT_EQ(git_in(container / "topic-2", {"rev-parse", "--abbrev-ref", "HEAD"}), "topic\n");
  EXPECT_EQ(head(), "main\n");
  std::filesystem::remove_all(container);
}

}  // namespace
