// A tab's metadata load on real repositories: what a light load (a tab not
// shown) reads for the background fetch.

#include "repo_view/tab_meta.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace {

using testing_support::TempRepo;

// A tab that has never been shown knows of its remotes and its last fetch
// from a light load alone, as git tells them: the background fetch goes by
// them.
TEST(LightMetaLoad, ReadsTheRemotesAndTheLastFetchTime) {
  TempRepo bare(true), r;
  r.write("a.txt", "one\n");
  r.commit_all("base");
  meta::MetaRequest req;
  req.repo = testing_support::open_repo(r);
  req.light = true;
  repo_view::RepoMeta none = meta::load_job(req);
  EXPECT_TRUE(none.remotes.remotes.empty());
  EXPECT_FALSE(none.last_fetch);

  r.git({"remote", "add", "origin", bare.str()});
  r.git({"remote", "add", "mirror", bare.str()});
  r.git({"push", "-q", "origin", "main"});
  r.git({"fetch", "-q", "mirror"});
  struct stat st {};
  ASSERT_EQ(::stat((r.path() / ".git" / "FETCH_HEAD").c_str(), &st), 0);
  req.previous = none;
  repo_view::RepoMeta m = meta::load_job(req);
  EXPECT_EQ(m.remotes.remotes, (std::vector<std::string>{"origin", "mirror"}));
  EXPECT_EQ(m.last_fetch, static_cast<std::int64_t>(st.st_mtim.tv_sec));
  EXPECT_EQ(m.head_branch, "main");
}

}  // namespace
