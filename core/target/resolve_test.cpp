/*
 * Resolves review targets against real git repositories in temporary directories and checks what
 * comes out: an old side, a new side, the commits between them, a label and the arguments for git
 * diff. Most tests build a small history, move branches or refs with plain git commands, and
 * compare the resolved ids with the ones recorded while committing. Failures are compared by their
 * exact message where the wording matters. Later tests also send a review handoff, since the
 * since-send targets compare against the tree such a send stored. The order of git commands within
 * a test matters, because each step changes what the next resolve sees.
 */
#include "target/resolve.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "git/program.h"
#include "git/refs.h"
#include "git/runner.h"
#include "history/commit_record.h"
#include "review/handoff.h"
#include "review/store.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace fs = std::filesystem;

namespace {

using target::EMPTY_TREE;
using target::ResolvedTarget;
using target::SideSource;
using target::Target;
using testing_support::TempRepo;

using testing_support::open_repo;

// A failure is recorded without ending the test, and the empty target returned then keeps the
// caller's later lines from reading a missing value.
ResolvedTarget resolved(const Target& t, const git::Repo& repo) {
  auto r = target::resolve(t, repo);
  EXPECT_TRUE(r) << t.key() << ": " << r.error().to_string();
  return r ? *r : ResolvedTarget{};
}

// The reverse of resolved(): an unexpected success is recorded and gives an empty string, so a
// caller's comparison with a message fails as well.
std::string error_of(const Target& t, const git::Repo& repo) {
  auto r = target::resolve(t, repo);
  EXPECT_FALSE(r) << t.key() << " resolved";
  return r ? std::string() : r.error().to_string();
}

// main: m1, m2; feature (checked out): f1, f2 on top of m2.
struct BranchRepo {
  // Once built, HEAD is feature at f2 and the work tree is clean. Every test makes its own copy,
  // so it may move branches or write files without touching another test.
  TempRepo t;
  std::string m1, m2, f1, f2;
  BranchRepo() {
    t.write("a.txt", "one\n");
    m1 = t.commit_all("first");
    t.write("a.txt", "two\n");
    m2 = t.commit_all("second");
    // The branch starts at m2 and main stays there, so m2 is both main's tip and the merge base
    // that later tests expect.
    t.git({"checkout", "-q", "-b", "feature"});
    t.write("b.txt", "feature\n");
    f1 = t.commit_all("feature one");
    t.write("b.txt", "feature 2\n");
    f2 = t.commit_all("feature two");
  }
};

TEST(Resolve, RepositoryWithoutCommits) {
  TempRepo t;
  t.write("new.txt", "hello\n");
  auto repo = open_repo(t);

  auto wt = resolved(Target::worktree(), repo);
  // With no HEAD commit to compare with, the empty tree stands in as the old side.
  EXPECT_EQ(wt.old_side, SideSource::commit(std::string(EMPTY_TREE)));
  EXPECT_EQ(wt.new_side, SideSource::worktree());
  // A single endpoint makes git diff compare that tree with the work tree, so the new side needs
  // no argument.
  EXPECT_EQ(target::diff_endpoints(wt), std::vector<std::string>{std::string(EMPTY_TREE)});

  auto staged = resolved(Target::staged(), repo);
  EXPECT_EQ(staged.new_side, SideSource::index());
  // --cached makes git diff compare the tree with the index instead of the work tree.
  EXPECT_EQ(target::diff_endpoints(staged), (std::vector<std::string>{"--cached", std::string(EMPTY_TREE)}));

  // A branch target needs a HEAD commit to list commits from, so here it fails and its message
  // points to a target that does work.
  EXPECT_EQ(error_of(Target::branch(), repo),
            "this repository has no commits yet; review its uncommitted changes instead (`--target worktree`)");

  // The id and the branch are separate answers: before the first commit there is a branch name but
  // no commit for it.
  const target::HeadState head = target::head(repo);
  EXPECT_FALSE(head.id);
  EXPECT_EQ(head.branch, "main");  // the unborn branch is named
}

TEST(Resolve, UncommittedTargetsAgainstHead) {
  BranchRepo b;
  auto repo = open_repo(b.t);
  auto wt = resolved(Target::worktree(), repo);
  EXPECT_EQ(wt.old_side, SideSource::commit(b.f2));
  EXPECT_EQ(wt.new_side, SideSource::worktree());
  EXPECT_TRUE(wt.commits.empty());
  // The three are optionals, so this asks whether any of them is set at all, not whether its text
  // is empty.
  EXPECT_FALSE(wt.base || wt.branch || wt.subject);
  EXPECT_EQ(wt.label(true), "Uncommitted changes");

  auto staged = resolved(Target::staged(), repo);
  EXPECT_EQ(target::diff_endpoints(staged), (std::vector<std::string>{"--cached", b.f2}));
  EXPECT_EQ(staged.label(true), "Staged changes");

  auto unstaged = resolved(Target::unstaged(), repo);
  EXPECT_EQ(unstaged.old_side, SideSource::index());
  EXPECT_EQ(unstaged.new_side, SideSource::worktree());
  // No arguments is the right answer here: a bare git diff already compares the index with the
  // work tree.
  EXPECT_TRUE(target::diff_endpoints(unstaged).empty());
  EXPECT_EQ(unstaged.label(true), "Unstaged changes");
}

TEST(Resolve, BranchAgainstItsBase) {
  BranchRepo b;
  auto repo = open_repo(b.t);

  auto r = resolved(Target::branch("main"), repo);
  EXPECT_EQ(r.target, Target::branch("main"));
  EXPECT_EQ(r.old_side, SideSource::commit(b.m2));
  EXPECT_EQ(r.new_side, SideSource::worktree());
  // Commits come newest first, and the old side m2 itself is not among them.
  EXPECT_EQ(r.commits, (std::vector<std::string>{b.f2, b.f1}));
  EXPECT_EQ(r.base, "main");
  EXPECT_EQ(r.branch, "feature");
  EXPECT_FALSE(r.subject);
  // The flag asks the label to mention uncommitted changes. It shows because this target's new
  // side is the work tree; with false the same target gives the count alone.
  EXPECT_EQ(r.label(true), "feature vs main (2 commits + uncommitted)");
  EXPECT_EQ(r.label(false), "feature vs main (2 commits)");
  EXPECT_EQ(target::diff_endpoints(r), std::vector<std::string>{b.m2});

  // Without a base the default base is found (main: no origin here).
  auto d = resolved(Target::branch(), repo);
  EXPECT_EQ(d.base, "main");
  EXPECT_EQ(d.old_side, SideSource::commit(b.m2));

  // The second argument ends the comparison at HEAD's commit. The new side is then f2 instead of
  // the work tree, and label(true) has no uncommitted part to mention.
  auto committed = resolved(Target::branch("main", true), repo);
  EXPECT_EQ(committed.new_side, SideSource::commit(b.f2));
  EXPECT_EQ(committed.label(true), "feature vs main (2 commits)");
  // The full ref name resolves to the same commit, and the label shortens it to the branch name.
  EXPECT_EQ(resolved(Target::branch("refs/heads/main", true), repo).label(true), "feature vs main (2 commits)");
  // Two commits on the command line keep the work tree out of the diff, where the work tree form
  // above passes just m2.
  EXPECT_EQ(target::diff_endpoints(committed), (std::vector<std::string>{b.m2, b.f2}));

  // The base may lie ahead of the branch point: the merge base is the old side.
  b.t.git({"checkout", "-q", "main"});
  // This gives main a commit that feature lacks, so main's tip and the merge base are no longer
  // the same commit.
  b.t.write("c.txt", "main moves on\n");
  b.t.commit_all("third");
  b.t.git({"checkout", "-q", "feature"});
  auto after = resolved(Target::branch("main"), repo);
  // The old side stays at m2 although main has moved on, and m2..f2 still holds f2 and f1.
  EXPECT_EQ(after.old_side, SideSource::commit(b.m2));
  EXPECT_EQ(after.commits.size(), 2u);
}

// The ends of a commit range are told as soon as they are known, with the
// same resolving as without; targets without a range tell nothing.
TEST(Resolve, RangeEndsAreToldBeforeTheCommitsAreListed) {
  BranchRepo b;
  auto repo = open_repo(b.t);
  struct Case {
    Target target;
    // The expected calls in order, each a pair of from and to ids. An empty list means the
    // callback must not run.
    std::vector<std::pair<std::string, std::string>> told;
  } cases[] = {
      {Target::branch("main"), {{b.m2, b.f2}}},
      {Target::branch("main", true), {{b.m2, b.f2}}},
      {Target::range(b.m1, "feature"), {{b.m1, b.f2}}},
      {Target::range(std::string(target::EMPTY_TREE), b.m2), {{std::string(target::EMPTY_TREE), b.m2}}},
      {Target::worktree(), {}},
      {Target::commit(b.f1), {}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> told;
    // The nullopt leaves the head state for resolve to find out; the callback after it receives
    // full ids, even where the target used a name such as "feature".
    auto r = target::resolve(c.target, repo, std::nullopt,
                             [&](const std::string& from, const std::string& to) { told.emplace_back(from, to); });
    ASSERT_TRUE(r) << c.target.key();
    // Resolving again without a callback must give an equal target, so listening changes nothing
    // in the result.
    EXPECT_EQ(*r, resolved(c.target, repo)) << c.target.key();
    EXPECT_EQ(told, c.told) << c.target.key();
  }
  // The base fails to resolve before either end is known, so the callback must stay silent.
  std::vector<std::string> none;
  EXPECT_FALSE(target::resolve(Target::branch("no-such-base"), repo, std::nullopt,
                               [&](const std::string& from, const std::string&) { none.push_back(from); }));
  EXPECT_TRUE(none.empty());
}

TEST(Resolve, BranchWithAGivenHeadStateSkipsTheHeadQuery) {
  BranchRepo b;
  auto repo = open_repo(b.t);
  // A head state from the caller is trusted as it is.
  auto r = target::resolve(Target::branch("main"), repo, target::HeadState{b.f1, "named-by-caller"});
  ASSERT_TRUE(r) << r.error().to_string();
  // HEAD is really at f2, but the given state says f1, so the range is m2..f1 and holds one
  // commit. Listing f2 here would mean that git had been asked after all.
  EXPECT_EQ(r->commits, std::vector<std::string>{b.f1});
  // No such branch exists in the repository; the name is taken over unchecked and reaches the
  // label.
  EXPECT_EQ(r->branch, "named-by-caller");
  EXPECT_EQ(r->label(true), "named-by-caller vs main (1 commit + uncommitted)");

  // A given state without an id counts as a repository without commits, even though this one has
  // four.
  auto none = target::resolve(Target::branch("main"), repo, target::HeadState{std::nullopt, "main"});
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().to_string().find("no commits yet"), std::string::npos);
}

// The base's commit, when the caller has just read it, is not asked of git
// again; the result is the same as when git is asked.
TEST(Resolve, BranchWithTheBasesCommitGivenSkipsItsQuery) {
  BranchRepo b;
  auto repo = open_repo(b.t);
  // Resolved with the ordinary git before the wrapper goes in, this is the result every case below
  // must match.
  const auto plain = target::resolve(Target::branch("main", true), repo);
  ASSERT_TRUE(plain) << plain.error().to_string();
  // git ends its output with a newline, which must go before the text can serve as a commit id.
  const std::string main_id(git::textio::trim(b.t.git({"rev-parse", "main"}, true)));

  testing_support::TempDir dir;
  const std::filesystem::path log = dir.path() / "log";
  // Looked up before the wrapper is installed, because the script must hand over to the actual git
  // and not to itself.
  const std::string real_git = git::find_git().program;
  // The script appends its arguments to the log as one line, then replaces itself with the real
  // git and the same arguments, so callers get git's own output and exit status.
  testing_support::write_file(dir.path() / "git", "#!/bin/sh\necho \"$*\" >> '" + log.string() + "'\nexec '" +
                                                      real_git + "' \"$@\"\n");
  // Without the execute permission the script could not be started as a program.
  std::filesystem::permissions(dir.path() / "git", std::filesystem::perms::owner_all);
  testing_support::ScopedGitPath wrapper(dir.path() / "git");
  // A missing log means no git ran through the wrapper since the last removal, which counts as not
  // asked.
  const auto asked_for_main = [&] {
    const std::string text = std::filesystem::exists(log) ? testing_support::read_file(log) : "";
    return text.find("main^{commit}") != std::string::npos;
  };

  // A given commit is used when its name equals the target's base. The row named "other" carries
  // the right id but the wrong name, so git must still be asked about main.
  struct Case {
    std::optional<target::BaseCommit> given;
    bool asks;
  } cases[] = {{std::nullopt, true}, {target::BaseCommit{"main", main_id}, false}, {target::BaseCommit{"other", main_id}, true}};
  for (const Case& c : cases) {
    // Each case starts with no log, or the first case's query for main would also be found in the
    // second.
    std::filesystem::remove(log);
    int told = 0;
    const auto r = target::resolve_telling_sides(
        Target::branch("main", true), repo, std::nullopt,
        [&](const SideSource& old_side, const SideSource& new_side) {
          ++told;
          EXPECT_EQ(old_side, plain->old_side);
          EXPECT_EQ(new_side, plain->new_side);
        },
        c.given);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, *plain);
    // The sides are told exactly once, whether the base's commit was given or had to be queried.
    EXPECT_EQ(told, 1);
    EXPECT_EQ(asked_for_main(), c.asks) << (c.given ? c.given->name : "none");
  }
}

