// The app-wide diff cache: its bounds, replacement, keys, and the re-labelling
// of a diff taken for another scope with the same sides.

#include "repo_view/load/prefetch_cache.h"

#include <gtest/gtest.h>

namespace load {
namespace {

namespace fs = std::filesystem;

// A file model of about `bytes` estimated bytes (664 of them fixed).
model::FileModelPtr file_of(std::size_t bytes) {
  auto f = std::make_shared<model::FileModel>();
  f->text.assign(bytes > 664 ? bytes - 664 : 0, 'x');
  return f;
}

CacheValue value_with(std::vector<model::FileModelPtr> files, target::ResolvedTarget t = {}) {
  auto dm = std::make_shared<model::DiffModel>();
  dm->files = std::move(files);
  model::ReviewModel rm;
  rm.target = std::move(t);
  rm.model = dm;
  return CacheValue{rm, std::nullopt};
}

LoadRequest request_n(std::uint64_t n) {
  LoadRequest r;
  r.old_side = diff::SideSource::commit("old" + std::to_string(n));
  r.new_side = diff::SideSource::commit("new");
  return r;
}

TEST(PrefetchCache, ADiffOverAnEighthIsNeverCachedAndRemovesTheOldEntry) {
  PrefetchCache c;
  ASSERT_TRUE(c.insert("/r/.git", request_n(1), value_with({file_of(1000)})));
  EXPECT_FALSE(c.insert("/r/.git", request_n(1), value_with({file_of(33'554'433)})));
  EXPECT_FALSE(c.contains("/r/.git", request_n(1)));
  EXPECT_TRUE(c.insert("/r/.git", request_n(2), value_with({file_of(33'554'432)})));
}

TEST(PrefetchCache, KeepsAtMost64Entries) {
  PrefetchCache c;
  for (std::uint64_t i = 0; i < 65; ++i) ASSERT_TRUE(c.insert("/r/.git", request_n(i), value_with({file_of(700)})));
  EXPECT_EQ(c.size(), 64u);
  EXPECT_FALSE(c.contains("/r/.git", request_n(0)));
  EXPECT_TRUE(c.contains("/r/.git", request_n(1)));
}

TEST(PrefetchCache, TheBudgetCountsSharedFileModelsOnce) {
  PrefetchCache c(8000);  // an eighth: 1000
  auto shared = file_of(900);
  for (std::uint64_t i = 0; i < 5; ++i) ASSERT_TRUE(c.insert("/r/.git", request_n(i), value_with({shared})));
  for (std::uint64_t i = 10; i < 17; ++i) ASSERT_TRUE(c.insert("/r/.git", request_n(i), value_with({file_of(1000)})));
  // 7 * 1000 + 900 (five entries sharing one model) = 7900.
  EXPECT_EQ(c.size(), 12u);
  // 1000 more would make 8900: the five sharing entries, the oldest, go.
  ASSERT_TRUE(c.insert("/r/.git", request_n(17), value_with({file_of(1000)})));
  EXPECT_EQ(c.size(), 8u);
  EXPECT_TRUE(c.contains("/r/.git", request_n(10)));
  EXPECT_FALSE(c.contains("/r/.git", request_n(4)));
}

TEST(PrefetchCache, ReplacingPutsTheNewValueInFrontAndKeysAreGitDirs) {
  PrefetchCache c(5600);  // eight entries of 700
  auto second = file_of(700);
  ASSERT_TRUE(c.insert("/r/.git", request_n(1), value_with({file_of(700)})));
  ASSERT_TRUE(c.insert("/r/.git", request_n(2), value_with({file_of(700)})));
  ASSERT_TRUE(c.insert("/r/.git", request_n(1), value_with({second})));
  EXPECT_EQ(c.size(), 2u);
  for (std::uint64_t i = 3; i < 10; ++i) ASSERT_TRUE(c.insert("/r/.git", request_n(i), value_with({file_of(700)})));
  // Over budget: the oldest, request 2, goes; the replaced one was put in front.
  EXPECT_FALSE(c.contains("/r/.git", request_n(2)));
  auto got = c.take("/r/.git", request_n(1), {}, nullptr);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->diff.model->files.front(), second);
  // Another worktree of the repository has its own git dir.
  EXPECT_FALSE(c.take("/r/.git/worktrees/w", request_n(1), {}, nullptr));
  EXPECT_TRUE(c.take(fs::path("/r/.git"), request_n(3), {}, nullptr));
}

TEST(PrefetchCache, ADiffTakenForAnotherScopeIsRelabelled) {
  PrefetchCache c;
  // The uncommitted changes: HEAD against the work tree.
  target::ResolvedTarget uncommitted;
  uncommitted.target = target::Target::worktree();
  uncommitted.old_side = diff::SideSource::commit("aaaa");
  uncommitted.new_side = diff::SideSource::worktree();
  auto file = file_of(800);
  CacheValue v = value_with({file}, uncommitted);
  auto own_commits = std::make_shared<model::CommitList>();
  std::const_pointer_cast<model::DiffModel>(v.diff.model)->worktree_target = true;
  std::const_pointer_cast<model::DiffModel>(v.diff.model)->commits = own_commits;
  model::DiffOptions options;
  LoadRequest req = make_request(uncommitted, options, 7);
  ASSERT_TRUE(c.insert("/r/.git", req, v));

  // The branch's changes against a base at HEAD: the same sides, but not
  // shown in groups, so not the same diff.
  target::ResolvedTarget branch;
  branch.target = target::Target::branch("main");
  branch.old_side = uncommitted.old_side;
  branch.new_side = uncommitted.new_side;
  branch.base = "main";
  branch.branch = "topic";
  ASSERT_NE(make_request(branch, options, 7), req);
  EXPECT_FALSE(c.take("/r/.git", make_request(branch, options, 7), branch, nullptr));
  auto commits = std::make_shared<model::CommitList>();
  auto got = c.take("/r/.git", req, branch, commits);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->diff.target, branch);
  EXPECT_EQ(got->diff.target.label(true), branch.label(true));
  EXPECT_NE(got->diff.target.label(true), uncommitted.label(true));
  EXPECT_EQ(got->diff.model->commits, commits);
  EXPECT_FALSE(got->diff.model->worktree_target);
  EXPECT_EQ(got->diff.model->files.front(), file);  // the file models are shared
  // The cached entry keeps its own labels for its own scope.
  auto again = c.take("/r/.git", req, uncommitted, nullptr);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->diff.target, uncommitted);
  EXPECT_EQ(again->diff.model->commits, own_commits);
  EXPECT_TRUE(again->diff.model->worktree_target);
}

