#include "git/index_refresh.h"

#include <fcntl.h>
#include <sys/stat.h>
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
  const fs::path index = r.path() / ".git" / "index";
  // The stat data a given index file holds, by git's listing.
  std::map<std::string, std::string> mtimes_in(const fs::path& file) const {
    testing_support::ScopedEnv env("GIT_INDEX_FILE", file.string());
    return index_mtimes(r);
  }
  // Git's own status, which writes nothing (the oracle).
  std::string git_status() const { return r.git({"--no-optional-locks", "status", "--porcelain"}); }
  static std::string status_through(const git::Repo& repo) {
    auto out = git::run(repo, {"status", "--porcelain"});
    EXPECT_TRUE(out) << out.error().to_string();
    return out ? *out : std::string();
  }
};

}  // namespace

// Nothing but the index itself is left in the git dir.
static std::vector<std::string> leftovers(const TempRepo& r) { return testing_support::index_side_files(r.path() / ".git"); }

// The status and the work tree's diff read the copy and refresh the stat
// data in it, as git's own status would in the index; the index itself is
// the same file, untouched, and the kept copy serves the next read.
TEST_F(StaleIndex, ReadsRefreshTheKeptCopyAndNeverTheIndex) {
  const std::string bytes = testing_support::read_file(index);
  const auto modified = fs::last_write_time(index);
  const std::string expected = git_status();
  ASSERT_EQ(expected, "M  c.txt\n");
  const git::Repo plain = repo_of(r);
  {
    auto keep = git::keep_reading_index(plain.git_dir);
    const git::Repo reading = git::with_reading_index(plain);
    ASSERT_TRUE(reading.index_name);
    EXPECT_EQ(git::with_reading_index(reading).index_name, reading.index_name);
    EXPECT_EQ(status_through(reading), expected);
    EXPECT_EQ(mtimes_in(reading.index_name->path)["a.txt"], file_mtime(r, "a.txt"));
    EXPECT_EQ(mtimes_in(reading.index_name->path)["dir/b.txt"], file_mtime(r, "dir/b.txt"));
    auto diff = git::run(git::with_reading_index(plain), {"diff", "--name-status", "HEAD"});
    ASSERT_TRUE(diff) << diff.error().to_string();
    EXPECT_EQ(*diff, "M\tc.txt\n");
    // The next read takes the copy git refreshed, not a new one.
    EXPECT_EQ(git::with_reading_index(plain).index_name, reading.index_name);
    EXPECT_EQ(testing_support::read_file(index), bytes);
    EXPECT_EQ(fs::last_write_time(index), modified);
    EXPECT_NE(index_mtimes(r)["a.txt"], file_mtime(r, "a.txt"));
    EXPECT_FALSE(fs::exists(r.path() / ".git" / "index.lock"));
    EXPECT_EQ(leftovers(r).size(), 1u);
  }
  // The copy goes with the keep and the last handle that read it.
  EXPECT_EQ(leftovers(r), std::vector<std::string>{});
  EXPECT_EQ(testing_support::read_file(index), bytes);
  EXPECT_EQ(git_status(), expected);
  EXPECT_EQ(r.git({"fsck", "--no-dangling", "--cache"}), "");
}

// Without a keep, a copy lasts as long as the handles made with it.
TEST_F(StaleIndex, AnUnkeptCopyGoesWithItsHandle) {
  const git::Repo plain = repo_of(r);
  fs::path name;
  {
    const git::Repo reading = git::with_reading_index(plain);
    ASSERT_TRUE(reading.index_name);
    name = reading.index_name->path;
    EXPECT_EQ(status_through(reading), git_status());
    EXPECT_NE(git::with_reading_index(plain).index_name, reading.index_name);
  }
  EXPECT_FALSE(fs::exists(name));
  EXPECT_EQ(leftovers(r), std::vector<std::string>{});
}