TEST(Resolve, BranchCountTexts) {
  BranchRepo b;
  auto repo = open_repo(b.t);
  b.t.git({"checkout", "-q", "main"});
  // On the base itself: nothing in range.
  auto zero = resolved(Target::branch("main", true), repo);
  // HEAD and main are both m2, so the range m2..m2 is empty. That is a valid result and not an
  // error.
  EXPECT_TRUE(zero.commits.empty());
  EXPECT_EQ(zero.label(true), "main vs main (0 commits)");

  // The label is built from the fields alone, so a copy with changed fields and a made-up commit
  // "x" is enough to reach its fallbacks.
  ResolvedTarget no_base = zero;
  no_base.base.reset();
  no_base.branch.reset();
  no_base.commits = {"x"};
  // A missing branch reads as HEAD, a missing base leaves nothing between the two spaces, and a
  // count of one drops the plural.
  EXPECT_EQ(no_base.label(false), "HEAD vs  (1 commit)");
}

TEST(Resolve, DetachedHead) {
  BranchRepo b;
  b.t.git({"checkout", "-q", "--detach", b.f1});
  auto repo = open_repo(b.t);

  // The head state reports no branch when detached; the resolved target below fills in the word
  // HEAD instead.
  const target::HeadState head = target::head(repo);
  EXPECT_EQ(head.id, b.f1);
  EXPECT_FALSE(head.branch);

  auto r = resolved(Target::branch("main"), repo);
  EXPECT_EQ(r.branch, "HEAD");
  EXPECT_EQ(r.commits, std::vector<std::string>{b.f1});
  // rfind with position 0 can match at the very start and nowhere else, so this tests the
  // beginning of the label and ignores the rest.
  EXPECT_EQ(r.label(true).rfind("HEAD vs main", 0), 0u);

  // Since-send reads the shared log of detached reviews.
  EXPECT_EQ(error_of(Target::since_send(), repo),
            "nothing has been sent to an agent from detached yet; review the branch instead (`--target branch`)");
}

