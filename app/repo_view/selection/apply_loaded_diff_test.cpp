// Applying finished diff loads to a tab on a real repository: a refresh with
// the same content touches only the comments, a failed load keeps or empties
// what is shown, pending reveals wait only for their own scope, and a shown
// commit gets its card, its annotated tags and its signature state.

#include "repo_view/selection/apply_loaded_diff.h"

#include <gtest/gtest.h>

#include "diff_view/diff_view.h"
#include "git/commits.h"
#include "testing/fixtures.h"
#include "testing/run_until.h"
#include "testing/temp_repo.h"

namespace selection {
namespace {

using repo_view::ChangeScope;
using repo_view::RepoView;
using repo_view::Scope;
using testing_support::TempDir;
using testing_support::TempRepo;

// Each test gets its own config directory, app and repository, with a tab opened on that
// repository. load() runs the review loader in the calling thread and apply() hands an outcome to
// apply_loaded_diff inside an update of the tab, so a test decides which outcomes arrive and in
// what order.
class ApplyLoadedDiff : public ::testing::Test {
 protected:
  // env is initialised from config.str(), so config has to be declared before it. tab comes last
  // and is therefore released before the app it was made in.
  TempDir config;
  testing_support::ScopedEnv env{"VANTREL_CONFIG_DIR", config.str()};
  fw::App app;
  TempRepo repo;
  fw::Entity<RepoView> tab;

  void SetUp() override {
    app.set_global(state::Settings{});
    repo.write("a.txt", "one\ntwo\n");
    repo.commit_all("first");
    // Left uncommitted, so the worktree diff has exactly one changed file while HEAD stays at
    // "first".
    repo.write("a.txt", "one\nthree\n");
    // Both tags land on HEAD, one annotated and one lightweight, so a test can tell which of them
    // reaches the commit card.
    repo.git({"tag", "-a", "v1", "-m", "Release one"});
    repo.git({"tag", "light"});
    tab = repo_view::new_view(*git::Repo::open(repo.path()), app);
    // Let the tab's own first loads settle, so only the applies below change it.
    ASSERT_TRUE(app_testing::run_until(app, [&] { return tab.read(app).meta.loaded && !tab.read(app).reload_pending; }));
  }