TEST(PrefetchCache, CommitDetailsStayOnlyWithTheirCommit) {
  auto one = target::ResolvedTarget::commit("c1", "p1", "subject");
  CacheValue v = value_with({file_of(700)}, one);
  v.commit = git::CommitDetails{};
  v.commit->id = "c1";
  auto range = target::ResolvedTarget::range("p1", "c1", {"c1"});
  EXPECT_FALSE(relabel(v, range, nullptr).commit);
  auto same = one;
  same.subject = "other subject";
  EXPECT_TRUE(relabel(v, same, nullptr).commit);
  EXPECT_EQ(relabel(v, same, nullptr).diff.target.subject, "other subject");
}

TEST(PrefetchCache, ForgettingAGitDirDropsOnlyItsEntriesAndKeepsTheOrder) {
  PrefetchCache c;
  ASSERT_TRUE(c.insert("/a/.git", request_n(1), value_with({file_of(700)})));
  ASSERT_TRUE(c.insert("/b/.git", request_n(2), value_with({file_of(700)})));
  ASSERT_TRUE(c.insert("/a/.git", request_n(3), value_with({file_of(700)})));
  ASSERT_TRUE(c.insert("/b/.git", request_n(4), value_with({file_of(700)})));
  c.forget("/a/.git");
  EXPECT_EQ(c.size(), 2u);
  EXPECT_FALSE(c.contains("/a/.git", request_n(1)));
  EXPECT_FALSE(c.contains("/a/.git", request_n(3)));
  EXPECT_TRUE(c.contains("/b/.git", request_n(2)));
  EXPECT_TRUE(c.contains("/b/.git", request_n(4)));
}

