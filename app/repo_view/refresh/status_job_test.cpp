// Status reads and the activation probe on real repositories.

#include "repo_view/refresh/status_job.h"

#include <gtest/gtest.h>

#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace refresh {
namespace {

namespace fs = std::filesystem;
using testing_support::TempRepo;

TEST(StatusJob, AWholeReadStampsTheIndexAndAPartialReadReportsIgnoredPaths) {
  TempRepo r;
  r.write(".gitignore", "build/\n");
  r.write("a.txt", "a\n");
  r.commit_all("base");
  r.write("a.txt", "b\n");
  r.write("build/out.o", "x");
  r.write("new.txt", "n\n");
  git::Repo repo = testing_support::open_repo(r);

  StatusRead whole = status_job(StatusRequest{{}, repo, false, false});
  ASSERT_TRUE(whole.status);
  ASSERT_TRUE(whole.index_stamp);
  EXPECT_EQ(whole.index_stamp, index_stamp(repo.git_dir));
  ASSERT_TRUE(whole.status->codes);
  EXPECT_EQ(whole.status->codes->size(), 2u);  // a.txt and new.txt, as git status lists them
  EXPECT_TRUE(whole.status->codes->contains("a.txt"));
  EXPECT_TRUE(whole.status->codes->contains("new.txt"));

  // The same repository read through the other path of status_job, with one changed file and one
  // ignored folder named.
  StatusRead part = status_job(StatusRequest{{"a.txt", "build"}, repo, false, false});
  ASSERT_TRUE(part.status);
  // Only a request without paths is stamped, so a partial read can't pass for a fresh look at the
  // index.
  EXPECT_FALSE(part.index_stamp);
  EXPECT_EQ(part.paths, (std::vector<std::string>{"a.txt", "build"}));
  // The request says "build", the answer "build/": an ignored folder comes back as one entry with
  // a trailing slash.
  EXPECT_EQ(part.status->ignored, (std::vector<std::string>{"build/"}));
  ASSERT_TRUE(part.status->codes);
  // Just a.txt has a code, since new.txt was not asked for and build is in the ignored list.
  EXPECT_EQ(part.status->codes->size(), 1u);
}

TEST(StatusJob, AFailingGitGivesNoSummary) {
  TempRepo r;
  r.write("a.txt", "a\n");
  r.commit_all("base");
  git::Repo repo = testing_support::open_repo(r);
  // A broken index makes git status fail.
  testing_support::write_file(repo.git_dir / "index", "not an index");
  // With background set this runs whole_status without preloading, and the next request runs
  // status_with_ignored; both must turn the failure into an absent summary.
  StatusRead whole = status_job(StatusRequest{{}, repo, false, true});
  EXPECT_FALSE(whole.status);
  StatusRead part = status_job(StatusRequest{{"a.txt"}, repo, false, false});
  EXPECT_FALSE(part.status);
}

TEST(StatusJob, AnOperationInProgressReportsItsResolvedConflicts) {
  TempRepo r;
  r.write("a.txt", "base\n");
  r.commit_all("base");
  r.git({"checkout", "-q", "-b", "other"});
  r.write("a.txt", "other\n");
  r.commit_all("other");
  r.git({"checkout", "-q", "main"});
  r.write("a.txt", "main\n");
  r.commit_all("main");
  // Both branches changed the only line of a.txt, so the merge stops with a conflict and stays in
  // progress.
  r.git({"merge", "-q", "other"}, true);
  r.write("a.txt", "resolved\n");
  // Staging the edited file is what resolves the conflict for git.
  r.git({"add", "a.txt"});
  git::Repo repo = testing_support::open_repo(r);
  StatusRead read = status_job(StatusRequest{{}, repo, true, false});
  EXPECT_EQ(read.resolved, (std::vector<std::string>{"a.txt"}));
  // The merge is still open here, but without the flag status_job doesn't ask for resolved
  // conflicts.
  StatusRead without = status_job(StatusRequest{{}, repo, false, false});
  EXPECT_TRUE(without.resolved.empty());
}

TEST(Probe, FindsAMovedHeadAndAChangedIndexAndNothingElse) {
  TempRepo r;
  r.write("a.txt", "a\n");
  r.commit_all("base");
  git::Repo repo = testing_support::open_repo(r);
  ProbeRead first = probe_job(repo);
  ASSERT_TRUE(first.head.id);
  EXPECT_EQ(first.head.branch, "main");
  ProbeKnown known{first.head.id, first.head.branch, first.index_stamp};
  EXPECT_FALSE(probe_changes(known, probe_job(repo)));

  // The new branch points at the same commit, so the id is equal and the branch name alone must
  // set refs_changed.
  r.git({"checkout", "-q", "-b", "topic"});
  auto moved = probe_changes(known, probe_job(repo));
  ASSERT_TRUE(moved);
  EXPECT_TRUE(moved->refs_changed);
  EXPECT_TRUE(moved->status_dirty);
  EXPECT_FALSE(moved->review_changed);

  // Taking over the new name leaves the index as the one difference the next probe can find.
  known.head_branch = "topic";
  r.write("b.txt", "bb\n");
  r.git({"add", "b.txt"});
  auto staged = probe_changes(known, probe_job(repo));
  ASSERT_TRUE(staged);
  EXPECT_TRUE(staged->index_changed);
  EXPECT_FALSE(staged->refs_changed);

  // A tab that knew no stamp and finds none has nothing to refresh.
  fs::remove(repo.git_dir / "index");
  // Two empty optionals compare equal, so a missing index counts as unchanged.
  known.index_stamp.reset();
  EXPECT_FALSE(probe_changes(known, probe_job(repo)));
}

}  // namespace
}  // namespace refresh
