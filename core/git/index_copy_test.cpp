#include "git/index_copy.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>

#include <gtest/gtest.h>

#include "platform/process.h"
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
static std::vector<std::string> leftovers(const TempRepo& r) {
  auto side = testing_support::index_side_files(r.path() / ".git");
  std::sort(side.begin(), side.end());
  return side;
}

// The files a copy of the index at `path` stands with: itself and its
// holders' lock.
static std::vector<std::string> copy_files(const fs::path& path) {
  return {path.filename().native(), path.filename().native() + ".hold"};
}

// The exit code of the child process `pid`, once it ended within `limit`;
// -1 when it did not (it is killed then).
static int exit_code_of(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0 || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

// A line read from `fd` within `limit`; nullopt at its end, an error or the deadline.
static std::optional<std::string> read_line(int fd, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string line;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char c = 0;
    if (::read(fd, &c, 1) != 1) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
}

static void write_line(int fd, const std::string& text) {
  const std::string line = text + "\n";
  ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
}

// The status and the work tree's diff read the copy and refresh the stat
// data in it, as git's own status would in the index; the index itself is
// the same file, untouched, and the copy serves the next read, also once
// the handles are gone.
TEST_F(StaleIndex, ReadsRefreshTheKeptCopyAndNeverTheIndex) {
  const std::string bytes = testing_support::read_file(index);
  const auto modified = fs::last_write_time(index);
  const std::string expected = git_status();
  ASSERT_EQ(expected, "M  c.txt\n");
  const git::Repo plain = repo_of(r);
  fs::path copy;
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
    EXPECT_EQ(leftovers(r), copy_files(reading.index_name->path));
    copy = reading.index_name->path;
  }
  // The copy stays, refreshed, for the next read of any process.
  EXPECT_EQ(leftovers(r), copy_files(copy));
  EXPECT_EQ(mtimes_in(copy)["a.txt"], file_mtime(r, "a.txt"));
  EXPECT_EQ(testing_support::read_file(index), bytes);
  EXPECT_EQ(git_status(), expected);
  EXPECT_EQ(r.git({"fsck", "--no-dangling", "--cache"}), "");
}

// Without a keep every read holds the copy anew, and all of them read the
// one copy of the index, which stays when they are done.
TEST_F(StaleIndex, ReadsWithoutAKeepShareTheOneCopy) {
  const git::Repo plain = repo_of(r);
  fs::path name;
  {
    const git::Repo reading = git::with_reading_index(plain);
    ASSERT_TRUE(reading.index_name);
    name = reading.index_name->path;
    EXPECT_EQ(status_through(reading), git_status());
    const git::Repo again = git::with_reading_index(plain);
    ASSERT_TRUE(again.index_name);
    EXPECT_NE(again.index_name, reading.index_name);
    EXPECT_EQ(again.index_name->path, name);
  }
  EXPECT_EQ(leftovers(r), copy_files(name));
  EXPECT_EQ(mtimes_in(name)["dir/b.txt"], file_mtime(r, "dir/b.txt"));
}

// The stat data one process refreshed in the copy serve the next process
// that reads the same index: it finds them there before it runs any git.
TEST_F(StaleIndex, TheCopyOneProcessRefreshedServesTheNext) {
  const std::string expected = git_status();
  const std::string bytes = testing_support::read_file(index);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 2;
    {
      const git::Repo reading = git::with_reading_index(repo_of(r));
      auto out = reading.index_name ? git::run(reading, {"status", "--porcelain"}) : Result<std::string>(std::string());
      code = out && *out == expected ? 0 : 1;
    }
    ::_exit(code);
  }
  ASSERT_EQ(exit_code_of(child), 0);
  const git::Repo reading = git::with_reading_index(repo_of(r));
  ASSERT_TRUE(reading.index_name);
  EXPECT_EQ(mtimes_in(reading.index_name->path)["a.txt"], file_mtime(r, "a.txt"));
  EXPECT_EQ(mtimes_in(reading.index_name->path)["dir/b.txt"], file_mtime(r, "dir/b.txt"));
  EXPECT_EQ(status_through(reading), expected);
  EXPECT_EQ(testing_support::read_file(index), bytes);
  EXPECT_NE(index_mtimes(r)["a.txt"], file_mtime(r, "a.txt"));
}