TEST(Resolve, DefaultBase) {
  BranchRepo b;
  auto repo = open_repo(b.t);
  EXPECT_EQ(target::default_base(repo), "main");

  // On main itself main is skipped; master, trunk or develop may serve.
  b.t.git({"checkout", "-q", "main"});
  // There is no origin, main is the checked-out branch and no other candidate exists yet, so the
  // search ends with nothing.
  EXPECT_EQ(target::default_base(repo), std::nullopt);
  EXPECT_EQ(error_of(Target::branch(), repo),
            "couldn't find a base branch (tried origin/HEAD, main, master); pass one explicitly");
  // The branches are added from the last candidate to the first. Each new one takes over from the
  // one before, which shows the order master, trunk, develop.
  b.t.git({"branch", "develop", b.m1});
  EXPECT_EQ(target::default_base(repo), "develop");
  b.t.git({"branch", "trunk", b.m1});
  EXPECT_EQ(target::default_base(repo), "trunk");
  b.t.git({"branch", "master", b.m1});
  EXPECT_EQ(target::default_base(repo), "master");

  // origin/main is tried before every local candidate.
  b.t.git({"update-ref", "refs/remotes/origin/main", b.m1});
  // Writing the ref directly is enough; no remote has to be configured for origin/main to count.
  EXPECT_EQ(target::default_base(repo), "origin/main");

  // origin/HEAD wins, even when it names the checked-out branch.
  b.t.git({"update-ref", "refs/remotes/origin/feature", b.f1});
  b.t.git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/feature"});
  EXPECT_EQ(target::default_base(repo), "origin/feature");
}

