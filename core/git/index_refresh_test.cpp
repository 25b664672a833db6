#include "git/index_refresh.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace fs = std::filesystem;
using testing_support::TempRepo;
using testing_support::file_mtime;
using testing_support::index_mtimes;
using testing_support::repo_of;
using testing_support::set_file_time;

namespace {

struct StaleIndex : ::testing::Test {
  TempRepo r;
  void SetUp() override {
    r.write("a.txt", "one\n");
    r.write("dir/b.txt", "two\n");
    r.write("c.txt", "three\n");
    r.commit_all("start");
    r.write("c.txt", "three, staged\n");
    r.git({"add", "c.txt"});
    // Stale stat data, as a checkout or a build leaves it: same bytes, other times.
    ASSERT_TRUE(set_file_time(r, "a.txt", 1'600'000'000));
    ASSERT_TRUE(set_file_time(r, "dir/b.txt", 1'600'000'100));
  }
};

}  // namespace

TEST_F(StaleIndex, RefreshWritesTheStatDataGitWouldAndNothingElse) {
  const std::string staged = r.git({"ls-files", "-s"});
  ASSERT_NE(index_mtimes(r)["a.txt"], file_mtime(r, "a.txt"));

  EXPECT_EQ(git::refresh_index(repo_of(r)), git::IndexRefresh::Written);

  auto after = index_mtimes(r);
  EXPECT_EQ(after["a.txt"], file_mtime(r, "a.txt"));
  EXPECT_EQ(after["dir/b.txt"], file_mtime(r, "dir/b.txt"));
  EXPECT_EQ(r.git({"ls-files", "-s"}), staged);
  EXPECT_EQ(r.git({"diff", "--cached", "--name-status"}), "M\tc.txt\n");
  EXPECT_EQ(r.git({"diff", "--name-status"}), "");
  EXPECT_FALSE(fs::exists(r.path() / ".git" / "index.lock"));
}

TEST_F(StaleIndex, AHeldLockIsNeitherWaitedForNorWrittenUnder) {
  const fs::path index = r.path() / ".git" / "index";
  const fs::path lock = r.path() / ".git" / "index.lock";
  testing_support::write_file(lock, "held by another writer");
  const std::string bytes = testing_support::read_file(index);
  const auto modified = fs::last_write_time(index);

  auto done = std::async(std::launch::async, [&] { return git::refresh_index(repo_of(r)); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(done.get(), git::IndexRefresh::Skipped);

  EXPECT_EQ(testing_support::read_file(index), bytes);
  EXPECT_EQ(fs::last_write_time(index), modified);
  EXPECT_EQ(testing_support::read_file(lock), "held by another writer");
  EXPECT_NE(index_mtimes(r)["a.txt"], file_mtime(r, "a.txt"));
}

TEST_F(StaleIndex, AFreshIndexIsLeftAsItIs) {
  // Every file older than the index, so that none races the index's own time;
  // then a plain status writes the refreshed index.
  ASSERT_TRUE(set_file_time(r, "c.txt", 1'600'000'200));
  r.git({"status"});
  const fs::path index = r.path() / ".git" / "index";
  ASSERT_EQ(index_mtimes(r)["c.txt"], file_mtime(r, "c.txt"));
  const auto old = fs::last_write_time(index);
  const std::string bytes = testing_support::read_file(index);

  EXPECT_EQ(git::refresh_index(repo_of(r)), git::IndexRefresh::Unchanged);

  EXPECT_EQ(testing_support::read_file(index), bytes);
  EXPECT_EQ(fs::last_write_time(index), old);
}

// The caller is told of the write while the index lock is still held: a
// writer that comes right after (a `git add` run then) can't have replaced
// the index yet, so what the caller reads of the index then is the refreshed
// one, never the next writer's.
TEST_F(StaleIndex, TheWriteIsToldWhileTheLockStillKeepsOtherWritersOut) {
  const fs::path lock = r.path() / ".git" / "index.lock";
  std::optional<bool> held;
  bool refreshed_then = false;
  git::IndexRefreshHooks hooks;
  hooks.written = [&] {
    held = fs::exists(lock);
    refreshed_then = index_mtimes(r)["a.txt"] == file_mtime(r, "a.txt");
  };
  ASSERT_EQ(git::refresh_index(repo_of(r), hooks), git::IndexRefresh::Written);
  ASSERT_TRUE(held);
  EXPECT_TRUE(*held);
  EXPECT_TRUE(refreshed_then);
  EXPECT_FALSE(fs::exists(lock));
}

// Nothing but the index itself is left in the git dir by a refresh.
static std::vector<std::string> leftovers(const TempRepo& r) { return testing_support::index_side_files(r.path() / ".git"); }

TEST_F(StaleIndex, TheRefreshLeavesNoCopyOrLockBehind) {
  ASSERT_EQ(git::refresh_index(repo_of(r)), git::IndexRefresh::Written);
  EXPECT_EQ(leftovers(r), std::vector<std::string>{});
  // Git reads the index it left as its own.
  EXPECT_EQ(r.git({"fsck", "--no-dangling", "--cache"}), "");
}

// What another process may do to the index while git refreshes its copy:
// whatever it did stands, and the copy is dropped.
TEST(IndexStatRefresh, AnIndexChangedOrLockedMeanwhileIsLeftToTheOtherWriter) {
  struct Case {
    const char* name;
    std::function<bool(TempRepo&)> meanwhile;  // run once the index was copied
    std::function<void(TempRepo&)> check;
  };
  const std::vector<Case> cases = {
      {"a file staged by another git",
       [](TempRepo& t) {
         t.write("new.txt", "new\n");
         t.git({"add", "new.txt"});
         return true;
       },
       [](TempRepo& t) { EXPECT_EQ(t.git({"diff", "--cached", "--name-only"}), "c.txt\nnew.txt\n"); }},
      {"the lock taken by another writer",
       [](TempRepo& t) {
         testing_support::write_file(t.path() / ".git" / "index.lock", "held by another writer");
         return true;
       },
       [](TempRepo& t) {
         EXPECT_EQ(testing_support::read_file(t.path() / ".git" / "index.lock"), "held by another writer");
         fs::remove(t.path() / ".git" / "index.lock");
       }},
      {"the caller no longer wanting it", [](TempRepo&) { return false; }, [](TempRepo&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRepo t;
    t.write("a.txt", "one\n");
    t.commit_all("start");
    ASSERT_TRUE(set_file_time(t, "a.txt", 1'600'000'000));
    t.write("c.txt", "three\n");
    t.git({"add", "c.txt"});
    git::IndexRefreshHooks hooks;
    hooks.still_wanted = [&] { return c.meanwhile(t); };
    bool written = false;
    hooks.written = [&] { written = true; };

    EXPECT_EQ(git::refresh_index(repo_of(t), hooks), git::IndexRefresh::Skipped);

    EXPECT_FALSE(written);
    // The stale entry is as it was: the refreshed copy never took the index's place.
    EXPECT_NE(index_mtimes(t)["a.txt"], file_mtime(t, "a.txt"));
    c.check(t);
    EXPECT_EQ(leftovers(t), std::vector<std::string>{});
  }
}

// An entry whose file is as new as the index may have changed after git
// read it, with the same size and time: git reads such a file again. The
// refreshed copy must be judged by the index's own time, or git would trust
// the entry and the index would hide the change.
TEST(IndexStatRefresh, AnEntryRacingTheIndexsTimeIsReadAgainAndItsChangeStaysSeen) {
  TempRepo r;
  r.git({"config", "core.trustctime", "false"});
  r.write("a.txt", "one\n");
  r.write("b.txt", "two\n");
  r.commit_all("start");
  // The entry of a.txt takes this time; then the file changes, same size, same time.
  ASSERT_TRUE(set_file_time(r, "a.txt", 1'600'000'000));
  r.git({"update-index", "--refresh"});
  r.write("a.txt", "ONE\n");
  ASSERT_TRUE(set_file_time(r, "a.txt", 1'600'000'000));
  // The index written in that same instant: a.txt races it.
  ASSERT_TRUE(set_file_time(r, ".git/index", 1'600'000'000));
  // Stale stat data elsewhere, so that git does write a refreshed copy.
  ASSERT_TRUE(set_file_time(r, "b.txt", 1'500'000'000));
  ASSERT_EQ(r.git({"--no-optional-locks", "status", "--porcelain"}), " M a.txt\n");

  EXPECT_EQ(git::refresh_index(repo_of(r)), git::IndexRefresh::Written);

  EXPECT_EQ(index_mtimes(r)["b.txt"], file_mtime(r, "b.txt"));
  EXPECT_EQ(r.git({"diff-files", "--name-only"}), "a.txt\n");
  EXPECT_EQ(r.git({"--no-optional-locks", "status", "--porcelain"}), " M a.txt\n");
}

// The process's own turns at an index: writers run beside each other, a
// refresh only when none runs and without waiting, and a writer waits for
// a running refresh; another repository's index is another turn.
TEST(IndexTurn, ARefreshIsHadOnlyAloneAndAWriterWaitsForIt) {
  using namespace std::chrono_literals;
  TempRepo r, other;
  const git::Repo repo = repo_of(r);
  {
    git::IndexTurn one = git::IndexTurn::writer(repo);
    git::IndexTurn two = git::IndexTurn::writer(repo);
    EXPECT_FALSE(git::IndexTurn::refresh(repo));
    EXPECT_TRUE(git::wait_for_index_refresh(repo.git_dir, 0ms));
  }
  std::optional<git::IndexTurn> refresh = git::IndexTurn::refresh(repo);
  ASSERT_TRUE(refresh);
  EXPECT_FALSE(git::IndexTurn::refresh(repo));
  EXPECT_TRUE(git::IndexTurn::refresh(repo_of(other)));
  // The same folder however its path is spelled.
  EXPECT_FALSE(git::wait_for_index_refresh(repo.git_dir / "", 50ms));

  std::atomic<bool> writing = false;
  auto writer = std::async(std::launch::async, [&] {
    git::IndexTurn turn = git::IndexTurn::writer(repo);
    writing = true;
  });
  EXPECT_EQ(writer.wait_for(300ms), std::future_status::timeout);
  EXPECT_FALSE(writing);
  refresh.reset();
  ASSERT_EQ(writer.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(writing);
  EXPECT_TRUE(git::IndexTurn::refresh(repo));
}

// A handle with an index name of its own: git reads the same index through
// it, writes what it refreshes there (which is noted, once), and the name is
// gone with the last copy of the handle; the index itself is not touched.
TEST_F(StaleIndex, AReadingIndexTakesGitsRefreshAndGoesWithItsHandle) {
  const fs::path index = r.path() / ".git" / "index";
  const std::string bytes = testing_support::read_file(index);
  const git::Repo plain = repo_of(r);
  EXPECT_FALSE(git::take_stale_stat_data(plain.git_dir));
  {
    const git::Repo reading = git::with_reading_index(plain);
    ASSERT_TRUE(reading.index_name);
    EXPECT_EQ(git::with_reading_index(reading).index_name, reading.index_name);
    // The work tree's diff: the staged change shows, as git shows it.
    auto out = git::run(reading, {"diff", "--name-status", "HEAD"});
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(*out, "M\tc.txt\n");
    EXPECT_EQ(leftovers(r).size(), 1u);
  }
  EXPECT_EQ(leftovers(r), std::vector<std::string>{});
  EXPECT_EQ(testing_support::read_file(index), bytes);
  EXPECT_NE(index_mtimes(r)["a.txt"], file_mtime(r, "a.txt"));
  EXPECT_TRUE(git::take_stale_stat_data(plain.git_dir));
  EXPECT_FALSE(git::take_stale_stat_data(plain.git_dir));

  // A fresh index: git writes nothing, and nothing is noted.
  r.git({"status"});
  { git::run(git::with_reading_index(plain), {"diff", "--name-status", "HEAD"}); }
  EXPECT_FALSE(git::take_stale_stat_data(plain.git_dir));
}

// Names a process of this program left when it ended before removing them
// go at the next use; those of a process that still runs, and other files,
// stay.
TEST(IndexNames, ThoseOfAnEndedProcessAreSweptAtTheNextUse) {
  TempRepo r;
  r.write("a.txt", "one\n");
  r.commit_all("start");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string ended = std::to_string(child), running = std::to_string(::getppid());
  const fs::path dir = r.path() / ".git";
  const std::vector<std::string> gone = {"index.reading-" + ended + "-0", "index.reading-" + ended + "-3.lock",
                                         "index.stat-refresh-" + ended + "-1"};
  const std::vector<std::string> kept = {"index.reading-" + running + "-0", "index.stat-refresh-" + running + "-2",
                                         "index.reading-x-1", "index.saved-" + ended + "-0"};
  for (const auto& n : gone) testing_support::write_file(dir / n, "left");
  for (const auto& n : kept) testing_support::write_file(dir / n, "left");
  { git::with_reading_index(repo_of(r)); }
  for (const auto& n : gone) EXPECT_FALSE(fs::exists(dir / n)) << n;
  for (const auto& n : kept) EXPECT_TRUE(fs::exists(dir / n)) << n;
}