// A command given a copy that another hand removed meanwhile reads a copy
// put back in its place, where git would take the missing file for an empty
// index (every tracked file untracked); the index is left alone.
TEST_F(StaleIndex, ACopyRemovedUnderAReadIsNeverReadAsAnEmptyIndex) {
  const std::string expected = git_status();
  const std::string bytes = testing_support::read_file(index);
  const git::Repo plain = repo_of(r);
  auto keep = git::keep_reading_index(plain.git_dir);
  const git::Repo reading = git::with_reading_index(plain);
  ASSERT_TRUE(reading.index_name);
  ASSERT_EQ(status_through(reading), expected);
  ASSERT_TRUE(fs::remove(reading.index_name->path));
  EXPECT_EQ(status_through(reading), expected);
  EXPECT_TRUE(fs::exists(reading.index_name->path));
  ASSERT_TRUE(fs::remove(reading.index_name->path));
  auto diff = git::run(reading, {"diff", "--name-status", "HEAD"});
  ASSERT_TRUE(diff) << diff.error().to_string();
  EXPECT_EQ(*diff, "M\tc.txt\n");
  const git::Repo next = git::with_reading_index(plain);
  ASSERT_TRUE(next.index_name);
  EXPECT_TRUE(fs::exists(next.index_name->path));
  EXPECT_EQ(status_through(next), expected);
  EXPECT_EQ(testing_support::read_file(index), bytes);
}

