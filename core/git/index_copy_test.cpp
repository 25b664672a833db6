#include "git/index_copy.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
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
#include <thread>
#include <vector>
#include <algorithm>
#include <csignal>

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
