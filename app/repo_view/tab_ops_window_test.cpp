// The tab's own work in the real window, on repositories made for each test:
// what the diff pane asks (comments, stage, unstage, discard, commit links)
// reaches git and the review log as it should, the status bar's texts and
// clicks, and the flash timers.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QImage>
#include <filesystem>

#include "assets/assets.h"
#include "diff_view/comments/composer.h"
#include "diff_view/diff_view.h"
#include "framework/screenshot.h"
#include "repo_view/actions.h"
#include "repo_view/events.h"
#include "repo_view/flash.h"
#include "repo_view/selection/commit_choice.h"
#include "repo_view/testing/tab_window.h"
#include "testing/cli.h"
#include "testing/fixtures.h"
#include "testing/run_until.h"
#include "testing/temp_repo.h"
#include "text_input/text_input.h"
#include "ui/color.h"
#include "ui/testing/view_harness.h"

namespace {

using namespace std::chrono_literals;
using diff_view::DiffView;
using diff_view::DiffViewEvent;
using repo_view::RepoView;
using repo_view::Scope;
using testing_support::TempDir;
using testing_support::TempRepo;
using Job = stage::StagingJob;

// Gives each test a fresh repository and config directory, then drives a real window on it through
// the diff pane's events, key strokes and clicks. A test first shapes the repository, then calls
// open(), because the window exists only from there on. Jobs run in the background, so a test
// waits with settled() or run_until before it compares the result with git, the command line tool
// or the tab's own state.
class TabOps : public ::testing::Test {
 protected:
  TempDir config;
  // Declared after `config`, since members are initialised in order of declaration and the value
  // comes from that directory; declared before `app`, so that the variable is already set when the
  // app is built.
  testing_support::ScopedEnv env{"VANTREL_CONFIG_DIR", config.str()};
  fw::App app;
  TempRepo repo;
  std::unique_ptr<app_testing::TabWindow> win;
  std::vector<std::string> opened, clipboard;

  // main: src/a.txt and b.txt; feature (checked out) off it, with a.txt
  // edited and c.txt untracked.
  void SetUp() override {
    // Links and copied texts are recorded in `opened` and `clipboard` instead of reaching the
    // desktop. The link callback answers true, as for a link that did open.
    app.set_global(repo_view::TabPlatform{[this](const std::string& u) {
                                            opened.push_back(u);
                                            return true;
                                          },
                                          [this](const std::string& t) { clipboard.push_back(t); }});
    repo.write("src/a.txt", "one\ntwo\nthree\n");
    repo.write("b.txt", "bee\n");
    repo.commit_all("first");
    // feature gets no commit of its own here: it differs from main only by what is uncommitted, an
    // edit to src/a.txt and the untracked c.txt.
    repo.git({"checkout", "-q", "-b", "feature"});
    repo.write("src/a.txt", "one\ntwo changed\nthree\n");
    repo.write("c.txt", "sea\n");
  }
  // Returns void because ASSERT_TRUE returns from the function it stands in. Fonts and assets are
  // set up before the window is made, so that its first layout already uses them.
  void open(fw::Size size = {1200, 700}, float scale = 1) {
    fw::use_deterministic_fonts();
    app.set_asset_source(std::make_shared<assets::Assets>());
    win = std::make_unique<app_testing::TabWindow>(app, repo.path(), size, scale);
    ASSERT_TRUE(win->loaded());
  }
  // The platform callbacks write to `opened` and `clipboard`, which are declared after `win` and
  // so would be destroyed before it. Resetting the window here ends it while they still exist.
  void TearDown() override { win.reset(); }