// Every change of the work tree moves the tab's status generation on: the
// diffs of the generations before can't be asked for again, and a burst of
// changes (a build rewriting 2,000 files) must not leave them filling the
// budget once it is over.
TEST(PrefetchCache, ADiffOfANewerGenerationDropsTheWorkTreeDiffsOfOlderOnes) {
  PrefetchCache c;
  model::DiffOptions options;
  target::ResolvedTarget uncommitted;
  uncommitted.target = target::Target::worktree();
  uncommitted.old_side = diff::SideSource::commit("aaaa");
  uncommitted.new_side = diff::SideSource::worktree();
  target::ResolvedTarget staged;
  staged.old_side = diff::SideSource::commit("aaaa");
  staged.new_side = diff::SideSource::index();
  auto commit = target::ResolvedTarget::commit("c1", "p1", "subject");
  for (std::uint64_t g = 10; g < 14; ++g) {
    ASSERT_TRUE(c.insert("/r/.git", make_request(uncommitted, options, g), value_with({file_of(700)})));
    ASSERT_TRUE(c.insert("/r/.git", make_request(staged, options, g), value_with({file_of(700)})));
  }
  ASSERT_TRUE(c.insert("/r/.git", make_request(commit, options, 0), value_with({file_of(700)})));
  // Another work tree's diffs have generations of their own tab.
  ASSERT_TRUE(c.insert("/r/.git/worktrees/w", make_request(uncommitted, options, 5), value_with({file_of(700)})));

  // Both diffs of the newest generation stay, beside the commit's and the
  // other work tree's.
  EXPECT_EQ(c.size(), 4u);
  EXPECT_TRUE(c.contains("/r/.git", make_request(uncommitted, options, 13)));
  EXPECT_TRUE(c.contains("/r/.git", make_request(staged, options, 13)));
  EXPECT_TRUE(c.contains("/r/.git", make_request(commit, options, 0)));
  EXPECT_TRUE(c.contains("/r/.git/worktrees/w", make_request(uncommitted, options, 5)));
  for (std::uint64_t g = 10; g < 13; ++g) {
    EXPECT_FALSE(c.contains("/r/.git", make_request(uncommitted, options, g))) << g;
    EXPECT_FALSE(c.contains("/r/.git", make_request(staged, options, g))) << g;
  }
  // A commit's diff coming later drops nothing.
  ASSERT_TRUE(c.insert("/r/.git", make_request(target::ResolvedTarget::commit("c2", "c1", "s"), options, 13),
                       value_with({file_of(700)})));
  EXPECT_EQ(c.size(), 5u);
}

TEST(LoadRequests, OnlyWorkTreeAndIndexSidesCarryTheGeneration) {
  model::DiffOptions options;
  options.context = 9999;
  options.whole_files = {"b", "a"};
  auto commits = target::ResolvedTarget::commit("c", "p", "s");
  LoadRequest a = make_request(commits, options, 42);
  EXPECT_EQ(a.generation, 0u);
  EXPECT_EQ(a.context, 9999u);
  EXPECT_EQ(a.whole_files, (std::set<std::string>{"a", "b"}));
  target::ResolvedTarget staged;
  staged.old_side = diff::SideSource::commit("h");
  staged.new_side = diff::SideSource::index();
  EXPECT_EQ(make_request(staged, options, 42).generation, 42u);
  EXPECT_NE(make_request(staged, options, 42), make_request(staged, options, 43));
  options.ignore_whitespace = true;
  EXPECT_NE(make_request(commits, options, 0), a);
}

}  // namespace
}  // namespace load
