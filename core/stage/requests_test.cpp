/*
 * Runs stage and unstage requests of several kinds through run_index_request against a temporary
 * repository and reads the outcome from porcelain status, where the first column is the index and
 * the second the work tree. The steps of a test build on the index the previous step left.
 */
#include "stage/requests.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/fixtures.h"
#include "testing/temp_repo.h"

using diff::LineKind;
using stage::FilePicks;
using stage::PickedLine;
using stage::StagingJob;
using testing_support::TempRepo;

namespace {

using testing_support::repo_of;

using testing_support::porcelain_status;

TEST(StagingRequests, LinesStopAtTheFirstFailingFileAndNameIt) {
  TempRepo r;
  for (const char* f : {"a", "b", "c"}) r.write(f, "1\n");
  r.commit_all("base");
  for (const char* f : {"a", "b", "c"}) r.write(f, "1\n2\n");
  StagingJob::Lines lines{{FilePicks{"a", {PickedLine{"2", 2, LineKind::add}}, false},
                           FilePicks{"b", {PickedLine{"two", 2, LineKind::add}}, false},
                           FilePicks{"c", {PickedLine{"2", 2, LineKind::add}}, false}},
                          false};
  auto done = stage::run_index_request(repo_of(r), lines);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "b");
  EXPECT_EQ(done.error().to_string(), "b: The file changed since it was shown; try again");
  // No rollback: a was staged before b failed and stays staged, and c was not reached.
  EXPECT_EQ(porcelain_status(r), "M  a\n M b\n M c\n");

  lines.unstage = true;
  // Only a has anything staged by now, so the list is cut to it.
  lines.files.resize(1);
  ASSERT_TRUE(stage::run_index_request(repo_of(r), lines));
  EXPECT_EQ(porcelain_status(r), " M a\n M b\n M c\n");
}

TEST(StagingRequests, FilesAndAll) {
  TempRepo r;
  r.write("a", "1\n");
  r.commit_all("base");
  r.write("a", "2\n");
  r.write("n/b", "b\n");
  const git::Repo repo = repo_of(r);
  ASSERT_TRUE(stage::run_index_request(repo, StagingJob::Files{{"n/b"}, false}));
  EXPECT_EQ(porcelain_status(r), " M a\nA  n/b\n");
  ASSERT_TRUE(stage::run_index_request(repo, StagingJob::All{false}));
  EXPECT_EQ(porcelain_status(r), "M  a\nA  n/b\n");
  ASSERT_TRUE(stage::run_index_request(repo, StagingJob::Files{{"a"}, true}));
  EXPECT_EQ(porcelain_status(r), " M a\nA  n/b\n");
  ASSERT_TRUE(stage::run_index_request(repo, StagingJob::All{true}));
  // HEAD has no n/b, so unstaging makes it untracked again.
  EXPECT_EQ(porcelain_status(r), " M a\n?? n/b\n");

  StagingJob job{repo, StagingJob::TakeSide{"a", true}};
  EXPECT_FALSE(stage::is_index_request(job.request));
  // The index is zero-based, so this pins TakeSide as the seventh alternative.
  EXPECT_EQ(job.request.index(), 6u);
  EXPECT_TRUE(stage::is_index_request(StagingJob::Request{StagingJob::Lines{}}));
}

}  // namespace