  fw::Entity<RepoView> tab() { return win->tab(); }
  const RepoView& view() { return win->view(); }
  fw::Entity<DiffView> pane() { return view().diff_view; }
  template <class F>
  void update_tab(F&& f) {
    tab().update(app, [&](RepoView& v, fw::Context<RepoView>& cx) { f(v, cx); });
  }
  // The diff pane emits an event, as its controls do.
  void pane_emits(DiffViewEvent e) {
    pane().update(app, [&](DiffView&, fw::Context<DiffView>& cx) { cx.emit(std::move(e)); });
    // Delivers the event before returning, so that a test can read an immediate answer, such as a
    // refusal's flash, on its next line.
    app.flush_effects();
  }
  void ask(Job::Request job) { pane_emits(DiffViewEvent{DiffViewEvent::StageOrDiscard{std::move(job)}}); }
  // The composer's Submit, as its button sends it, for a comment of `body` on `draft`.
  void submit_comment(const diff_view::ComposerDraft& draft, const std::string& body) {
    // Puts the composer in the state it has while a comment is being sent. Tests take its
    // disappearance as the sign that the comment was written; without a composer here that wait
    // would end at once, before anything was stored.
    pane().update(app, [&](DiffView& d, fw::Context<DiffView>&) {
      d.composer.emplace();
      d.composer->draft = draft;
      d.composer->submitting = true;
    });
    pane_emits(DiffViewEvent{DiffViewEvent::SubmitComment{body, draft}});
  }
  // Runs until the staging job and the reload after it are done.
  bool settled() {
    // Both are tested together, as a job that has ended may still have its reload to come. The
    // condition also holds when nothing has started, so it proves something only once the job is
    // known to be under way.
    return app_testing::run_until(app, [&] {
      const RepoView& v = view();
      return !v.staging_task && !v.reload_pending;
    });
  }
  // No flash reads as an empty string, so comparing with "" checks that nothing is being said.
  std::string flash() { return view().flash ? view().flash->str() : std::string(); }
  void key(std::string_view stroke) {
    // A frame is drawn first so that the key meets the window as its state and focus now stand.
    // `stroke` must be one that Keystroke::parse accepts, since the result is dereferenced.
    win->frame();
    win->window().handle_key_down(fw::KeyDownEvent{*fw::Keystroke::parse(stroke)});
  }
  std::string git(std::vector<std::string> args) { return repo.git(std::move(args)); }
};

TEST_F(TabOps, StagingUnstagingAndStageAllLeaveWhatGitSays) {
  open();
  // The flag after the paths is false to stage and true to unstage.
  ask(Job::Files{{"src/a.txt"}, false});
  ASSERT_TRUE(settled());
  EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "src/a.txt\n");
  EXPECT_EQ(git({"diff", "--name-only"}), "");
  EXPECT_EQ(flash(), "") << "staging is not flashed";

  // This stages everything, including c.txt, which was untracked and so was missing from the plain
  // `git diff` above.
  key("ctrl-shift-s");
  ASSERT_TRUE(settled());
  EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "c.txt\nsrc/a.txt\n");

  ask(Job::All{true});
  ASSERT_TRUE(settled());
  EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "");
  // With the index back at HEAD, c.txt is untracked again, and `git diff` does not list untracked
  // files; the edit to src/a.txt is the one entry left.
  EXPECT_EQ(git({"diff", "--name-only"}), "src/a.txt\n");
  EXPECT_TRUE(view().loaded_target) << "the diff was loaded again";
}

TEST_F(TabOps, TheStageKeyInTheDiffStagesTheHunkOnScreen) {
  open();
  update_tab([](RepoView& v, auto& cx) { repo_view::set_scope(v, cx, Scope::Changes{repo_view::ChangeScope::Uncommitted}); });
  ASSERT_TRUE(win->loaded());
  win->frame();
  win->window().focus(pane().read(app).focus_handle);
  // Read before the key is pressed: the reload after the staging may put another file first.
  const std::string top = pane().read(app).model->files.front()->path.str();
  key("s");
  // Waits on git's index before settled(), which would hold at once if the job had not begun yet.
  ASSERT_TRUE(app_testing::run_until(app, [&] { return !git({"diff", "--cached", "--name-only"}).empty(); }, 20s))
      << flash();
  ASSERT_TRUE(settled());
  // The untracked c.txt sorts first: its one hunk is the hunk at the top.
  EXPECT_EQ(top, "c.txt");
  EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "c.txt\n");
  EXPECT_EQ(git({"show", ":c.txt"}), "sea\n");
  EXPECT_EQ(git({"diff", "--name-only"}), "src/a.txt\n");
}

TEST_F(TabOps, StagingThePickedLinesOfTheDiffStagesThoseLines) {
  repo.write("src/a.txt", "one\ntwo changed\nthree\nfour\n");
  open();
  ask(Job::Lines{{{"src/a.txt", {{"four", 4, diff::LineKind::add}}, false}}, false});
  ASSERT_TRUE(settled());
  EXPECT_EQ(git({"show", ":src/a.txt"}), "one\ntwo\nthree\nfour\n");
  EXPECT_EQ(git({"diff", "--name-only"}), "src/a.txt\n");
}