// A candidate counts only when it names a commit, peeled as git peels it:
// an annotated tag gives its commit, a name for a tree is passed over. The
// id given is git's own for that name.
TEST(Resolve, DefaultBaseCandidatesNameCommits) {
  BranchRepo b;
  auto repo = open_repo(b.t);
  b.t.git({"checkout", "-q", "main"});
  // A lightweight tag straight on a tree and an annotated tag on a tree cover both ways in which a
  // name can exist without leading to a commit.
  b.t.git({"tag", "develop", "main^{tree}"});
  b.t.git({"tag", "-a", "-m", "tree", "master", "main^{tree}"});
  // main is checked out and therefore skipped, and the develop and master tags are passed over, so
  // no candidate is left.
  EXPECT_EQ(target::default_base(repo), std::nullopt);
  // An annotated tag is an object with an id of its own, which makes the tag's id and its commit's
  // id differ in the checks below.
  b.t.git({"tag", "-a", "-m", "release", "trunk", b.m1});
  std::optional<target::BaseCommit> commit;
  {
    // The trace lives in its own block so that the rev() calls further down, which also run git,
    // stay out of the count.
    testing_support::GitTrace trace;
    EXPECT_EQ(target::default_base(repo, &commit), "trunk");
    // The commit id has to come from the candidate search itself, with no separate rev-parse for
    // the chosen name.
    EXPECT_EQ(trace.count("rev-parse --verify"), 0);
  }
  ASSERT_TRUE(commit);
  EXPECT_EQ(commit->id, b.t.rev("trunk^{commit}"));
  // The id must be the peeled commit, not the tag object that the bare name gives.
  EXPECT_NE(commit->id, b.t.rev("trunk"));
  // Each answer stays with its own name.
  b.t.git({"tag", "-d", "trunk", "develop"});
  // The tags had to go first: git looks in refs/tags before refs/heads for a short name, so the
  // tree tag would hide this branch, and trunk would be preferred to it.
  b.t.git({"branch", "develop", b.m1});
  // The same variable still holds trunk's answer, so this also checks that it gets overwritten.
  EXPECT_EQ(target::default_base(repo, &commit), "develop");
  EXPECT_EQ(commit->id, b.m1);
}

TEST(Resolve, RemoteTrackingBase) {
  TempRepo upstream;
  upstream.write("a.txt", "base\n");
  const std::string base = upstream.commit_all("base");
  TempRepo t;
  t.git({"remote", "add", "origin", upstream.str()});
  t.git({"fetch", "-q", "origin"});
  // This writes refs/remotes/origin/HEAD as a symbolic ref to origin/main, which a plain fetch
  // into an added remote need not do.
  t.git({"remote", "set-head", "origin", "main"});
  t.git({"checkout", "-q", "-b", "topic", "origin/main"});
  t.write("a.txt", "changed\n");
  const std::string tip = t.commit_all("on topic");
  auto repo = open_repo(t);

  // The name returned is the branch that origin/HEAD points to, not origin/HEAD itself. The clone
  // has no local main to fall back on.
  EXPECT_EQ(target::default_base(repo), "origin/main");
  auto r = resolved(Target::branch(), repo);
  EXPECT_EQ(r.base, "origin/main");
  EXPECT_EQ(r.old_side, SideSource::commit(base));
  EXPECT_EQ(r.commits, std::vector<std::string>{tip});
  EXPECT_EQ(r.label(true), "topic vs origin/main (1 commit + uncommitted)");

  auto cmp = resolved(Target::compare("origin/main", "topic"), repo);
  EXPECT_EQ(cmp.old_side, SideSource::commit(base));
  EXPECT_EQ(cmp.new_side, SideSource::commit(tip));
}

TEST(Resolve, OneCommit) {
  BranchRepo b;
  auto repo = open_repo(b.t);

  // main~1 is m1, the first commit. It has no parent, so the empty tree becomes its old side and
  // the diff shows every file as added.
  auto root = resolved(Target::commit("main~1"), repo);
  EXPECT_EQ(root.target, Target::commit("main~1"));  // the caller's text stays
  EXPECT_EQ(root.old_side, SideSource::commit(std::string(EMPTY_TREE)));
  EXPECT_EQ(root.new_side, SideSource::commit(b.m1));
  EXPECT_EQ(root.commits, std::vector<std::string>{b.m1});
  EXPECT_EQ(root.subject, "first");
  EXPECT_EQ(target::diff_endpoints(root), (std::vector<std::string>{std::string(EMPTY_TREE), b.m1}));
  // The label is the first eight digits of the id followed by the subject.
  EXPECT_EQ(root.label(true), b.m1.substr(0, 8) + " first");

  // Ten digits are enough to name f1, and the sides still come back as full ids.
  auto second = resolved(Target::commit(b.f1.substr(0, 10)), repo);
  EXPECT_EQ(second.old_side, SideSource::commit(b.m2));
  EXPECT_EQ(second.new_side, SideSource::commit(b.f1));
  EXPECT_EQ(second.subject, "feature one");

  // A tag names its commit.
  b.t.git({"tag", "-a", "-m", "tagged", "v1", b.m2});
  EXPECT_EQ(resolved(Target::commit("v1"), repo).new_side, SideSource::commit(b.m2));

  auto missing = target::resolve(Target::commit("no-such-rev"), repo);
  ASSERT_FALSE(missing);
  // The error keeps git's own failure for callers that want it, while its text, checked below, is
  // worded by the tool.
  EXPECT_NE(missing.error().git_error(), nullptr);
  // In the tool's words, on one line, for every revision a target names.
  for (const Target& t : {Target::commit("no-such-rev"), Target::range("no-such-rev", "HEAD"),
                          Target::range("HEAD", "no-such-rev"), Target::compare("no-such-rev", "HEAD"),
                          Target::compare("HEAD", "no-such-rev"), Target::branch("no-such-rev")})
    EXPECT_EQ(error_of(t, repo), "no-such-rev doesn't name a commit of this repository") << t.key();

  // A tree is not a commit.
  EXPECT_FALSE(target::resolve(Target::commit(b.m1 + "^{tree}"), repo));
}