// Whatever another writer made of the index after the copy was taken and
// refreshed, the next read sees it: the copy is taken anew from that index.
TEST(ReadingIndex, FollowsTheIndexOnceAnotherWriterReplacedIt) {
  struct Case {
    const char* name;
    std::function<void(TempRepo&)> change;
  };
  const std::vector<Case> cases = {
      {"a file staged", [](TempRepo& t) {
         t.write("new.txt", "new\n");
         t.git({"add", "new.txt"});
       }},
      {"a staged file unstaged", [](TempRepo& t) { t.git({"reset", "-q", "--", "c.txt"}); }},
      {"a file removed from the index", [](TempRepo& t) { t.git({"rm", "-q", "--cached", "a.txt"}); }},
      {"a commit", [](TempRepo& t) { t.git({"commit", "-qm", "c"}); }},
      {"a hard reset", [](TempRepo& t) { t.git({"reset", "-q", "--hard", "HEAD"}); }},
      // Another index file of the same size and time (a one-byte change
      // staged within the same tick): known by its file.
      {"another index of the same size and time", [](TempRepo& t) {
         const fs::path index = t.path() / ".git" / "index", other = t.path() / ".git" / "index.other";
         struct stat st {};
         ASSERT_EQ(::stat(index.c_str(), &st), 0);
         t.write("a.txt", "ONE\n");
         {
           testing_support::ScopedEnv env("GIT_INDEX_FILE", other.string());
           fs::copy_file(index, other);
           t.git({"add", "a.txt"});
         }
         const timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
         ASSERT_EQ(fs::file_size(other), static_cast<std::uintmax_t>(st.st_size));
         fs::rename(other, index);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRepo t;
    t.write("a.txt", "one\n");
    t.write("c.txt", "three\n");
    t.commit_all("start");
    t.write("c.txt", "three, staged\n");
    t.git({"add", "c.txt"});
    ASSERT_TRUE(set_file_time(t, "a.txt", 1'600'000'000));
    const git::Repo plain = repo_of(t);
    auto keep = git::keep_reading_index(plain.git_dir);
    const git::Repo first = git::with_reading_index(plain);
    ASSERT_TRUE(first.index_name);
    ASSERT_TRUE(git::run(first, {"status", "--porcelain"}));

    c.change(t);

    const git::Repo next = git::with_reading_index(plain);
    ASSERT_TRUE(next.index_name);
    EXPECT_NE(next.index_name, first.index_name);
    auto status = git::run(next, {"status", "--porcelain", "--untracked-files=all"});
    ASSERT_TRUE(status) << status.error().to_string();
    EXPECT_EQ(*status, t.git({"--no-optional-locks", "status", "--porcelain", "--untracked-files=all"}));
    EXPECT_EQ(t.git({"ls-files", "-s"}, false), [&] {
      testing_support::ScopedEnv env("GIT_INDEX_FILE", next.index_name->path.string());
      return t.git({"ls-files", "-s"});
    }());
  }
}

// A repository whose git dir holds no index yet: git reads none, and writes none.
TEST(ReadingIndex, NoIndexNoCopy) {
  TempRepo t;
  t.write("a.txt", "one\n");
  ASSERT_FALSE(fs::exists(t.path() / ".git" / "index"));
  auto keep = git::keep_reading_index(t.path() / ".git");
  const git::Repo reading = git::with_reading_index(repo_of(t));
  EXPECT_FALSE(reading.index_name);
  auto status = git::run(reading, {"status", "--porcelain"});
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, "?? a.txt\n");
  EXPECT_FALSE(fs::exists(t.path() / ".git" / "index"));
}

// An entry whose file is as new as the index may have changed after git
// read it, with the same size and time: git reads such a file again. The
// copy keeps the index's time, so git judges it by that time and the change
// stays seen, also once the copy was refreshed.
TEST(ReadingIndex, AnEntryRacingTheIndexsTimeIsReadAgainAndItsChangeStaysSeen) {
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

  const git::Repo plain = repo_of(r);
  auto keep = git::keep_reading_index(plain.git_dir);
  for (int read = 0; read < 3; ++read) {
    SCOPED_TRACE(read);
    auto out = git::run(git::with_reading_index(plain), {"status", "--porcelain"});
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(*out, " M a.txt\n");
    auto diff = git::run(git::with_reading_index(plain), {"diff", "--name-only"});
    ASSERT_TRUE(diff) << diff.error().to_string();
    EXPECT_EQ(*diff, "a.txt\n");
  }
  // The copy holds b.txt's fresh stat data (git's plumbing trusts it) and
  // still doubts a.txt; the index is as it was.
  const git::Repo reading = git::with_reading_index(plain);
  ASSERT_TRUE(reading.index_name);
  {
    testing_support::ScopedEnv env("GIT_INDEX_FILE", reading.index_name->path.string());
    EXPECT_EQ(r.git({"diff-files", "--name-only"}), "a.txt\n");
  }
  EXPECT_EQ(r.git({"diff-files", "--name-only"}), "a.txt\nb.txt\n");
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