TEST_F(TabOps, ADiscardFromTheDiffIsUndoneFromTheStatusBar) {
  const std::string edited = "one\ntwo changed\nthree\n";
  open();
  ask(Job::DiscardFiles{{"src/a.txt"}});
  ASSERT_TRUE(settled());
  EXPECT_EQ(repo.read("src/a.txt"), "one\ntwo\nthree\n");
  EXPECT_EQ(git({"diff", "--name-only"}), "");
  // The flash names the file without its folder: src/a.txt becomes a.txt.
  EXPECT_EQ(flash(), "Discarded a.txt");
  ASSERT_TRUE(win->click("status-undo-discard"));
  ASSERT_TRUE(settled());
  EXPECT_EQ(repo.read("src/a.txt"), edited);
  EXPECT_EQ(flash(), "Brought back what was discarded");
  EXPECT_FALSE(win->bounds("status-undo-discard")) << "the undo link went with its backup";

  // Ctrl+Z in the diff undoes the next discard.
  ask(Job::DiscardFiles{{"c.txt"}});
  ASSERT_TRUE(settled());
  // An untracked file has no copy in git to go back to, so discarding it deletes it. Its text can
  // return only from the backup taken by the discard.
  EXPECT_FALSE(std::filesystem::exists(repo.path() / "c.txt"));
  win->window().focus(pane().read(app).focus_handle);
  key("ctrl-z");
  ASSERT_TRUE(settled());
  EXPECT_EQ(repo.read("c.txt"), "sea\n");
  key("ctrl-z");
  // The first Ctrl+Z used up the backup. This one starts no job, so its flash is read without
  // waiting.
  EXPECT_EQ(flash(), "There's no discard to undo");
}

TEST_F(TabOps, AJobAskedForWhileOneRunsIsRefusedAndItsLinesStaySelected) {
  repo.write("src/a.txt", "one\ntwo changed\nthree\nfour\n");
  open();
  TempDir bin;
  // Every git command now takes 0.4 s longer, which keeps the first job running when the second is
  // asked for. It is set after open() so that opening stays quick. The script's own `git` is
  // looked up on PATH, where its folder is not, so it does not call itself.
  testing_support::ScopedGitPath slow(
      testing_support::write_script(bin.path() / "git", "#!/bin/sh\nsleep 0.4\nexec git \"$@\"\n"));
  ask(Job::Files{{"c.txt"}, false});
  // The pane clears its selection as it sends a lines job.
  pane().update(app, [](DiffView& d, fw::Context<DiffView>&) { d.selection.reset(); });
  ask(Job::Lines{{{"src/a.txt", {{"four", 4, diff::LineKind::add}}, false}}, false});
  EXPECT_EQ(flash(), "The last stage, unstage or discard is still running; try again when it's done");
  const DiffView& d = pane().read(app);
  ASSERT_TRUE(d.selection && diff_view::is_active(*d.selection));
  const model::FileModel& f = *d.model->files[d.selection->anchor.file];
  EXPECT_EQ(f.path.str(), "src/a.txt");
  EXPECT_EQ(f.lines[d.selection->anchor.line].new_no, 4u);
  // Whole lines on the unified layout's side, so that they are drawn.
  EXPECT_EQ(d.selection->side, diff_view::SelectionSide::Both);
  EXPECT_TRUE(d.selection->whole_lines);
  ASSERT_TRUE(settled());
  EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "c.txt\n") << "only the first job ran";
}

TEST_F(TabOps, ACommentWrittenInTheDiffLandsAsOneAddEvent) {
  open();
  // The false picks the new side of the diff, and 2 and 3 are the first and last line, as the
  // stored comment's side, line and end_line show below.
  diff_view::ComposerDraft draft{diff_view::ComposerDraft::New{"src/a.txt", false, 2, 3}};
  submit_comment(draft, "Why two?");
  ASSERT_TRUE(app_testing::run_until(app, [&] { return !pane().read(app).composer.has_value(); }));
  // Read back through the command line tool rather than from the tab, so that the check covers
  // what was really written to the log.
  const nlohmann::json all = nlohmann::json::parse(app_testing::run_vantrel(repo.path(), {"comments", "--json"}));
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["file"], "src/a.txt");
  EXPECT_EQ(all[0]["side"], "new");
  EXPECT_EQ(all[0]["line"], 2);
  EXPECT_EQ(all[0]["end_line"], 3);
  EXPECT_EQ(all[0]["body"], "Why two?");
  const std::string log = repo.read(".git/vantrel/reviews/feature.jsonl");
  // The log holds one JSON event per line, so one newline means one event: the comment was not
  // written twice or in two steps.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find("\"op\":\"add\""), std::string::npos);
  EXPECT_EQ(flash(), "Added #" + all[0]["id"].get<std::string>());
  EXPECT_TRUE(pane().read(app).focus_requested);

  // Resolving it from its card.
  pane_emits(DiffViewEvent{DiffViewEvent::CommentAction{all[0]["id"], diff_view::CommentAction::Resolve}});
  ASSERT_TRUE(app_testing::run_until(app, [&] { return flash().starts_with("Resolved"); }));
  EXPECT_EQ(nlohmann::json::parse(app_testing::run_vantrel(repo.path(), {"comments", "--json", "--status", "resolved"}))
                .size(),
            1u);
}