TEST(Resolve, Ranges) {
  BranchRepo b;
  auto repo = open_repo(b.t);

  auto r = resolved(Target::range("main", "feature"), repo);
  EXPECT_EQ(r.target, Target::range("main", "feature"));
  EXPECT_EQ(r.old_side, SideSource::commit(b.m2));
  EXPECT_EQ(r.new_side, SideSource::commit(b.f2));
  EXPECT_EQ(r.commits, (std::vector<std::string>{b.f2, b.f1}));
  // A range is labelled by the resolved ids, not by the names it was given: here the starts of m2
  // and f2 instead of main and feature.
  EXPECT_EQ(r.label(true), b.m2.substr(0, 8) + ".." + b.f2.substr(0, 8) + " (2 commits)");

  // From the empty tree: the whole history of `to`, the tree id kept as it is.
  auto all = resolved(Target::range(std::string(EMPTY_TREE), "feature"), repo);
  EXPECT_EQ(all.old_side, SideSource::commit(std::string(EMPTY_TREE)));
  // All four commits are listed, the root m1 included, because nothing is excluded at the lower
  // end.
  EXPECT_EQ(all.commits, (std::vector<std::string>{b.f2, b.f1, b.m2, b.m1}));

  EXPECT_FALSE(target::resolve(Target::range("main", "nowhere"), repo));
  EXPECT_FALSE(target::resolve(Target::range("nowhere", "main"), repo));
}

TEST(Resolve, CompareAnotherBranch) {
  BranchRepo b;
  // With main checked out, feature must be read from its ref and not from HEAD or the work tree.
  b.t.git({"checkout", "-q", "main"});
  auto repo = open_repo(b.t);
  auto r = resolved(Target::compare("main", "feature"), repo);
  EXPECT_EQ(r.old_side, SideSource::commit(b.m2));
  EXPECT_EQ(r.new_side, SideSource::commit(b.f2));
  EXPECT_EQ(r.commits, (std::vector<std::string>{b.f2, b.f1}));
  // A compare target sets neither base nor branch, so the names in its label come from the target
  // itself.
  EXPECT_FALSE(r.base || r.branch || r.subject);
  EXPECT_EQ(r.label(true), "feature vs main (2 commits)");
  // As the app's picker names them: the same comparison, labelled by the short names.
  auto full = resolved(Target::compare("refs/heads/main", "refs/heads/feature"), repo);
  EXPECT_EQ(full.commits, r.commits);
  EXPECT_EQ(full.label(true), "feature vs main (2 commits)");
}

TEST(Resolve, UnrelatedHistoriesUseTheBaseItself) {
  BranchRepo b;
  b.t.git({"checkout", "-q", "--orphan", "other"});
  // An orphan checkout keeps the old branch's files in the index. Emptying it makes z.txt the sole
  // file of the new root commit.
  b.t.git({"rm", "-rq", "--cached", "."});
  b.t.write("z.txt", "unrelated\n");
  b.t.git({"add", "z.txt"});
  b.t.git({"commit", "-q", "-m", "unrelated root"});
  const std::string other = b.t.rev("HEAD");
  auto repo = open_repo(b.t);

  auto branch = resolved(Target::branch("main"), repo);
  // main and other share no ancestor, so there is no merge base and main's own tip m2 takes its
  // place.
  EXPECT_EQ(branch.old_side, SideSource::commit(b.m2));
  // None of main's commits can be reached from the new root, so the list holds that one commit.
  EXPECT_EQ(branch.commits, std::vector<std::string>{other});

  auto cmp = resolved(Target::compare("main", "other"), repo);
  EXPECT_EQ(cmp.old_side, SideSource::commit(b.m2));
  EXPECT_EQ(cmp.new_side, SideSource::commit(other));
}