  // with_commit attaches HEAD's details whatever the target is, so it belongs with a target that
  // is HEAD itself.
  LoadedDiff load(const target::Target& target, bool with_commit = false) {
    auto m = model::load_review(tab.read(app).repo, target, model::LoadInput{}, model::DiffOptions{}, nullptr, nullptr);
    EXPECT_TRUE(m) << (m ? "" : m.error().to_string());
    LoadedDiff d{std::move(*m), std::nullopt};
    if (with_commit) d.commit = git::commit_details(tab.read(app).repo, {"HEAD"})->front();
    return d;
  }
  void apply(Result<LoadedDiff> outcome, bool keep) {
    tab.update(app, [&](RepoView& v, fw::Context<RepoView>& cx) { apply_loaded_diff(v, std::move(outcome), keep, cx); });
  }
  template <class F>
  void update(F f) {
    tab.update(app, [&](RepoView& v, fw::Context<RepoView>& cx) { f(v, cx); });
  }
  const diff_view::DiffView& pane() { return tab.read(app).diff_view.read(app); }
};

TEST_F(ApplyLoadedDiff, ARefreshOfTheSameDiffOnlyReplacesTheComments) {
  update([](RepoView& v, fw::Context<RepoView>& cx) { repo_view::set_scope(v, cx, Scope::Changes{ChangeScope::Uncommitted}); });
  ASSERT_TRUE(app_testing::run_until(app, [&] { return !tab.read(app).reload_pending; }));
  // The baseline: a first apply puts a model in the pane that the later applies are compared with.
  apply(load(target::Target::worktree()), false);
  auto model = pane().model;
  ASSERT_TRUE(model);
  ASSERT_EQ(model->files.size(), 1u);
  // Any value but 0 will do; it makes a reset of the reading position visible further down.
  tab.read(app).diff_view.update(app, [](diff_view::DiffView& d, diff_view::Cx&) { d.scroll_y = 7; });

  LoadedDiff again = load(target::Target::worktree());
  model::PlacedComment c;
  c.comment.id = "c1";
  // The new comment is the one difference from what is shown. The diff content is the same, so
  // with keep set the apply takes the short way.
  again.diff.comments.push_back(c);
  apply(again, true);
  EXPECT_EQ(pane().model, model);  // the very same model: not set again
  EXPECT_EQ(pane().comments->size(), 1u);
  // (the comments keep the reading position, which the pane re-anchors)
  tab.read(app).diff_view.update(app, [](diff_view::DiffView& d, diff_view::Cx&) { d.scroll_y = 7; });

  // The same content chosen anew (no position kept) goes the whole way.
  apply(load(target::Target::worktree()), false);
  // Equal content is not enough to keep the model: with keep false a new one is set and the scroll
  // position of 7 goes back to 0.
  EXPECT_NE(pane().model, model);
  EXPECT_EQ(pane().scroll_y, 0);
  // The text is set with the scope even though this diff does have a file, so it is ready before
  // it is needed.
  EXPECT_EQ(pane().empty_text, "No uncommitted changes");
}

TEST_F(ApplyLoadedDiff, AFailedLoadKeepsTheLastDiffOnlyWhenThePositionIsKept) {
  std::string head = repo.rev("HEAD");
  update([&](RepoView& v, fw::Context<RepoView>&) { v.scope = Scope::Commits{head, head}; });
  // A successful load first, so that there is a title, a commit card and a model for the failures
  // to keep or to clear.
  apply(load(target::Target::commit(head), true), false);
  ASSERT_TRUE(tab.read(app).selection_title);
  auto model = pane().model;
  ::testing::internal::CaptureStderr();
  // The context goes in front of the message, which gives "can't read the diff: git diff failed"
  // both in the log line and in load_error.
  apply(std::unexpected(Error("git diff failed").context("can't read the diff")), true);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "vantrel: loading " + tab.read(app).repo.top.string() + " failed: can't read the diff: git diff failed\n");
  EXPECT_EQ(tab.read(app).load_error, std::optional<std::string>("can't read the diff: git diff failed"));
  EXPECT_EQ(pane().model, model);
  EXPECT_TRUE(tab.read(app).selection_title);
  EXPECT_TRUE(pane().commit);

  ::testing::internal::CaptureStderr();
  // The same kind of failure without keep: title, commit card and fingerprint are cleared, since
  // they would describe something other than what was asked for.
  apply(std::unexpected(Error("gone")), false);
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(tab.read(app).selection_title);
  EXPECT_EQ(tab.read(app).diff_fingerprint, 0u);
  EXPECT_FALSE(pane().commit);
  // The pane gets a model with no files rather than no model, so code reading pane().model still
  // finds one.
  ASSERT_TRUE(pane().model);
  EXPECT_TRUE(pane().model->files.empty());