// The branch picker hands the tab a compared branch by its full ref: a comment
// written there belongs to that branch's review, where the tool reads it.
TEST_F(TabOps, ACommentOnAComparedBranchLandsInThatBranchsReview) {
  // Adding everything first makes the stash take the untracked c.txt too. Left in the work tree,
  // it would go into topic's commit, and the comparison would no longer be b.txt alone.
  repo.git({"add", "-A"});
  repo.git({"stash", "-q"});
  repo.git({"checkout", "-q", "-b", "topic", "main"});
  repo.write("b.txt", "bee\nbuzz\n");
  repo.commit_all("topic");
  repo.git({"checkout", "-q", "feature"});
  repo.git({"stash", "pop", "-q"});
  open();
  update_tab([](RepoView& v, auto& cx) { repo_view::set_scope(v, cx, Scope::Branch{"refs/heads/topic"}); });
  // The former diff may stay on screen while the new one loads. Its files are src/a.txt and c.txt,
  // so a model with b.txt as its single file can only be topic's.
  ASSERT_TRUE(app_testing::run_until(app, [&] {
    const auto& m = pane().read(app).model;
    return m && !view().reload_pending && m->files.size() == 1 && m->files[0]->path.str() == "b.txt";
  }, 20s)) << "the compared branch's diff was not shown";
  diff_view::ComposerDraft draft{diff_view::ComposerDraft::New{"b.txt", false, 2, 2}};
  submit_comment(draft, "Why buzz?");
  ASSERT_TRUE(app_testing::run_until(app, [&] { return !pane().read(app).composer.has_value(); }, 20s));
  const nlohmann::json topic =
      nlohmann::json::parse(app_testing::run_vantrel(repo.path(), {"--review", "topic", "comments", "--json"}));
  ASSERT_EQ(topic.size(), 1u) << topic.dump();
  EXPECT_EQ(topic[0]["file"], "b.txt");
  EXPECT_EQ(topic[0]["body"], "Why buzz?");
  EXPECT_EQ(nlohmann::json::parse(app_testing::run_vantrel(repo.path(), {"comments", "--json"})).size(), 0u)
      << "the comment went to the checked-out branch's review";
  // The tool's empty answer could also come from a log without open comments; this makes sure that
  // no log was even created for feature.
  EXPECT_FALSE(std::filesystem::exists(repo.path() / ".git/vantrel/reviews/feature.jsonl"));
}

// A comment being written on a changed line whose file is then staged whole
// (a key, a button, git in a terminal) stays in view on the file's staged
// copy with its text, and is written on that copy's lines.
TEST_F(TabOps, ACommentDraftStaysInViewWhenItsFileIsStagedWhole) {
  open();
  update_tab([](RepoView& v, auto& cx) { repo_view::set_scope(v, cx, Scope::Changes{repo_view::ChangeScope::Uncommitted}); });
  ASSERT_TRUE(win->loaded());
  win->frame();
  // Opened through the pane's own function, unlike in submit_comment, because the test types into
  // the input and sends it by key. The draft starts on the file's unstaged copy.
  pane().update(app, [&](DiffView& d, fw::Context<DiffView>& cx) {
    diff_view::comments::open_composer(
        d, diff_view::ComposerDraft{diff_view::ComposerDraft::New{"src/a.txt", false, 2, 2, model::DiffSource::unstaged()}},
        win->window(), cx);
  });
  win->frame();
  win->type("Why two");
  ASSERT_TRUE(pane().read(app).composer);
  // Stages with git itself, past the tab's own jobs, as a terminal would; the reload then has to
  // find the file's new place.
  git({"add", "src/a.txt"});
  update_tab([](RepoView& v, auto& cx) { repo_view::reload(v, cx, true); });
  ASSERT_TRUE(app_testing::run_until(app, [&] {
    const auto& m = pane().read(app).model;
    if (!m || view().reload_pending) return false;
    return std::any_of(m->files.begin(), m->files.end(), [](const auto& f) {
      return f->path.str() == "src/a.txt" && f->source == model::DiffSource::staged();
    });
  }, 20s)) << "the staged file was not shown";
  win->frame();
  const DiffView& d = pane().read(app);
  ASSERT_TRUE(d.composer) << "the composer closed";
  EXPECT_EQ(std::string(d.composer->input.downcast<text_input::TextInput>()->read(app).buffer), "Why two");
  // A draft is drawn as a placed comment under the reserved id "+draft", so its place in the diff
  // is looked up among the ordinary comments.
  const auto draft = std::find_if(d.comments->begin(), d.comments->end(),
                                  [](const model::PlacedComment& c) { return c.comment.id == "+draft"; });
  ASSERT_NE(draft, d.comments->end()) << "the draft is drawn nowhere";
  EXPECT_EQ(d.model->files[draft->file.value_or(0)]->path.str(), "src/a.txt");
  EXPECT_EQ(d.model->files[draft->file.value_or(0)]->source, model::DiffSource::staged());
  EXPECT_TRUE(win->bounds("comment-draft")) << "no draft card was drawn";

  win->key("ctrl-enter");
  ASSERT_TRUE(app_testing::run_until(app, [&] { return !pane().read(app).composer.has_value(); }, 20s))
      << "the comment was not written";
  const nlohmann::json all = nlohmann::json::parse(app_testing::run_vantrel(repo.path(), {"comments", "--json"}));
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["file"], "src/a.txt");
  EXPECT_EQ(all[0]["line"], 2);
  EXPECT_EQ(all[0]["body"], "Why two");
}