// With unrelated histories the old side is the default base's own commit:
// each candidate's own commit, never another's.
TEST(Resolve, ADefaultBaseOfUnrelatedHistoryIsItsOwnCommit) {
  TempRepo t;
  t.write("a.txt", "main\n");
  t.commit_all("main root");
  // Unrelated roots (of the same files) for the other candidates.
  const std::string tree = t.rev("HEAD^{tree}");
  // commit-tree without a parent makes a root commit and moves no branch. The differing messages
  // give differing ids for the same tree, and taking 40 characters drops the newline.
  auto orphan = [&](const std::string& name) {
    return t.git({"commit-tree", tree, "-m", name + " root"}).substr(0, 40);
  };
  const std::string trunk = orphan("trunk");
  const std::string develop = orphan("develop");
  const std::string remote = orphan("remote");
  t.git({"branch", "trunk", trunk});
  t.git({"branch", "develop", develop});
  t.git({"update-ref", "refs/remotes/origin/main", remote});
  auto repo = open_repo(t);

  struct Case {
    const char* head;         // the branch checked out
    const char* origin_head;  // where refs/remotes/origin/HEAD points, or none
    // The expected base name, and below it the commit that name must give. As no two roots share
    // history, an id taken from the wrong candidate would show.
    std::string base;
    std::string old;
  };
  const Case cases[] = {
      {"main", nullptr, "origin/main", remote},
      {"develop", nullptr, "origin/main", remote},
      {"main", "refs/remotes/origin/main", "origin/main", remote},
      {"trunk", "refs/remotes/origin/trunk", "origin/trunk", trunk},
  };
  // The last row points origin/HEAD at this ref, so it has to exist before the loop gets there.
  t.git({"update-ref", "refs/remotes/origin/trunk", trunk});
  for (const Case& c : cases) {
    t.git({"checkout", "-q", c.head});
    // A null leaves origin/HEAD as it is and does not remove it, so the rows without one must come
    // before the rows that set it.
    if (c.origin_head)
      t.git({"symbolic-ref", "refs/remotes/origin/HEAD", c.origin_head});
    auto r = resolved(Target::branch(), repo);
    EXPECT_EQ(r.base, c.base) << c.head;
    EXPECT_EQ(r.old_side, SideSource::commit(c.old)) << c.head << " " << c.base;
  }
  // Without the remote's branches: main, then trunk (main checked out), then develop.
  t.git({"symbolic-ref", "--delete", "refs/remotes/origin/HEAD"});
  t.git({"update-ref", "-d", "refs/remotes/origin/main"});
  t.git({"update-ref", "-d", "refs/remotes/origin/trunk"});
  const std::string main_id = t.rev("main");
  // Each entry pairs the branch to check out with the base name and commit expected then: on
  // develop main is free to serve, on main it is skipped and trunk follows.
  const std::pair<const char*, std::pair<std::string, std::string>> local[] = {
      {"develop", {"main", main_id}}, {"main", {"trunk", trunk}}};
  for (const auto& [head, want] : local) {
    t.git({"checkout", "-q", head});
    auto r = resolved(Target::branch(), repo);
    EXPECT_EQ(r.base, want.first) << head;
    EXPECT_EQ(r.old_side, SideSource::commit(want.second)) << head;
  }
  // The loop ended on main, so trunk is not checked out and can be deleted. -D is needed because
  // its root was never merged.
  t.git({"branch", "-q", "-D", "trunk"});
  auto r = resolved(Target::branch(), repo);
  EXPECT_EQ(r.base, "develop");
  EXPECT_EQ(r.old_side, SideSource::commit(develop));
}

// Two merges of the same two commits, one on each side: the two sides have
// two best common ancestors, git merge-base names one of them, and the range
// from it holds the other, which a range from the base's own commit leaves out.
TEST(Resolve, CrissCrossMergesListTheCommitsFromTheMergeBase) {
  TempRepo t;
  t.write("r.txt", "root\n");
  t.commit_all("root");
  // Branches a and b each add one commit to the root. Then base merges a into b while main merges
  // b into a, so both a and b are best common ancestors.
  t.git({"checkout", "-q", "-b", "a"});
  t.write("a.txt", "a\n");
  t.commit_all("on a");
  t.git({"checkout", "-q", "-b", "b", "main"});
  t.write("b.txt", "b\n");
  t.commit_all("on b");
  t.git({"checkout", "-q", "-b", "base", "b"});
  t.git({"merge", "-q", "--no-ff", "-m", "base merges a", "a"});
  // -B moves the existing main from the root commit to a before the merge, which makes a the first
  // parent.
  t.git({"checkout", "-q", "-B", "main", "a"});
  t.git({"merge", "-q", "--no-ff", "-m", "main merges b", "b"});
  auto repo = open_repo(t);
  const std::string head = t.rev("HEAD");
  // The output is cut to the length of an id to drop the newline. Which of the two ancestors git
  // names is left to git, and the test follows its choice.
  const std::string mb = t.git({"merge-base", "base", head}).substr(0, head.size());
  // Splits rev-list's output at the newlines into ids, in git's order, so that the order of the
  // resolved commits is compared too.
  auto listed = [&](const std::string& range) {
    std::vector<std::string> ids;
    std::string out = t.git({"rev-list", range});
    for (std::size_t p = 0, n; (n = out.find('\n', p)) != std::string::npos; p = n + 1) ids.push_back(out.substr(p, n - p));
    return ids;
  };
  // Guards the setup. If git names a, the range a..HEAD holds the merge and b's commit, while
  // base..HEAD holds the merge alone. Were the two equal, the checks below could not tell them
  // apart.
  ASSERT_NE(listed(mb + ".." + head), listed("base..HEAD"));

  for (const Target& target : {Target::branch("base", true), Target::compare("base", "main")}) {
    std::vector<std::pair<std::string, std::string>> told;
    auto r = target::resolve(target, repo, std::nullopt,
                             [&](const std::string& from, const std::string& to) { told.emplace_back(from, to); });
    ASSERT_TRUE(r) << target.key() << ": " << r.error().to_string();
    EXPECT_EQ(r->old_side, SideSource::commit(mb)) << target.key();
    EXPECT_EQ(r->commits, listed(mb + ".." + head)) << target.key();
    // Calling back() on an empty vector is undefined, so an empty list has to end the test here.
    ASSERT_FALSE(told.empty()) << target.key();
    // The last call counts, so an earlier call with other ends would be allowed, but listeners
    // must finish with the merge base.
    EXPECT_EQ(told.back(), std::pair(mb, head)) << target.key();
  }
}