// The inode of a file, or 0.
static ino_t inode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Makes at `other` an index of `t` with a.txt changed and staged, of the
// same size and time as the index; the index's inode.
static ino_t index_of_same_size_and_time(TempRepo& t, const fs::path& other) {
  const fs::path index = t.path() / ".git" / "index";
  struct stat st {};
  EXPECT_EQ(::stat(index.c_str(), &st), 0);
  t.write("a.txt", "ONE\n");
  {
    testing_support::ScopedEnv env("GIT_INDEX_FILE", other.string());
    fs::copy_file(index, other);
    t.git({"add", "a.txt"});
  }
  const timespec times[2] = {st.st_atim, st.st_mtim};
  EXPECT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
  EXPECT_EQ(fs::file_size(other), static_cast<std::uintmax_t>(st.st_size));
  return st.st_ino;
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
         index_of_same_size_and_time(t, other);
         fs::rename(other, index);
       }},
      // The same written into the index file itself, its time put back:
      // same inode, size and time to the nanosecond.
      {"the index rewritten in place by cp -p", [](TempRepo& t) {
         const fs::path index = t.path() / ".git" / "index", other = t.path() / ".git" / "index.other";
         const ino_t inode = index_of_same_size_and_time(t, other);
         platform::Command cp("cp");
         cp.args = {"-p", other.string(), index.string()};
         auto out = platform::output(cp);
         ASSERT_TRUE(out && out->status.code == 0);
         fs::remove(other);
         ASSERT_EQ(inode_of(index), inode);
       }},
      {"the index rewritten in place by hand, as rsync --inplace -a does", [](TempRepo& t) {
         const fs::path index = t.path() / ".git" / "index", other = t.path() / ".git" / "index.other";
         const ino_t inode = index_of_same_size_and_time(t, other);
         struct stat st {};
         ASSERT_EQ(::stat(index.c_str(), &st), 0);
         const std::string bytes = testing_support::read_file(other);
         fs::remove(other);
         const int fd = ::open(index.c_str(), O_WRONLY | O_CLOEXEC);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
         const timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::futimens(fd, times), 0);
         ::close(fd);
         ASSERT_EQ(inode_of(index), inode);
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
// A repository whose a.txt changed after git took its stat data, with the
// same size and time, that of the index: git can tell only by reading it.
static void make_entry_racing_the_index(TempRepo& r) {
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
}

TEST(ReadingIndex, AnEntryRacingTheIndexsTimeIsReadAgainAndItsChangeStaysSeen) {
  TempRepo r;
  make_entry_racing_the_index(r);
  if (HasFatalFailure()) return;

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

// Makes link(2) and linkat(2) fail with EPERM in this process and in the
// processes it starts, as on a file system that holds one link per file;
// false when the system can't filter its calls.
static bool forbid_links() {
#if defined(__x86_64__)
  constexpr std::uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr std::uint32_t arch = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
#ifdef __NR_link
  constexpr std::uint32_t plain_link = __NR_link;
#else
  constexpr std::uint32_t plain_link = __NR_linkat;
#endif
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, plain_link, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Where no second link to the index can be made, the copy is made by bytes,
// and it keeps the index's time: the entry racing the index is read again
// and its change stays seen, also once git refreshed the copy.
TEST(ReadingIndex, ACopyMadeByBytesKeepsTheIndexsTimeSoARacingEntryIsReadAgain) {
  TempRepo r;
  make_entry_racing_the_index(r);
  if (HasFatalFailure()) return;
  const fs::path index = r.path() / ".git" / "index";
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(out[0]);
    const fs::path probe = r.path() / ".git" / "probe";
    if (!forbid_links() || ::link(index.c_str(), probe.c_str()) == 0 || errno != EPERM) ::_exit(3);
    std::string seen;
    {
      const git::Repo plain = repo_of(r);
      auto keep = git::keep_reading_index(plain.git_dir);
      for (int read = 0; read < 3; ++read) {
        auto status = git::run(git::with_reading_index(plain), {"status", "--porcelain"});
        seen += status ? *status : "failed: " + status.error().to_string() + "\n";
        auto diff = git::run(git::with_reading_index(plain), {"diff", "--name-only"});
        seen += diff ? *diff : "failed: " + diff.error().to_string() + "\n";
      }
      const git::Repo reading = git::with_reading_index(plain);
      struct stat of_index {}, of_copy {};
      const bool by_bytes = reading.index_name && ::stat(index.c_str(), &of_index) == 0 &&
                            ::stat(reading.index_name->path.c_str(), &of_copy) == 0 && of_index.st_nlink == 1 &&
                            of_index.st_ino != of_copy.st_ino;
      seen += by_bytes ? "a copy by bytes\n" : "no copy by bytes\n";
    }
    const bool written = ::write(out[1], seen.data(), seen.size()) == static_cast<ssize_t>(seen.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(out[1]);
  std::string seen;
  for (auto line = read_line(out[0]); line; line = read_line(out[0])) seen += *line + "\n";
  ::close(out[0]);
  const int code = exit_code_of(child);
  if (code == 3) GTEST_SKIP() << "links can't be made to fail here";
  EXPECT_EQ(code, 0);
  EXPECT_EQ(seen, " M a.txt\na.txt\n M a.txt\na.txt\n M a.txt\na.txt\na copy by bytes\n");
  EXPECT_EQ(r.git({"--no-optional-locks", "status", "--porcelain"}), " M a.txt\n");
}

// The copies of earlier index files go at the next read of a new index once
// no process holds them; a copy that some process holds stays, as do the
// copy of the index as it stands and every other file.
TEST(IndexCopies, TheCopiesOfEarlierIndexesGoOnceNoProcessHoldsThem) {
  TempRepo r;
  r.write("a.txt", "one\n");
  r.commit_all("start");
  const fs::path dir = r.path() / ".git";
  fs::path current;
  {
    const git::Repo reading = git::with_reading_index(repo_of(r));
    ASSERT_TRUE(reading.index_name);
    current = reading.index_name->path;
  }
  struct Planted {
    std::string name;
    bool held;  // a shared lock on its holders' file, as a reader keeps
    bool stays;
  };
  const std::string earlier = "index.vantrel-copy-12-345-1600000000.250", held = "index.vantrel-copy-13-345-1600000001.0";
  const std::vector<Planted> planted = {
      {earlier, false, false},
      {earlier + ".lock", false, false},
      {earlier + ".hold", false, false},
      {"index.vantrel-copy-14-7-1.2.lock", false, false},  // a lock git left, its copy gone
      {held, true, true},
      {held + ".hold", true, true},
      // An older version's own copy: whether its process still runs can't be told from here.
      {"index.reading-999999999-0", false, true},
      {"index.saved", false, true},
  };
  std::vector<int> locks;
  for (const auto& p : planted) {
    testing_support::write_file(dir / p.name, "left");
    if (p.held && p.name.ends_with(".hold")) {
      const int fd = ::open((dir / p.name).c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::flock(fd, LOCK_SH), 0);
      locks.push_back(fd);
    }
  }
  // A new index file: its first read sweeps.
  r.write("b.txt", "two\n");
  r.git({"add", "b.txt"});
  fs::path next;
  {
    const git::Repo reading = git::with_reading_index(repo_of(r));
    ASSERT_TRUE(reading.index_name);
    next = reading.index_name->path;
  }
  for (const auto& p : planted) EXPECT_EQ(fs::exists(dir / p.name), p.stays) << p.name;
  EXPECT_FALSE(fs::exists(current)) << "the copy of the index before, held by none";
  EXPECT_TRUE(fs::exists(next));
  for (int fd : locks) ::close(fd);
}

// A process reading a copy holds it by a lock, not by its process id: the
// copy outlives the process that made it while another one it started still
// reads it (as a process that another pid namespace hides would), through a
// later index's sweep, and goes once that one is done.
TEST_F(StaleIndex, ACopyStillReadIsKeptWhateverBecameOfItsMakersPid) {
  r.write("new.txt", "new\n");
  const std::string before = git_status();  // what the index as it stands says
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  // The reader the maker leaves behind becomes this process's child, to be waited for.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const pid_t maker = ::fork();
  ASSERT_GE(maker, 0);
  if (maker == 0) {
    const git::Repo reading = git::with_reading_index(repo_of(r));
    if (!reading.index_name) ::_exit(1);
    const pid_t reader = ::fork();
    if (reader == 0) {
      // Holds the maker's handle; reads through it once told to.
      const std::string path = std::to_string(::getpid()) + " " + reading.index_name->path.native() + "\n";
      if (::write(ready[1], path.data(), path.size()) != static_cast<ssize_t>(path.size())) ::_exit(1);
      if (!read_line(go[0])) ::_exit(1);
      auto out = git::run(reading, {"status", "--porcelain"});
      const std::string seen = (out ? *out : "failed: " + out.error().to_string());
      if (::write(ready[1], seen.data(), seen.size()) < 0) ::_exit(1);
      ::_exit(0);
    }
    ::_exit(reader > 0 ? 0 : 1);
  }
  ::close(ready[1]);
  ::close(go[0]);
  ASSERT_EQ(exit_code_of(maker), 0);
  const auto first = read_line(ready[0]);
  ASSERT_TRUE(first);
  const pid_t reader = std::stoi(first->substr(0, first->find(' ')));
  const std::optional<std::string> path = first->substr(first->find(' ') + 1);
  // The index is replaced; this process's first read of the new one sweeps.
  r.git({"add", "new.txt"});
  {
    const git::Repo reading = git::with_reading_index(repo_of(r));
    ASSERT_TRUE(reading.index_name);
    EXPECT_NE(reading.index_name->path, fs::path(*path));
    EXPECT_EQ(status_through(reading), git_status());
  }
  EXPECT_TRUE(fs::exists(*path)) << "the copy still read was removed";
  write_line(go[1], "go");
  ::close(go[1]);
  std::string seen;
  for (auto line = read_line(ready[0]); line; line = read_line(ready[0])) seen += *line + "\n";
  ::close(ready[0]);
  EXPECT_EQ(exit_code_of(reader), 0);
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
  EXPECT_EQ(seen, before);
  // The reader is done: the next read of a new index sweeps its copy.
  r.write("new.txt", "newer\n");
  r.git({"add", "new.txt"});
  ASSERT_TRUE(git::with_reading_index(repo_of(r)).index_name);
  EXPECT_FALSE(fs::exists(*path));
  EXPECT_EQ(leftovers(r).size(), 2u) << ::testing::PrintToString(leftovers(r));
}

// A linked worktree's own git dir is git's to remove whole: reads in the
// worktree make nothing there (a file made while git removes it stops the
// removal, "Directory not empty"), so the worktree goes even while a read
// holds its copy. The copy, kept in the common dir under the worktree's name,
// goes at a later sweep once the worktree is gone and no process holds it.
TEST(IndexCopies, ALinkedWorktreesCopyLivesOutsideTheGitDirThatGitRemovesWhole) {
  TempRepo r;
  r.write("a.txt", "one\n");
  r.commit_all("start");
  testing_support::TempDir places;
  const fs::path wt = places.path() / "wt";
  r.git({"worktree", "add", "-q", "--detach", wt.string()});
  testing_support::write_file(wt / "a.txt", "changed\n");
  const fs::path common = r.path() / ".git", own = common / "worktrees" / wt.filename();
  ASSERT_TRUE(fs::is_directory(own));
  auto names_in = [](const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().native());
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> before = names_in(own);
  auto opened = git::Repo::open(wt);
  ASSERT_TRUE(opened) << opened.error().to_string();
  std::optional<git::Repo> reading = git::with_reading_index(*opened);
  ASSERT_TRUE(reading->index_name);
  EXPECT_EQ(reading->index_name->path.parent_path().lexically_normal(), common.lexically_normal());
  auto status = git::run(*reading, {"status", "--porcelain"});
  ASSERT_TRUE(status) << status.error().to_string();
  EXPECT_EQ(*status, " M a.txt\n");
  EXPECT_EQ(names_in(own), before) << "a read left a file in the worktree's own git dir";

  // Removed by git while the read still holds its copy.
  r.git({"worktree", "remove", "--force", wt.string()});
  EXPECT_FALSE(fs::exists(own));
  const fs::path copy = reading->index_name->path;
  EXPECT_TRUE(fs::exists(copy)) << "the copy a read holds stays";
  // A new index of the main worktree sweeps: the held copy stays, then goes once let go.
  r.write("b.txt", "two\n");
  r.git({"add", "b.txt"});
  { const git::Repo main_read = git::with_reading_index(repo_of(r)); }
  EXPECT_TRUE(fs::exists(copy));
  reading.reset();
  r.write("c.txt", "three\n");
  r.git({"add", "c.txt"});
  { const git::Repo main_read = git::with_reading_index(repo_of(r)); }
  EXPECT_FALSE(fs::exists(copy)) << "the gone worktree's copy stayed once no process held it";
  EXPECT_FALSE(fs::exists(copy.native() + ".hold"));
}

namespace {

// Sets a file's modification time `seconds` before now.
void age_file(const fs::path& path, long seconds) {
  timespec now {};
  ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &now), 0);
  const timespec times[2] = {{now.tv_sec - seconds, 0}, {now.tv_sec - seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A shared lock on a copy's holders' file, as a process reading the copy keeps it.
struct HeldCopy {
  int fd = -1;
  explicit HeldCopy(const fs::path& copy) {
    fd = ::open((copy.native() + ".hold").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_SH | LOCK_NB), 0);
  }
  ~HeldCopy() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// A lock beside the copy that no process holds, as a kill leaves it: the
// next read neither waits for it nor reads the index itself (whose stale
// stat data git's diff would write back under the index's own lock); it
// reads the copy, and git refreshes the copy again.
TEST_F(StaleIndex, ALockBesideTheCopyThatNoProcessHoldsIsClearedByTheNextRead) {
  struct Case {
    const char* name;
    bool copy_there;
    // Makes the lock beside the copy at `copy`.
    std::function<void(const fs::path& index, const fs::path& copy)> leave;
  };
  const std::vector<Case> cases = {
      // A maker killed between making the copy (a second link) and putting it in place.
      {"a maker's link, the copy not yet in place", false,
       [](const fs::path& index, const fs::path& copy) { fs::create_hard_link(index, copy.native() + ".lock"); }},
      // The same with a copy by bytes, cut short.
      {"a maker's copy by bytes, cut short", false,
       [](const fs::path& index, const fs::path& copy) {
         testing_support::write_file(copy.native() + ".lock", testing_support::read_file(index).substr(0, 40));
       }},
      // A git killed while it held the lock, before it wrote anything there.
      {"git's empty lock", true,
       [](const fs::path&, const fs::path& copy) { testing_support::write_file(copy.native() + ".lock", ""); }},
      // A git killed while it wrote the stat data it refreshed.
      {"git's lock half written", true,
       [](const fs::path&, const fs::path& copy) {
         testing_support::write_file(copy.native() + ".lock", testing_support::read_file(copy).substr(0, 60));
       }},
  };
  const std::string expected = git_status();
  const std::string bytes = testing_support::read_file(index);
  const ino_t inode = inode_of(index);
  const git::Repo plain = repo_of(r);
  fs::path copy;
  {
    const git::Repo first = git::with_reading_index(plain);
    ASSERT_TRUE(first.index_name);
    copy = first.index_name->path;
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The copy as the index left it, its stat data stale, then the kill's leftovers.
    fs::remove(copy);
    if (c.copy_there) fs::create_hard_link(index, copy);
    ASSERT_FALSE(testing_support::index_holds_file_times(r, {"a.txt", "dir/b.txt"}, copy));
    c.leave(index, copy);

    const git::Repo reading = git::with_reading_index(plain);
    ASSERT_TRUE(reading.index_name) << "the read went to the index itself";
    EXPECT_EQ(reading.index_name->path, copy);
    EXPECT_EQ(status_through(reading), expected);
    auto diff = git::run(reading, {"diff", "--name-only"});
    ASSERT_TRUE(diff) << diff.error().to_string();
    EXPECT_EQ(*diff, "");
    EXPECT_FALSE(fs::exists(copy.native() + ".lock"));
    EXPECT_TRUE(testing_support::index_holds_file_times(r, {"a.txt", "dir/b.txt"}, copy))
        << "git did not refresh the copy";
    EXPECT_FALSE(fs::exists(r.path() / ".git" / "index.lock"));
    EXPECT_EQ(inode_of(index), inode) << "the index was written";
    EXPECT_TRUE(testing_support::read_file(index) == bytes) << "the index was rewritten";
  }
  EXPECT_EQ(git_status(), expected);
}

// A lock beside a copy that some process holds (the app keeps the copy it
// reads) is a live git's while it is new, and is left alone; one that has
// stood for long was left by a git killed meanwhile: the next reads step
// around it to a copy under another name, which git refreshes and which
// they share, and the index is never written.
TEST_F(StaleIndex, AStuckLockBesideACopyThatAProcessHoldsIsSteppedAround) {
  const std::string expected = git_status();
  const std::string bytes = testing_support::read_file(index);
  const ino_t inode = inode_of(index);
  const git::Repo plain = repo_of(r);
  auto keep = git::keep_reading_index(plain.git_dir);
  const git::Repo kept = git::with_reading_index(plain);
  ASSERT_TRUE(kept.index_name);
  const fs::path copy = kept.index_name->path;
  const fs::path lock = copy.native() + ".lock";
  HeldCopy other_process(copy);

  // A live git's lock: the reads keep to the copy and leave the lock.
  testing_support::write_file(lock, "");
  {
    const git::Repo reading = git::with_reading_index(plain);
    ASSERT_TRUE(reading.index_name);
    EXPECT_EQ(reading.index_name->path, copy);
    EXPECT_EQ(status_through(reading), expected);
    EXPECT_TRUE(fs::exists(lock));
  }

  // The same lock, standing for long.
  age_file(lock, 600);
  fs::path stepped;
  for (int read = 0; read < 2; ++read) {
    SCOPED_TRACE(read);
    const git::Repo reading = git::with_reading_index(plain);
    ASSERT_TRUE(reading.index_name) << "the read went to the index itself";
    EXPECT_NE(reading.index_name->path, copy);
    if (read == 0) stepped = reading.index_name->path;
    EXPECT_EQ(reading.index_name->path, stepped) << "the reads do not share the copy";
    EXPECT_EQ(status_through(reading), expected);
    auto diff = git::run(reading, {"diff", "--name-only"});
    ASSERT_TRUE(diff) << diff.error().to_string();
    EXPECT_EQ(*diff, "");
    EXPECT_TRUE(testing_support::index_holds_file_times(r, {"a.txt", "dir/b.txt"}, reading.index_name->path));
  }
  EXPECT_TRUE(fs::exists(copy)) << "the copy still held was removed";
  EXPECT_TRUE(fs::exists(lock));
  EXPECT_FALSE(fs::exists(r.path() / ".git" / "index.lock"));
  EXPECT_EQ(inode_of(index), inode) << "the index was written";
  EXPECT_TRUE(testing_support::read_file(index) == bytes) << "the index was rewritten";
}