TEST_F(TabOps, ApplyingOnAnotherBranchAsksToCheckItOut) {
  repo.git({"branch", "topic"});
  open();
  update_tab([](RepoView& v, auto& cx) { repo_view::set_scope(v, cx, Scope::Branch{"topic"}); });
  // No comment has this id. The refusal rests on the branch alone: topic is being viewed while
  // feature is checked out. last_review_write staying empty shows that nothing was sent to the
  // log.
  pane_emits(DiffViewEvent{DiffViewEvent::CommentAction{"abc123", diff_view::CommentAction::Apply}});
  EXPECT_EQ(flash(), "Check out topic, or open it in a worktree, to apply its suggestions");
  EXPECT_FALSE(view().last_review_write.has_value());
}

// The tab menu's reveal item asks the platform to show the work tree; when
// the platform can't, the tab's flash says so and why. It answers later, as
// a file manager does.
TEST_F(TabOps, ARevealTheFileManagerRefusesIsFlashedWithItsReason) {
  open();
  std::vector<std::string> revealed;
  std::optional<std::string> answer = "xdg-open: no method available for opening 'file:///r'";
  // The unfinished answers are kept here, so the test decides when the platform replies and can
  // look at the tab before that.
  std::vector<fw::Completer<std::optional<std::string>>> waiting;
  win->workspace().update(app, [&](workspace::Workspace& ws, fw::Context<workspace::Workspace>&) {
    ws.platform.reveal_path = [&](const std::string& p) {
      revealed.push_back(p);
      auto [task, done] = fw::make_pending<std::optional<std::string>>();
      waiting.push_back(done);
      // `task` is a structured binding, which a return statement does not move from by itself, so
      // the move is spelled out.
      return std::move(task);
    };
  });
  auto reveal_from_the_menu = [&] {
    win->workspace().update(app, [&](workspace::Workspace& ws, fw::Context<workspace::Workspace>& cx) {
      // Sets the state that an open tab menu has; the notify gets it drawn, so that there is an
      // item to click.
      ws.tab_context_menu = workspace::TabContextMenu{ws.tabs[0].id(), {300, 40}};
      cx.notify();
    });
    ASSERT_TRUE(win->click("tab-reveal"));
    EXPECT_FALSE(win->workspace().read(app).tab_context_menu) << "the item closes the menu";
  };

  reveal_from_the_menu();
  ASSERT_EQ(revealed, std::vector<std::string>{view().repo.top.string()});
  EXPECT_EQ(flash(), "") << "nothing is said before the platform answers";
  ASSERT_EQ(waiting.size(), 1u);
  waiting[0].complete(answer);
  ASSERT_TRUE(app_testing::run_until(app, [&] { return !flash().empty(); }));
  EXPECT_EQ(flash(), "Can't show the folder in a file manager: xdg-open: no method available for opening 'file:///r'");

  // Shown, the folder is not flashed.
  update_tab([](RepoView& v, auto&) { v.flash.reset(); });
  reveal_from_the_menu();
  ASSERT_EQ(waiting.size(), 2u);
  // An answer without a value means that the folder was shown. The wait after it has a condition
  // that never holds, so it runs its full 200 ms and gives an unwanted flash time to appear.
  waiting[1].complete(std::nullopt);
  (void)app_testing::run_until(app, [] { return false; }, 200ms);
  EXPECT_EQ(flash(), "");
}