  // The next load that succeeds takes the error away again.
  apply(load(target::Target::commit(head), true), false);
  EXPECT_FALSE(tab.read(app).load_error);
}

TEST_F(ApplyLoadedDiff, PendingRevealsWaitOnlyForTheirOwnScope) {
  Scope uncommitted = Scope::Changes{ChangeScope::Uncommitted};
  update([&](RepoView& v, fw::Context<RepoView>& cx) { repo_view::set_scope(v, cx, uncommitted); });
  ASSERT_TRUE(app_testing::run_until(app, [&] { return !tab.read(app).reload_pending; }));
  update([&](RepoView& v, fw::Context<RepoView>&) {
    // Both reveals are filed under All while the tab shows Uncommitted. Applying the Uncommitted
    // load drops them instead of letting them wait, and nothing reaches the pane.
    v.pending_file_reveal = RepoView::PendingFileReveal{Scope::Changes{ChangeScope::All}, "a.txt"};
    v.pending_comment_reveal = RepoView::PendingCommentReveal{Scope::Changes{ChangeScope::All}, "c1"};
  });
  apply(load(target::Target::worktree()), false);
  EXPECT_FALSE(tab.read(app).pending_file_reveal);
  EXPECT_FALSE(tab.read(app).pending_comment_reveal);
  EXPECT_FALSE(pane().pending_reveal);

  update([&](RepoView& v, fw::Context<RepoView>&) {
    // The same file, now filed under the scope being shown: the apply takes it off the tab and
    // hands it to the pane as a file target.
    v.pending_file_reveal = RepoView::PendingFileReveal{uncommitted, "a.txt"};
  });
  apply(load(target::Target::worktree()), false);
  EXPECT_FALSE(tab.read(app).pending_file_reveal);
  ASSERT_TRUE(pane().pending_reveal);
  EXPECT_EQ(*pane().pending_reveal, diff_view::RevealTarget::file("a.txt"));
}

TEST_F(ApplyLoadedDiff, AShownCommitGetsItsAnnotatedTagsAndItsSignatureState) {
  std::string head = repo.rev("HEAD");
  // The scope is written straight to the field, not through set_scope, so there is no reload to
  // wait for before the apply.
  update([&](RepoView& v, fw::Context<RepoView>&) { v.scope = Scope::Commits{head, head}; });
  apply(load(target::Target::commit(head), true), false);
  ASSERT_TRUE(pane().commit);
  EXPECT_EQ(pane().commit->details.id, head);
  EXPECT_EQ(pane().commit_id, std::optional<std::string>(head));
  EXPECT_EQ(pane().empty_text, "This commit doesn't change any files");
  // The annotated tag's message is read in the background; the light one has none.
  ASSERT_TRUE(app_testing::run_until(app, [&] { return pane().commit_tags && !pane().commit_tags->empty(); }));
  // HEAD carries two tags, but "light" has no tag object of its own and is left out.
  ASSERT_EQ(pane().commit_tags->size(), 1u);
  EXPECT_EQ((*pane().commit_tags)[0].name, "v1");
  EXPECT_EQ((*pane().commit_tags)[0].details.subject, "Release one");
  // The signature check answers: not signed.
  ASSERT_TRUE(app_testing::run_until(app, [&] { return pane().signature.checked; }));
  // checked with an empty result is how an unsigned commit looks; checked alone tells it from one
  // still being looked at.
  EXPECT_FALSE(pane().signature.result);
  // The answer "not signed" is cached too, so the check need not run again for this commit.
  EXPECT_TRUE(tab.read(app).signature_cache.contains(head));

  // Shown again, both come from the caches at once.
  apply(load(target::Target::worktree()), false);
  // The app gets no turn between this apply and the checks below, so tags and signature state must
  // have been filled in by the apply itself.
  apply(load(target::Target::commit(head), true), false);
  EXPECT_FALSE(tab.read(app).tag_task);
  EXPECT_FALSE(tab.read(app).signature_task);
  ASSERT_TRUE(pane().commit_tags);
  EXPECT_EQ(pane().commit_tags->size(), 1u);
  EXPECT_TRUE(pane().signature.checked);
}

TEST_F(ApplyLoadedDiff, ACommitWithoutAnnotatedTagsGetsAnEmptyTagListAtOnce) {
  // Commits the edit SetUp left behind, which moves HEAD off the commit that both tags point at.
  repo.commit_all("second");
  std::string head = repo.rev("HEAD");
  update([&](RepoView& v, fw::Context<RepoView>&) { v.scope = Scope::Commits{head, head}; });
  apply(load(target::Target::commit(head), true), false);
  // No task is started and the list is present but empty, which differs from a list that is still
  // being read.
  EXPECT_FALSE(tab.read(app).tag_task);
  ASSERT_TRUE(pane().commit_tags);
  EXPECT_TRUE(pane().commit_tags->empty());
}

}  // namespace
}  // namespace selection