TEST(Resolve, RevisionsThatLookLikeOptionsNeverReachGitAsOptions) {
  BranchRepo b;
  auto repo = open_repo(b.t);
  const fs::path out = b.t.path() / "written-by-git";
  const std::string opt = "--output=" + out.string();
  const Target targets[] = {
      Target::commit(opt),          Target::range(opt, "main"),   Target::range("main", opt),
      Target::compare(opt, "main"), Target::compare("main", opt), Target::branch(opt),
      Target::branch(opt, true),    Target::sent(opt),            Target::commit("--all"),
      Target::branch("--all"),
  };
  for (const Target& t : targets) {
    // Failing is not enough by itself: git could write the file and then fail, hence the second
    // check after every target.
    EXPECT_FALSE(target::resolve(t, repo)) << t.key();
    EXPECT_FALSE(fs::exists(out)) << t.key();
  }
  // The helpers refuse such text on their own too, without resolve in front of them. As an option,
  // --all would stand for every ref.
  EXPECT_FALSE(target::merge_base(repo, "--all", "main"));
  EXPECT_FALSE(target::rev_list(repo, "--all"));
}

TEST(Resolve, SentTrees) {
  BranchRepo b;
  auto repo = open_repo(b.t);
  const std::string tree = b.t.rev("main^{tree}");

  // An abbreviated id passes the check and stays abbreviated.
  const std::string abbrev = tree.substr(0, 10);
  auto r = resolved(Target::sent(abbrev), repo);
  EXPECT_EQ(r.old_side, SideSource::commit(abbrev));
  ASSERT_TRUE(r.new_side.is_commit());
  // The new side is a snapshot of the work tree stored as a tree. Equal content gives an equal
  // tree id, so with nothing changed it is feature's own tree.
  EXPECT_EQ(r.new_side.id, b.t.rev("feature^{tree}"));  // a clean work tree
  EXPECT_EQ(r.branch, "feature");
  EXPECT_TRUE(r.commits.empty());
  // The label shows eight digits although the target was given ten.
  EXPECT_EQ(r.label(true), "Since the send of " + tree.substr(0, 8));
  EXPECT_EQ(target::diff_endpoints(r), (std::vector<std::string>{abbrev, r.new_side.id}));

  // A well-formed id that names nothing in the repository gets the same message as text that is no
  // id at all.
  EXPECT_EQ(error_of(Target::sent("0123456789abcdef0123456789abcdef01234567"), repo),
            "the files sent as 01234567 are no longer kept");
  EXPECT_EQ(error_of(Target::sent("-x"), repo), "the files sent as -x are no longer kept");
  EXPECT_EQ(error_of(Target::sent(""), repo), "the files sent as  are no longer kept");
}

TEST(Resolve, SinceSend) {
  BranchRepo b;
  auto repo = open_repo(b.t);
  EXPECT_EQ(error_of(Target::since_send(), repo),
            "nothing has been sent to an agent from feature yet; review the branch instead (`--target branch`)");

  // The change is left uncommitted, so the tree kept by the send must come from the work tree and
  // cannot equal f2's tree.
  b.t.write("b.txt", "sent state\n");
  const auto store = review::ReviewStore::open(repo, "feature");
  auto id = review::send_handoff(store, repo);
  ASSERT_TRUE(id) << id.error().to_string();
  const review::SentTree sent = review::last_sent_tree(store, repo);
  ASSERT_EQ(sent.kind, review::SentTree::Kind::Tree);

  // The file changes again after the send, which gives the two snapshots something to differ in.
  b.t.write("b.txt", "later state\n");
  auto r = resolved(Target::since_send(), repo);
  EXPECT_EQ(r.old_side, SideSource::commit(sent.tree));
  ASSERT_TRUE(r.new_side.is_commit());
  EXPECT_EQ(r.branch, "feature");
  EXPECT_EQ(r.label(true), "Since last send");
  // Reading the file out of the new side's tree shows that the uncommitted text was captured. A
  // failing git command gives an empty string and so fails the comparison.
  EXPECT_EQ(git::run_text(repo, {"cat-file", "blob", r.new_side.id + ":b.txt"}).value_or(""), "later state\n");
  auto names = git::run_text(repo, {"diff", "--name-only", r.old_side.id, r.new_side.id});
  EXPECT_EQ(names.value_or(""), "b.txt\n");

  // A send from another branch's log keeps no snapshot.
  const auto other = review::ReviewStore::open(repo, "feature");
  // The edited b.txt does not exist on main, so git would refuse the checkout while the edit is
  // there.
  b.t.git({"checkout", "-q", "--", "b.txt"});
  b.t.git({"checkout", "-q", "main"});
  // The send goes to feature's log while main is checked out, so the files on disk are not
  // feature's.
  ASSERT_TRUE(review::send_handoff(other, repo));
  b.t.git({"checkout", "-q", "feature"});
  // The first send did keep a tree, but the last send decides, and there is no falling back to an
  // older snapshot.
  EXPECT_EQ(error_of(Target::since_send(), repo),
            "the last send from feature didn't keep a snapshot of the files to compare with; "
            "review the branch instead (`--target branch`)");
}