// feature: A, B; topic off A: T; merged: M; then C.
class TabCommits : public TabOps {
 protected:
  std::string a, b, t, m, c;
  void SetUp() override {
    TabOps::SetUp();
    repo.git({"add", "-A"});
    a = repo.commit_all("A");
    repo.git({"checkout", "-q", "-b", "topic"});
    repo.write("t.txt", "t\n");
    t = repo.commit_all("T");
    repo.git({"checkout", "-q", "feature"});
    repo.write("b.txt", "bee two\n");
    b = repo.commit_all("B");
    repo.git({"merge", "-q", "--no-ff", "-m", "M", "topic"});
    m = repo.rev("HEAD");
    repo.write("b.txt", "bee three\n");
    c = repo.commit_all("C");
    // Comes last so that the window opens on the finished history.
    open();
  }
  std::size_t row(const std::string& id) {
    const auto& cs = *view().meta.commits;
    for (std::size_t i = 0; i < cs.size(); ++i)
      if (cs[i].id == id) return i;
    // Records the failure without stopping, because the fatal form cannot be used in a function
    // that returns a value. The 0 merely lets the caller go on; the test has failed already.
    ADD_FAILURE() << id << " is not listed";
    return 0;
  }
  std::set<std::string> shown_paths() {
    std::set<std::string> out;
    for (const auto& f : pane().read(app).model->files) out.insert(f->path.str());
    return out;
  }
};

TEST_F(TabCommits, ACommitLinkAndARangeShowWhatGitListsForThem) {
  pane_emits(DiffViewEvent{DiffViewEvent::SelectCommit{b}});
  EXPECT_EQ(*view().scope.get<Scope::Commits>(), (Scope::Commits{b, b}));
  ASSERT_TRUE(win->loaded());
  EXPECT_EQ(shown_paths(), std::set<std::string>{"b.txt"});

  const std::size_t rc = row(c), rb = row(b);
  // The first selection sets one end of the run; the second, with its flag true, extends it from c
  // down to b. The scope then names the newer end first.
  update_tab([&](RepoView& v, auto& cx) { selection::select_commits(v, rc, false, cx); });
  update_tab([&](RepoView& v, auto& cx) { selection::select_commits(v, rb, true, cx); });
  EXPECT_EQ(*view().scope.get<Scope::Commits>(), (Scope::Commits{c, b}));
  // t belongs to the run although it is not on the first-parent line from c to b: it is reachable
  // from c through the merge m, and not from A, the parent of b.
  EXPECT_EQ(*view().selected_range, (std::unordered_set<std::string>{c, m, t, b}));
  ASSERT_TRUE(win->loaded());
  std::set<std::string> want;
  for (const std::string& p : {std::string("b.txt"), std::string("t.txt")}) want.insert(p);
  EXPECT_EQ(shown_paths(), want);
  // Git's own diff from b's parent to c confirms the expected paths; t.txt arrives with the merge.
  EXPECT_EQ(git({"diff", "--name-only", b + "^", c}), "b.txt\nt.txt\n");
}

TEST_F(TabCommits, ARunThatIsNotOneLineOfAncestryIsRefused) {
  const std::size_t rt = row(t), rb = row(b);
  update_tab([&](RepoView& v, auto& cx) { selection::select_commits(v, rt, false, cx); });
  const Scope before = view().scope;
  update_tab([&](RepoView& v, auto& cx) { selection::select_commits(v, rb, true, cx); });
  // t and b both have A as their parent, so neither is an ancestor of the other, whichever is
  // listed first. The message names the lower row as the one that is not an ancestor of the upper.
  const std::string upper = rt < rb ? t : b, lower = rt < rb ? b : t;
  EXPECT_EQ(flash(), lower.substr(0, 7) + " isn't an ancestor of " + upper.substr(0, 7));
  EXPECT_EQ(view().scope, before);
  // The refused extension moves neither the scope nor the cursor, so the next move still starts
  // from t.
  EXPECT_EQ(view().selection_cursor, t);

  pane_emits(DiffViewEvent{DiffViewEvent::SelectCommit{"0123456789abcdef"}});
  EXPECT_EQ(flash(), "0123456 isn't in the commit list");
  EXPECT_EQ(view().scope, before);

  // Moving down from the first row, and staying on the last.
  update_tab([&](RepoView& v, auto& cx) { selection::select_commits(v, 0, false, cx); });
  update_tab([&](RepoView& v, auto& cx) { selection::move_commit_selection(v, 1, false, cx); });
  EXPECT_EQ(view().selection_cursor, (*view().meta.commits)[1].id);
  const std::size_t last = view().meta.commits->size() - 1;
  update_tab([&](RepoView& v, auto& cx) { selection::select_commits(v, last, false, cx); });
  const Scope at_last = view().scope;
  update_tab([&](RepoView& v, auto& cx) { selection::move_commit_selection(v, 1, false, cx); });
  EXPECT_EQ(view().scope, at_last);
}

