// Whole and partial status reads, owed paths and their limits, and the
// pacing of a whole read that keeps failing.

#include "repo_view/refresh/status_rules.h"

#include <gtest/gtest.h>

#include "repo_view/refresh/backoff.h"
#include "testing/temp_repo.h"

namespace refresh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path TOP = "/r";

StatusFacts recent() {
  StatusFacts f;
  f.now = std::chrono::steady_clock::now();
  f.status_at = f.now - 10s;
  f.has_codes = true;
  return f;
}

TEST(StatusRead, PartialWhileRecentAndFewPaths) {
  StatusOwed owed;
  auto plan = plan_status_read(owed, TOP, {"/r/b.txt", "/r/a/x"}, recent());
  EXPECT_EQ(plan.paths, (std::vector<std::string>{"a/x", "b.txt"}));
  EXPECT_FALSE(plan.background);
  // A second request reads both sets (the first task was replaced).
  plan = plan_status_read(owed, TOP, {"/r/c"}, recent());
  EXPECT_EQ(plan.paths, (std::vector<std::string>{"a/x", "b.txt", "c"}));
  owed.partial_read_applied(plan.paths);
  EXPECT_TRUE(owed.pending_paths.empty());
  EXPECT_FALSE(owed.full_wanted);
}

TEST(StatusRead, WholeReadsAndWhatMakesThem) {
  struct {
    const char* name;
    std::vector<fs::path> paths;
    std::optional<std::chrono::seconds> age;  // none: never read whole
    bool codes;
  } cases[] = {
      {"no paths", {}, 10s, true},
      {"outside the work tree", {"/r/a", "/elsewhere/b"}, 10s, true},
      {"the work tree itself", {"/r"}, 10s, true},
      {"61 s after the whole read", {"/r/a"}, 61s, true},
      {"no per-path codes", {"/r/a"}, 10s, false},
      {"never read whole", {"/r/a"}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    StatusOwed owed;
    StatusFacts f = recent();
    f.status_at = c.age ? std::optional(f.now - *c.age) : std::nullopt;
    f.has_codes = c.codes;
    auto plan = plan_status_read(owed, TOP, c.paths, f);
    EXPECT_TRUE(plan.whole()) << c.name;
    EXPECT_TRUE(owed.full_wanted) << c.name;
  }
  // A clock that went backwards counts as recent.
  StatusOwed owed;
  StatusFacts f = recent();
  f.status_at = f.now + 5s;
  EXPECT_FALSE(plan_status_read(owed, TOP, {"/r/a"}, f).whole());
}

TEST(StatusRead, TheTwoHundredAndFirstPathMakesItWhole) {
  StatusOwed owed;
  std::vector<fs::path> paths;
  for (int i = 0; i < 200; ++i) paths.push_back(TOP / ("f" + std::to_string(i)));
  EXPECT_EQ(plan_status_read(owed, TOP, paths, recent()).paths.size(), 200u);
  EXPECT_TRUE(plan_status_read(owed, TOP, {"/r/one-more"}, recent()).whole());
  // Once whole is owed, everything is whole until a whole result.
  EXPECT_TRUE(plan_status_read(owed, TOP, {"/r/a"}, recent()).whole());
  owed.whole_read_applied();
  EXPECT_FALSE(plan_status_read(owed, TOP, {"/r/a"}, recent()).whole());
}

TEST(StatusRead, AWholeReadOfAnInactiveTabIsABackgroundRead) {
  StatusOwed owed;
  StatusFacts f = recent();
  f.inactive = true;
  EXPECT_FALSE(plan_status_read(owed, TOP, {"/r/a"}, f).background);
  EXPECT_TRUE(plan_status_read(owed, TOP, {}, f).background);
}

TEST(StatusRead, AFailingReadWaitsLongerUntilTheRepositoryChanges) {
  testing_support::TempRepo r;
  r.write("a.txt", "a\n");
  r.commit_all("first");
  fs::path git_dir = r.path() / ".git";
  Backoff<RepoStateKey> backoff;
  auto key = repo_state_key(r.path(), git_dir);
  EXPECT_TRUE(key.index && key.head && key.work_tree_present && key.git_dir_present);
  EXPECT_EQ(backoff.failed(key), 1000ms);
  EXPECT_EQ(backoff.failed(repo_state_key(r.path(), git_dir)), 2000ms);
  EXPECT_EQ(backoff.failed(repo_state_key(r.path(), git_dir)), 4000ms);
  // Another git changes the index: the state changed, so it is tried at once.
  r.write("a.txt", "b\n");
  fs::last_write_time(git_dir / "index", fs::last_write_time(git_dir / "index") - 5s);
  r.git({"add", "a.txt"});
  auto changed = repo_state_key(r.path(), git_dir);
  EXPECT_TRUE(backoff.state_changed(changed));
  EXPECT_EQ(backoff.failed(changed), 1000ms);
  // A repository that vanished is a state of its own.
  auto gone = repo_state_key(r.path() / "nowhere", r.path() / "nowhere/.git");
  EXPECT_FALSE(gone.index || gone.head || gone.work_tree_present || gone.git_dir_present);
  EXPECT_TRUE(backoff.state_changed(gone));
}

}  // namespace
}  // namespace refresh