TEST(ResolvedTargetConstructors, RunNoGit) {
  // The ids here name nothing real, which works because these constructors just arrange what they
  // are given. No parent means the empty tree as old side.
  auto c = ResolvedTarget::commit("c1", std::nullopt, "subject");
  EXPECT_EQ(c.target, Target::commit("c1"));
  EXPECT_EQ(c.old_side, SideSource::commit(std::string(EMPTY_TREE)));
  EXPECT_EQ(c.new_side, SideSource::commit("c1"));
  EXPECT_EQ(c.commits, std::vector<std::string>{"c1"});
  EXPECT_EQ(c.subject, "subject");
  EXPECT_EQ(ResolvedTarget::commit("c1", "p1", "").old_side, SideSource::commit("p1"));

  // The commits are taken as passed; "x" is neither end of the range and is kept all the same.
  auto r = ResolvedTarget::range("a", "b", {"b", "x"});
  EXPECT_EQ(r.target, Target::range("a", "b"));
  EXPECT_EQ(r.old_side, SideSource::commit("a"));
  EXPECT_EQ(r.new_side, SideSource::commit("b"));
  EXPECT_EQ(r.commits, (std::vector<std::string>{"b", "x"}));
  EXPECT_FALSE(r.base || r.branch || r.subject);

  // For a merge the first parent p1 is the old side and p2 plays no part, so the diff shows what
  // the merge brought into p1's line.
  history::CommitRecord merge{"m", {"p1", "p2"}, "n", "e", 0, "d", "merge it"};
  auto h = ResolvedTarget::for_history_commit(merge);
  EXPECT_EQ(h.target, Target::commit("m"));
  EXPECT_EQ(h.old_side, SideSource::commit("p1"));
  EXPECT_EQ(h.subject, "merge it");
  history::CommitRecord root{"r", {}, "n", "e", 0, "d", ""};
  EXPECT_EQ(ResolvedTarget::for_history_commit(root).old_side, SideSource::commit(std::string(EMPTY_TREE)));
  // An id shorter than eight characters is shown whole, and an empty subject leaves the separating
  // space at the end.
  EXPECT_EQ(ResolvedTarget::for_history_commit(root).label(true), "r ");
}

TEST(DiffEndpoints, UnsupportedPairStopsTheProgram) {
  ResolvedTarget r;
  r.old_side = SideSource::worktree();
  r.new_side = SideSource::index();
  // EXPECT_DEATH runs the call in a child process and matches the message against its error
  // output, so the test program itself goes on.
  EXPECT_DEATH(target::diff_endpoints(r), "unsupported diff endpoints Worktree -> Index");
}

}  // namespace

namespace {

TEST(Resolve, EveryOtherKindWithoutCommits) {
  TempRepo t;
  t.write("new.txt", "hello\n");
  auto repo = open_repo(t);

  // The index and the work tree exist without any commit, so this target resolves where those
  // below cannot.
  auto unstaged = resolved(Target::unstaged(), repo);
  EXPECT_EQ(unstaged.old_side, SideSource::index());

  // HEAD and main are unborn and name no commit. In the third target the empty tree is accepted as
  // the start, so it is the end that fails.
  for (const Target& needs_commits : {Target::commit("HEAD"), Target::range("HEAD", "HEAD"),
                                      Target::range(std::string(EMPTY_TREE), "HEAD"), Target::compare("main", "HEAD")}) {
    auto r = target::resolve(needs_commits, repo);
    ASSERT_FALSE(r) << needs_commits.key();
    // These failures carry git's error, unlike the branch target, which has a message of its own
    // for this state.
    EXPECT_NE(r.error().git_error(), nullptr) << needs_commits.key();
  }
  EXPECT_EQ(error_of(Target::since_send(), repo),
            "nothing has been sent to an agent from main yet; review the branch instead (`--target branch`)");

  // A send works before the first commit, and since-send compares with it.
  const auto store = review::ReviewStore::open(repo, "main");
  ASSERT_TRUE(review::send_handoff(store, repo));
  const review::SentTree sent = review::last_sent_tree(store, repo);
  ASSERT_EQ(sent.kind, review::SentTree::Kind::Tree);
  // The test never adds new.txt to the index, so the snapshot must take in untracked files as
  // well.
  EXPECT_EQ(t.git({"cat-file", "blob", sent.tree + ":new.txt"}), "hello\n");
  t.write("new.txt", "hello again\n");
  auto since = resolved(Target::since_send(), repo);
  EXPECT_EQ(since.old_side, SideSource::commit(sent.tree));
  EXPECT_EQ(git::run_text(repo, {"diff", "--name-only", since.old_side.id, since.new_side.id}).value_or(""),
            "new.txt\n");
  auto sent_target = resolved(Target::sent(sent.tree), repo);
  EXPECT_EQ(sent_target.branch, "main");
  // Naming the sent tree directly and asking for the last send both snapshot the same unchanged
  // files, so they end in the same tree id.
  EXPECT_EQ(sent_target.new_side, since.new_side);
}

TEST(StoreForTarget, CompareTargetsBelongToTheComparedBranch) {
  BranchRepo b;
  b.t.git({"update-ref", "refs/remotes/origin/topic", b.f1});
  auto repo = open_repo(b.t);
  // The remote's name is dropped, so reviewing origin/topic shares the review of a local branch
  // called topic.
  EXPECT_EQ(review::ReviewStore::for_target(repo, Target::compare("main", "origin/topic")).branch, "topic");
  // The second name is the one under review, so the result is main although feature is checked
  // out.
  EXPECT_EQ(review::ReviewStore::for_target(repo, Target::compare("feature", "main")).branch, "main");
  // The app's picker names the compared branch by its full ref.
  EXPECT_EQ(review::ReviewStore::for_target(repo, Target::compare("feature", "refs/heads/main")).branch, "main");
  EXPECT_EQ(review::ReviewStore::for_target(repo, Target::compare("main", "refs/remotes/origin/topic")).branch,
            "topic");
  // A tag is no branch, whatever branch shares its name: the checked-out branch's review.
  b.t.git({"tag", "main", b.f1});
  EXPECT_EQ(review::ReviewStore::for_target(repo, Target::compare("feature", "refs/tags/main")).branch, "feature");
  EXPECT_EQ(review::ReviewStore::for_target(repo, Target::worktree()).branch, "feature");
  // The hint replaces the checked-out branch: the result is detached here while HEAD is on
  // feature, and below a name no branch has is taken as given.
  EXPECT_EQ(review::ReviewStore::for_target(repo, Target::since_send(), review::BranchHint::detached()).branch,
            "detached");
  EXPECT_EQ(review::ReviewStore::for_target(repo, Target::branch(), review::BranchHint::named("x")).branch, "x");
}

}  // namespace