TEST_F(TabCommits, OpenCommentsOnACommitReachItsHistoryRow) {
  // The same commit is named once by its full id and once by its first eight characters. Both
  // comments must count for its one row, which gives 2 below.
  app_testing::run_vantrel(repo.path(), {"comment", "add", "-t", b, "--file", "b.txt", "--line", "1", "--body", "why?"});
  app_testing::run_vantrel(repo.path(), {"comment", "add", "-t", b.substr(0, 8), "--file", "b.txt", "--line", "1",
                                         "--body", "and this?"});
  // The review log's change reaches the tab through its watcher.
  ASSERT_TRUE(app_testing::run_until(app, [&] { return view().commit_comment_counts->contains(b); }, 15s));
  EXPECT_EQ(*view().commit_comment_counts, (std::unordered_map<std::string, std::uint64_t>{{b, 2}}));
}

TEST_F(TabOps, TheWorkFolderIsCopiedWholeAndTheMenusOpenAndClose) {
  open();
  ASSERT_TRUE(win->click("workdir"));
  EXPECT_EQ(clipboard, std::vector<std::string>{repo.path().string()});
  EXPECT_EQ(flash(), "Copied the repository path");

  // The context menu opens on its chip and a choice closes it.
  ASSERT_TRUE(win->click("status-context"));
  EXPECT_TRUE(view().context_menu.open);
  ASSERT_TRUE(win->click("context-5"));
  EXPECT_FALSE(view().context_menu.open);
  // The choice goes to the app-wide settings, not to the tab alone.
  EXPECT_EQ(state::Settings::global(app).context, 5u);
  // A press on the open menu's own chip closes it for good.
  ASSERT_TRUE(win->click("status-context"));
  ASSERT_TRUE(view().context_menu.open);
  ASSERT_TRUE(win->click("status-context"));
  EXPECT_FALSE(view().context_menu.open);
  // The whitespace chip takes the slot over from the context menu.
  ASSERT_TRUE(win->click("status-context"));
  ASSERT_TRUE(win->click("status-whitespace"));
  EXPECT_TRUE(view().context_menu.open);
  // Both menus share one open flag, so the flag cannot tell that they changed places; status_menu
  // says which of them is showing.
  EXPECT_EQ(view().status_menu, repo_view::StatusMenu::Whitespace);
  ASSERT_TRUE(win->click("ws-ignore"));
  EXPECT_TRUE(state::Settings::global(app).ignore_whitespace);
  EXPECT_FALSE(view().context_menu.open);
}

TEST_F(TabOps, APushLinkOpensOnlyAWebAddressAndEndsWithItsFlash) {
  open();
  update_tab([](RepoView& v, auto& cx) {
    // Shortened before the flash is set, so that its end can be waited for.
    v.flash_lifetimes.link = 500ms;
    repo_view::set_link_flash(v, cx, "Pushed main · Open link ↗", "https://example.com/o/r/pull/new/main");
  });
  ASSERT_TRUE(win->click("status-link"));
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/o/r/pull/new/main"});
  update_tab([](RepoView& v, auto& cx) { repo_view::set_link_flash(v, cx, "Pushed main", "file:///etc/passwd"); });
  ASSERT_TRUE(win->click("status-link"));
  // The count is still 1 from the first click: the file address was not handed to the platform.
  EXPECT_EQ(opened.size(), 1u) << "not a web address";
  ASSERT_TRUE(app_testing::run_until(app, [&] { return !view().flash; }, 5s));
  EXPECT_FALSE(view().flash_link);
  EXPECT_FALSE(win->bounds("status-link"));
}

TEST_F(TabOps, TheDiscardUndoLinkEndsWithItsFlash) {
  open();
  // Shortened before the discard, whose flash is to run out within the wait below.
  update_tab([](RepoView& v, auto&) { v.flash_lifetimes = {300ms, 800ms, 900ms}; });
  ask(Job::DiscardFiles{{"src/a.txt"}});
  ASSERT_TRUE(settled());
  EXPECT_TRUE(win->bounds("status-undo-discard"));
  ASSERT_TRUE(app_testing::run_until(app, [&] { return !view().flash; }, 5s));
  EXPECT_FALSE(win->bounds("status-undo-discard"));
  // The offer in the status bar and the backup are separate state: the offer ends with the flash,
  // the backup outlives it.
  EXPECT_FALSE(view().undo_discard_offered);
  EXPECT_TRUE(view().last_discard_backup) << "Ctrl+Z still undoes it";
}

TEST_F(TabOps, MarkingAConflictResolvedWaitsForItsMarkersToGo) {
  repo.git({"add", "-A"});
  repo.commit_all("base");
  repo.git({"checkout", "-q", "-b", "topic"});
  repo.write("src/a.txt", "theirs\n");
  repo.commit_all("theirs");
  repo.git({"checkout", "-q", "feature"});
  repo.write("src/a.txt", "ours\n");
  repo.commit_all("ours");
  // The true allows the command to fail, as git exits with an error when a merge stops on a
  // conflict. Both branches changed src/a.txt since the commit "base", so this one does.
  repo.git({"merge", "topic"}, true);
  open();
  // For a conflicted file, staging is what marks it resolved, and `git add` would accept it with
  // the markers still inside. The tab therefore has to refuse before git is asked.
  ask(Job::Files{{"src/a.txt"}, false});
  ASSERT_TRUE(settled());
  EXPECT_EQ(flash(), "a.txt still has conflict markers; resolve them before marking it resolved");
  key("ctrl-shift-s");
  ASSERT_TRUE(settled());
  // The U filter lists unmerged paths: after both the single stage and the stage-all key, git
  // still sees the conflict.
  EXPECT_EQ(git({"diff", "--name-only", "--diff-filter=U"}), "src/a.txt\n");
}

// The parameters are the palette's number and the window's scale factor.
class TabPicture : public TabOps, public ::testing::WithParamInterface<std::tuple<std::uint8_t, float>> {};

TEST_P(TabPicture, TheStatusBarOfALoadedDiff) {
  const auto [palette, scale] = GetParam();
  theme::set_current(palette);
  open({1000, 420}, scale);
  // A discard puts the undo link into the bar, and leaves src/a.txt as the diff's one file.
  ask(Job::DiscardFiles{{"c.txt"}});
  ASSERT_TRUE(settled());
  update_tab([](RepoView& v, auto&) {
    v.status_menu = repo_view::StatusMenu::Whitespace;
    v.context_menu.open = true;
  });
  win->frame();
  const QImage img = fw::render_window(win->window());
  const std::string path = (std::filesystem::path(::testing::TempDir()) /
                            ("tab-status-" + std::to_string(palette) + "@" + std::to_string(int(scale)) + "x.png"))
                               .string();
  ASSERT_TRUE(fw::save_png(img, path));
  const theme::Theme& th = theme::current();
  auto bar = win->bounds("status-bar");
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->size.height, 24);
  // Bounds are in logical pixels and the image in device pixels, so positions are multiplied by
  // the scale: at scale 2 the point (2, 12) is read at (4, 24). The mask drops the alpha byte.
  auto pixel = [&](float x, float y) { return std::uint32_t(img.pixel(int(x * scale), int(y * scale))) & 0xffffff; };
  // Samples near the bar's left edge, halfway down its 24 px. The expected colour is the panel's
  // laid over the window background, with a tolerance of 1.
  EXPECT_PRED3(ui::testing::near_rgb, pixel(bar->left() + 2, bar->top() + 12),
               ui::testing::over(th.panel_background, th.background), 1);
  EXPECT_TRUE(win->bounds("ws-show-Leading"));
  EXPECT_EQ(pane().read(app).model->files.size(), 1u) << "the diff of src/a.txt is on screen";
  EXPECT_TRUE(win->bounds("status-undo-discard"));
  // The palette is global to the process, so it is set back for the tests that run after this one.
  theme::set_current(theme::Dark);
}

INSTANTIATE_TEST_SUITE_P(Palettes, TabPicture,
                         ::testing::Combine(::testing::Values<std::uint8_t>(0, 1, 2), ::testing::Values(1.0f, 2.0f)));

}  // namespace
